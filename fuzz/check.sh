#!/bin/sh
# `make check`'s fuzz part: every harness replays the committed corpus and
# crash regressions once, then fuzzes for a short bounded time (the CTest
# tests labelled "fuzz" of the fuzz build; B1_FUZZ_CHECK_SECONDS each).
# usage: check.sh BUILD_DIR   (e.g. build/fuzz)
set -eu
build=$1
exec ctest --test-dir "$build" -L fuzz -j 5 --output-on-failure
