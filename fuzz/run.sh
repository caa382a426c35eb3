#!/bin/sh
# `make fuzz`: fuzzes every harness in turn for SECONDS each and prints the
# final figures (executions, coverage, features) of each run.
# usage: run.sh BUILD_DIR SECONDS [libFuzzer options...]
#   e.g. run.sh build/fuzz 240 -jobs=2 -workers=2
set -eu
build=$1 seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
status=0
summary=""
for harness in archive numbers header catalog block; do
  work="$build/fuzz-run/$harness"
  mkdir -p "$work"
  log="$work/fuzz.log"
  echo "== fuzz_$harness: ${seconds}s, log $log"
  if sh "$here/fuzz_once.sh" "$build/bin/fuzz_$harness" "$harness" "$seconds" "$work" "$@" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    tail -n 40 "$log"
  fi
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  execs=$(grep -E 'stat::number_of_executed_units' "$log" | awk '{s+=$2} END {print s+0}')
  summary="$summary
fuzz_$harness: $result, executions $execs; last: $last"
done
echo "$summary"
exit $status
