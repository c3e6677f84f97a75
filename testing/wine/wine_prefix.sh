#!/usr/bin/env bash
# Test equipment: the one Wine prefix that the Wine tests of a test run share.
#   wine_prefix.sh setup PREFIX WINE64 WINESERVER LOCALES    creates it afresh (10 to 20 s)
#   wine_prefix.sh cleanup PREFIX WINE64 WINESERVER LOCALES  stops its programs and removes it
# LOCALES receives the fr_CH.UTF-8 locale (LOCPATH for the tests): Wine takes the user's
# language and the terminal's character set from LC_ALL, and a locale that glibc lacks leaves
# the terminal in ASCII.
set -euo pipefail

if (($# != 5)); then
  echo "usage: $0 setup|cleanup PREFIX WINE64 WINESERVER LOCALES" >&2
  exit 2
fi
action=$1 prefix=$2 wine64=$3 wineserver=$4 locales=$5
export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono, Gecko or menu entries: nothing here needs them, and they cost time.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

stop() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
}

case $action in
  setup)
    for program in "$wine64" "$wineserver"; do
      if [[ ! -x $program ]]; then
        echo "$program is missing: run scripts/setup (Debian packages wine and wine64)" >&2
        exit 1
      fi
    done
    if [[ -e $prefix ]]; then
      stop
      rm -rf "$prefix"
    fi
    rm -rf "$locales"
    mkdir -p "$prefix" "$locales"
    localedef -i fr_CH -f UTF-8 "$locales/fr_CH.UTF-8"
    # A server that outlives each program spares every Wine run its start-up; it ends by itself
    # a minute after the last program, should the cleanup never run.
    # Neither keeps ctest's output pipe open: ctest would wait for the server to end.
    "$wineserver" -p60 </dev/null >/dev/null 2>&1
    if ! "$wine64" wineboot --init </dev/null >"$prefix/wineboot.log" 2>&1; then
      cat "$prefix/wineboot.log" >&2
      exit 1
    fi
    ;;
  cleanup)
    if [[ -e $prefix ]]; then
      stop
      rm -rf "$prefix"
    fi
    rm -rf "$locales"
    ;;
  *)
    echo "unknown action $action" >&2
    exit 2
    ;;
esac
