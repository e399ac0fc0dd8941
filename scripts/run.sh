#!/usr/bin/env bash
# Installs the dependencies, builds the library and runs the demo program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install_deps.sh
cmake -S . -B build -G Ninja ${KORVEL_CMAKE_ARGS:-}
cmake --build build --target auto_framing_demo
./build/src/auto_framing_demo "$@"
