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

# The cases run one level down in a folder of their own, so that a check of
# "../NAME" never sees what others left in the temporary folder.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/b1cli.XXXXXX") || exit 2
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/cases" && cd "$WORK/cases" || exit 2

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
for kind in hostile names damaged clash encrypted; do
  fixture "$kind" "$kind.b1" || fail "fixture $kind"
done
printf 'not an archive at all\n' >garbage.b1

# ------------------------------------------------ round trips, every layout
# name | create options (one word each) | first volume | --volume-size in bytes
while IFS='|' read -r name options first limit; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  if ! b1 create -q $options "$name.b1" -C tree . >out.txt 2>err.txt; then
    fail "create $name: $(strip_cr <err.txt)"
    continue
  fi
  # --volume-size is a bound on every volume, the last one too.
  if [ -n "$limit" ]; then
    set +f
    for volume in "$name".part*.b1; do
      size=$(wc -c <"$volume" | tr -d ' ')
      [ "$size" -le "$limit" ] && pass || fail "$volume: $size bytes, more than $limit"
    done
    set -f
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
stored-volumes|--store --volume-size 16K --block-size 4K|stored-volumes.part0001.b1|16384
lzma-volumes|--volume-size 16K --block-size 4K|lzma-volumes.part0001.b1|16384
solid-volumes|--solid --volume-size 20K --block-size 2K|solid-volumes.part0001.b1|20480
stored-fitted|--store --volume-size 10K|stored-fitted.part0001.b1|10240
lzma-fitted|--volume-size 10K|lzma-fitted.part0001.b1|10240
solid-fitted|--solid --volume-size 10K|solid-fitted.part0001.b1|10240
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
2|option -C needs a value|extract stored.b1 -qC
2|option --directory needs a value|extract stored.b1 --directory
2|option --force takes no value|extract --force=yes stored.b1
2|unknown option -z|extract -qz stored.b1
2|unknown option -q|list -lq stored.b1
2|-f and -n cannot be combined|extract -fn stored.b1
2|-O and -C cannot be combined|extract -O -C out stored.b1
2|-O and -f cannot be combined|extract --stdout --force stored.b1
2|no entry path given|cat stored.b1
2|unexpected operand 'more'|test stored.b1 more
2|no files or folders given|create x.b1
2|-j wants a number of workers from 1 to 1024|extract -j 0 stored.b1
2|-j wants a number of workers from 1 to 1024|test --jobs=many stored.b1
2|-j wants a number of workers from 1 to 1024|test -j 1025 stored.b1
1|no entry matches nothing|list stored.b1 docs nothing
TABLE

# Sizes up to 4 GiB less one byte are taken (checked without writing one:
# the archive's folder is missing, so a stored archive fails at its first
# block); 4 GiB and more are refused, since a size keeps only its low 32 bits.
mkdir -p huge
truncate -s 4294967295 huge/largest.bin && truncate -s 4294967296 huge/too-large.bin ||
  fail "cannot make sparse files"
expect 2 "cannot create a file in no-such-folder" create --store no-such-folder/x.b1 huge/largest.bin
if strip_cr <err.txt | grep -q "too large"; then fail "largest.bin refused: $(strip_cr <err.txt)"; else pass; fi
expect 1 "too-large.bin: too large for a B1 archive (at most 4 GiB less one byte)" \
  create huge.b1 huge/too-large.bin tree/docs/a.txt
rm -rf huge huge.b1

# test prints a summary line either way.
b1 test damaged.b1 2>/dev/null | strip_cr >out.txt
grep -q 'damaged.b1: 2 of 3 files failed' out.txt && pass || fail "test summary: $(cat out.txt)"
b1 test stored.b1 | strip_cr >out.txt
grep -q 'stored.b1: 6 files, .* bytes: every file decodes to its stated size' out.txt && pass ||
  fail "test summary: $(cat out.txt)"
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
expect 2 "volume gap/stored-volumes.part0002.b1 is missing; the archive's catalog is in its last volume" \
  list gap/stored-volumes.part0001.b1
cp stored-volumes.part0002.b1 gap/
printf 'b1:vs v:1 n:9' >gap/stored-volumes.part0003.b1
expect 2 "volume gap/stored-volumes.part0003.b1 is damaged" list gap/stored-volumes.part0001.b1
# A later volume given in place of the first is named for what it is.
expect 2 "is a later volume of a multi-volume archive: open it from its first volume, stored-volumes.part0001.b1" \
  list stored-volumes.part0002.b1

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
expect 1 "exists (--force overwrites it, --skip-existing keeps it)" extract -q stored.b1 -C kept docs/a.txt
[ "$(cat kept/docs/a.txt)" = mine ] && pass || fail "file overwritten without --force"
expect 0 "" extract -q --force stored.b1 -C kept docs/a.txt
cmp -s kept/docs/a.txt tree/docs/a.txt && pass || fail "--force did not overwrite"

# No progress line and no other noise when stderr is not a terminal.
rm -rf quiet
b1 extract stored.b1 -C quiet >out.txt 2>err.txt
[ ! -s err.txt ] && pass || fail "extract printed on stderr: $(cat err.txt)"

