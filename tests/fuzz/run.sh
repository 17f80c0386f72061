#!/usr/bin/env bash
# Fuzz targets of the readers.
#   run.sh replay <target binary> <corpus folder>   every input of the folder once
#   run.sh fuzz <build folder> <seconds> [target ...] each target for the given time from its
#                                                    seed corpus; prints the executions per target
# A finding (crash, sanitizer report, leak, time-out, memory limit) makes the script fail; its
# input is kept in <build folder>/fuzz/findings/<target>/.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
all_targets=(control_text landuse_table multilayer_table soil_table grid_file zone_grid
             station_file regression_file grid_list table_file storage_file
             description_list replacement_list)

mode="${1:-}"
case "$mode" in
  replay)
    binary="$2"
    corpus="$(cd "$3" && pwd)"
    shopt -s nullglob
    inputs=("$corpus"/*)
    if [ ${#inputs[@]} -eq 0 ]; then
      echo "no inputs in $corpus" >&2
      exit 1
    fi
    exec "$binary" -timeout=10 -rss_limit_mb=2048 "${inputs[@]}"
    ;;
  fuzz)
    # Absolute: the targets work in a scratch folder of their own.
    build="$(cd "$2" && pwd)"
    seconds="$3"
    shift 3
    targets=("$@")
    [ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
    failed=0
    summary="$build/fuzz/summary.txt"
    mkdir -p "$build/fuzz"
    : > "$summary"
    for target in "${targets[@]}"; do
      binary="$build/tests/fuzz/fuzz_$target"
      work="$build/fuzz/corpus/$target"
      findings="$build/fuzz/findings/$target"
      log="$build/fuzz/$target.log"
      mkdir -p "$work" "$findings"
      dictionary=()
      [ -f "$here/dict/$target.dict" ] && dictionary=(-dict="$here/dict/$target.dict")
      "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
        "${dictionary[@]}" -print_final_stats=1 -artifact_prefix="$findings/" \
        "$work" "$here/corpus/$target" > "$log" 2>&1
      status=$?
      executions=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -n 1)
      result="no finding"
      if [ $status -ne 0 ]; then
        result="FINDING (exit $status), see $log"
        failed=1
      fi
      printf '%-18s %12s executions in %ss  %s\n' "$target" "${executions:-?}" "$seconds" \
        "$result" | tee -a "$summary"
    done
    exit $failed
    ;;
  *)
    echo "usage: $0 replay <binary> <corpus> | fuzz <build> <seconds> [target ...]" >&2
    exit 2
    ;;
esac
