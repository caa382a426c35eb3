#!/bin/sh
# Runs the built b1 tool as a user does and checks what it prints, writes
# and exits with. Works for the native build and, given the emulator, for
# the Windows build under Wine.
# usage: cli_test.sh BIN_DIR [EMULATOR...]
set -u
[ $# -ge 1 ] || { echo "usage: cli_test.sh BIN_DIR [EMULATOR...]"; exit 2; }
BIN=$(cd "$1" && pwd) || exit 2
shift
EMULATOR="$*"
EXE=""
[ -f "$BIN/b1.exe" ] && EXE=".exe"
SAMPLES=$(cd "$(dirname "$0")/../../samples" && pwd)
B1="$BIN/b1$EXE"
FIXTURE="$BIN/cli_fixture$EXE"

# Patterns and argument lists in the tables below are not for the shell to expand.
set -f

WORK=$(mktemp -d "${TMPDIR:-/tmp}/b1cli.XXXXXX") || exit 2
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 2

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}

# The tool, with Windows line ends made plain.
b1() { $EMULATOR "$B1" "$@"; }
fixture() { $EMULATOR "$FIXTURE" "$@"; }
strip_cr() { tr -d '\r'; }

# expect STATUS STDERR_FRAGMENT ARGS...: exit status and a piece of stderr.
expect() {
  want_status=$1 want_text=$2
  shift 2
  b1 "$@" >out.txt 2>err.txt
  status=$?
  if [ "$status" != "$want_status" ]; then
    fail "b1 $* exited $status, not $want_status: $(strip_cr <err.txt)"
  elif [ -n "$want_text" ] && ! strip_cr <err.txt | grep -F -q -- "$want_text"; then
    fail "b1 $*: stderr lacks '$want_text': $(strip_cr <err.txt)"
  else
    pass
  fi
}

# same NAME FILE_A FILE_B: the files are equal (after line-end clean-up).
same() {
  if strip_cr <"$2" | cmp -s - "$3"; then pass; else
    fail "$1: $2 differs from $3"
    diff "$2" "$3" | head -20
  fi
}

# files_below DIR: the files below DIR, one relative path a line, sorted.
files_below() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

# ---------------------------------------------------------------- fixtures
mkdir -p tree/docs/deep/er tree/empty tree/bin
printf 'alpha\n' >tree/docs/a.txt
printf 'beta\r\nwith a CR LF\n' >tree/docs/deep/er/b.txt
printf 'x\000y\012z\015\377' >tree/bin/data.bin
: >tree/bin/zero.txt
awk 'BEGIN { for (i = 1; i <= 8000; i++) print "line " i }' >tree/docs/big.txt
fixture noise tree/bin/noise.bin 20000 || fail "fixture noise"
for kind in hostile names damaged encrypted; do
  fixture "$kind" "$kind.b1" || fail "fixture $kind"
done
printf 'not an archive at all\n' >garbage.b1

# ------------------------------------------------ round trips, every layout
# name | create options (one word each) | first volume
while IFS='|' read -r name options first; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  if ! b1 create -q $options "$name.b1" -C tree . >out.txt 2>err.txt; then
    fail "create $name: $(strip_cr <err.txt)"
    continue
  fi
  rm -rf "x-$name"
  if b1 extract -q "$first" -C "x-$name" 2>err.txt && diff -r tree "x-$name" >/dev/null; then
    pass
  else
    fail "round trip $name: $(strip_cr <err.txt)"
  fi
  b1 list "$first" | strip_cr >list.txt
  printf '%s\n' bin/ bin/data.bin bin/noise.bin bin/zero.txt docs/ docs/a.txt docs/big.txt \
    docs/deep/ docs/deep/er/ docs/deep/er/b.txt empty/ >want.txt
  same "list $name" list.txt want.txt
  b1 test "$first" >out.txt 2>err.txt && pass || fail "test $name: $(strip_cr <err.txt)"
