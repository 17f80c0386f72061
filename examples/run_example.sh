#!/usr/bin/env bash
# Generates the small example catchment (once) and runs quellixrun on it: first the run over all
# the data that gives the two gauges their "true" discharge (catchment_observed.cntrl), then the
# observed discharge made from it with a measurement error, then the run of the hydrological year
# from 1 October 2000 (catchment.cntrl).
#   run_example.sh [build folder]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
catchment=$here/catchment
if [ ! -f "$catchment/catchment_observed.cntrl" ]; then
  "$build/generate_catchment" "$catchment"
fi
cd "$catchment"
rm -rf out out_restart out_observed
mkdir -p out out_restart out_observed/state state
"$build/quellixrun" catchment_observed.cntrl > out_observed/console.txt
"$build/generate_catchment" --observed out_observed/routed_discharge.sta observed_discharge.dat
"$build/quellixrun" catchment.cntrl
echo
echo "Outputs in $catchment/out, the state at the end of the run in $catchment/state:"
ls out
echo
echo "The first days of the temperature per subbasin (out/temperature.sta):"
head -n 6 out/temperature.sta
echo
echo "The R-square of the two gauges (subbasins 1 and 2) without a time shift:"
grep -P '^LIN. R-SQUARE\t0\t' out/routed_discharge.sta
echo
echo "To continue the run for the next year from its state: quellixrun catchment_restart.cntrl"
echo "(in $catchment; the results go to out_restart)."
