#!/usr/bin/env bash
# Installs what the build, the tests and the tools need on a Debian 12 machine.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  cmake ninja-build g++ clang libclang-rt-14-dev googletest android-liblog-dev \
  binutils ca-certificates >/dev/null
echo "install-deps: done"