done <<'TABLE'
stored|--store|stored.b1
per-file||per-file.b1
solid|--solid --dict-size 64K|solid.b1
stored-volumes|--store --volume-size 16K --block-size 4K|stored-volumes.part0001.b1
lzma-volumes|--volume-size 16K --block-size 4K|lzma-volumes.part0001.b1
solid-volumes|--solid --volume-size 20K --block-size 2K|solid-volumes.part0001.b1
TABLE

# A multi-volume archive has every volume it was made with, and info says so.
set +f
made=$(ls stored-volumes.part*.b1 | wc -l | tr -d ' ')
b1 info stored-volumes.part0001.b1 | strip_cr >info.txt
if [ "$made" -ge 3 ] && grep -q "^volumes: $made\$" info.txt && grep -q '^files:   6$' info.txt &&
  grep -q '^folders: 5$' info.txt; then pass; else fail "info: $made volumes made; $(cat info.txt)"; fi

# The listing in long form: kind, size, path, and the totals.
b1 list -l stored.b1 | strip_cr >long.txt
if grep -q '^file  *6  docs/a.txt$' long.txt && grep -q '^folder  *-  empty/$' long.txt &&
  grep -q '^6 files, 5 folders, ' long.txt; then pass; else fail "list -l: $(cat long.txt)"; fi

# --root puts the root/ entry above the catalog's.
b1 list --root stored.b1 | strip_cr | head -2 >root.txt
printf 'root/\nroot/bin/\n' >want.txt
same "list --root" root.txt want.txt

# ---------------------------------------------------------- exit statuses
# status | stderr fragment | arguments
while IFS='|' read -r status text args; do
  [ -n "$status" ] || continue
  # shellcheck disable=SC2086
  expect "$status" "$text" $args
done <<'TABLE'
2|no archive given|list
2|unknown option --nope|list --nope stored.b1
2|unknown command|frobnicate stored.b1
2|garbage.b1: not a B1 archive or a damaged volume|list garbage.b1
2|absent.b1: no such file|info absent.b1
2|tree: is a folder|list tree
2|encrypted.b1: encrypted archives are not supported|list encrypted.b1
2|-l and --json cannot be combined|list -l --json stored.b1
2|--solid and --store cannot be combined|create x.b1 --solid --store tree
2|--block-size wants a size|create x.b1 --block-size 12Q tree
2|climbs with '..'|create x.b1 ../tree
2|nothing to store|create x.b1 no-such-file
1|no entry docs/none.txt|cat stored.b1 docs/none.txt
1|docs is a folder|cat stored.b1 docs
1|no entry matches nothing*|extract -C unmatched stored.b1 nothing*
1|short.txt: damaged data: 5 of 100 bytes found|test damaged.b1
1|bad.bin: damaged data|test damaged.b1
0||list --help
0||extract --help
0||create --help
TABLE

# Sizes up to 4 GiB less one byte are taken (checked without writing one:
# the archive's folder is missing, so a stored archive fails at its first
# block); 4 GiB and more are refused, since a size keeps only its low 32 bits.
mkdir -p huge
truncate -s 4294967295 huge/largest.bin && truncate -s 4294967296 huge/too-large.bin ||
  fail "cannot make sparse files"
expect 2 "cannot write the archive" create --store no-such-folder/x.b1 huge/largest.bin
if strip_cr <err.txt | grep -q "too large"; then fail "largest.bin refused: $(strip_cr <err.txt)"; else pass; fi
expect 1 "too-large.bin: too large for a B1 archive (at most 4 GiB less one byte)" \
  create huge.b1 huge/too-large.bin tree/docs/a.txt
rm -rf huge huge.b1

# test prints a summary line either way.
b1 test damaged.b1 2>/dev/null | strip_cr >out.txt
grep -q 'damaged.b1: 2 of 3 files failed' out.txt && pass || fail "test summary: $(cat out.txt)"
b1 test stored.b1 | strip_cr >out.txt
grep -q 'stored.b1: 6 files, .* bytes: all good' out.txt && pass || fail "test summary: $(cat out.txt)"
# --version: the version, and the module file that an open loads (or why none loads).
b1 --version | strip_cr >out.txt
grep -q '^b1 [0-9]' out.txt && grep -E -q '^module: (/|[A-Za-z]:\\).*b1reader' out.txt && pass ||
  fail "--version: $(cat out.txt)"
