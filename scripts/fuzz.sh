#!/bin/bash
# Builds the libFuzzer targets with clang and runs each for SECONDS seconds
# on a corpus seeded from the test fixtures (kept under build-fuzz/, or
# FUZZ_BUILD), compiling JOBS files at once. FUZZ_TARGETS='dynamic' runs
# only the targets named.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${FUZZ_BUILD:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B $build -DTIFFPROOF_FUZZ=ON -DTIFFPROOF_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build $build -j"${JOBS:-$(nproc)}" >/dev/null
"$build/fuzz/make_seeds" "$build/seeds"
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
status=0
for target in ${FUZZ_TARGETS:-run resources profile samples dynamic options}; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus" "$build/crashes/$target"
  cp -n "$build/seeds/$target"/* "$corpus"/ 2>/dev/null || true
  echo "== fuzz_$target (${seconds} s)"
  # An RGB profile fit takes tens of seconds under the sanitizers.
  timeout=30; [ "$target" = dynamic ] && timeout=300
  if ! "$build/fuzz/fuzz_$target" "$corpus" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=$timeout \
      -artifact_prefix="$build/crashes/$target/" -print_final_stats=1 2>"$build/fuzz_$target.log"; then
    echo "fuzz_$target 发现问题，见 $build/fuzz_$target.log 和 $build/crashes/$target/"
    tail -30 "$build/fuzz_$target.log"
    status=1
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$build/fuzz_$target.log" | tr '\n' ' '
  echo
done
exit $status
