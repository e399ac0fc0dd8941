#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds a tiny host against
# the installed tree twice: with CMake's find_package and with pkg-config.
#   install_test.sh build_dir host_source_dir [extra compiler flags...]
set -euo pipefail
build="$1"
host="$2"
shift 2
flags=("$@")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/camera/lib/auto_framing/auto_framing_lumo.h"

echo "== find_package"
cmake -S "$host" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_FLAGS="${flags[*]:-}" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
"$scratch/cmake/install_host"

echo "== pkg-config"
export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name auto_framing.pc)")"
libdir=$(pkg-config --variable=libdir auto_framing)
# shellcheck disable=SC2046
c++ -std=c++17 "${flags[@]}" "$host/install_host.cc" -o "$scratch/pc_host" \
    $(pkg-config --cflags --libs auto_framing) -Wl,-rpath,"$libdir"
"$scratch/pc_host"
echo PASS
