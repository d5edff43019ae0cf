#!/bin/bash
# Installs the Debian packages the build, the tests and the demo need; does
# nothing when they are all present.
set -euo pipefail
packages=(cmake g++ make pkg-config liblcms2-dev libtiff-dev libpng-dev zlib1g-dev libgtest-dev libeigen3-dev libgs-common
  nlohmann-json3-dev argyll icc-profiles-free ghostscript chromium chromium-driver python3-selenium fonts-wqy-microhei parallel)
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "安装缺少的软件包: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
