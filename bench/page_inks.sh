#!/bin/bash
# The proof page's cost by ink count: 40x30 CMYK with 0, 16, 56 and 246
# spots (4, 20, 60 and 250 inks), either one file of every ink (refused past
# 64 extra channels) or one plate file per ink (--separations), the spots
# as the files have them (no colour) or painted with --spot-lab; made into a
# page at the default --size by each tiffproof given, under GNU time -v: wall
# time and peak resident memory, one run each. A run past PAGE_TIMEOUT
# seconds (default 120) is stopped and shown as such; PAGE_ARGS are further
# options for every run (e.g. "-j 1").
#   bench/page_inks.sh MAKE_SAMPLE OUTDIR TIFFPROOF...
set -euo pipefail
make_sample=$1 dir=$2
shift 2
timeout_s=${PAGE_TIMEOUT:-120}
cmyk=/usr/share/color/icc/ghostscript/default_cmyk.icc
mkdir -p "$dir"

# The inputs of n inks: inks-n.tif, and plates-n/job(INK).tif.
make_inputs() {
  local inks=$1
  [ -f "$dir/inks-$inks.tif" ] || "$make_sample" "$dir/inks-$inks.tif" 40 30 "$inks" 8
  mkdir -p "$dir/plates-$inks"
  local i name
  for ((i = 0; i < inks; ++i)); do
    case $i in 0) name=Cyan ;; 1) name=Magenta ;; 2) name=Yellow ;; 3) name=Black ;; *) name="Spot $((i - 3))" ;; esac
    [ -f "$dir/plates-$inks/job($name).tif" ] || "$make_sample" "$dir/plates-$inks/job($name).tif" 40 30 1 8
  done
}

printf '%-14s %6s %-7s %-11s %9s %10s %12s\n' "tiffproof" "油墨" "输入" "--spot-lab" "时间 s" "内存 MiB" "页面字节"
for binary in "$@"; do
  # Named by the folder its build folder is in (a worktree, a checkout).
  label=$(basename "$(dirname "$(dirname "$(realpath "$binary")")")")
  for spots in 0 16 56 246; do
    inks=$((4 + spots))
    make_inputs "$inks"
    labs=$(awk -v n="$spots" 'BEGIN { for (s = 0; s < n; ++s) printf "%s%d,%d,%d", s ? ";" : "", 30 + s % 60, s % 41 - 20, 20 - s % 37 }')
    for input in file plates; do
      source=(-i "$dir/inks-$inks.tif")
      [ "$input" = plates ] && source=(--separations "$dir/plates-$inks/job")
      for painted in no yes; do
        [ "$spots" = 0 ] && [ "$painted" = yes ] && continue
        extra=()
        [ "$painted" = yes ] && extra=(--spot-lab "$labs")
        page=$dir/page.html
        rm -f "$page"
        status=0
        # timeout under time: the run itself is stopped, and time still reports its peak.
        # shellcheck disable=SC2086
        /usr/bin/time -v -o "$dir/time.txt" timeout "$timeout_s" "$binary" "${source[@]}" -s "$cmyk" "${extra[@]}" \
          ${PAGE_ARGS:-} --proof "$page" >"$dir/run.log" 2>&1 || status=$?
        m=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$dir/time.txt")
        if [ "$status" = 124 ]; then
          t=">$timeout_s"
        else
          t=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' "$dir/time.txt")
          [ "$status" = 0 ] || t="失败($status)"
        fi
        size=$([ -f "$page" ] && stat -c %s "$page" || echo -)
        printf '%-14s %6s %-7s %-11s %9s %10s %12s\n' "$label" "$inks" "$input" "$painted" "$t" "$m" "$size"
      done
    done
  done
done
rm -f "$dir/page.html"