# ------------------------------------------------- command-line conventions
# Every command's help, and the overview, end with a newline; "b1 help CMD"
# says the same as "b1 CMD --help".
b1 --help | strip_cr >overview.txt
commands=$(sed -n '/^commands:$/,/^$/s/^  \([a-z]*\) .*/\1/p' overview.txt)
[ "$(echo $commands)" = "list extract cat test info create" ] && pass || fail "commands in --help: $commands"
for command in "" $commands; do
  b1 $command --help >help.txt 2>err.txt
  status=$?
  [ "$status" = 0 ] && [ -s help.txt ] && [ "$(tail -c 1 help.txt | od -An -c | tr -d ' ')" = '\n' ] &&
    [ ! -s err.txt ] && pass || fail "b1 $command --help: status $status, no newline at its end"
  [ -z "$command" ] && continue
  b1 help "$command" | cmp -s - help.txt && pass || fail "b1 help $command differs from --help"
done

# Short options combined, a value attached or in the next word, options
# after the operands, and "--" ending the options.
rm -rf joined
b1 extract -qvCjoined stored.b1 docs/a.txt >out.txt 2>err.txt
[ "$(strip_cr <out.txt)" = "docs/a.txt" ] && cmp -s joined/docs/a.txt tree/docs/a.txt && pass ||
  fail "extract -qvCjoined: $(strip_cr <out.txt) $(strip_cr <err.txt)"
b1 extract stored.b1 docs/a.txt -qfvC joined >out.txt 2>err.txt
[ "$(strip_cr <out.txt)" = "docs/a.txt" ] && pass || fail "extract ... -qfvC joined: $(strip_cr <out.txt) $(strip_cr <err.txt)"
printf 'dash\n' >-dash.txt
expect 0 "" create -q -- -odd.b1 -dash.txt tree/docs/a.txt
[ "$(b1 list -- -odd.b1 -dash.txt | strip_cr)" = "-dash.txt" ] && pass || fail "list -- -odd.b1 -dash.txt"
[ "$(b1 cat -- -odd.b1 -dash.txt | strip_cr)" = dash ] && pass || fail "cat -- -odd.b1 -dash.txt"
rm -rf dashed
expect 0 "" extract -q -C dashed -- -odd.b1 -dash.txt
[ "$(files_below dashed)" = "-dash.txt" ] && pass || fail "extract -- -odd.b1 -dash.txt: $(files_below dashed)"

# list PATTERN...: the entries they match, in archive order; a total of
# those alone with -l.
b1 list stored.b1 docs/deep 'bin/*.bin' | strip_cr >list.txt
printf '%s\n' bin/data.bin bin/noise.bin docs/deep/ docs/deep/er/ docs/deep/er/b.txt >want.txt
same "list with patterns" list.txt want.txt
b1 list -l stored.b1 docs | strip_cr | tail -1 | grep -q '^3 files, 3 folders, ' && pass ||
  fail "list -l with a pattern: $(b1 list -l stored.b1 docs)"
[ "$(b1 list --json stored.b1 docs/a.txt | strip_cr | grep -c '"index"')" = 1 ] && pass ||
  fail "list --json with a pattern"

# -x / --exclude: without '/' at any level, with '/' from the top; a folder
# takes what is in it along. arguments | the listing
while IFS='|' read -r args want; do
  [ -n "$args" ] || continue
  # shellcheck disable=SC2086
  got=$(b1 list $args | strip_cr | tr '\n' ' ')
  [ "$got" = "$want " ] && pass || fail "list $args: got '$got', want '$want'"
