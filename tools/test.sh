#!/usr/bin/env bash
# Builds Pelmora and runs every test (headless and display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
