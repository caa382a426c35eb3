#!/bin/sh
# Checks the release artifacts in DIST as their users meet them:
#   - SHA256SUMS matches, and packing again gives the same bytes;
#   - the Windows zip, unpacked into an empty folder: b1.exe lists and tests
#     the sample, the example host it carries reads it, and the example
#     built against the unpacked zip does too (all under Wine); the module
#     DLL is stripped and its version resource says the version;
#   - each Linux tarball, unpacked: b1 runs, the module has its SONAME, and
#     the example builds against it with find_package and with pkg-config
#     and reads the sample;
#   - the Debian package holds what the tarball holds, under /usr, and its
#     b1 runs from the unpacked package.
# The version every artifact must carry is the one the header states.
# usage: check_dist.sh DIST SAMPLE   (SAMPLE: a first volume, the others beside it;
#                                     Wine set up as scripts/with-wine.sh does)
set -u
[ $# -eq 2 ] || { echo "usage: check_dist.sh DIST SAMPLE"; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "$1" && pwd) || exit 2
sample_dir=$(cd "$(dirname "$2")" && pwd) || exit 2
sample=$(basename "$2")
stem=${sample%.part*.b1}
wine_run="sh $root/scripts/wine-run"
version=$(sed -n 's/^#define B1READER_VERSION "\(.*\)"$/\1/p' "$root/include/b1reader.h")
major=${version%%.*}
# The entry the example hosts extract, and the tree the sample was made from.
entry=poems/ozymandias.txt
source_tree=$root/samples/src
[ -n "$version" ] || { echo "check_dist: no B1READER_VERSION in include/b1reader.h"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/b1dist.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}
# check NAME COMMAND...: passes when the command succeeds; shows its output when not.
check() {
  name=$1
  shift
  if "$@" >"$work/out.txt" 2>&1; then pass; else
    fail "$name"
    tr -d '\r' <"$work/out.txt" | tail -20
  fi
}
strip_cr() { tr -d '\r'; }

# A folder with the sample's volumes, the current folder of every run.
samples=$work/samples
mkdir -p "$samples"
cp "$sample_dir/$stem".part*.b1 "$samples/"

# The sample's entries as b1 list prints them: files, and folders ending in '/'.
(cd "$source_tree" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \)) |
  LC_ALL=C sort >"$work/entries.want"
files_in_sample=$(find "$source_tree" -type f | wc -l)

# lists_sample RUNNER...: `RUNNER list SAMPLE` prints the sample's entries.
lists_sample() {
  (cd "$samples" && "$@" list "$sample") | strip_cr | LC_ALL=C sort >"$work/entries.got" &&
    cmp -s "$work/entries.want" "$work/entries.got"
}
# tests_sample RUNNER...: `RUNNER test SAMPLE` checks every file and finds none failed.
tests_sample() {
  (cd "$samples" && "$@" test "$sample") >"$work/test.txt" || return 1
  strip_cr <"$work/test.txt" | grep -q "^$sample: $files_in_sample files, "
}
# says_version FOLDER RUNNER...: `RUNNER --version` gives the version and a
# module file below FOLDER (the unpacked artifact).
says_version() {
  folder=$1
  shift
  "$@" --version | strip_cr >"$work/version.txt"
  grep -qx "b1 $version" "$work/version.txt" || return 1
  module=$(sed -n 's/^module: //p' "$work/version.txt")
  case $module in
    */lib/libb1reader.so."$version") [ "$(cd "$(dirname "$module")" && pwd -P)" = "$(cd "$folder/lib" && pwd -P)" ] ;;
    *\\bin\\b1reader.dll) printf '%s\n' "$module" | grep -q "$(basename "$folder")" ;;
    *) false ;;
  esac
}
# reads_sample RUNNER...: the example host lists the sample's files and
# extracts $entry exactly.
reads_sample() {
  rm -f "$samples/extracted.txt"
  (cd "$samples" && "$@" "$sample" "$entry" extracted.txt) | strip_cr >"$work/host.txt" || return 1
  [ "$(grep -c '^file ' "$work/host.txt")" = "$files_in_sample" ] &&
    cmp -s "$source_tree/$entry" "$samples/extracted.txt"
}

