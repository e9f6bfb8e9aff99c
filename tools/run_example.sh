#!/usr/bin/env bash
# Builds quorlan, runs the example job (examples/board) in a scratch copy
# under build/ and, when gerbv is installed, draws both sides of the finished
# board with tools/quorlan-preview.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target quorlan
scratch="$build/example-run"
rm -rf "$scratch"
cp -r "$root/examples/board" "$scratch"
cd "$scratch"
"$build/quorlan" Cjob
echo "The job's files are in $scratch"
if command -v gerbv >/dev/null; then
  echo "Pictures of the finished board, top and bottom (seen from below):"
  "$root/tools/quorlan-preview" "$scratch"
  "$root/tools/quorlan-preview" --side bottom "$scratch"
else
  echo "No picture: gerbv is not installed. Install it (sudo apt-get install gerbv) and run"
  echo "this again, or draw any job's files with tools/quorlan-preview."
fi
