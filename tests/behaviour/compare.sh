#!/bin/sh
# Compares two records made by record.sh: exits 0 when they are identical,
# else names the archives that differ and shows the first DIFF_LINES lines
# (default 200) of the unified diff, and exits 1.
# usage: tests/behaviour/compare.sh BEFORE AFTER
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 BEFORE AFTER" >&2
  exit 2
fi
before=$1
after=$2
if cmp -s "$before" "$after"; then
  echo "identical: $(wc -l <"$before") lines"
  exit 0
fi
differing=$(diff "$before" "$after" | sed -n 's/^[<>] \([^ ]*\) .*/\1/p' | sort -u)
echo "$(echo "$differing" | wc -l) archives differ:"
echo "$differing" | sed 's/^/  /'
echo
diff -u "$before" "$after" | head -n "${DIFF_LINES:-200}"
exit 1
