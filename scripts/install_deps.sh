#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: only
# packages that are not installed yet are fetched.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config binutils
  libabsl-dev libprotobuf-dev protobuf-compiler
  libopencv-dev libeigen3-dev libfarmhash-dev
  libflatbuffers-dev flatbuffers-compiler
  libxnnpack-dev libcpuinfo-dev libpthreadpool-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libegl-dev libgles-dev
  libtbb-dev
)
if [[ "${WITH_TRAINING:-0}" == 1 ]]; then
  packages+=(python3-torch python3-torchvision python3-numpy python3-opencv
             python3-flatbuffers)
fi
if [[ "${WITH_FUZZING:-0}" == 1 ]]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) != 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
