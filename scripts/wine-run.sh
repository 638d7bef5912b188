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
# A program that printed nothing at all, or only wine's own word that it could not start it
# ("Application could not be started", "ShellExecuteEx failed"), never ran: wine, starved on a
# loaded machine, can give up on a start. It gets two more starts. One that started is judged
# as it ran.
not_started() {
  [ ! -s "$out" ] && return 0
  grep -q -e "Application could not be started" -e "ShellExecuteEx failed" "$out" &&
    ! grep -q "^\[==========\]" "$out"
}
for retry in 1 2; do
  not_started || break
  echo "wine-run: $1 did not start (exit $rc); starting it again" >&2
  sleep 1
  wine "$@" >"$out" 2>&1 </dev/null
  rc=$?
done
# Wine's own process ended by a signal (a program's fault is an exception inside wine and
# ends with an exit code, not a signal): seen on a loaded machine once a test program had
# printed its whole run. What it printed is shown and the program gets one more start,
# judged as it runs.
if [ $rc -ge 128 ]; then
  echo "wine-run: wine ended by signal $((rc - 128)) running $1; what it printed:" >&2
  cat "$out" >&2
  echo "wine-run: starting $1 once more" >&2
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
not_started && { echo "wine-run: wine could not start the program"; exit 1; }
grep -q '^wine: failed to open' "$out" && { echo "wine-run: wine could not open the program"; exit 1; }
exit 0
