#!/bin/bash
# Benchmarks tiffproof side by side with the decode floor, libvips,
# ImageMagick and Little CMS's tificc on generated press-sheet inputs: median
# wall time and peak resident memory (GNU time %M) of RUNS runs each.
# Then the memory rows and the dynamic profile's accuracy on press
# characterisation data.
#
# tiffproof runs with its default thread count (one per core) unless the row
# says -j. On a shared machine a part can be run alone: BENCH_INPUTS names the
# inputs (e.g. "cmyk8 cmyk8-deflate sheet-deflate"), BENCH_TOOLS the rows
# (tiffproof, j1, area, lcms, j2, floor, floor2, vips, magick, tificc, folder;
# BENCH_INPUTS=folder BENCH_TOOLS=folder runs only the folder row); either
# one set skips the dynamic profile part. BENCH_ROWS=memory runs only the
# memory rows, BENCH_ROWS=inks only the proof page by ink count
# (bench/page_inks.sh; BENCH_PAGE_BEFORE names an older tiffproof to run
# beside). SHEET_RUNS (default 3) runs the 20000x15000 sheet fewer times.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}
BENCH_INPUTS=${BENCH_INPUTS:-}
BENCH_TOOLS=${BENCH_TOOLS:-}
wanted() {  # wanted LIST ITEM: an empty list wants everything
  [ -z "$1" ] || [[ " $1 " == *" $2 "* ]]
}
build=build-bench
cache=$build/cache
mkdir -p "$cache"
cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DTIFFPROOF_TESTS=OFF >/dev/null
cmake --build $build -j"$(nproc)" >/dev/null
srgb=/usr/share/color/icc/sRGB.icc

# Press profiles built once with ArgyllCMS from Debian's measurement data.
for set in 39 29; do
  if [ ! -f "$cache/press$set.icc" ]; then
    cp "/usr/share/color/icc/FOGRA${set}L.ti3" "$cache/"
    (cd "$cache" && colprof -qm -kr -l300 -L95 -O "press$set.icc" "FOGRA${set}L" >/dev/null)
  fi
done
press39=$PWD/$cache/press39.icc press29=$PWD/$cache/press29.icc

# ImageMagick's Debian policy caps memory and disk far below a press sheet.
mkdir -p "$cache/magick"
cat > "$cache/magick/policy.xml" <<'XML'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
XML
export MAGICK_CONFIGURE_PATH=$PWD/$cache/magick