# ------------------------------------------------------------ checksums
check "SHA256SUMS matches the artifacts" sh -c "cd '$dist' && sha256sum -c --quiet SHA256SUMS"
for artifact in "b1reader-$version-win32.zip" "b1reader-$version-linux-x86_64.tar.gz" \
  "b1reader-$version-linux-i386.tar.gz" "b1reader_${version}_amd64.deb"; do
  grep -q "  $artifact\$" "$dist/SHA256SUMS" && pass || fail "SHA256SUMS lacks $artifact"
done
# The same builds packed again give the same bytes.
check "packing again gives the same bytes" sh "$root/scripts/dist.sh" "$work/again"
cmp -s "$dist/SHA256SUMS" "$work/again/SHA256SUMS" && pass ||
  fail "packing again gave other bytes: $(diff "$dist/SHA256SUMS" "$work/again/SHA256SUMS")"

# ---------------------------------------------------------- Windows zip
win=$work/win
mkdir -p "$win"
check "the zip unpacks" unzip -q "$dist/b1reader-$version-win32.zip" -d "$win"
win_tree=$win/b1reader-$version-win32
for file in bin/b1.exe bin/b1reader.dll bin/dizir.dll bin/minimal-host.exe include/b1reader.h \
  share/doc/b1reader/README.md share/doc/b1reader/host-integration.md \
  share/doc/b1reader/examples/minimal-host/main.c lib/cmake/b1reader/b1reader-config.cmake; do
  [ -f "$win_tree/$file" ] && pass || fail "the zip lacks $file"
done
check "b1.exe --version" says_version "$win_tree" $wine_run "$win_tree/bin/b1.exe"
check "b1.exe list" lists_sample $wine_run "$win_tree/bin/b1.exe"
check "b1.exe test" tests_sample $wine_run "$win_tree/bin/b1.exe"
check "the zip's minimal-host.exe" reads_sample $wine_run "$win_tree/bin/minimal-host.exe"

# The example, built by an integrator against the unpacked zip.
check "the example builds against the zip" sh -c "
  cmake -S '$win_tree/share/doc/b1reader/examples/minimal-host' -B '$work/example-win32' \
    -DCMAKE_TOOLCHAIN_FILE='$root/cmake/mingw-i686.cmake' -DCMAKE_PREFIX_PATH='$win_tree' &&
  cmake --build '$work/example-win32'"
check "the example built against the zip" reads_sample $wine_run "$work/example-win32/minimal-host.exe"

# The module DLL: a release build, stripped, with a version resource.
dll=$win_tree/bin/b1reader.dll
i686-w64-mingw32-objdump -h "$dll" | grep -q '\.debug' && fail "the DLL has debug sections" || pass
i686-w64-mingw32-objdump -t "$dll" | grep -q 'no symbols' && pass || fail "the DLL has a symbol table"
wrestool -x --raw --type=16 "$dll" >"$work/version.res" 2>/dev/null && [ -s "$work/version.res" ] &&
  pass || fail "the DLL has no version resource"