done <<'TABLE'
-x docs stored.b1|bin/ bin/data.bin bin/noise.bin bin/zero.txt empty/
-x *.txt stored.b1|bin/ bin/data.bin bin/noise.bin docs/ docs/deep/ docs/deep/er/ empty/
-x docs/deep -x bin/*.bin stored.b1|bin/ bin/zero.txt docs/ docs/a.txt docs/big.txt empty/
stored.b1 docs -x er|docs/ docs/a.txt docs/big.txt docs/deep/
--exclude=b?n stored.b1 -xempty/|docs/ docs/a.txt docs/big.txt docs/deep/ docs/deep/er/ docs/deep/er/b.txt
TABLE
rm -rf excluded
b1 extract stored.b1 -C excluded -x '*.bin' -x deep >out.txt 2>err.txt
[ "$(files_below excluded | tr '\n' ' ')" = "bin/zero.txt docs/a.txt docs/big.txt " ] && pass ||
  fail "extract -x: $(files_below excluded) $(strip_cr <err.txt)"
strip_cr <out.txt | grep -q '^stored.b1: 3 files, 78899 bytes extracted in [0-9.]* s; 5 entries left out (--exclude)$' &&
  pass || fail "extract -x summary: $(strip_cr <out.txt)"
mkdir -p vcs/.git/objects vcs/src
printf 'x' >vcs/.git/objects/1
printf 'int main;\n' >vcs/src/main.c
printf 'o' >vcs/src/main.o
printf 'o' >vcs/top.o
b1 create vcs.b1 -x .git -x '*.o' -C vcs . >out.txt 2>err.txt
[ "$(b1 list vcs.b1 | strip_cr | tr '\n' ' ')" = "src/ src/main.c " ] && pass ||
  fail "create -x: $(b1 list vcs.b1) $(strip_cr <err.txt)"
strip_cr <out.txt | grep -F -q 'left out 3 files or folders (--exclude)' && pass ||
  fail "create -x summary: $(strip_cr <out.txt)"

# -v lists each entry as list prints it, in archive order; a summary line
# ends extract and create; -q leaves both out.
rm -rf verbose
b1 extract -v stored.b1 -C verbose >out.txt 2>err.txt
strip_cr <out.txt | sed '$d' >listed.txt
b1 list stored.b1 | strip_cr >want.txt
same "extract -v" listed.txt want.txt
total=$(b1 list -l stored.b1 | strip_cr | tail -1 | sed 's/.* folders, \([0-9]*\) bytes/\1/')
strip_cr <out.txt | tail -1 | grep -q "^stored.b1: 6 files, $total bytes extracted in [0-9.]* s\$" && pass ||
  fail "extract summary: $(strip_cr <out.txt | tail -1)"
[ ! -s err.txt ] && pass || fail "extract -v printed on stderr: $(strip_cr <err.txt)"
b1 create -v --force made.b1 -C tree . >out.txt 2>err.txt
strip_cr <out.txt | sed '$d' >listed.txt
b1 list made.b1 | strip_cr >want.txt
same "create -v" listed.txt want.txt
strip_cr <out.txt | tail -1 | grep -q "^made.b1: 6 files, 5 folders, $total bytes in 1 volume, [0-9.]* s\$" &&
  pass || fail "create summary: $(strip_cr <out.txt | tail -1)"
rm -rf quiet2
b1 extract -q stored.b1 -C quiet2 >out.txt 2>&1 && [ ! -s out.txt ] && pass || fail "extract -q printed: $(strip_cr <out.txt)"
b1 create -q --force made.b1 -C tree . >out.txt 2>&1 && [ ! -s out.txt ] && pass || fail "create -q printed: $(strip_cr <out.txt)"

# --skip-existing keeps what is there, and the summary counts it.
rm -rf skipping
b1 extract -q stored.b1 -C skipping
printf 'mine\n' >skipping/docs/a.txt
rm skipping/docs/big.txt
b1 extract -n stored.b1 -C skipping >out.txt 2>err.txt
status=$?
[ "$status" = 0 ] && [ "$(cat skipping/docs/a.txt)" = mine ] && cmp -s skipping/docs/big.txt tree/docs/big.txt &&
  [ ! -s err.txt ] && pass || fail "extract -n: status $status, $(strip_cr <err.txt)"
strip_cr <out.txt | grep -q '^stored.b1: 1 file, 78893 bytes extracted in [0-9.]* s; 5 existing files kept (--skip-existing)$' &&
  pass || fail "extract -n summary: $(strip_cr <out.txt)"

# --stdout: the chosen files' bytes one after another, exactly, and
# nothing else; -v and the summary on stderr.
b1 extract --stdout stored.b1 'docs/*.txt' >got.bin 2>err.txt
cat tree/docs/a.txt tree/docs/big.txt tree/docs/deep/er/b.txt >want.bin
cmp -s got.bin want.bin && pass || fail "extract --stdout: bytes differ"
strip_cr <err.txt | grep -q '^stored.b1: 3 files, 78918 bytes written to standard output in [0-9.]* s$' &&
  pass || fail "extract --stdout summary: $(strip_cr <err.txt)"
b1 extract -qvO stored.b1 bin >got.bin 2>err.txt
cat tree/bin/data.bin tree/bin/noise.bin tree/bin/zero.txt >want.bin
cmp -s got.bin want.bin && pass || fail "extract -qvO bin: bytes differ"
[ "$(strip_cr <err.txt | tr '\n' ' ')" = "bin/data.bin bin/noise.bin bin/zero.txt " ] && pass ||
  fail "extract -qvO: stderr $(strip_cr <err.txt)"
b1 extract -qO damaged.b1 >got.bin 2>err.txt
status=$?
good=$(b1 cat damaged.b1 good.txt)
[ "$status" = 1 ] && grep -q "$good" got.bin && strip_cr <err.txt | grep -q 'short.txt: damaged data' && pass ||
  fail "extract -O of a damaged archive: status $status, $(strip_cr <err.txt)"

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
for piece in '"path":"caf�.txt","path_bytes":"636166e92e747874"' \
  '"path":"café.txt","kind"' '"path":"say \"hi\".txt"' '"path":"line\nbreak.txt"' \
  '"index":0' '"volumes":1'; do
  grep -F -q -- "$piece" names.txt && pass || fail "list --json lacks $piece: $(cat names.txt)"
done
grep -F -q '{"index":5,"path":"docs/a.txt","kind":"file","size":6}' stored.json && pass ||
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

# ------------------------------------------- what test checks, and says so
# The format has no checksum: four bytes changed in a stored file still decode
# to the stated size. test must say what it checked, not "all good".
cp stored.b1 altered.b1
half=$(($(wc -c <stored.b1) / 2))
printf 'XXXX' | dd of=altered.b1 bs=1 seek="$half" conv=notrunc 2>/dev/null
b1 test altered.b1 | strip_cr >out.txt
if grep -q 'every file decodes to its stated size (stored data and names carry no checksum' out.txt &&
  ! grep -q 'all good' out.txt; then pass; else fail "test on altered bytes: $(cat out.txt)"; fi
# The help texts say what is and is not stored and checked.
# (Help is filled to the width of a terminal: its lines are joined here.)
joined_help() { b1 "$@" --help | strip_cr | tr -s '\n ' '  '; }
joined_help test | grep -q 'carries no checksum' && pass || fail "test --help: no checksum"
joined_help create >help.txt
for piece in 'Not stored: modes (permissions), owners, times' 'hard links (each name is stored as a separate copy)' \
  'links: a link is followed' 'skipped with a message' 'a line tells what was followed, skipped'; do
  grep -F -q -- "$piece" help.txt && pass || fail "create --help lacks '$piece'"
done
joined_help extract | grep -F -q 'as the umask allows' && pass || fail "extract --help: umask"

# ------------------------------------------------- create does not overwrite
printf 'precious\n' >precious.txt
expect 2 "precious.txt: exists (--force overwrites it)" create precious.txt tree/docs/a.txt
[ "$(cat precious.txt)" = precious ] && pass || fail "create overwrote precious.txt"
expect 0 "" create -q --force precious.txt tree/docs/a.txt
b1 cat precious.txt tree/docs/a.txt | cmp -s - tree/docs/a.txt && pass || fail "create --force"
cp precious.txt before.b1
expect 2 "nothing to store" create -q --force precious.txt no-such-file
cmp -s precious.txt before.b1 && pass || fail "a failed create --force changed the old archive"

# ---------------------------------------------- volume sizes and the catalog
# Entries whose catalog does not fit after the last block: it gets a volume
# of its own, so that the bound holds; a catalog larger than a volume is
# said to be so.
mkdir -p many
i=0
while [ $i -lt 150 ]; do
  printf '%s\n' "file $i" >"many/entry-with-a-long-name-$i.txt"
  i=$((i + 1))
  [ $i = 30 ] && cp -r many few
done
b1 create -q --store --volume-size 2K few.b1 few 2>err.txt && [ ! -s err.txt ] && pass ||
  fail "few: $(strip_cr <err.txt)"
set +f
for volume in few.part*.b1; do
  [ "$(wc -c <"$volume" | tr -d ' ')" -le 2048 ] && pass || fail "$volume is larger than 2K"
done
set -f
rm -rf few-out
b1 extract -q few.part0001.b1 -C few-out && diff -r few few-out/few >/dev/null && pass ||
  fail "few: round trip"
expect 0 "more than --volume-size 2K: it holds a block of" create -q --store --volume-size 2K many.b1 many
b1 test -q many.part0001.b1 >/dev/null && pass || fail "many: test"
# A block that cannot be cut to fit is named, with its size; the bound that
# --block-size has to respect is said when it is lowered.
head -c 20000000 /dev/zero >zeros.bin
expect 0 "more than --volume-size" create -q --solid --volume-size 1K zeros.b1 zeros.bin
b1 test -q zeros.part0001.b1 >/dev/null && pass || fail "zeros: test"
expect 0 "--block-size lowered to" create -q --store --volume-size 4K --block-size 64K lowered.b1 \
  tree/docs/big.txt

# --------------------------------------------- paths as list prints them
rm -rf slash
b1 extract -q stored.b1 -C slash docs/deep/ 2>err.txt
[ "$(files_below slash)" = "docs/deep/er/b.txt" ] && pass ||
  fail "extract docs/deep/: $(files_below slash) $(strip_cr <err.txt)"
expect 1 "docs is a folder" cat stored.b1 docs/

# -------------------------------------- a folder that cannot be made, once
# A file in the way of a folder: one message for the folder, one count of
# the entries below it.
rm -rf inway
mkdir -p inway
printf 'not a folder\n' >inway/docs
expect 1 "docs: inway" extract -q stored.b1 -C inway
lines=$(strip_cr <err.txt | grep -c 'docs')
if [ "$lines" = 2 ] && strip_cr <err.txt | grep -q 'docs/: 5 more entries below it not written'; then
  pass
else fail "folder in the way reported $lines times: $(strip_cr <err.txt)"; fi
[ "$(files_below inway/bin)" = "data.bin
noise.bin
zero.txt" ] && pass || fail "the other folders were not written"

# ------------------------------------ names in any script, and names not UTF-8
# A non-ASCII name goes through create, list, cat and extract unchanged
# (on Windows: UTF-16 and the wide API throughout).
name='é日本 ü.txt'
rm -rf intl
mkdir -p intl/ordner-ü
printf 'unicode\n' >"intl/$name"
printf 'deep\n' >"intl/ordner-ü/$name"
expect 0 "" create -q "intl-ü.b1" -C intl .
b1 list "intl-ü.b1" | strip_cr >list.txt
printf '%s\n' "ordner-ü/" "ordner-ü/$name" "$name" >want.txt
same "list of non-ASCII names" list.txt want.txt
rm -rf "out-ü"
b1 extract -q "intl-ü.b1" -C "out-ü" 2>err.txt && diff -r intl "out-ü" >/dev/null && pass ||
  fail "extract of non-ASCII names: $(strip_cr <err.txt) $(files_below "out-ü")"
[ "$(b1 cat "intl-ü.b1" "ordner-ü/$name")" = deep ] && pass || fail "cat of a non-ASCII name"
# Volumes of a non-ASCII archive name are found by the module through the host.
expect 0 "" create -q --store --volume-size 16K "vol-日本.b1" tree/docs/big.txt
b1 test -q "vol-日本.part0001.b1" >/dev/null && pass || fail "non-ASCII volumes"
# The module and its support library load from a folder with such a name.
rm -rf "mod-日本"
mkdir -p "mod-日本"
set +f
cp "$B1" "$BIN"/*b1reader* "$BIN"/*dizir* "mod-日本/"
set -f
B1_SAVED=$B1
B1="$PWD/mod-日本/b1$EXE"
b1 list stored.b1 >/dev/null 2>err.txt && pass || fail "module in a non-ASCII folder: $(strip_cr <err.txt)"
B1=$B1_SAVED
# A name that is not UTF-8 is shown and written with %XX, the same on every
# system, and any form list shows is taken back.
rm -rf latin
expect 1 "1 name is not UTF-8: written with %XX" extract -q names.b1 -C latin
[ "$(cat 'latin/caf%E9.txt')" = latin-1 ] && pass || fail "fallback name: $(files_below latin)"
b1 list names.b1 | strip_cr | grep -x -q 'caf%E9.txt' && pass || fail "list: fallback name"
[ "$(b1 cat names.b1 'caf%E9.txt')" = latin-1 ] && pass || fail "cat of a fallback name"

# ------------------------------------------------- the same for every -j
# Workers read the entries of one stream each, and what b1 writes and
# prints must not show it: each case runs in a folder of its own with -j 1,
# -j 8 and no -j (one per core), and the folders left, both outputs (the
# time in the summary aside) and the exit status must be the same.
# A wider tree, so that there are many streams and blocks to share out.
mkdir -p wide
for folder in a b c d; do
  mkdir -p "wide/$folder/sub"
  for i in 1 2 3 4 5 6 7 8 9 10; do
    awk -v n="$i$folder" 'BEGIN { for (k = 0; k < n * 37 % 500; k++) print "line " k " of " n }' \
      >"wide/$folder/f$i.txt"
    cp "wide/$folder/f$i.txt" "wide/$folder/sub/g$i.txt"
  done
done
fixture noise wide/a/noise.bin 70000 || fail "fixture noise"
while IFS='|' read -r name options; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  b1 create -q $options "$name.b1" -C wide . 2>err.txt || fail "create $name: $(strip_cr <err.txt)"
done <<'TABLE'
wide-per-file|
wide-solid|--solid --block-size 4K
wide-stored|--store --block-size 4K
wide-volumes|--volume-size 24K --block-size 4K
wide-solid-volumes|--solid --volume-size 24K --block-size 4K
TABLE
# same_for_every_j SETUP ARGS...: SETUP is run first in each folder (a few
# files to find there), then b1 ARGS -j N.
same_for_every_j() {
  setup=$1
  shift
  for j in 1 8 cores; do
    rm -rf "j-$j" && mkdir "j-$j"
    (
      cd "j-$j" || exit
      eval "$setup"
      if [ "$j" = cores ]; then b1 "$@"; else b1 "$@" -j "$j"; fi >stdout.txt 2>stderr.txt
      echo "exit $?" >status.txt
      sed 's/ in [0-9.]* s/ in (time)/' stdout.txt >stdout.plain
      sed 's/ in [0-9.]* s/ in (time)/' stderr.txt >stderr.plain
      rm stdout.txt stderr.txt
    )
  done
  for j in 8 cores; do
    if diff -r j-1 "j-$j" >diff.txt; then pass; else
      fail "b1 $* differs with -j $j from -j 1: $(head -20 diff.txt)"
    fi
  done
}
# setup | arguments
while IFS='|' read -r setup args; do
  [ -n "$args" ] || continue
  # shellcheck disable=SC2086
  same_for_every_j "$setup" $args
done <<'TABLE'
|extract ../wide-per-file.b1 -C out
|extract ../wide-solid.b1 -C out -v
|extract ../wide-stored.b1 -C out
|extract ../wide-volumes.part0001.b1 -C out
|extract ../wide-solid-volumes.part0001.b1 -C out
|extract ../per-file.b1 -C out
|extract ../solid-volumes.part0001.b1 -C out
|extract ../stored-volumes.part0001.b1 -C out
|extract ../damaged.b1 -C out -v
|extract ../hostile.b1 -C out
|extract ../names.b1 -C out
|extract ../clash.b1 -C out -v
|extract ../clash.b1 -C out -f
|extract ../clash.b1 -C out -n
|extract ../wide-per-file.b1 -C out b/* a/sub -x g3.txt -x *9*
|extract ../wide-solid.b1 -C out c d/sub/g1.txt nothing*
mkdir -p out/a/sub && echo mine >out/a/f2.txt && echo mine >out/a/sub/g5.txt|extract ../wide-volumes.part0001.b1 -C out -v
mkdir -p out/a/sub && echo mine >out/a/f2.txt && echo mine >out/a/sub/g5.txt|extract ../wide-per-file.b1 -C out -n
mkdir -p out/a/sub && echo mine >out/a/f2.txt && echo mine >out/a/sub/g5.txt|extract ../wide-solid.b1 -C out -f -v
mkdir -p out && echo in the way >out/b|extract ../wide-stored.b1 -C out
|extract ../wide-per-file.b1 --stdout -v a b/f1.txt
|extract ../damaged.b1 --stdout
|test ../wide-per-file.b1
|test ../wide-solid-volumes.part0001.b1
|test ../wide-stored.b1
|test ../damaged.b1
TABLE
# The clashes came out as one after another gives them: the second x.txt
# finds the first; the damaged y.txt leaves room for the whole one; d/
# cannot be made where the file d is.
rm -rf clash-out
b1 extract -q clash.b1 -C clash-out 2>err.txt
[ "$(cat clash-out/x.txt)|$(cat clash-out/y.txt)|$(cat clash-out/d)" = "first|whole|a file" ] &&
  strip_cr <err.txt | grep -q 'x.txt: clash-out.x.txt exists' &&
  strip_cr <err.txt | grep -q 'y.txt: damaged data' &&
  strip_cr <err.txt | grep -q 'd: clash-out.d is in the way' && pass ||
  fail "clash: $(files_below clash-out) $(strip_cr <err.txt)"

# ---------------------------------- the rest needs Unix files, links and signals
if [ -z "$EMULATOR" ]; then
  # Links are followed, files and folders alike; a loop is skipped; a hard
  # link is stored as a copy; a dangling link is not stored; one line says it.
  rm -rf links
  mkdir -p links/tree links/outside/folder
  printf 'a\n' >links/tree/a.txt
  ln links/tree/a.txt links/tree/b.txt
  printf 'outside\n' >links/outside/file.txt
  printf 'g\n' >links/outside/folder/g.txt
  ln -s ../outside/file.txt links/tree/file-link.txt
  ln -s ../outside/folder links/tree/folder-link
  ln -s . links/tree/loop
  ln -s nowhere links/tree/dangling
  expect 1 "links/tree/dangling: not stored: a symbolic link to nothing" create links.b1 -C links tree
  strip_cr <err.txt | grep -F -q "links/tree/loop: not followed: a link back to a folder above it" && pass ||
    fail "loop: $(strip_cr <err.txt)"
  strip_cr <out.txt | grep -F -q "followed 2 symbolic links; skipped 1 link loop; stored 1 hard link as separate copies; 1 file or folder not stored (see above)" &&
    pass || fail "create summary: $(strip_cr <out.txt)"
  b1 list links.b1 | strip_cr >list.txt
  printf '%s\n' tree/ tree/a.txt tree/b.txt tree/file-link.txt tree/folder-link/ \
    tree/folder-link/g.txt >want.txt
  same "links followed" list.txt want.txt
  expect 0 "" create --no-follow links2.b1 -C links tree
  strip_cr <out.txt | grep -F -q "skipped 4 symbolic links (--no-follow); stored 1 hard link" && pass ||
    fail "create --no-follow summary: $(strip_cr <out.txt)"

  # Names that extraction refuses are not stored, each named.
  rm -rf oddnames
  mkdir -p oddnames
  printf 'x' >"oddnames/line
break.txt"
  printf 'x' >"oddnames/tab	here.txt"
  printf 'x' >oddnames/fine.txt
  expect 1 'oddnames/line\x0abreak.txt: not stored: it holds a control character, which extraction refuses' \
    create oddnames.b1 oddnames
  strip_cr <err.txt | grep -F -q 'oddnames/tab\x09here.txt: not stored' && pass || fail "tab: $(strip_cr <err.txt)"
  [ "$(b1 list oddnames.b1 | tr '\n' ' ')" = "oddnames/ oddnames/fine.txt " ] && pass ||
    fail "oddnames stored: $(b1 list oddnames.b1)"

  # Modes are not stored: files are made as the umask allows.
  rm -rf masked
  (umask 077 && b1 extract -q stored.b1 -C masked docs/a.txt)
  [ "$(stat -c %a masked/docs/a.txt) $(stat -c %a masked/docs)" = "600 700" ] && pass ||
    fail "umask 077: $(stat -c %a masked/docs/a.txt masked/docs)"
  rm -rf masked
  (umask 022 && b1 extract -q stored.b1 -C masked docs/a.txt)
  [ "$(stat -c %a masked/docs/a.txt)" = 644 ] && pass || fail "umask 022: $(stat -c %a masked/docs/a.txt)"

  # The system's reason, not "Success" nor "no such file".
  cat stored.b1 | "$B1" list /dev/stdin >out.txt 2>err.txt
  [ $? = 2 ] && grep -q 'needs an archive it can seek in' err.txt && pass ||
    fail "list from a pipe: $(cat err.txt)"
  "$B1" cat stored.b1 docs/a.txt >/dev/full 2>err.txt
  [ $? = 1 ] && grep -q 'No space left on device' err.txt && pass || fail "cat to /dev/full: $(cat err.txt)"
  long=$(printf '%0300d' 0)
  expect 2 "$long: cannot be read: File name too long" create long.b1 "$long"
  # A write error (here: the file size limit) names its reason and leaves
  # neither the file nor its temporary behind.
  rm -rf limited
  (ulimit -f 40 && trap '' XFSZ && "$B1" extract -q stored.b1 -C limited docs/big.txt) 2>err.txt
  [ $? = 1 ] && grep -q 'File too large' err.txt && pass || fail "write error: $(cat err.txt)"
  [ -z "$(ls -A limited/docs)" ] && pass || fail "write error left: $(ls -A limited/docs)"
  sh -c 'ulimit -f 40; "$0" extract -q stored.b1 -C limited docs/big.txt' "$B1" 2>/dev/null
  [ $? = 153 ] && [ -z "$(ls -A limited/docs)" ] && pass ||
    fail "killed by SIGXFSZ, left: $(ls -A limited/docs)"
  # A create that fails leaves the old archive as it was.
  (ulimit -f 40 && trap '' XFSZ && "$B1" create -q --force --store precious.txt tree/docs/big.txt) 2>err.txt
  [ $? = 2 ] && grep -q 'cannot write the archive: File too large' err.txt && pass ||
    fail "create write error: $(cat err.txt)"
  cmp -s precious.txt before.b1 && pass || fail "a failed create --force changed the old archive"

  # Permission denied, as a user other than root sees it.
  if [ "$(id -u)" != 0 ] || command -v setpriv >/dev/null 2>&1; then
    unprivileged() {
      if [ "$(id -u)" = 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi
    }
    chmod 755 "$WORK"
    rm -rf perm
    mkdir -p perm/ro perm/out
    chmod 555 perm/ro
    chmod 777 perm/out
    printf 'secret\n' >perm/secret.txt
    chmod 000 perm/secret.txt
    unprivileged "$B1" extract -q stored.b1 -C perm/ro >out.txt 2>err.txt
    status=$?
    if [ "$status" = 1 ] && grep -q 'cannot make the folder perm/ro/docs: Permission denied' err.txt &&
      grep -q 'docs/: 5 more entries below it not written' err.txt &&
      [ "$(grep -c docs err.txt)" = 2 ]; then pass; else fail "unwritable folder ($status): $(cat err.txt)"; fi
    unprivileged "$B1" create perm/out/x.b1 perm/secret.txt >out.txt 2>err.txt
    [ $? = 2 ] && grep -q 'cannot read perm/secret.txt: Permission denied' err.txt && pass ||
      fail "unreadable file: $(cat err.txt)"
    [ -z "$(ls -A perm/out)" ] && pass || fail "a failed create left $(ls -A perm/out)"
    chmod 700 "$WORK"
  fi

  # Past 2 GiB an archive is split into volumes at the limit, and b1 says
  # so; an extraction stopped by a signal leaves neither the file nor its
  # temporary behind, and ends with the signal's status. (Writes 2 GiB.)
  free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
  if [ "${free_kb:-0}" -gt 6000000 ]; then
    mkdir -p large
    truncate -s 2148532224 large/over.bin
    expect 0 "split into 2 volumes, large.part0001.b1 and on" create --store large.b1 large/over.bin
    [ ! -e large.b1 ] && [ -f large.part0002.b1 ] && pass || fail "2 GiB split: $(ls large*)"
    b1 test -q large.part0001.b1 >out.txt 2>err.txt && pass || fail "2 GiB test: $(cat err.txt)"
    for signal in TERM:143 INT:130; do
      rm -rf stopped
      mkdir -p stopped
      env --default-signal=INT "$B1" extract -q large.part0001.b1 -C stopped 2>/dev/null &
      pid=$!
      tries=0
      while [ $tries -lt 400 ] && ! ls -A stopped/large 2>/dev/null | grep -q '^\.b1tmp-'; do
        sleep 0.05
        tries=$((tries + 1))
      done
      kill -"${signal%:*}" "$pid"
      wait "$pid" 2>/dev/null
      status=$?
      [ "$status" = "${signal#*:}" ] && [ -z "$(ls -A stopped/large)" ] && pass ||
        fail "SIG${signal%:*}: status $status, left $(ls -A stopped/large)"
    done
    rm -rf large large.part*.b1 stopped
  else
    echo "skipped: the 2 GiB split (less than 6 GB free)"
  fi
fi

# ---------------------- man page, completion, the progress line (Linux builds)
if [ -z "$EMULATOR" ]; then
  SHARE=$(cd "$BIN/.." && pwd)/share
  # The man page is made from the table --help comes from: it renders
  # without a warning, and holds every option and usage each --help shows.
  MAN_PAGE=$SHARE/man/man1/b1.1
  if [ -f "$MAN_PAGE" ] && groff -man -ww -z "$MAN_PAGE" 2>err.txt && [ ! -s err.txt ]; then pass; else
    fail "man page $MAN_PAGE: missing or warned: $(cat err.txt)"
  fi
  groff -man -Tutf8 -P-cbou "$MAN_PAGE" 2>/dev/null | tr -s ' \n' '  ' >man.txt
  for command in $commands; do
    b1 "$command" --help >help.txt
    for option in $(sed -n '/^options:$/,$p' help.txt | grep -o -- '--[a-z-]*'); do
      grep -q -e " $option" man.txt && pass || fail "man page lacks $command $option"
    done
    # The usage as a pattern: brackets and dots taken literally, and the
    # options the man page spells out standing for [OPTIONS].
    usage=$(sed -n 's/^usage: //p' help.txt | head -n 1 | sed 's/[].[]/\\&/g; s/ \\\[OPTIONS\\\] / .* /')
    [ -n "$usage" ] && grep -q -e "$usage" man.txt && pass || fail "man page lacks the usage of $command ($usage)"
  done

  # Completion, as bash runs it: the words so far, the last one being
  # completed (@ for an empty one) | what is offered.
  COMPLETION=$SHARE/bash-completion/completions/b1
  cat >complete.bash <<'SCRIPT'
source "$1" || exit 1
shift
COMP_WORDS=("$@")
[[ ${COMP_WORDS[-1]} == @ ]] && COMP_WORDS[-1]=""
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
_b1
((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' '
SCRIPT
  mkdir -p folder-a
  if [ -f "$COMPLETION" ] && command -v bash >/dev/null 2>&1; then
    while IFS='|' read -r words want; do
      [ -n "$words" ] || continue
      # shellcheck disable=SC2086
      got=$(bash complete.bash "$COMPLETION" "$B1" $words 2>&1)
      [ "$got" = "$want" ] && pass || fail "completion of '$words': got '$got', want '$want'"
    done <<'TABLE'
ex|extract 
@|cat create extract help info list test 
--v|--version 
help t|test 
extract -|--directory --exclude --force --help --jobs --quiet --skip-existing --stdout --verbose -C -O -f -h -j -n -q -v -x 
list --j|--json 
create --no|--no-follow 
test stored-v|stored-volumes.part0001.b1 
info folder|folder-a 
extract -C fold|folder-a 
extract -qC fold|folder-a 
extract --directory = fold|folder-a 
create --block-size @|
extract stored.b1 d|docs/ 
extract stored.b1 docs/|docs/a.txt docs/big.txt docs/deep/ 
extract -q stored.b1 docs/deep/|docs/deep/er/ 
list -x docs/a stored.b1 bin/d|bin/data.bin 
cat stored.b1 docs/a.txt @|
cat stored.b1 -- -|
extract -- -od|-odd.b1 
create new.b1 folder|folder-a 
TABLE
  else
    fail "no completion at $COMPLETION (or no bash)"
  fi

  # Progress on create, on a terminal only (script gives it one), and not
  # with -q. (Small blocks: the input is read a block at a time.)
  fixture noise noise2.bin 2000000 || fail "fixture noise"
  if command -v script >/dev/null 2>&1; then
    script -qec "'$B1' create --block-size 64K --force progress.b1 noise2.bin" /dev/null >tty.txt
    tr '\r' '\n' <tty.txt | grep -q ' of 1.9 MiB ([0-9]*%), .*/s' && pass ||
      fail "create drew no progress on a terminal: $(tr '\r' '\n' <tty.txt)"
    script -qec "'$B1' create -q --block-size 64K --force progress.b1 noise2.bin" /dev/null >tty.txt
    [ ! -s tty.txt ] && pass || fail "create -q printed on a terminal: $(tr '\r' '\n' <tty.txt)"
  fi
  b1 create --block-size 64K --force progress.b1 noise2.bin 2>err.txt >/dev/null
  [ ! -s err.txt ] && pass || fail "create printed on stderr, not a terminal: $(cat err.txt)"

  # --stdout to a full disk: the reason, once.
  "$B1" extract -q --stdout stored.b1 >/dev/full 2>err.txt
  [ $? = 1 ] && [ "$(grep -c 'cannot write to standard output: No space left on device' err.txt)" = 1 ] &&
    pass || fail "--stdout to /dev/full: $(cat err.txt)"
fi

# Nothing b1 wrote was left under a temporary name.
[ -z "$(find . -name '.b1tmp-*')" ] && pass || fail "temporary files left: $(find . -name '.b1tmp-*')"

# -------------------------------------------------------- a missing library
mkdir -p nolib
cp "$B1" nolib/
for module in "$BIN"/libb1reader.so "$BIN"/b1reader.dll; do
  [ -f "$module" ] && cp "$module" nolib/
done
B1_SAVED=$B1
B1="$PWD/nolib/b1$EXE"
expect 2 "stored.b1: support library not found" list stored.b1
B1=$B1_SAVED

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
