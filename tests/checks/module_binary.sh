#!/bin/sh
# Checks the built module as a host sees it: one export, no static
# constructors, and (Windows) only system DLLs imported.
# usage: module_binary.sh MODULE_FILE OBJDUMP
set -u
module=$1 objdump=$2
fail() { echo "module_binary: $*"; exit 1; }
[ -f "$module" ] || fail "no module at $module"
case "$module" in
*.dll)
  dump=$($objdump -p "$module") || fail "objdump failed"
  imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
  for dll in $imports; do
    case "$dll" in
      KERNEL32.dll|msvcrt.dll|USER32.dll|ADVAPI32.dll) ;;
      *) fail "imports $dll (only Windows system DLLs are allowed)";;
    esac
  done
  exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[[:space:]]*\[/{print $NF} t&&/^$/{t=0}')
  [ "$exports" = "b1GetContainerReaderInterfaceEx" ] || fail "exports: $exports"
  ;;
*)
  exports=$(nm -D --defined-only "$module" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$')
  [ "$exports" = "b1GetContainerReaderInterfaceEx" ] || fail "exports: $exports"
  ctors=$(nm "$module" | grep -E '_GLOBAL__sub_I|_GLOBAL__I_' || true)
  [ -z "$ctors" ] || fail "static constructors: $ctors"
  # frame_dummy is the only initialiser the toolchain itself adds (sanitizers
  # add one per translation unit: the symbol check above covers that build).
  if nm -D "$module" | grep -q __asan_init; then
    echo "module_binary: ok ($module, sanitized)"; exit 0
  fi
  size=$(readelf -W -S "$module" | awk '$2==".init_array"{print $6}')
  ptr=$(readelf -h "$module" | grep -q ELF64 && echo 8 || echo 4)
  [ -z "$size" ] || [ $((0x$size)) -le "$ptr" ] || fail ".init_array holds $((0x$size / ptr)) entries"
  ;;
esac
echo "module_binary: ok ($module)"
