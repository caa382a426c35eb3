#!/bin/sh
# Runs a command (ctest, a comparison script) that starts many Wine processes
# at once: the prefix is made first and one wineserver is kept up for the
# whole run, so parallel starts do not race to create or tear it down.
# usage: with-wine.sh COMMAND [ARGS...]
: "${WINEPREFIX:=${TMPDIR:-/tmp}/b1reader-wine}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wine wineboot -i >/dev/null 2>&1
wineserver -p
"$@"
status=$?
wineserver -k 2>/dev/null
exit $status
