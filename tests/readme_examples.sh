#!/bin/bash
# Runs every ```sh block of the README, in order, in a folder of generated
# example files, with the freshly built tiffproof first on PATH.
#   readme_examples.sh README.md BINARY_DIR MAKE_EXAMPLE_FILES [SCREENSHOT.png]
# With SCREENSHOT, the proof page example is also opened in the browser and
# saved there (the README's picture of it).
set -euo pipefail
readme=$1 bindir=$2 maker=$3 screenshot=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$maker" "$work"
awk -v dir="$work" '
  /^```sh$/ { n++; file = sprintf("%s/block%02d.sh", dir, n); inside = 1; next }
  /^```/    { inside = 0; next }
  inside    { print > file }
' "$readme"
blocks=$(ls "$work"/block*.sh 2>/dev/null | wc -l)
[ "$blocks" -gt 0 ] || { echo "no runnable examples in $readme"; exit 1; }
export PATH="$bindir:$PATH"
cd "$work"
for block in "$work"/block*.sh; do
  echo "== $(head -1 "$block")"
  if ! bash -eo pipefail "$block" >"$block.log" 2>&1; then
    echo "example failed: $block"; cat "$block"; tail -20 "$block.log"; exit 1
  fi
done
# What the examples promise: previews exist, the report has its two lines.
for f in photo-preview.tif job-preview.tif job-reread.tif job-proof.tif job-cmyk.tif job-measured.tif measured.icc job-fogra.tif \
         job-area.tif job-thumb.tif job-web.png job-spots.png job-view.tif job-inks.tif job-gamut.tif job-ink.tif job-summary.tif \
         job.json job-proof.html; do
  [ -s "$f" ] || { echo "missing $f"; exit 1; }
done
grep -q '^channel_count=4$' report.txt && grep -q '^colors=' report.txt
grep -q '检测到黑通道: Black 在索引 3' block04.sh.log
[ "$(ls previews/*.tif | wc -l)" -eq 3 ]
grep -q '"exitStatus": 0' job.json
# The folder run: mirrored previews, a JSON line per file and the totals;
# the pattern run's PNGs; GNU parallel's previews and its job log.
for f in page0 page1 page2; do [ -s "previews-batch/$f.tif" ] && [ -s "web/$f.png" ]; done
[ -s previews-batch/photo.tif ]
[ "$(wc -l <batch.jsonl)" -eq 5 ] && tail -1 batch.jsonl | grep -q '"converted":4'
[ "$(ls remote-previews/*.png | wc -l)" -eq 4 ] && [ "$(ls remote-previews/*.json | wc -l)" -eq 4 ]
[ "$(awk 'NR > 1 && $7 == 0' remote-previews/jobs.log | wc -l)" -eq 4 ]
[ -z "$screenshot" ] || /usr/bin/python3 "$here/page_screenshot.py" job-proof.html "$screenshot"
echo "$blocks README examples ran"
