#!/bin/sh
# Rebuilds the demo archive samples/demo.part0001.b1 ... from samples/src
# with the b1 tool: LZMA, one stream a file, volumes small enough that the
# little tree fills three of them.
# usage: sh scripts/make-sample.sh [BUILD_DIR]   (default build/release)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
b1="$build/bin/b1"
[ -x "$b1" ] || { echo "make-sample: no $b1 (build first: cmake --build --preset release)"; exit 2; }
rm -f samples/demo.part*.b1
"$b1" create --volume-size 1200 --block-size 1K samples/demo.b1 -C samples/src .
volumes=$(ls samples/demo.part*.b1 | wc -l | tr -d ' ')
[ "$volumes" = 3 ] || { echo "make-sample: $volumes volumes, not 3: adjust --volume-size"; exit 1; }
"$b1" test samples/demo.part0001.b1
