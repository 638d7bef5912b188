#!/usr/bin/env bash
# Mouse gestures whose reports reach the program together, as they do when it is
# descheduled between two reports or a slow link delivers several in one packet: the demo
# is stopped while a gesture is sent and goes on once all its reports are waiting.
SOCKET="qv-mousebatch-$$"
source "$(dirname "$0")/tmux_lib.sh"
DEMO="$QV_BINARY_DIR/tests/toolkitdemo"
[ -x "$DEMO" ] || { echo "FAIL: $DEMO not built"; exit 1; }

report() { hexkeys $(printf '\033[<%d;%d;%d%s' "$1" "$2" "$3" "$4" | od -An -tx1); sleep 0.05; }
# batch "B X Y M|m" ...: the reports sent while the demo is stopped
batch() {
  local r
  kill -STOP "$pid"
  for r in "$@"; do report $r; done
  sleep 0.2
  kill -CONT "$pid"
  sleep 1
}

start_demo 80 25 "TERM=xterm LC_ALL=C" -mouse
wait_for_re "Press" 5
pid=$(pgrep -n -f "tests/toolkitdemo -log $LOG")
[ -n "$pid" ] || { echo "FAIL: demo not found"; exit 1; }

echo "# two clicks on different rows"
batch "0 30 9 M" "0 30 9 m" "0 30 12 M" "0 30 12 m"
keys Enter
wait_for_log "CMD 3" 10
check_once "both clicks took effect" grep -q -x "CHECK 1 RADIO 2" "$LOG"

echo "# the close box released outside"
batch "0 53 4 M" "32 40 10 M" "0 40 10 m"
keys Enter
sleep 1
check_once "nothing closed" test "$(count_log "CMD 9")" = 0

echo "# a drag of the title"
batch "0 35 4 M" "32 25 7 M" "0 25 7 m"
check_once "the window moved" test "$(line 7 | cut -c17-44)" = "+---------- Demo --------[X]"
finish
