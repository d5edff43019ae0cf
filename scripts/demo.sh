#!/bin/bash
# Generates a 3000 x 2000 CMYK + two spot channel TIFF with a press profile
# embedded and converts it with only -i and -o.
set -euo pipefail
build=${1:-build}
out="$build/demo"
mkdir -p "$out"
profile=/usr/share/color/icc/ghostscript/default_cmyk.icc
"$build/make_sample" "$out/sample-cmyk-spots.tif" 3000 2000 6 8 --icc "$profile"
"$build/tiffproof" -i "$out/sample-cmyk-spots.tif" -o "$out/preview.tif"
echo
echo "示例输入: $(realpath "$out/sample-cmyk-spots.tif")"
echo "预览已生成: $(realpath "$out/preview.tif")"
