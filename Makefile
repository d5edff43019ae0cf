BUILD ?= build
JOBS ?= $(shell nproc)
# Warnings are errors in CI (which sets CI=true), advice elsewhere.
WERROR ?= $(if $(CI),ON,OFF)

.PHONY: all deps build test demo clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIFFPROOF_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)

.PHONY: bench
bench:
	@bash scripts/install-deps.sh time bc icc-profiles-free argyll libvips-tools imagemagick liblcms2-utils libtiff-tools
	@bash bench/run.sh

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
.PHONY: test-sanitize
test-sanitize: deps
	@cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" >/dev/null
	@cmake --build build-sanitize -j$(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j$(JOBS)

# The whole test suite under ThreadSanitizer: every gtest case, and the
# README examples and the browser test, which run the instrumented tiffproof
# (a race in it fails them: TSAN_OPTIONS reaches the children). Left out,
# by name:
#  Inputs/BadInput.FailsCleanlyAndKeepsTheOldOutput/HugeRowCutShort: its run
#    holds a 6 GiB row in the test process, and ThreadSanitizer's shadow of
#    it takes more memory than a 24 GiB machine has (the kernel kills it).
TSAN_FLAGS = -fsanitize=thread -fno-omit-frame-pointer
TSAN_EXCLUDE = Inputs/BadInput.FailsCleanlyAndKeepsTheOldOutput/HugeRowCutShort
.PHONY: test-tsan
test-tsan: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(TSAN_FLAGS)" >/dev/null
	@cmake --build build-tsan -j$(JOBS) --target tiffproof tiffproof_tests make_example_files make_sample
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j$(JOBS) -E '^($(TSAN_EXCLUDE))$$'

# libFuzzer targets; FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz:
	@bash scripts/install-deps.sh clang libclang-rt-14-dev
	@JOBS=$(JOBS) bash scripts/fuzz.sh $(FUZZ_SECONDS)

# A Debian package of the optimised binary and its manual page.
.PHONY: package
package: deps
	@cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DTIFFPROOF_TESTS=OFF >/dev/null
	@cmake --build build-package -j$(JOBS) --target tiffproof
	cd build-package && cpack -G DEB >/dev/null && ls -1 $$PWD/*.deb

.PHONY: package-test
package-test: package
	@bash scripts/package-test.sh

# clang-tidy over src/ with the checks in .clang-tidy: `make tidy` reports,
# `make tidy-check` (CI) fails on any finding.
.PHONY: tidy tidy-check
tidy:
	@bash scripts/install-deps.sh clang-tidy
	@JOBS=$(JOBS) bash scripts/tidy.sh

tidy-check:
	@bash scripts/install-deps.sh clang-tidy
	@JOBS=$(JOBS) bash scripts/tidy.sh --check
