#!/usr/bin/env bash
# Runs every file of the given folders (those that exist) once through a fuzz target.
set -euo pipefail
target=$1
shift
folders=()
for folder in "$@"; do
  if [ -d "$folder" ]; then folders+=("$folder"); fi
done
exec "$target" -runs=0 "${folders[@]}"
