#!/usr/bin/env bash
# Installs what the build, the tests and the tools need on a Debian 12 machine:
# the host toolchain, the AArch64 cross toolchain with qemu-user and Debian's
# arm64 liblog for the emulated target build, libogg for both architectures
# (flvdemux writes Opus in Ogg), and ffmpeg with libavformat (the corpus tests
# decode the delivered H.264 with ffmpeg, the flvdemux tests read its outputs
# back with ffprobe and ffmpeg, the benchmark compares with libavformat; those
# checks are skipped where they are absent), devscripts for hardening-check
# (the hardening test), lld for the clang LTO builds (CFI), llvm for the
# fuzzers' coverage reports, libcurl and librtmp for flvdemux's http(s) and
# rtmp:// inputs, nginx with its rtmp module, which their tests start
# on loopback ports, and GStreamer's development files with flvdemux (the
# benchmark's network host compares with it; it builds without them).
#
#   scripts/install-deps.sh          everything above
#   scripts/install-deps.sh --tool   only what building and installing the
#                                    plug-in and flvdemux needs (the "tool"
#                                    preset: no tests, no cross build)
set -euo pipefail
case "${1:-}" in
  "") tool_only=0 ;;
  --tool) tool_only=1 ;;
  *) echo "usage: scripts/install-deps.sh [--tool]" >&2; exit 2 ;;
esac
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if [ "${tool_only}" = 1 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends \
    cmake ninja-build g++ pkg-config android-liblog-dev libogg-dev nlohmann-json3-dev \
    libcurl4-openssl-dev librtmp-dev >/dev/null
  echo "install-deps: done (the tool's dependencies)"
  exit 0
fi
# arm64 as a foreign architecture brings android-liblog:arm64; one update
# fetches its package lists together with the host's.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  cmake ninja-build g++ clang libclang-rt-14-dev lld llvm googletest android-liblog-dev \
  binutils devscripts ca-certificates pkg-config ffmpeg libavformat-dev libogg-dev nlohmann-json3-dev \
  g++-aarch64-linux-gnu qemu-user android-liblog:arm64 android-liblog-dev:arm64 \
  libogg-dev:arm64 libcurl4-openssl-dev librtmp-dev nginx libnginx-mod-rtmp \
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-good >/dev/null
echo "install-deps: done"
