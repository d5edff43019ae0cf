#!/bin/bash
# clang-tidy over src/ with the checks in .clang-tidy, JOBS files at a time,
# in a configure-only tree of its own (build-tidy/, or TIDY_BUILD). With
# --check every finding is an error and fails the run (CI).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TIDY_BUILD:-build-tidy}
jobs=${JOBS:-$(nproc)}
strict=()
[ "${1:-}" = --check ] && strict=(--warnings-as-errors='*')
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DTIFFPROOF_TESTS=OFF >/dev/null
log=$build/tidy.log
status=0
git ls-files -z 'src/*.cpp' | xargs -0 -P"$jobs" -n4 clang-tidy -p "$build" --quiet "${strict[@]}" >"$log" 2>&1 ||
  status=1
# clang-tidy also counts, a line per file, the warnings it hid in system
# headers; only the findings are worth reading.
grep -Ev '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' "$log" || true
if [ $status -eq 0 ]; then echo "clang-tidy: no findings in src/"; else echo "clang-tidy: findings above"; fi
exit $status
