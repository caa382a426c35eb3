# Shared by run.sh and run-large.sh: runs benchmarks from BUILD/bin one after
# the other in a temporary folder of their own, removed afterwards.

run_benchmarks() {
  bin=$1/bin
  for name in $2; do
    [ -x "$bin/bench_$name" ] || { echo "no bench_$name in $bin: build the release preset first"; exit 2; }
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/b1bench-run.XXXXXX") || exit 2
  trap 'rm -rf "$work"' EXIT
  trap 'exit 130' INT TERM
  export TMPDIR="$work"
  echo "machine: $(nproc) cores ($(nproc --all) in all), $(uname -sm)"
  echo "build: $1"
  echo
  failed=""
  all_start=$(date +%s)
  for name in $2; do
    start=$(date +%s)
    { "$bin/bench_$name"; echo $? >"$work/status"; } 2>&1 | tee -a "$work/output"
    status=$(cat "$work/status")
    [ "$status" = 0 ] || failed="$failed $name(exit $status)"
    echo "(bench_$name: $(($(date +%s) - start)) s)"
    echo
  done
  echo "== goals"
  grep '^GOAL' "$work/output" || echo "(none printed)"
  echo "total: $(($(date +%s) - all_start)) s"
  if [ -n "$failed" ]; then
    echo "broken:$failed"
    exit 1
  fi
}
