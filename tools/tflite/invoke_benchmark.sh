#!/usr/bin/env bash
# Runs benchmarks/tflite_invoke_benchmark beside the WebAssembly build of the
# TensorFlow Lite runtime: installs oracle.js's Node packages from the lock
# file when they are missing (npm ci --ignore-scripts: no install scripts
# run), builds the benchmark and runs it pinned to one core.
#
#   tools/tflite/invoke_benchmark.sh [core] [benchmark flags...]
#
# Needs Node and npm (Debian: nodejs, npm); the core defaults to 2.
set -euo pipefail
cd "$(dirname "$0")/../.."
core="${1:-2}"
shift || true
if [[ ! -d tools/tflite/node_modules/@tensorflow/tfjs-tflite ]]; then
  (cd tools/tflite && npm ci --ignore-scripts --no-audit --no-fund)
fi
cmake -S . -B build -G Ninja ${KORVEL_CMAKE_ARGS:-} > /dev/null
cmake --build build --target tflite_invoke_benchmark
taskset -c "$core" build/benchmarks/tflite_invoke_benchmark "$@"