mkdir -p nomodule
cp "$B1" nomodule/
$EMULATOR nomodule/b1$EXE --version | strip_cr >out.txt
grep -q '^module: not loaded: ' out.txt && pass || fail "--version without the module: $(cat out.txt)"

# A damaged entry leaves no half-written file; the sound one is written.
rm -rf x-damaged
b1 extract -q damaged.b1 -C x-damaged 2>err.txt
[ $? = 1 ] && [ "$(files_below x-damaged)" = "good.txt" ] && pass ||
  fail "extract damaged: $(files_below x-damaged) / $(strip_cr <err.txt)"

# A further volume that is gone is named; so is one that is damaged.
mkdir -p gap
cp stored-volumes.part*.b1 gap/
set -f
rm gap/stored-volumes.part0002.b1
expect 2 "volume gap/stored-volumes.part0002.b1 is missing" list gap/stored-volumes.part0001.b1
cp stored-volumes.part0002.b1 gap/
printf 'b1:vs v:1 n:9' >gap/stored-volumes.part0003.b1
expect 2 "volume gap/stored-volumes.part0003.b1 is damaged" list gap/stored-volumes.part0001.b1

# ------------------------------------------------------------- extraction
# cat gives the exact bytes, binary ones too.
b1 cat stored.b1 bin/data.bin >got.bin && cmp -s got.bin tree/bin/data.bin && pass ||
  fail "cat bin/data.bin"
b1 cat per-file.b1 'docs\deep\er\b.txt' >got.txt && cmp -s got.txt tree/docs/deep/er/b.txt &&
  pass || fail "cat with backslashes"

# Patterns: pattern(s) | the files they extract
while IFS='|' read -r patterns want; do
  [ -n "$patterns" ] || continue
  rm -rf picked
  # shellcheck disable=SC2086
  b1 extract -q stored.b1 -C picked $patterns 2>err.txt
  got=$(files_below picked | tr '\n' ' ')
  [ "$got" = "$want " ] && pass || fail "patterns $patterns: got '$got', want '$want' $(strip_cr <err.txt)"
