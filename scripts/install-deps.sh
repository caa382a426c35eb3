#!/bin/sh
# Installs every Debian package that the build, the tests, the fuzzers, the
# benchmarks (7zip, xz-utils and time for bench/tools.sh) and the release
# artifacts (zip; dpkg-dev and file for the .deb's dependencies; pkg-config
# and icoutils to check them) need. Safe to run again; does nothing when all
# is there.
set -eu
packages="make cmake g++ gcc git ca-certificates lzma-dev googletest
  g++-multilib gcc-multilib g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32
  wine wine32:i386 clang libclang-rt-14-dev clang-format clang-tidy valgrind xz-utils
  nlohmann-json3-dev groff-base zip unzip dpkg-dev file pkg-config icoutils 7zip time"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