# Memory rows: inputs whose declared sizes would take gigabytes if believed,
# each one run under GNU time; peak resident memory must stay under 64 MiB.
# A refused input (status 1) must leave no preview: channel-bomb.tif (2 x 2
# gray and 999 extra channels, a few kilobytes) would write one of a
# gigabyte. The two sample rows are a million plausible CMYK lines and 40 MB
# of lines holding "1" for a gray source (no Lab, none kept).
# BENCH_ROWS=memory runs only these.
memory_rows() {
  local dir=$cache/memory
  mkdir -p "$dir"
  [ -f "$dir/samples-ones.txt" ] || "$build/memory_inputs" "$dir"
  [ -f "$dir/cmyk-small.tif" ] || "$build/make_sample" "$dir/cmyk-small.tif" 400 300 4 8
  local failed=0
  echo "内存行 (峰值常驻内存，GNU time %M):" | tee -a "$report"
  printf '%-22s %7s %9s %10s  %s\n' "输入" "状态" "时间 s" "内存 MiB" "文件大小" | tee -a "$report"
  # name | expected status | arguments after -i FILE -o OUT
  # planar-4000 and planar-bomb have more than 64 extra channels: refused as
  # they are read; planar-67 is the most planes still converted.
  local rows=(
    "wide-tiled.tif|0|"
    "planar-4000.tif|1|--size 100"
    "planar-67.tif|0|--size 100"
    "tile-bomb.tif|1|"
    "planar-bomb.tif|1|--size 16"
    "channel-bomb.tif|1|"
    "cmyk-small.tif|0|-s $press39 -t $dir/samples-million.txt"
    "gray-small.tif|0|-t $dir/samples-ones.txt"
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r name expect extra <<<"$row"
    rm -f "$dir/out.tif"
    local status_=0
    # shellcheck disable=SC2086
    /usr/bin/time -o "$dir/time.txt" -f '%e %M' "$build/tiffproof" -i "$dir/$name" -o "$dir/out.tif" $extra \
      >"$dir/run.log" 2>&1 || status_=$?
    local line; line=$(tail -1 "$dir/time.txt")
    local t=${line% *} m=${line#* }
    local label=$name size=$dir/$name
    [[ $extra == *samples-million* ]] && label="百万行样本数据" size=$dir/samples-million.txt
    [[ $extra == *samples-ones* ]] && label="2000 万行 1 (灰度)" size=$dir/samples-ones.txt
    printf '%-22s %7s %9s %10s  %s\n' "$label" "$status_" "$t" "$(mib "$m")" "$(stat -c %s "$size")" | tee -a "$report"
    if [ "$status_" != "$expect" ]; then echo "  未达标: 退出状态 $status_，应为 $expect" | tee -a "$report"; tail -3 "$dir/run.log"; failed=1; fi
    if [ "$m" -ge $((64 * 1024)) ]; then echo "  未达标: 峰值内存 $(mib "$m") MiB >= 64 MiB" | tee -a "$report"; failed=1; fi
    if [ "$status_" != 0 ] && [ -e "$dir/out.tif" ]; then echo "  未达标: 拒绝的输入留下了预览" | tee -a "$report"; failed=1; fi
  done
  rm -f "$dir/out.tif"
  return $failed
}

# The proof page of 4 to 250 inks: time and peak memory (bench/page_inks.sh).
page_ink_rows() {
  echo "校样页按油墨数 (40x30 CMYK 加专色，默认 --size，GNU time -v，各一次):" | tee -a "$report"
  bench/page_inks.sh "$build/make_sample" "$cache/inks" ${BENCH_PAGE_BEFORE:+"$BENCH_PAGE_BEFORE"} \
    "$build/tiffproof" | tee -a "$report"
}

make_input() {  # name width height samples bits [flags]
  [ "${BENCH_ROWS:-all}" != all ] && return
  wanted "$BENCH_INPUTS" "$1" || return 0
  local f=$cache/$1.tif
  [ -f "$f" ] || "$build/make_sample" "$f" "$2" "$3" "$4" "$5" "${@:6}"
}
make_input cmyk8 6000 4000 6 8
make_input cmyk8-deflate 6000 4000 6 8 --deflate
make_input cmyk16 6000 4000 6 16
make_input cmyk8-tiled 6000 4000 6 8 --tile
make_input rgb8 8000 6000 3 8
make_input cmyk8-tall 6000 16000 6 8
make_input cmyk8-layout 6000 4000 6 8 --layout
# The large-format case: a 20000x15000 CMYK + 2 spot Deflate sheet (1.8 GB of
# samples), made only when asked for.
wanted "$BENCH_INPUTS" sheet-deflate && [ -n "$BENCH_INPUTS" ] && make_input sheet-deflate 20000 15000 6 8 --deflate

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# measure COMMAND...: sets T (seconds) and M (KiB), medians of RUNS runs
# (of RUNS_NOW when set).
measure() {
  local times=() mems=()
  for _ in $(seq "${RUNS_NOW:-$RUNS}"); do
    if ! /usr/bin/time -o "$cache/time.txt" -f '%e %M' "$@" >"$cache/run.log" 2>&1; then
      echo "failed: $*"; tail -5 "$cache/run.log"; T=nan; M=0; return
    fi
    local line; line=$(tail -1 "$cache/time.txt")
    times+=("${line% *}"); mems+=("${line#* }")
  done
  T=$(printf '%s\n' "${times[@]}" | median)
  M=$(printf '%s\n' "${mems[@]}" | median)
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

status=0
declare -A TP_MEM
report=$cache/results.txt
: > "$report"
out=$cache/out.tif
if [ "${BENCH_ROWS:-all}" = memory ]; then
  echo "机器: $(nproc) 核; $(date -u +%Y-%m-%d); 内存行各运行一次" | tee -a "$report"
  memory_rows; exit $?
fi
if [ "${BENCH_ROWS:-all}" = inks ]; then
  echo "机器: $(nproc) 核; $(date -u +%Y-%m-%d)" | tee -a "$report"
  page_ink_rows; exit $?
fi
echo "机器: $(nproc) 核, $(free -g | awk '/Mem:/ {print $2}') GiB, $(lscpu | sed -n 's/^Model name: *//p'); $(date -u +%Y-%m-%d); 每项取 $RUNS 次的中位数" | tee -a "$report"
printf '%-16s %-12s %9s %10s\n' "输入" "工具" "时间 s" "内存 MiB" | tee -a "$report"
declare -A AREA_MEM
# above A B K: A > K x B, both measured.
above() { [ "$1" != nan ] && [ "$2" != nan ] && [ "$(awk -v a="$1" -v b="$2" -v k="$3" 'BEGIN{print (a > k * b)}')" = 1 ]; }
for name in cmyk8 cmyk8-deflate cmyk16 cmyk8-tiled rgb8 cmyk8-layout cmyk8-tall sheet-deflate; do
  wanted "$BENCH_INPUTS" "$name" || continue
  [ "$name" = sheet-deflate ] && [ -z "$BENCH_INPUTS" ] && continue
  RUNS_NOW=$RUNS
  [ "$name" = sheet-deflate ] && RUNS_NOW=${SHEET_RUNS:-3}
  in=$cache/$name.tif
  if [ "$name" = rgb8 ]; then
    chain=(-m "$press39"); src=$srgb; first=$press39; second=$srgb
  else
    chain=(-s "$press39" -m "$press29"); src=$press39; first=$press29; second=$srgb
  fi
  read -r w h < <(tiffinfo "$in" 2>/dev/null | sed -n 's/.*Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1 \2/p' | head -1)
  scale=$(awk -v w="$w" -v h="$h" 'BEGIN { m = w > h ? w : h; printf "%.6f", 1000 / m }')

  tp_t=nan tp_m=0 j1_t=nan j1_m=0 ar_t=nan ar_m=0 lc_t=nan lc_m=0 j2_t=nan j2_m=0 aj_t=nan aj_m=0 fl_t=nan fl_m=0 f2_t=nan f2_m=0
  vp_t=nan vp_m=0 im_t=nan im_m=0 tc_t=nan tc_m=0
  rows=()
  if wanted "$BENCH_TOOLS" tiffproof; then
    measure "$build/tiffproof" -i "$in" -o "$out" "${chain[@]}"; tp_t=$T; tp_m=$M; TP_MEM[$name]=$M
    rows+=("tiffproof $tp_t $tp_m")
  fi
  # One thread, bilinear: what the fast evaluator is measured with.
  if wanted "$BENCH_TOOLS" j1 && [[ " cmyk8 cmyk16 cmyk8-deflate " == *" $name "* ]]; then
    measure "$build/tiffproof" -i "$in" -o "$out" "${chain[@]}" -j 1; j1_t=$T; j1_m=$M
    rows+=("tiffproof-j1 $j1_t $j1_m")
  fi
  # The area resampler on one thread, on the inputs its targets are set on.
  if wanted "$BENCH_TOOLS" area && [[ " cmyk8 cmyk8-deflate cmyk8-tall sheet-deflate " == *" $name "* ]]; then
    measure "$build/tiffproof" -i "$in" -o "$out" "${chain[@]}" --resample area -j 1; ar_t=$T; ar_m=$M; AREA_MEM[$name]=$M
    rows+=("tiffproof-area-j1 $ar_t $ar_m")
  fi
  # The engine's own evaluation (what the fast evaluator is measured
  # against) and two worker threads, on the inputs their targets are set on.
  if wanted "$BENCH_TOOLS" lcms && [[ " cmyk8 cmyk16 " == *" $name "* ]]; then
    measure "$build/tiffproof" -i "$in" -o "$out" "${chain[@]}" --engine lcms -j 1; lc_t=$T; lc_m=$M
    rows+=("tiffproof-lcms $lc_t $lc_m")
  fi
  if wanted "$BENCH_TOOLS" j2 && [[ " cmyk8 cmyk8-deflate cmyk8-tiled sheet-deflate " == *" $name "* ]]; then
    measure "$build/tiffproof" -i "$in" -o "$out" "${chain[@]}" -j 2; j2_t=$T; j2_m=$M
    rows+=("tiffproof-j2 $j2_t $j2_m")
    if [[ " cmyk8 cmyk8-deflate sheet-deflate " == *" $name "* ]]; then
      measure "$build/tiffproof" -i "$in" -o "$out" "${chain[@]}" --resample area -j 2; aj_t=$T; aj_m=$M
      rows+=("tiffproof-area-j2 $aj_t $aj_m")
    fi
  fi
  if wanted "$BENCH_TOOLS" floor; then
    measure "$build/decode_floor" "$in"; fl_t=$T; fl_m=$M
    rows+=("解码下限 $fl_t $fl_m")
  fi
  # Two threads decoding (each its own handle and half of the strips), no colour.
  if wanted "$BENCH_TOOLS" floor2 && [[ " cmyk8 cmyk8-deflate sheet-deflate " == *" $name "* ]]; then
    measure "$build/decode_floor" -j 2 "$in"; f2_t=$T; f2_m=$M
    rows+=("解码下限-j2 $f2_t $f2_m")
  fi
  if [ "$name" != cmyk8-tall ]; then
    if wanted "$BENCH_TOOLS" vips; then
      measure bash -c "vips icc_transform '$in' '$cache/t1.v' '$first' --input-profile '$src' --intent relative &&
                       vips icc_transform '$cache/t1.v' '$cache/t2.v' '$second' --intent relative &&
                       vips resize '$cache/t2.v' '$out' $scale"
      vp_t=$T; vp_m=$M
      rows+=("libvips $vp_t $vp_m")
    fi
    if wanted "$BENCH_TOOLS" magick && [ "$name" != sheet-deflate ]; then
      if [ "$name" = rgb8 ]; then
        measure /usr/bin/convert "$in" -profile "$srgb" -profile "$press39" -profile "$srgb" -resize 1000x1000 "$out"
      else
        measure /usr/bin/convert "$in" -profile "$press39" -profile "$press29" -profile "$srgb" -resize 1000x1000 "$out"
      fi
      im_t=$T; im_m=$M
      rows+=("ImageMagick $im_t $im_m")
    fi
    if wanted "$BENCH_TOOLS" tificc && [ "$name" != sheet-deflate ]; then
      measure tificc -i "$src" -o "$srgb" "$in" "$cache/full.tif"; tc_t=$T; tc_m=$M
      rows+=("tificc(全分辨率) $tc_t $tc_m")
    fi
  fi
  for row in "${rows[@]}"; do
    read -r tool t m <<<"$row"
    printf '%-16s %-12s %9s %10s\n' "$name" "$tool" "$t" "$(mib "$m")" | tee -a "$report"
  done
  if wanted "$BENCH_TOOLS" tiffproof; then
    line="  tiffproof/解码下限 $(ratio "$tp_t" "$fl_t")"
    [ "$name" != cmyk8-tall ] && line+="  vips/tiffproof $(ratio "$vp_t" "$tp_t")  ImageMagick/tiffproof $(ratio "$im_t" "$tp_t")"
    line+="  $("$build/chain_share" -i "$in" -o "$cache/share.tif" "${chain[@]}" 2>&1)"
    echo "$line" | tee -a "$report"
  fi
  if [ "$ar_t" != nan ]; then
    line="  area: tiffproof-area-j1/解码下限 $(ratio "$ar_t" "$fl_t")"
    [ "$name" != cmyk8-tall ] && line+="  vips/tiffproof-area-j1 $(ratio "$vp_t" "$ar_t")"
    line+="  $("$build/chain_share" -i "$in" -o "$cache/share.tif" "${chain[@]}" --resample area 2>&1)"
    echo "$line" | tee -a "$report"
  fi
  rm -f "$cache"/t1.v "$cache"/t2.v "$cache/full.tif" "$cache/share.tif"

  # Targets (a target whose rows were not run is not judged).
  [ "$lc_t" != nan ] && echo "  快速求值器: tiffproof-lcms/tiffproof-j1 $(ratio "$lc_t" "$j1_t")" | tee -a "$report"
  [ "$j2_t" != nan ] && echo "  -j 2: tiffproof-j1/tiffproof-j2 $(ratio "$j1_t" "$j2_t")  vips/tiffproof-j2 $(ratio "$vp_t" "$j2_t")  tiffproof-j2/解码下限 $(ratio "$j2_t" "$fl_t")" | tee -a "$report"
  [ "$aj_t" != nan ] && echo "  area -j 2: tiffproof-area-j1/tiffproof-area-j2 $(ratio "$ar_t" "$aj_t")  vips/tiffproof-area-j2 $(ratio "$vp_t" "$aj_t")  tiffproof-area-j2/解码下限-j2 $(ratio "$aj_t" "$f2_t")" | tee -a "$report"
  for m in "$tp_m" "$j1_m" "$ar_m" "$j2_m" "$aj_m"; do
    if [ "$m" -ge $((64 * 1024)) ]; then echo "  未达标: 峰值内存 $(mib "$m") MiB >= 64 MiB" | tee -a "$report"; status=1; fi
  done
  if [ "$name" = cmyk8-deflate ] || [ "$name" = sheet-deflate ]; then
    above "$aj_t" "$f2_t" 1.0 && { echo "  未达标: --resample area -j 2 在 Deflate 输入上应不超过双线程解码下限" | tee -a "$report"; status=1; }
  fi
  if [ "$name" = cmyk8-deflate ]; then
    above "$ar_t" "$fl_t" 1.6 && { echo "  未达标: --resample area -j 1 在 Deflate 输入上应在解码下限的 1.6 倍以内" | tee -a "$report"; status=1; }
  fi
  if [ "$name" = cmyk8 ] || [ "$name" = cmyk16 ]; then
    above "$j1_t" "$lc_t" 0.3334 && { echo "  未达标: 快速求值器应比 --engine lcms 快 3 倍" | tee -a "$report"; status=1; }
  fi
  if [ "$name" = cmyk8 ]; then
    above "$ar_t" "$fl_t" 3 && { echo "  未达标: --resample area -j 1 应在无压缩解码下限的 3 倍以内" | tee -a "$report"; status=1; }
    above "$tp_t" "$vp_t" 0.1667 && { echo "  未达标: 默认 (每核一个线程) 应比 vips 快 6 倍" | tee -a "$report"; status=1; }
    above "$aj_t" "$vp_t" 0.05 && { echo "  未达标: --resample area (每核一个线程) 应比 vips 快 20 倍" | tee -a "$report"; status=1; }
    above "$tp_t" "$im_t" 0.05 && { echo "  未达标: 应比 ImageMagick 快 20 倍" | tee -a "$report"; status=1; }
  fi
done
taller() {  # taller MEM_TALL MEM_BASE WHAT
  if [ -n "$1" ] && [ -n "$2" ] && [ "$(awk -v a="$1" -v b="$2" 'BEGIN{print (a > 1.1 * b)}')" = 1 ]; then
    echo "未达标: $3 6000x16000 的峰值内存比 6000x4000 高出 10% 以上" | tee -a "$report"; status=1
  fi
}
taller "${TP_MEM[cmyk8-tall]:-}" "${TP_MEM[cmyk8]:-}" ""
taller "${AREA_MEM[cmyk8-tall]:-}" "${AREA_MEM[cmyk8]:-}" "--resample area:"

# A folder of 40 mixed files (CMYK with and without spots, tagged, 16-bit,
# tiled, Deflate, page layout, RGB, gray) with one command line: --batch -j 2
# against the README's xargs recipe (one process per file, nproc at once, the
# same options) and libvips doing the same chain per file through xargs.
folder_rows() {
  local dir=$cache/folder gray=/usr/share/color/icc/ghostscript/default_gray.icc
  mkdir -p "$dir/in"
  local kinds=("cmyk-spots|6 8" "cmyk-deflate|6 8 --deflate" "cmyk-tagged|4 8 --icc $press39" "cmyk16|6 16"
               "cmyk-tiled|6 8 --tile" "cmyk-layout|4 8 --layout" "rgb|3 8" "gray|1 8")
  local k kind args i
  for k in "${kinds[@]}"; do
    IFS='|' read -r kind args <<<"$k"
    for i in 1 2 3 4 5; do
      # shellcheck disable=SC2086
      [ -f "$dir/in/$kind-$i.tif" ] || "$build/make_sample" "$dir/in/$kind-$i.tif" $((2000 + 100 * i)) 1600 $args
    done
  done
  local options="--default-cmyk $press39 --default-gray $gray -m $press29"
  # One file through vips: source -> press29 -> sRGB, then 1000 px on the long side.
  {
    echo '#!/bin/bash'
    echo 'set -e'
    echo 'in=$1 name=$(basename "$1" .tif) out=$2'
    echo "case \"\$name\" in cmyk*) src=$press39 ;; rgb*) src=$srgb ;; *) src=$gray ;; esac"
    echo "vips icc_transform \"\$in\" \"\$out/\$name-1.v\" $press29 --input-profile \"\$src\" --intent relative"
    echo "vips icc_transform \"\$out/\$name-1.v\" \"\$out/\$name-2.v\" $srgb --intent relative"
    echo 'vips thumbnail "$out/$name-2.v" "$out/$name.tif" 1000'
    echo 'rm -f "$out/$name-1.v" "$out/$name-2.v"'
  } > "$dir/vips-one.sh"
  # The README's recipe with the folder run's options (its -s would refuse the RGB and gray files).
  {
    echo '#!/bin/bash'
    echo 'in=$1 out=$2'
    echo "find \"\$in\" -name '*.tif' -print0 |"
    echo "  xargs -0 -P \"\$(nproc)\" -I{} sh -c 'tiffproof -j 1 -i \"\$1\" -o \"\$2/\$(basename \"\$1\")\" $options >\"\$2/\$(basename \"\$1\").log\" 2>&1 || echo \"失败: \$1\"' _ {} \"\$out\""
  } > "$dir/xargs-recipe.sh"
  chmod +x "$dir/vips-one.sh" "$dir/xargs-recipe.sh"
  # On a shared machine the processor seconds (user + system, the workers'
  # included) say more than the wall time; both are medians.
  cpu() {
    local times=() cpus=()
    for _ in $(seq "$RUNS"); do
      /usr/bin/time -o "$cache/time.txt" -f '%e %M %U %S' "$@" >"$cache/run.log" 2>&1 || { echo "failed: $*"; return 1; }
      local e m u sy; read -r e m u sy < <(tail -1 "$cache/time.txt")
      times+=("$e"); cpus+=("$(awk -v u="$u" -v s="$sy" 'BEGIN { print u + s }')")
    done
    T=$(printf '%s\n' "${times[@]}" | median)
    C=$(printf '%s\n' "${cpus[@]}" | median)
  }
  local saved=$RUNS
  RUNS=${FOLDER_RUNS:-3}
  echo | tee -a "$report"
  echo "文件夹行 (40 个混合文件，2100-2500x1600；同一次运行，每项取 $RUNS 次的中位数；机器与其他任务共用，并不空闲):" | tee -a "$report"
  rm -rf "$dir/out-batch"
  # shellcheck disable=SC2086
  cpu "$build/tiffproof" --batch "$dir/in" -o "$dir/out-batch" $options -j 2
  local b_t=$T b_c=$C
  rm -rf "$dir/out-xargs"; mkdir -p "$dir/out-xargs"
  cpu "$dir/xargs-recipe.sh" "$dir/in" "$dir/out-xargs"
  local x_t=$T x_c=$C
  rm -rf "$dir/out-vips"; mkdir -p "$dir/out-vips"
  cpu bash -c "find '$dir/in' -name '*.tif' -print0 | xargs -0 -P \"\$(nproc)\" -I{} '$dir/vips-one.sh' {} '$dir/out-vips'"
  local v_t=$T v_c=$C
  RUNS=$saved
  printf '%-26s %9s %11s\n' "工具" "时间 s" "处理器 s" | tee -a "$report"
  printf '%-26s %9s %11s\n' "tiffproof --batch -j 2" "$b_t" "$b_c" | tee -a "$report"
  printf '%-26s %9s %11s\n' "README 的 xargs 写法" "$x_t" "$x_c" | tee -a "$report"
  printf '%-26s %9s %11s\n' "libvips (xargs)" "$v_t" "$v_c" | tee -a "$report"
  local nb nx nv
  nb=$(find "$dir/out-batch" -name '*.tif' | wc -l)
  nx=$(find "$dir/out-xargs" -name '*.tif' | wc -l)
  nv=$(find "$dir/out-vips" -name '*.tif' | wc -l)
  echo "  时间: xargs/batch $(ratio "$x_t" "$b_t")  vips/batch $(ratio "$v_t" "$b_t")；处理器: xargs/batch $(ratio "$x_c" "$b_c")  vips/batch $(ratio "$v_c" "$b_c")；输出文件: batch $nb, xargs $nx, vips $nv" | tee -a "$report"
}
if wanted "$BENCH_TOOLS" folder && wanted "$BENCH_INPUTS" folder; then
  PATH=$PWD/$build:$PATH folder_rows
fi

echo | tee -a "$report"
memory_rows || status=1
echo | tee -a "$report"
page_ink_rows || status=1

# The dynamic profile against press characterisation data from Debian's
# icc-profiles-free (CGATS: SAMPLE_ID C M Y K X Y Z L a b).
[ -z "$BENCH_INPUTS$BENCH_TOOLS" ] || { echo; echo "结果已写入 $report"; exit $status; }
for set in FOGRA39L FOGRA29L; do
  samples=$cache/$set.txt
  [ -f "$samples" ] || tr -d '\r' < "/usr/share/color/icc/$set.ti3" |
    awk '/^BEGIN_DATA$/{d=1;next} /^END_DATA$/{d=0} d{print $2,$3,$4,$5,$9,$10,$11}' > "$samples"
  echo | tee -a "$report"
  echo "动态 ICC，$set ($(wc -l < "$samples") 个样本):" | tee -a "$report"
  "$build/dynamic_accuracy" "$samples" 4 | tee -a "$report" || status=1
done
echo
echo "结果已写入 $report"
exit $status
