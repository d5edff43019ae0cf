#!/bin/bash
# Runs a fixed table of conversions with two tiffproof binaries on the same
# generated inputs and compares every output byte for byte: previews, saved
# profiles, reports, proof pages (their date line aside) and JSON summaries
# (their timing fields aside). For checking that a change of structure
# changed no output:
#   scripts/compare-outputs.sh OLD_BINARY NEW_BINARY BUILD_DIR
# BUILD_DIR holds make_example_files, make_sample and the FOGRA press profiles.
# COMPARE_IGNORE (a regular expression of JSON keys) leaves more fields aside,
# for a change that adds fields on purpose.
set -euo pipefail
old=$(realpath "$1") new=$(realpath "$2") build=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in="$work/in"
mkdir -p "$in"
"$build/tests/make_example_files" "$in" >/dev/null
"$build/make_sample" "$in/big8.tif" 1500 1000 6 8 >/dev/null
"$build/make_sample" "$in/big16.tif" 1200 900 6 16 --deflate >/dev/null
"$build/make_sample" "$in/tiled.tif" 1300 700 4 8 --tile >/dev/null
gs=/usr/share/color/icc/ghostscript
p39="$build/tests/press39.icc" p29="$build/tests/press29.icc"
spots='--spot-lab 62,68,52;48,-35,-42'
runs=(
  "photo.tif"
  "job.tif -s coated.icc -m press.icc -d monitor.icc -r 0,1"
  "job.tif -s coated.icc -m press.icc -n coated.icc"
  "job.tif -s coated.icc -d coated.icc,press-link.icc"
  "job.tif -s coated.icc -d press.icc -k 1"
  "job.tif -s coated.icc -t samples.txt -l 300 --save-dynamic @measured.icc"
  "job.tif -s coated.icc -t /usr/share/color/icc/FOGRA39L.ti3 -l 300"
  "job.tif -s coated.icc -m press.icc --resample area"
  "job.tif -s coated.icc -m press.icc --resample area --size 256"
  "job.tif -s coated.icc -m press.icc --resample area -o@.png"
  "job-spots.tif -s coated.icc --show-spots -o@.png"
  "job-spots.tif -s coated.icc --show-spots --no-extras"
  "job.tif -s coated.icc $spots"
  "job.tif -s coated.icc $spots --spot-opacity 100;30 --resample area"
  "job.tif -s coated.icc --ink-limit-warning 300 --warning-color 255,0,255"
  "job.tif -s coated.icc --k100 pure"
  "job.tif -s coated.icc --plates 1,3,5"
  "big8.tif -s $gs/default_cmyk.icc -m $p39 -d $p29 --gamut-warning -j 1"
  "big8.tif -s $p39 -m $p29 -j 0"
  "big8.tif -s $p39 -m $p29 --resample area -j 1"
  "big8.tif -s $p39 -m $p29 --resample area -j 0 $spots --show-spots"
  "big8.tif -s $p39 --engine lcms -j 3"
  "big16.tif -s $p39 -m $p29 -j 0"
  "big16.tif -s $p39 -m $p29 --resample area -j 0 --ink-limit-warning 250"
  "tiled.tif -s $gs/default_cmyk.icc -j 0"
  "tiled.tif -s $gs/default_cmyk.icc --resample area -j 1 -d /usr/share/color/icc/compatibleWithAdobeRGB1998.icc"
  "job.tif -s coated.icc $spots --proof @page.html"
  "big8.tif -s $p39 -m $p29 $spots --proof @page.html -j 0"
  "job.tif -s coated.icc -m press.icc --json @summary.json"
  "photo.tif --default-cmyk coated.icc -d $gs/default_gray.icc"
)
normalise() {
  case "$1" in
    *.json|*.jsonl) python3 - "$1" <<'PY'
import json, os, re, sys
ignored = r"Seconds$|^startTime$|^seconds$" + ("|" + os.environ["COMPARE_IGNORE"] if os.environ.get("COMPARE_IGNORE") else "")
def clean(v):
    if isinstance(v, dict):
        return {k: clean(x) for k, x in v.items() if not re.search(ignored, k)}
    if isinstance(v, list):
        return [clean(x) for x in v]
    return v
