#!/usr/bin/env bash
# Runs one Windows program under wine for ctest (the cross-compiling emulator) and judges
# it by its closing line as well as its exit code: wine exits 0 without a word when it
# cannot start a program (an x86 program without wine32), so silence is a failure.
# A GoogleTest program must close with its "[  PASSED  ]" line and report no failure.
# Needs WINEPREFIX (made by scripts/test-windows.sh).
set -uo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix made by scripts/test-windows.sh}"
export WINEDEBUG=-all
# Wine writes host names in the encoding of the locale: names beyond Latin-1 need UTF-8.
export LC_ALL=C.UTF-8
out=$(mktemp)
trap 'rm -f "$out"' EXIT
wine "$@" >"$out" 2>&1 </dev/null
rc=$?
# A program that printed nothing at all never started (wine, starved on a loaded machine,
# can give up on a start): it gets one more start. One that started is judged as it ran.
if [ ! -s "$out" ]; then
  echo "wine-run: no output from $1 (exit $rc); starting it once more" >&2
  wine "$@" >"$out" 2>&1 </dev/null
  rc=$?
fi
cat "$out"
if [ $rc -ne 0 ]; then exit $rc; fi
if grep -q "^\[==========\] Running" "$out"; then
  grep -q "^\[  PASSED  \]" "$out" || { echo "wine-run: no closing PASSED line"; exit 1; }
  grep -q "FAILED TEST" "$out" && { echo "wine-run: failures reported"; exit 1; }
  exit 0
fi
[ -s "$out" ] || { echo "wine-run: the program printed nothing (did it start?)"; exit 1; }
exit 0
