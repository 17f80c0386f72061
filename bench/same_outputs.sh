#!/usr/bin/env bash
# Runs two builds of quellixrun on the same generated catchments and compares every file the runs
# leave in the catchment folder, byte for byte: the reference once on one thread, the other on 1,
# 2 and 8 threads. A change made for speed must leave all of them identical.
#
#   same_outputs.sh <reference quellixrun> <quellixrun> <generate_catchment> <work folder>
#                   [hourly-days [large-hourly-days [case-hourly-days]]]
#
# Each catchment runs the example's chain: catchment_observed.cntrl, the observed discharge made
# from it, catchment.cntrl and catchment_restart.cntrl. The catchments: the example (40 x 30,
# daily, two years), the example hourly (hourly-days, 30 by default, and as many for the
# restart), 152 x 114 cells daily (a year and its restart) and hourly (large-hourly-days, 10).
# Then three changes of the example that same_outputs_cases.py makes after generating, each
# daily (a year and its restart) and hourly (case-hourly-days, 4, and as many for the restart):
#   periodic   ice_firn, lake_codes, RelCellArea, slope_angle and slope_aspect read anew, monthly
#              in daily steps (on days 1, 11, 21, 6, 16), daily in hourly ones (at hours 1, 13,
#              24, 5, 9), each file alternating between a changed content and its own (a glacier
#              in late summer, a lake whose shore falls dry, other cell areas, other slopes);
#   deep-lake  the lake widened to 24 cells and deepened to 20 m (the example's: 9 cells, 6 m),
#              its ground at the water surface, which initialisation 2 lowers at set-up;
#   plain      neither glacier nor lake: ice_firn and lake_codes left out, the lake model off.
# A case is prepared once in <case>/source and copied for every run, so that both builds read the
# same files. The reference's run of it is checked for what the case claims (the re-reads on its
# consoles, the lowered lake's level/volume table, the glacier and lake missing); where that is
# not there, the script ends with 1. The consoles are kept beside the folders (they name the
# build's date). Ends with 1 when a file differs.
set -euo pipefail
if [ $# -lt 4 ]; then
  sed -n '2,26p' "$0"
  exit 2
fi
reference=$(realpath "$1")
candidate=$(realpath "$2")
generator=$(realpath "$3")
work=$4
hourlyDays=${5:-30}
largeHourlyDays=${6:-10}
caseHourlyDays=${7:-4}
prepare=$(dirname "$(realpath "$0")")/same_outputs_cases.py
mkdir -p "$work"
work=$(realpath "$work")

# name, the generator's arguments and the case of same_outputs_cases.py, if any
cases=(
  "example-daily|40 30 8|"
  "example-hourly|40 30 8 $hourlyDays 60|"
  "large-daily|152 114 8 365 1440|"
  "large-hourly|152 114 8 $largeHourlyDays 60|"
  "periodic-daily|40 30 8|periodic"
  "periodic-hourly|40 30 8 $caseHourlyDays 60|periodic"
  "deep-lake-daily|40 30 8|deep-lake"
  "deep-lake-hourly|40 30 8 $caseHourlyDays 60|deep-lake"
  "plain-daily|40 30 8|plain"
  "plain-hourly|40 30 8 $caseHourlyDays 60|plain"
)

run_chain() {  # quellixrun threads folder
  local program=$1 threads=$2 folder=$3
  (
    cd "$folder"
    export OMP_NUM_THREADS=$threads
    export OMP_DYNAMIC=false  # each team at its count, however busy the machine
    "$program" catchment_observed.cntrl > ../"$(basename "$folder")".observed.console
    "$generator" --observed out_observed/routed_discharge.sta observed_discharge.dat > /dev/null
    "$program" catchment.cntrl > ../"$(basename "$folder")".console
    "$program" catchment_restart.cntrl > ../"$(basename "$folder")".restart.console
  )
}

status=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name generated kind <<< "$entry"
  read -r -a arguments <<< "$generated"
  place=$work/$name
  # Made again when the changes of the cases are newer; made apart and moved into place once
  # whole, so that a source folder is always a finished one.
  if [ ! -f "$place/source/catchment.cntrl" ] ||
      { [ -n "$kind" ] && [ "$prepare" -nt "$place/source/catchment.cntrl" ]; }; then
    rm -rf "$place"
    mkdir -p "$place"
    "$generator" "$place/making" "${arguments[@]}" > /dev/null
    if [ -n "$kind" ]; then
      python3 "$prepare" "$kind" "$place/making"
    fi
    mv "$place/making" "$place/source"
  fi
  rm -rf "$place/reference"
  cp -a "$place/source" "$place/reference"
  run_chain "$reference" 1 "$place/reference"
  if [ -n "$kind" ] && ! python3 "$prepare" check "$kind" "$place/reference" \
      "$place"/reference.observed.console "$place"/reference.console \
      "$place"/reference.restart.console | sed "s/^/$name: /"; then
    status=1
  fi
  files=$(find "$place/reference" -type f | wc -l)
  for threads in 1 2 8; do
    folder=$place/threads$threads
    rm -rf "$folder"
    cp -a "$place/source" "$folder"
    run_chain "$candidate" "$threads" "$folder"
    if diff -r -q "$place/reference" "$folder" > "$place/threads$threads.diff"; then
      echo "$name, $threads threads: $files files identical"
    else
      echo "$name, $threads threads: $(wc -l < "$place/threads$threads.diff") of $files files differ ($place/threads$threads.diff)"
      status=1
    fi
  done
done
exit $status
