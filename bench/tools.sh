#!/bin/sh
# b1 beside 7zz and tar + xz on two real trees made on this machine: a copy
# of the system's header tree (/usr/include) and a few hundred MB of its
# shared libraries. Prints, side by side, each tool's archive size and its
# wall and CPU (user + system) times to create, test and extract, then the
# ratios the goals are set in, with PASS or FAIL.
# usage: sh bench/tools.sh BUILD_FOLDER
#   LIBRARY_MB    megabytes of libraries to copy (default 300)
#   B1_MODES      the b1 create modes, NAME=OPTIONS separated by spaces
#                 (default "default= solid=--solid"); the first is the one
#                 tested, extracted and set against 7zz
#   BASELINE_B1   another b1 (say, an older build) whose extract is timed
#                 beside this one's -j 1
#   REPEAT        runs of each test and extract, the best kept (default 3;
#                 twice as many, taken in turns, for the archive of one stream)
#   TREES         the trees to measure (default "headers libraries"); the
#                 archive of one stream is measured with the headers
# Exits non-zero when a tool fails or an extracted tree differs from its
# input; a goal that fails is a figure, not an error.
set -u
build=${1:-build/release}
B1=$(cd "$build/bin" 2>/dev/null && pwd)/b1
[ -x "$B1" ] || { echo "no b1 in $build/bin: build the release preset first"; exit 2; }
for tool in 7zz tar xz /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "no $tool: run scripts/install-deps.sh"; exit 2; }
done
LIBRARY_MB=${LIBRARY_MB:-300}
B1_MODES=${B1_MODES:-"default= solid=--solid"}
BASELINE_B1=${BASELINE_B1:-}
REPEAT=${REPEAT:-3}
TREES=${TREES:-"headers libraries"}
cores=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/b1tools.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
broken=0
echo "machine: $cores cores ($(nproc --all) in all), $(uname -sm); load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "b1: $B1"
echo "7zz: $(7zz | sed -n 's/^7-Zip[^0-9]*\([0-9.]*\).*/\1/p' | head -1), $(xz --version | head -1)"
echo

# ------------------------------------------------------------- the inputs
# Links are followed (cp -L), so that every tool stores the same files; of
# the libraries only the files themselves are taken, not the links to them.
cp -rL /usr/include "$work/headers" 2>/dev/null
mkdir -p "$work/libraries"
total=0
for library in $(find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -type f | LC_ALL=C sort); do
  [ "$total" -ge $((LIBRARY_MB * 1024 * 1024)) ] && break
  cp -L "$library" "$work/libraries/" 2>/dev/null || continue
  total=$((total + $(wc -c <"$library")))
done
describe() { echo "$(du -sm "$work/$1" | cut -f1) MB, $(find "$work/$1" -type f | wc -l) files"; }

