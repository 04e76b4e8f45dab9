#!/usr/bin/env bash
# Installs what the build, the tests and the tools need on a Debian 12 machine:
# the host toolchain, the AArch64 cross toolchain with qemu-user and Debian's
# arm64 liblog for the emulated target build, and ffmpeg with libavformat (the
# corpus tests decode the delivered H.264 with ffmpeg, the benchmark compares
# with libavformat; both checks are skipped where they are absent).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# arm64 as a foreign architecture brings android-liblog:arm64; one update
# fetches its package lists together with the host's.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  cmake ninja-build g++ clang libclang-rt-14-dev googletest android-liblog-dev \
  binutils ca-certificates pkg-config ffmpeg libavformat-dev nlohmann-json3-dev \
  g++-aarch64-linux-gnu qemu-user android-liblog:arm64 android-liblog-dev:arm64 >/dev/null
echo "install-deps: done"
