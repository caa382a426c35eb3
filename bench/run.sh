#!/bin/sh
# Runs the benchmarks on full-size inputs and prints their figures, then the
# goals with PASS or FAIL. usage: sh bench/run.sh BUILD_FOLDER
# Exits non-zero when a benchmark broke or the module gave a wrong result; a
# goal that fails is a figure, not an error.
set -u
build=${1:-build/release}
# The shared-block cases run as two processes: the LZMA archives (a, b) and
# the stored ones (c, d). block_sizes runs each of its cases in a process of
# its own.
benchmarks=${BENCHMARKS:-"extract_throughput catalog_scale extract_memory solid_extraction:a:b solid_extraction:c:d block_sizes"}
. "$(dirname "$0")/common.sh"
run_benchmarks "$build" "$benchmarks"
