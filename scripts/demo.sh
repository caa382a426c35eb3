#!/bin/sh
# The demo: the b1 tool reads the three-volume sample archive through the
# reader module, lists it and extracts it into a fresh folder.
# usage: sh scripts/demo.sh BUILD_DIR
set -eu
[ $# -eq 1 ] || { echo "usage: sh scripts/demo.sh BUILD_DIR"; exit 2; }
bin="$(cd "$1" && pwd)/bin"
cd "$(dirname "$0")/.."
b1="$bin/b1"
sample=samples/demo.part0001.b1
[ -x "$b1" ] || { echo "demo: no $b1: build first"; exit 2; }

echo "== $b1 info $sample"
"$b1" info "$sample"
echo
echo "== $b1 list -l $sample"
"$b1" list -l "$sample"
echo
out=$(mktemp -d "${TMPDIR:-/tmp}/b1-demo.XXXXXX")
echo "== $b1 extract $sample -C $out"
"$b1" extract "$sample" -C "$out"
echo
echo "The files went to $out:"
(cd "$out" && find . -type f | sed 's|^\./|  |' | LC_ALL=C sort)
echo
echo "== $b1 cat $sample poems/ozymandias.txt | head -4"
"$b1" cat "$sample" poems/ozymandias.txt | head -4