text = open(sys.argv[1], encoding="utf-8", errors="surrogateescape").read()
try:
    docs = [json.loads(text)]
except ValueError:
    docs = [json.loads(line) for line in text.splitlines() if line.strip()]
print("\n".join(json.dumps(clean(d), sort_keys=True, ensure_ascii=False) for d in docs))
PY
    ;;
    *.icc) python3 -c 'import sys; b=bytearray(open(sys.argv[1],"rb").read()); b[24:36]=bytes(12); sys.stdout.buffer.write(b)' "$1" ;;
    *.html) grep -v -E '"date"|日期' "$1" || true ;;
    *) cat "$1" ;;
  esac
}
run_with() {  # binary dir args...
  local bin=$1 dir=$2; shift 2
  mkdir -p "$dir"
  local args=() a
  local out="$dir/out.tif"
  for a in "$@"; do
    case "$a" in
      -o@*) out="$dir/out${a#-o@}" ;;
      @*) args+=("$dir/${a#@}") ;;
      *) args+=("$a") ;;
    esac
  done
  (cd "$in" && "$bin" -i "${args[@]:0:1}" -o "$out" "${args[@]:1}") >"$dir/stdout" 2>"$dir/stderr" || echo "exit $?" >>"$dir/stdout"
  local f
  for f in "$dir"/*; do
    case "$f" in *.tif|*.png|*.icc) ;; *) sed -i -e "s#$dir#DIR#g" -e "s#$bin#BIN#g" "$f" ;; esac
  done
}
fail=0 n=0
for r in "${runs[@]}"; do
  n=$((n + 1))
  read -r -a words <<<"$r"
  for side in old new; do
    bin=$old; [ $side = new ] && bin=$new
    run_with "$bin" "$work/$side/$n" "${words[@]}"
  done
  for f in "$work/old/$n"/*; do
    g="$work/new/$n/$(basename "$f")"
    if ! cmp -s <(normalise "$f") <(normalise "$g"); then
      echo "DIFFERENT: run $n ($r): $(basename "$f")"; fail=1
      case "$f" in *stdout|*stderr|*.json|*.txt) diff <(normalise "$f") <(normalise "$g") | head -5 ;; esac
    fi
  done
  [ -f "$work/old/$n/out.tif" ] || [ -f "$work/old/$n/out.png" ] || grep -q . "$work/old/$n/stderr" || true
done
# A folder run and the inspector.
for side in old new; do
  bin=$old; [ $side = new ] && bin=$new
  mkdir -p "$work/$side/batch"
  (cd "$in" && "$bin" --batch -s coated.icc -j 2 incoming -o "$work/$side/batch/out" --json "$work/$side/batch/b.jsonl") \
    >"$work/$side/batch/stdout" 2>&1 || true
  sed -i -E -e "s/[0-9.]+ 秒/N 秒/g" -e "s/^\[[0-9]+\//[/" "$work/$side/batch/stdout"
  sort -o "$work/$side/batch/stdout" "$work/$side/batch/stdout"  # files finish in any order
  "$bin" "$in/coated.icc" "$work/$side/batch/report.txt" parse_icc >/dev/null 2>&1
  find "$work/$side/batch" -type f \( -name '*.jsonl' -o -name stdout \) -exec sed -i -e "s#$work/$side#W#g" -e "s#$bin#BIN#g" {} +
done
for f in $(cd "$work/old/batch" && find . -type f | sort); do
  cmp -s <(normalise "$work/old/batch/$f") <(normalise "$work/new/batch/$f") || {
    echo "DIFFERENT: batch $f"; diff <(normalise "$work/old/batch/$f") <(normalise "$work/new/batch/$f") | head -6; fail=1; }
done
grep -h '^exit' "$work"/old/*/stdout | sort | uniq -c || true
echo "$n runs and a batch compared"
exit $fail
