#!/usr/bin/env bash
# Builds the release preset, makes the Debian package (cpack -G DEB),
# installs it with apt (which brings its dependencies) and runs the installed
# flvdemux on the installed sample: the package works on the machine it is
# installed on, away from the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
cmake --preset release >/dev/null
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
(cd build/release && cpack -G DEB -B package >/dev/null)
deb=$(ls build/release/package/flv-parser_*.deb)
echo "package: $deb"
dpkg-deb --info "$deb" | grep -E "Package|Version|Depends"
# One android-liblog dependency, the copyright file Debian's policy asks
# for, the manual page.
[ "$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -c android-liblog)" = 1 ] ||
  { echo "package: android-liblog is not named exactly once" >&2; exit 1; }
contents=$(dpkg-deb -c "$deb")
for f in ./usr/share/doc/flv-parser/copyright ./usr/share/man/man1/flvdemux.1.gz; do
  grep -q " $f\$" <<<"$contents" || { echo "package: no $f" >&2; exit 1; }
done
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "./$deb" >/dev/null
echo "$ /usr/bin/flvdemux info /usr/share/flv_parser/sample.flv"
/usr/bin/flvdemux info /usr/share/flv_parser/sample.flv
# The installed tool took the installed plug-in.
/usr/bin/flvdemux info --json /usr/share/flv_parser/sample.flv | python3 -c '
import json, sys
path = json.load(sys.stdin)["plugin"]["path"]
sys.exit(0 if path.startswith("/usr/lib/") else "flvdemux loaded " + path)'
echo "package: installed and working"
