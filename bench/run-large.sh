#!/bin/sh
# The 3 GiB entry: about 3 GiB of temporary disk and a few minutes.
# usage: sh bench/run-large.sh BUILD_FOLDER
set -u
build=${1:-build/release}
. "$(dirname "$0")/common.sh"
run_benchmarks "$build" "large_entry"
