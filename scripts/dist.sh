#!/bin/sh
# Makes the release artifacts from the three dist builds (`make dist` builds
# them first):
#   b1reader-VERSION-win32.zip          b1.exe, the module DLL, dizir.dll and
#                                       the example host, with the kit
#   b1reader-VERSION-linux-x86_64.tar.gz, b1reader-VERSION-linux-i386.tar.gz
#   b1reader_VERSION_amd64.deb          b1 and the 64-bit module, under /usr
#   SHA256SUMS
# Every file in an archive gets the time of the last commit (or
# SOURCE_DATE_EPOCH), a fixed owner and fixed permissions, in name order, so
# that the same sources and toolchain give the same bytes.
# usage: sh scripts/dist.sh [OUT_DIR]   (default dist)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-dist}
case $out in /*) ;; *) out=$root/$out ;; esac
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
export SOURCE_DATE_EPOCH=$epoch TZ=UTC LC_ALL=C

for preset in dist-linux-x86_64 dist-linux-i386 dist-win32; do
  [ -f "build/$preset/CMakeCache.txt" ] || { echo "dist: no build/$preset: run make dist"; exit 2; }
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/dist-linux-x86_64/CMakeCache.txt)
[ -n "$version" ] || { echo "dist: no project version in build/dist-linux-x86_64"; exit 2; }

stage=$root/build/dist-stage
rm -rf "$stage"
mkdir -p "$stage" "$out"
rm -f "$out"/b1reader-* "$out"/b1reader_* "$out"/SHA256SUMS

# install PRESET NAME: the preset's install tree as $stage/NAME.
install_tree() {
  cmake --install "build/$1" --prefix "$stage/$2" >/dev/null
}

# normalise NAME: fixed permissions and times below $stage/NAME.
normalise() {
  chmod -R u+rwX,go+rX,go-w "$stage/$1"
  find "$stage/$1" -exec touch -h -d "@$epoch" {} +
}

make_tarball() {
  normalise "$1"
  tar -C "$stage" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$epoch" -cf - "$1" | gzip -9n >"$out/$1.tar.gz"
}

make_zip() {
  normalise "$1"
  rm -f "$out/$1.zip"
  (cd "$stage" && find "$1" -type f | sort | zip -X -q -9 "$out/$1.zip" -@)
}

# The example host for Windows, built from the kit's own copy of its
# sources against the staged tree, as an integrator would build it.
build_windows_example() {
  tree=$stage/$1
  build=$root/build/dist-example-win32
  rm -rf "$build"
  cmake -S "$tree/share/doc/b1reader/examples/minimal-host" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$tree" -DCMAKE_C_FLAGS="-ffile-prefix-map=$root=." \
    -DCMAKE_EXE_LINKER_FLAGS="-s -Wl,--no-insert-timestamp" >/dev/null
  cmake --build "$build" >/dev/null
  cp "$build/minimal-host.exe" "$tree/bin/"
}

win=b1reader-$version-win32
install_tree dist-win32 "$win"
build_windows_example "$win"
make_zip "$win"

for arch in x86_64 i386; do
  name=b1reader-$version-linux-$arch
  install_tree "dist-linux-$arch" "$name"
  make_tarball "$name"
done

(cd build/dist-linux-x86_64 && cpack -G DEB -B "$stage/deb" >/dev/null)
cp "$stage"/deb/*.deb "$out/"

(cd "$out" && sha256sum b1reader-* b1reader_* >SHA256SUMS)
echo "dist: $out"
(cd "$out" && ls -l b1reader-* b1reader_* SHA256SUMS | awk '{print "  " $5 "\t" $9}')
