#!/usr/bin/env bash
# Installs the Debian package on a fresh, minimal Debian bookworm (a
# debootstrap chroot with nothing added) with dpkg -i, runs the installed
# b1 on the sample, and removes the package again. Not part of make check:
# it needs root and a Debian mirror.
# usage: deb_fresh_install.sh DEB SAMPLE   (as root; SAMPLE: a first volume,
#   the others beside it. The pristine chroot is kept in /tmp/b1-deb-pristine,
#   each run works in a copy of it, /tmp/b1-deb-root)
set -eu
[ $# -eq 2 ] || { echo "usage: deb_fresh_install.sh DEB SAMPLE"; exit 2; }
deb=$(realpath "$1")
sample_dir=$(cd "$(dirname "$2")" && pwd)
sample=$(basename "$2")
stem=${sample%.part*.b1}
pristine=/tmp/b1-deb-pristine
root=/tmp/b1-deb-root

if [ ! -x "$pristine/usr/bin/dpkg" ]; then
  command -v debootstrap >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
  mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list)
  rm -rf "$pristine"
  debootstrap --variant=minbase bookworm "$pristine" "$mirror" >/tmp/b1-deb-debootstrap.log 2>&1 ||
    { echo "debootstrap failed: /tmp/b1-deb-debootstrap.log"; exit 1; }
fi
rm -rf "$root"
cp -a "$pristine" "$root"
mkdir -p "$root/tmp/b1"
cp "$deb" "$root/tmp/b1/"
cp "$sample_dir/$stem".part*.b1 "$root/tmp/b1/"
for m in proc dev; do mount --bind "/$m" "$root/$m"; done
trap 'for m in dev proc; do umount "$root/$m" 2>/dev/null; done' EXIT

run() {
  echo "# $1"
  chroot "$root" bash -c "cd /tmp/b1 && $1"
}
run 'grep PRETTY_NAME /etc/os-release; dpkg-query -W b1reader 2>&1 || true'
run "dpkg -i $(basename "$deb")"
run 'command -v b1; b1 --version'
run "b1 list -l $sample"
run "b1 test $sample"
run "b1 extract -q $sample -C out && ls -R out | head -20"
run 'dpkg -L b1reader | grep -E "bin/|\.so|\.h$|\.pc$|cmake$"'
run 'dpkg -r b1reader && ! command -v b1 && ! ls /usr/lib/libb1reader* 2>/dev/null && echo removed'
echo "deb_fresh_install: the package installs, runs and removes cleanly"
