BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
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

# libFuzzer targets; FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz:
	@bash scripts/install-deps.sh clang libclang-rt-14-dev
	@bash scripts/fuzz.sh $(FUZZ_SECONDS)

# A Debian package of the optimised binary and its manual page.
.PHONY: package
package: deps
	@cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DTIFFPROOF_TESTS=OFF >/dev/null
	@cmake --build build-package -j$(JOBS) --target tiffproof
	cd build-package && cpack -G DEB >/dev/null && ls -1 $$PWD/*.deb

.PHONY: package-test
package-test: package
	@bash scripts/package-test.sh
