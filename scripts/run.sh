#!/usr/bin/env bash
# Installs the dependencies, builds the library and its demo host, and runs
# the demo on the bundled clip (extra arguments go to the demo).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install_deps.sh
cmake -S . -B build -G Ninja ${KORVEL_CMAKE_ARGS:-}
cmake --build build --target auto_framing_demo
./build/src/auto_framing_demo --output_dir=build/demo "$@"
echo "Outputs: build/demo/crop_windows.csv, build/demo/cropped.mp4 and" \
     "build/demo/contact_sheet.png"
