#!/bin/sh
# Runs a harness once over every file of the given folders (seeds and crash
# regressions), exactly as stored, without fuzzing. Missing folders are skipped.
# usage: replay.sh HARNESS_BINARY FOLDER...
set -eu
binary=$1
shift
list=$(mktemp)
artifacts=$(mktemp -d)
trap 'rm -rf "$list" "$artifacts"' EXIT
for folder in "$@"; do
  [ -d "$folder" ] && find "$folder" -type f | sort >>"$list"
done
count=$(wc -l <"$list")
if [ "$count" -eq 0 ]; then
  echo "replay: no inputs in $*" >&2
  exit 1
fi
# Batches keep the argument list short; each input runs once.
xargs -n 200 "$binary" -runs=1 -artifact_prefix="$artifacts/" <"$list" >"$list.log" 2>&1 || {
  cat "$list.log"
  rm -f "$list.log"
  exit 1
}
rm -f "$list.log"
echo "replay: $count inputs ran cleanly through $(basename "$binary")"
