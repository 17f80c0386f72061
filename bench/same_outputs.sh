#!/usr/bin/env bash
# Runs two builds of quellixrun on the same generated catchments and compares every file the runs
# leave in the catchment folder, byte for byte: the reference once on one thread, the other on 1,
# 2 and 8 threads. A change made for speed must leave all of them identical.
#
#   same_outputs.sh <reference quellixrun> <quellixrun> <generate_catchment> <work folder>
#                   [hourly-days [large-hourly-days]]
#
# Each catchment runs the example's chain: catchment_observed.cntrl, the observed discharge made
# from it, catchment.cntrl and catchment_restart.cntrl. The catchments: the example (40 x 30,
# daily, two years), the example hourly (hourly-days, 30 by default, and as many for the
# restart), 152 x 114 cells daily (a year and its restart) and hourly (large-hourly-days, 10).
# The consoles are kept beside the folders (they name the build's date). Ends with 1 when a file
# differs.
set -euo pipefail
if [ $# -lt 4 ]; then
  sed -n '2,14p' "$0"
  exit 2
fi
reference=$(realpath "$1")
candidate=$(realpath "$2")
generator=$(realpath "$3")
work=$4
hourlyDays=${5:-30}
largeHourlyDays=${6:-10}
mkdir -p "$work"
work=$(realpath "$work")

# name and the generator's arguments
cases=(
  "example-daily|40 30 8"
  "example-hourly|40 30 8 $hourlyDays 60"
  "large-daily|152 114 8 365 1440"
  "large-hourly|152 114 8 $largeHourlyDays 60"
)

run_chain() {  # quellixrun threads folder
  local program=$1 threads=$2 folder=$3
  (
    cd "$folder"
    export OMP_NUM_THREADS=$threads
    "$program" catchment_observed.cntrl > ../"$(basename "$folder")".observed.console
    "$generator" --observed out_observed/routed_discharge.sta observed_discharge.dat > /dev/null
    "$program" catchment.cntrl > ../"$(basename "$folder")".console
    "$program" catchment_restart.cntrl > ../"$(basename "$folder")".restart.console
  )
}

status=0
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  read -r -a arguments <<< "${entry#*|}"
  place=$work/$name
  if [ ! -f "$place/source/catchment.cntrl" ]; then
    rm -rf "$place"
    mkdir -p "$place"
    "$generator" "$place/source" "${arguments[@]}" > /dev/null
  fi
  rm -rf "$place/reference"
  cp -a "$place/source" "$place/reference"
  run_chain "$reference" 1 "$place/reference"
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
