#!/bin/bash
# Installs the built Debian package, checks that the installed tool and its
# manual page work, and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(ls -1 build-package/tiffproof_*.deb | tail -1)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get install -y -qq "./$deb" >/dev/null
trap '$sudo dpkg -r tiffproof >/dev/null' EXIT
/usr/bin/tiffproof --version
test -f /usr/share/man/man1/tiffproof.1*
/usr/bin/tiffproof -h >/dev/null
echo "软件包安装、运行、卸载正常: $deb"
