#!/bin/sh
# Records what the module built in BUILD_DIR answers over the writer
# fixtures, the archive fuzzer's corpus and regressions, and every EXTRA_DIR
# of inputs in the fuzzer's form (one to four volumes joined), into OUT_FILE:
# one fact a line, grouped by archive. An EXTRA_DIR's archives are named
# extra/BASENAME/FILE, so give the same folders to both runs of a comparison.
# usage: tests/behaviour/record.sh BUILD_DIR OUT_FILE [EXTRA_DIR...]
# Compare two records with tests/behaviour/compare.sh.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_FILE [EXTRA_DIR...]" >&2
  exit 2
fi
build=$1
out=$2
shift 2
root=$(cd "$(dirname "$0")/../.." && pwd)
tool=$build/bin/record_behaviour
if [ ! -x "$tool" ]; then
  echo "$0: $tool is not built (cmake --build --preset ...)" >&2
  exit 1
fi

partial=$out.partial
{
  "$tool" fixtures
  "$tool" joined corpus "$root/fuzz/corpus/archive"
  "$tool" joined regressions "$root/fuzz/regressions/archive"
  for dir in "$@"; do
    "$tool" joined "extra/$(basename "$dir")" "$dir"
  done
} >"$partial"
mv "$partial" "$out"
echo "$out: $(grep -c ' open code=' "$out") archives, $(wc -l <"$out") lines"