done <<'TABLE'
docs/*.txt|docs/a.txt docs/big.txt docs/deep/er/b.txt
docs/deep|docs/deep/er/b.txt
*.bin|bin/data.bin bin/noise.bin
d?cs/a.txt|docs/a.txt
[ab]in/[!n]*|bin/data.bin bin/zero.txt
docs/a.txt bin/zero.txt|bin/zero.txt docs/a.txt
TABLE

# An existing file is kept unless --force is given.
rm -rf kept
b1 extract -q stored.b1 -C kept docs/a.txt
printf 'mine\n' >kept/docs/a.txt
expect 1 "exists (--force overwrites it)" extract -q stored.b1 -C kept docs/a.txt
[ "$(cat kept/docs/a.txt)" = mine ] && pass || fail "file overwritten without --force"
expect 0 "" extract -q --force stored.b1 -C kept docs/a.txt
cmp -s kept/docs/a.txt tree/docs/a.txt && pass || fail "--force did not overwrite"

# No progress line and no other noise when stderr is not a terminal.
rm -rf quiet
b1 extract stored.b1 -C quiet 2>err.txt
[ ! -s err.txt ] && pass || fail "extract printed on stderr: $(cat err.txt)"

# ---------------------------------------------------------------- hostile
# Names that climb out, are absolute or carry a drive write nothing outside
# the folder; the sound entry is still written.
mkdir -p box/out
b1 extract -q hostile.b1 -C box/out >out.txt 2>err.txt
status=$?
[ "$status" = 1 ] && pass || fail "hostile extract exited $status"
[ "$(cd box && find . | LC_ALL=C sort | tr '\n' ' ')" = ". ./out ./out/a ./out/ok.txt " ] && pass ||
  fail "hostile extract wrote: $(cd box && find . | tr '\n' ' ')"
for name in evil x abs b evil5 slash twice; do
  if [ -e "$name" ] || [ -e "../$name" ] || [ -e "box/$name" ]; then fail "hostile: $name written"; fi
done
for refused in "refusing ../../evil" "refusing C:/x" "refusing /abs" "refusing a/../../b" \
  "refusing ../evil5" "refusing /slash" "refusing d//twice"; do
  strip_cr <err.txt | grep -F -q "$refused" && pass || fail "hostile: no '$refused' in $(strip_cr <err.txt)"
done

# Links already in the folder are not followed (Wine shows no Unix links).
if [ -z "$EMULATOR" ]; then
  mkdir -p linked outside
  ln -s ../outside linked/docs
  expect 1 "linked/docs is a symbolic link" extract -q stored.b1 -C linked docs/a.txt
  [ -z "$(ls outside)" ] && pass || fail "extract followed a folder link"
  mkdir -p linked2/docs
  printf 'victim\n' >victim.txt
  ln -s ../../victim.txt linked2/docs/a.txt
  expect 1 "exists" extract -q stored.b1 -C linked2 docs/a.txt
  expect 0 "" extract -q --force stored.b1 -C linked2 docs/a.txt
  [ "$(cat victim.txt)" = victim ] && [ ! -L linked2/docs/a.txt ] &&
    cmp -s linked2/docs/a.txt tree/docs/a.txt && pass || fail "extract --force wrote through a link"
fi

# ------------------------------------------------------------------ JSON
b1 list --json names.b1 >names.json
fixture json names.json && pass || fail "list --json is not JSON: $(cat names.json)"
b1 list --json stored.b1 >stored.json
fixture json stored.json && pass || fail "list --json is not JSON: $(cat stored.json)"
if command -v python3 >/dev/null 2>&1; then
  python3 -c 'import json, sys; json.load(open(sys.argv[1]))' names.json && pass ||
    fail "python3 rejects names.json"
fi
strip_cr <names.json >names.txt
for piece in '"path": "caf\ufffd.txt", "path_bytes": "636166e92e747874"' \
  '"path": "café.txt", "kind"' '"path": "say \"hi\".txt"' '"path": "line\nbreak.txt"' \
  '"index": 0' '"volumes": 1'; do
  grep -F -q -- "$piece" names.txt && pass || fail "list --json lacks $piece: $(cat names.txt)"
done
grep -F -q '{"index": 5, "path": "docs/a.txt", "kind": "file", "size": 6}' stored.json && pass ||
  fail "list --json entry form: $(cat stored.json)"
# A plain listing keeps one entry a line.
b1 list names.b1 | strip_cr | grep -F -q 'line\x0abreak.txt' && pass || fail "list: newline shown raw"

# ------------------------------------------------- the shipped demo sample
set +f
cp "$SAMPLES"/demo.part*.b1 .
set -f
b1 info demo.part0001.b1 | strip_cr >info.txt
grep -q '^volumes: 3$' info.txt && pass || fail "sample: $(cat info.txt)"
rm -rf demo-out
b1 extract -q demo.part0001.b1 -C demo-out 2>err.txt && diff -r "$SAMPLES/src" demo-out >/dev/null &&
  pass || fail "sample does not extract to samples/src: $(strip_cr <err.txt)"

# -------------------------------------------------------- a missing library
mkdir -p nolib
cp "$B1" nolib/
for module in "$BIN"/libb1reader.so "$BIN"/b1reader.dll; do
  [ -f "$module" ] && cp "$module" nolib/
done
B1_SAVED=$B1
B1="$WORK/nolib/b1$EXE"
expect 2 "stored.b1: support library not found" list stored.b1
B1=$B1_SAVED

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
