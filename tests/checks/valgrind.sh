#!/bin/sh
# Valgrind memcheck over the integration tests of a build without
# sanitizers (preset release): invalid accesses, uses of uninitialised
# memory and leaks fail the run. The fault sweeps run too (a few seconds);
# the decompression bombs are left out: compressing and decoding 64 MiB
# twice takes minutes under valgrind.
# usage: valgrind.sh BUILD_DIR   (e.g. build/release)
set -eu
build=$1
binary="$build/bin/integration_tests"
[ -x "$binary" ] || { echo "valgrind: no $binary (build the release preset first)"; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind: not installed"; exit 1; }
filter=${VALGRIND_GTEST_FILTER:--*Bomb*}
echo "valgrind: memcheck over $binary --gtest_filter=$filter"
here=$(cd "$(dirname "$0")" && pwd)
exec valgrind --quiet --error-exitcode=1 --suppressions="$here/valgrind.supp" --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --show-leak-kinds=definite,indirect --track-origins=yes --num-callers=30 \
  "$binary" --gtest_filter="$filter" --gtest_brief=1
