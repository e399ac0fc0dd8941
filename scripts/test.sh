#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the default test set.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install_deps.sh
cmake -S . -B build -G Ninja ${KORVEL_CMAKE_ARGS:-}
cmake --build build
# A test that hangs fails after five minutes instead of holding up the run.
ctest --test-dir build --output-on-failure -j "$(nproc)" -LE heavy --timeout 300
