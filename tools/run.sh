#!/usr/bin/env bash
# Builds Pelmora and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
exec build/Pelmora.app/Contents/MacOS/pelmora "$@"