# ------------------------------------------------------------ measurement
# run NAME COMMAND...: runs the command in $work/run (made anew), keeps
# its wall and CPU seconds in $work/NAME.time as "WALL CPU".
run() {
  measured=$1
  shift
  rm -rf "$work/run" && mkdir "$work/run"
  if ! (cd "$work/run" && /usr/bin/time -f "%e %U %S" -o "$work/$measured.raw" "$@" >/dev/null 2>"$work/$measured.err"); then
    echo "FAILED: $measured: $(tail -3 "$work/$measured.err")"
    broken=1
  fi
  tail -1 "$work/$measured.raw" | awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' >"$work/$measured.time"
}
# best NAME COMMAND...: run REPEAT times, keeping the least wall and the
# least CPU seen: the short steps, on a machine that others may share.
best() {
  best_name=$1
  shift
  : >"$work/$best_name.all"
  for _ in $(seq "$REPEAT"); do
    run_again "$best_name" "$@"
  done
  keep_best "$best_name"
}
# run_again NAME COMMAND...: run, and the figures added to NAME's list.
run_again() {
  run "$@"
  cat "$work/$1.time" >>"$work/$1.all"
}
keep_best() {
  awk 'NR == 1 || $1 < w { w = $1 } NR == 1 || $2 < c { c = $2 } END { printf "%.2f %.2f\n", w, c }' \
    "$work/$1.all" >"$work/$1.time"
}
wall() { cut -d' ' -f1 "$work/$1.time"; }
cpu() { cut -d' ' -f2 "$work/$1.time"; }
size() { wc -c <"$1" | tr -d ' '; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# row TOOL STEP NAME [SIZE]: one line of the table.
row() { printf '  %-28s %-8s %9s s wall %9s s CPU  %s\n' "$1" "$2" "$(wall "$3")" "$(cpu "$3")" "${4:-}"; }
# same TREE: the tree extracted into $work/run is the input.
same() {
  if ! diff -r "$work/$1" "$work/run/$2" >/dev/null; then
    echo "FAILED: $3 did not give back the $1 tree"
    broken=1
  fi
}
goal() {  # goal TEXT FIGURE LIMIT: PASS when FIGURE <= LIMIT
  verdict=$(awk -v f="$2" -v l="$3" 'BEGIN { print ((f + 0 <= l + 0) ? "PASS" : "FAIL") }')
  echo "GOAL $1: $2 (at most $3) $verdict"
  echo "GOAL $1: $2 (at most $3) $verdict" >>"$work/goals"
}

# bench TREE: every tool on one tree.
bench() {
  tree=$1
  echo "== $tree: $(describe "$tree")"
  first=""
  for mode in $B1_MODES; do
    mode_name=${mode%%=*}
    options=${mode#*=}
    # shellcheck disable=SC2086
    run "b1-create-$mode_name" "$B1" create -q $options "$work/$tree-$mode_name.b1" -C "$work" "$tree"
    row "b1 create ($mode_name)" create "b1-create-$mode_name" "$(mb "$(size "$work/$tree-$mode_name.b1")")"
    [ -n "$first" ] || first=$mode_name
  done
  archive="$work/$tree-$first.b1"
  for jobs in "$cores" 1; do
    best "b1-test-$jobs" "$B1" test -q -j "$jobs" "$archive"
    row "b1 test -j $jobs ($first)" test "b1-test-$jobs"
    best "b1-extract-$jobs" "$B1" extract -q -j "$jobs" "$archive"
    row "b1 extract -j $jobs ($first)" extract "b1-extract-$jobs"
    same "$tree" "$tree" "b1 extract -j $jobs"
  done
  if [ -n "$BASELINE_B1" ]; then
    best b1-baseline "$BASELINE_B1" extract -q "$archive"
    row "baseline b1 extract" extract b1-baseline
  fi

  run 7z-create sh -c "7zz a -bd '$work/$tree.7z' '$work/$tree'"
  row "7zz a (default)" create 7z-create "$(mb "$(size "$work/$tree.7z")")"
  run 7z-lzma sh -c "7zz a -bd -m0=lzma '$work/$tree-lzma.7z' '$work/$tree'"
  row "7zz a -m0=lzma" create 7z-lzma "$(mb "$(size "$work/$tree-lzma.7z")")"
  best 7z-test 7zz t -bd "$work/$tree.7z"
  row "7zz t (default)" test 7z-test
  best 7z-extract 7zz x -bd "$work/$tree.7z"
  row "7zz x (default)" extract 7z-extract
  same "$tree" "$tree" "7zz x"

  run xz-create sh -c "tar -C '$work' -cf - '$tree' | xz -T0 >'$work/$tree.tar.xz'"
  row "tar -c | xz -T0" create xz-create "$(mb "$(size "$work/$tree.tar.xz")")"
  best xz-extract sh -c "xz -d -T0 <'$work/$tree.tar.xz' | tar -xf -"
  row "xz -d -T0 | tar -x" extract xz-extract
  same "$tree" "$tree" "tar -x"

  b1size=$(size "$archive")
  echo "  ratios: b1 ($first) archive / 7zz a default $(ratio "$b1size" "$(size "$work/$tree.7z")")," \
    "/ 7zz a -m0=lzma $(ratio "$b1size" "$(size "$work/$tree-lzma.7z")");" \
    "b1 create / 7zz a wall $(ratio "$(wall "b1-create-$first")" "$(wall 7z-create)");" \
    "b1 extract -j $cores / 7zz x wall $(ratio "$(wall "b1-extract-$cores")" "$(wall 7z-extract)")," \
    "/ tar -x wall $(ratio "$(wall "b1-extract-$cores")" "$(wall xz-extract)");" \
    "b1 extract -j 1 / -j $cores wall $(ratio "$(wall b1-extract-1)" "$(wall "b1-extract-$cores")")"
  if [ "$tree" = headers ]; then
    goal "headers: b1 archive / 7zz a default" "$(ratio "$b1size" "$(size "$work/$tree.7z")")" 1.03
  else
    goal "$tree: b1 archive / 7zz a -m0=lzma" "$(ratio "$b1size" "$(size "$work/$tree-lzma.7z")")" 1.03
  fi
  goal "$tree: b1 create / 7zz a wall" "$(ratio "$(wall "b1-create-$first")" "$(wall 7z-create)")" 1
  goal "$tree: b1 extract -j $cores / 7zz x wall" "$(ratio "$(wall "b1-extract-$cores")" "$(wall 7z-extract)")" 0.5
  goal "$tree: b1 extract -j $cores / tar -x with xz -T0 wall" \
    "$(ratio "$(wall "b1-extract-$cores")" "$(wall xz-extract)")" 1
  if [ -n "$BASELINE_B1" ]; then
    goal "$tree: b1 extract -j 1 / baseline b1 extract wall" "$(ratio "$(wall b1-extract-1)" "$(wall b1-baseline)")" 1
  fi
  rm -f "$work"/*.7z "$work"/*.tar.xz
  echo
}

# one_stream TREE: an archive of one LZMA stream (--solid) is read by one
# worker whatever -j says: -j at the core count against -j 1.
one_stream() {
  tree=$1
  archive="$work/$tree-one-stream.b1"
  [ -f "$work/$tree-solid.b1" ] && archive="$work/$tree-solid.b1" ||
    run b1-create-one "$B1" create -q --solid "$archive" -C "$work" "$tree"
  echo "== one stream: b1 extract of $tree as one --solid stream, $(mb "$(size "$archive")")"
  # Taken in turns, so that a change in the machine's load weighs on both.
  : >"$work/one-$cores.all"
  : >"$work/one-1.all"
  for _ in $(seq $((REPEAT * 2))); do
    for jobs in "$cores" 1; do
      run_again "one-$jobs" "$B1" extract -q -j "$jobs" "$archive"
      same "$tree" "$tree" "b1 extract -j $jobs of one stream"
    done
  done
  for jobs in "$cores" 1; do
    keep_best "one-$jobs"
    row "b1 extract -j $jobs (--solid)" extract "one-$jobs"
  done
  goal "one stream: b1 extract -j $cores / -j 1 wall" "$(ratio "$(wall "one-$cores")" "$(wall one-1)")" 1.05
  goal "one stream: b1 extract -j $cores / -j 1 CPU" "$(ratio "$(cpu "one-$cores")" "$(cpu one-1)")" 1.1
  echo
}

for tree in $TREES; do
  bench "$tree"
  [ "$tree" = headers ] && one_stream headers
  rm -f "$work/$tree"*.b1
done

echo "== goals ($cores cores)"
cat "$work/goals"
exit $broken
