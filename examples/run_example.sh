#!/usr/bin/env bash
# Generates the small example catchment (once) and runs quellixrun on it.
#   run_example.sh [build folder]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
catchment=$here/catchment
if [ ! -f "$catchment/catchment.cntrl" ]; then
  "$build/generate_catchment" "$catchment"
fi
cd "$catchment"
rm -rf out out_restart
mkdir -p out out_restart state
"$build/quellixrun" catchment.cntrl
echo
echo "Outputs in $catchment/out:"
ls out
echo
echo "The first days of the temperature per subbasin (out/temperature.sta):"
head -n 6 out/temperature.sta
