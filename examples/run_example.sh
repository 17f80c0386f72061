#!/usr/bin/env bash
# Runs quellixrun from the given build folder on the example, in a scratch copy of it.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
run=$here/run
rm -rf "$run"
cp -r "$here/minimal" "$run"
cd "$run"
"$build/quellixrun" basin.cntrl
echo
echo "The run's files are in $run:"
ls "$run"