# The resource's strings, UTF-16: each key is followed by its value.
resource_value() {
  iconv -f UTF-16LE -t UTF-8 -c <"$work/version.res" | tr '\000' '\n' |
    awk -v key="$1" 'found && $0 != "" {print; exit} $0 ~ key "$" {found = 1}'
}
for pair in "FileVersion=$version" "ProductVersion=$version" "ProductName=b1reader" \
  "OriginalFilename=b1reader.dll"; do
  key=${pair%%=*} want=${pair#*=}
  got=$(resource_value "$key")
  [ "$got" = "$want" ] && pass || fail "version resource $key: '$got', not '$want'"
done
[ -n "$(resource_value FileDescription)" ] && pass || fail "version resource: no FileDescription"
# VS_FIXEDFILEINFO after the key: signature and structure version, then
# the file and the product version as 16-bit words: minor, major, 0, patch.
numbers=$(echo "$version" | awk -F. '{print $2, $1, 0, $3}')
fixed_want="1213 65263 0 1 $numbers $numbers"
fixed_got=$(od -A n -t u2 -j 40 -N 24 "$work/version.res" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
[ "$fixed_got" = "$fixed_want" ] && pass || fail "version resource numbers: '$fixed_got', not '$fixed_want'"

# ------------------------------------------------------- Linux tarballs
# arch | compiler flag | toolchain for the example's CMake build
for row in "x86_64||" "i386|-m32|$root/cmake/linux-x86.cmake"; do
  arch=${row%%|*} rest=${row#*|}
  cflag=${rest%%|*} toolchain=${rest#*|}
  tree=$work/linux-$arch/b1reader-$version-linux-$arch
  mkdir -p "$work/linux-$arch"
  check "$arch: the tarball unpacks" tar -xzf "$dist/b1reader-$version-linux-$arch.tar.gz" -C "$work/linux-$arch"
  soname=$(readelf -d "$tree/lib/libb1reader.so.$version" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "libb1reader.so.$major" ] && pass || fail "$arch: SONAME '$soname'"
  [ "$(readlink "$tree/lib/libb1reader.so")" = "libb1reader.so.$major" ] && pass ||
    fail "$arch: libb1reader.so does not link to libb1reader.so.$major"
  check "$arch: b1 --version" says_version "$tree" "$tree/bin/b1"
  check "$arch: b1 list" lists_sample "$tree/bin/b1"
  check "$arch: b1 test" tests_sample "$tree/bin/b1"

  toolchain_arg=""
  [ -z "$toolchain" ] || toolchain_arg="-DCMAKE_TOOLCHAIN_FILE=$toolchain"
  check "$arch: the example builds with find_package" sh -c "
    cmake -S '$tree/share/doc/b1reader/examples/minimal-host' -B '$work/example-cmake-$arch' \
      $toolchain_arg -DCMAKE_PREFIX_PATH='$tree' && cmake --build '$work/example-cmake-$arch'"
  check "$arch: the example built with find_package" reads_sample "$work/example-cmake-$arch/minimal-host"

  pc="env PKG_CONFIG_PATH=$tree/lib/pkgconfig pkg-config"
  check "$arch: pkg-config gives the version" sh -c "[ \"\$($pc --modversion b1reader)\" = '$version' ]"
  check "$arch: the example builds with pkg-config" sh -c "
    cc $cflag -std=c99 -Wall -Wextra -Werror \$($pc --cflags b1reader) \
      '$tree/share/doc/b1reader/examples/minimal-host/main.c' \$($pc --libs b1reader) \
      -Wl,-rpath,\$($pc --variable=moduledir b1reader) -o '$work/example-pc-$arch'"
  check "$arch: the example built with pkg-config" reads_sample "$work/example-pc-$arch"
done

# ------------------------------------------------------ Debian package
deb=$dist/b1reader_${version}_amd64.deb
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||; s|/$||' | LC_ALL=C sort >"$work/deb.files"
(cd "$work/linux-x86_64/b1reader-$version-linux-x86_64" && find . -mindepth 1 | sed 's|^\./|usr/|') |
  LC_ALL=C sort >"$work/tarball.files"
# What the package must hold: always | only once the build installs it
# (then the 64-bit tarball holds it too).
while IFS='|' read -r when path; do
  if [ "$when" = "built" ] && ! grep -q "^$path\$" "$work/tarball.files"; then continue; fi
  grep -q "^$path\$" "$work/deb.files" && pass || fail ".deb lacks $path"
done <<EOF
always|usr/bin/b1
always|usr/lib/libb1reader.so
always|usr/lib/libb1reader.so.$major
always|usr/lib/libb1reader.so.$version
always|usr/lib/libdizir.so
always|usr/include/b1reader.h
always|usr/lib/pkgconfig/b1reader.pc
always|usr/lib/cmake/b1reader/b1reader-config.cmake
always|usr/share/doc/b1reader/host-integration.md
always|usr/share/man/man1/b1.1
always|usr/share/bash-completion/completions/b1
EOF
missing=$(comm -23 "$work/tarball.files" "$work/deb.files")
[ -z "$missing" ] && pass || fail ".deb lacks what the tarball holds: $missing"
for field in "Package: b1reader" "Version: $version" "Architecture: amd64"; do
  dpkg-deb -f "$deb" | grep -qx "$field" && pass || fail ".deb control lacks '$field'"
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6' && pass || fail ".deb Depends: $(dpkg-deb -f "$deb" Depends)"
mkdir -p "$work/deb"
check ".deb unpacks" dpkg-deb -x "$deb" "$work/deb"
check ".deb: b1 --version" says_version "$work/deb/usr" "$work/deb/usr/bin/b1"
check ".deb: b1 test" tests_sample "$work/deb/usr/bin/b1"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
