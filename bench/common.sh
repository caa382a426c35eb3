# Shared by run.sh and run-large.sh: runs benchmarks from BUILD/bin one after
# the other in a temporary folder of their own, removed afterwards. An item
# NAME:A:B runs bench_NAME with the arguments A B, each item in a process of
# its own, so that one case's memory and caches do not weigh on another's.

run_benchmarks() {
  bin=$1/bin
  for item in $2; do
    name=${item%%:*}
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
  for item in $2; do
    name=${item%%:*}
    args=$(echo "$item" | cut -s -d: -f2- | tr ':' ' ')
    start=$(date +%s)
    # shellcheck disable=SC2086
    { "$bin/bench_$name" $args; echo $? >"$work/status"; } 2>&1 | tee -a "$work/output"
    status=$(cat "$work/status")
    [ "$status" = 0 ] || failed="$failed $item(exit $status)"
    echo "(bench_$name $args: $(($(date +%s) - start)) s)"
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
