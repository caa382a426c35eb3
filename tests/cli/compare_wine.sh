#!/bin/sh
# Reads one archive with the native b1 and with the Windows b1.exe under
# Wine, and checks that both list, test and extract it alike.
# usage: compare_wine.sh BIN_NATIVE BIN_WIN32 SAMPLE
#   SAMPLE: the archive's first volume; the volumes after it lie beside it.
set -u
[ $# -eq 3 ] || { echo "usage: compare_wine.sh BIN_NATIVE BIN_WIN32 SAMPLE"; exit 2; }
native=$(cd "$1" && pwd)/b1
windows=$(cd "$2" && pwd)/b1.exe
wine_run=$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run
[ -x "$native" ] || { echo "compare_wine: no $native"; exit 2; }
[ -f "$windows" ] || { echo "compare_wine: no $windows"; exit 2; }
sample_dir=$(cd "$(dirname "$3")" && pwd)
sample=$(basename "$3")

work=$(mktemp -d "${TMPDIR:-/tmp}/b1wine.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
# Relative paths only: the same text means the same file to both.
stem=${sample%.part*.b1}
if [ "$stem" != "$sample" ]; then cp "$sample_dir/$stem".part*.b1 "$work/"; else cp "$sample_dir/$sample" "$work/"; fi
cd "$work" || exit 2

differences=0
run_both() {  # run_both NAME ARGS...: stdout and exit status of both, compared
  name=$1
  shift
  "$native" "$@" >"native.$name" 2>"native.$name.err"
  echo "exit $?" >>"native.$name"
  sh "$wine_run" "$windows" "$@" 2>"windows.$name.err" | tr -d '\r' >"windows.$name"
  # The pipe hides the exit status; ask again for it alone.
  sh "$wine_run" "$windows" "$@" >/dev/null 2>&1
  echo "exit $?" >>"windows.$name"
  if cmp -s "native.$name" "windows.$name"; then
    echo "same: b1 $*"
  else
    echo "DIFFERENT: b1 $*"
    diff "native.$name" "windows.$name" | head -40
    differences=$((differences + 1))
  fi
}

run_both list list "$sample"
run_both long list -l "$sample"
run_both json list --json "$sample"
run_both info info "$sample"
run_both test test "$sample"
# With one worker, with eight (the sample's streams shared out) and one a core.
for jobs in "-j 1" "-j 8" ""; do
  # shellcheck disable=SC2086
  run_both "test$(echo "$jobs" | tr -d " -")" test $jobs "$sample"
  rm -rf out-native out-windows
  # shellcheck disable=SC2086
  "$native" extract -q $jobs "$sample" -C out-native
  native_status=$?
  # shellcheck disable=SC2086
  sh "$wine_run" "$windows" extract -q $jobs "$sample" -C out-windows
  windows_status=$?
  if [ "$native_status" = "$windows_status" ] && diff -r out-native out-windows; then
    echo "same: extracted trees ($jobs)"
  else
    echo "DIFFERENT: extracted trees ($jobs; exit $native_status and $windows_status)"
    differences=$((differences + 1))
  fi
done
[ "$differences" = 0 ] || { echo "compare_wine: $differences differences"; exit 1; }
echo "compare_wine: native and Windows builds agree on $sample"
