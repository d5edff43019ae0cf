#!/bin/bash
# Builds an optimised tiffproof and measures wall time and peak resident
# memory on generated press-sheet sized inputs (median of RUNS runs).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}
build=build-bench
cache=$build/cache
mkdir -p "$cache"
cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DTIFFPROOF_TESTS=OFF >/dev/null
cmake --build $build -j"$(nproc)" >/dev/null
press=/usr/share/color/icc/ghostscript/default_cmyk.icc

make_input() {  # name width height samples bits [flags]
  local f=$cache/$1.tif
  [ -f "$f" ] || "$build/make_sample" "$f" "$2" "$3" "$4" "$5" "${@:6}"
  echo "$f"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

measure() {  # label input [extra args]
  local label=$1 in=$2; shift 2
  local times=() mems=()
  for _ in $(seq "$RUNS"); do
    local line
    /usr/bin/time -o "$cache/time.txt" -f '%e %M' "$build/tiffproof" -i "$in" -o "$cache/out.tif" "$@" >/dev/null 2>&1
    line=$(tail -1 "$cache/time.txt")
    times+=("${line% *}"); mems+=("${line#* }")
  done
  local t m
  t=$(printf '%s\n' "${times[@]}" | median)
  m=$(printf '%s\n' "${mems[@]}" | median)
  printf '%-40s %8s s %8.1f MiB\n' "$label" "$t" "$(echo "$m / 1024" | bc -l)"
  echo "$m" > "$cache/last_mem"
}

echo "机器: $(nproc) 核, $(free -g | awk '/Mem:/ {print $2}') GiB; $(date -u +%Y-%m-%d)"
printf '%-40s %10s %12s\n' "输入" "时间" "峰值内存"
in1=$(make_input cmyk6_6000x4000 6000 4000 6 8)
measure "6000x4000 CMYK+2 8 位" "$in1" -s "$press"
mem_short=$(cat "$cache/last_mem")
in2=$(make_input cmyk6_6000x16000 6000 16000 6 8)
measure "6000x16000 CMYK+2 8 位" "$in2" -s "$press"
mem_tall=$(cat "$cache/last_mem")

limit=$((64 * 1024))
status=0
for m in "$mem_short" "$mem_tall"; do
  if [ "$m" -ge "$limit" ]; then echo "超出目标: 峰值内存 ${m} KiB >= 64 MiB"; status=1; fi
done
if [ "$(echo "$mem_tall > $mem_short * 1.1" | bc)" -eq 1 ]; then
  echo "超出目标: 更高的输入使用了更多内存 (${mem_short} -> ${mem_tall} KiB)"; status=1
fi
[ $status -eq 0 ] && echo "内存目标达成: 均低于 64 MiB，且不随输入高度增长"

# The dynamic profile against press characterisation data from Debian's
# icc-profiles-free (CGATS: SAMPLE_ID C M Y K X Y Z L a b).
for set in FOGRA39L FOGRA29L; do
  ti3=/usr/share/color/icc/$set.ti3
  samples=$cache/$set.txt
  [ -f "$samples" ] || tr -d '\r' < "$ti3" | awk '/^BEGIN_DATA$/{d=1;next} /^END_DATA$/{d=0} d{print $2,$3,$4,$5,$9,$10,$11}' > "$samples"
  echo
  echo "动态 ICC，$set ($(wc -l < "$samples") 个样本):"
  "$build/dynamic_accuracy" "$samples" 4 || status=1
done
exit $status
