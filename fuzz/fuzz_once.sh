#!/bin/sh
# Fuzzes one harness for a bounded time from the committed corpus and the
# crash regressions, with the format's dictionary. New inputs and crash
# artifacts go under WORKDIR, never into the source tree.
# usage: fuzz_once.sh HARNESS_BINARY HARNESS SECONDS WORKDIR [libFuzzer options...]
set -eu
binary=$1 harness=$2 seconds=$3 work=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)

# Largest input per harness: archives need room for a few volumes, the
# readers only for a record or a block or two.
case $harness in
  archive) max_len=8192 ;;
  numbers) max_len=512 ;;
  header) max_len=4096 ;;
  catalog) max_len=2048 ;;
  block) max_len=4096 ;;
  *) echo "fuzz_once: unknown harness $harness" >&2; exit 2 ;;
esac

mkdir -p "$work/corpus" "$work/artifacts"
# libFuzzer's workers write fuzz-N.log into the current folder: that is the
# work folder, so that runs side by side keep their logs apart.
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
work=$(cd "$work" && pwd)
cd "$work"
seeds="$here/corpus/$harness"
[ -d "$here/regressions/$harness" ] && seeds="$seeds $here/regressions/$harness"
# shellcheck disable=SC2086
exec "$binary" -max_total_time="$seconds" -dict="$here/b1.dict" -max_len="$max_len" \
  -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$@" "$work/corpus" $seeds
