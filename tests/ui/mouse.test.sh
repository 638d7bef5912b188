#!/usr/bin/env bash
# Mouse reports injected as the bytes a terminal sends: X10 reports (TERM=screen) and SGR
# reports (TERM=xterm), through the curses mouse and the input layer's button state.
SOCKET="qv-mouse-$$"
source "$(dirname "$0")/tmux_lib.sh"

flags() { tm display -p -t demo '#{mouse_standard_flag}#{mouse_button_flag}#{mouse_any_flag}'; }
events() { grep -v -e READY -e EXIT "$LOG"; }
count() { grep -c -x -- "$1" "$LOG"; }
# A loaded machine may be slow to deliver the reports: the checks below wait for them
# (wait_until), then look at the log as it stands.
at_least() { test "$(count "$1")" -ge "$2"; }
key_lines() { test "$(events | grep -c '^K')" -ge "$1"; }

# x10 BUTTON X Y: one X10 report, 1-based cell
x10() { hexkeys 1b 5b 4d "$(printf %x $((32 + $1)))" "$(printf %x $((32 + $2)))" "$(printf %x $((32 + $3)))"; }
# sgr BUTTON X Y M|m
sgr() { hexkeys $(printf '\033[<%d;%d;%d%s' "$1" "$2" "$3" "$4" | od -An -tx1); }

check_hold_and_clicks() {
  local held
  check_once "mouse reporting is on while the program runs" test "$(flags)" != "000"
  $PRESS_LEFT; sleep 1
  wait_until 10 at_least "M 4 10 5 0 0" 4
  held=$(count "M 4 10 5 0 0")
  check_once "a held left button is reported at every poll ($held times)" test "$held" -ge 4
  # A key behind the release: once the key is logged the release was taken, whenever a
  # loaded machine let the program read it; the held button is not reported after that.
  $RELEASE_LEFT
  keys z
  wait_until 10 grep -q -x "K 7a 0" "$LOG"; sleep 0.5
  check_once "nothing after the release" \
    test "$(sed -n '/^K 7a 0$/,$p' "$LOG" | grep -c -x "M 4 10 5 0 0")" = 0
  $CLICK_RIGHT
  wait_until 10 at_least "M 1 12 7 0 0" 1; sleep 0.6
  check_once "a right click is reported once" test "$(count "M 1 12 7 0 0")" = 1
  $WHEEL_UP; sleep 0.3
  $WHEEL_DOWN
  wait_until 10 key_lines 3
  check_once "the wheel gives Page Up and Page Down" \
    test "$(events | grep '^K' | grep -v -x 'K 7a 0' | head -2 | tr '\n' ' ')" = "K 153 0 K 152 0 "
  $CTRL_LEFT; sleep 0.3
  $RELEASE_LEFT
  wait_until 10 grep -q -x "M 4 3 3 0 4" "$LOG"
  check_once "a Ctrl press carries the Ctrl bit" grep -q -x "M 4 3 3 0 4" "$LOG"
  keys q
  wait_for_re "EXIT=0" 10
  check_once "mouse reporting is off after the program" test "$(flags)" = "000"
}

echo "# X10 reports"
PRESS_LEFT="x10 0 10 5"; RELEASE_LEFT="x10 3 10 5"
CLICK_RIGHT="eval x10 2 12 7; x10 3 12 7"
WHEEL_UP="x10 64 12 7"; WHEEL_DOWN="x10 65 12 7"
CTRL_LEFT="x10 16 3 3"
start_demo 80 25 "-u DISPLAY TERM=screen" -mouse show
check_hold_and_clicks

echo "# SGR reports"
PRESS_LEFT="sgr 0 10 5 M"; RELEASE_LEFT="sgr 0 10 5 m"
CLICK_RIGHT="eval sgr 2 12 7 M; sgr 2 12 7 m"
WHEEL_UP="sgr 64 12 7 M"; WHEEL_DOWN="sgr 65 12 7 M"
CTRL_LEFT="sgr 16 3 3 M"
start_demo 80 25 "-u DISPLAY TERM=xterm" -mouse show
check_hold_and_clicks

echo "# double click"
start_demo 80 25 "-u DISPLAY TERM=screen" -mouse show
hexkeys 1b 5b 4d 20 25 25 1b 5b 4d 23 25 25 1b 5b 4d 20 25 25 1b 5b 4d 23 25 25
wait_until 10 grep -q -x "M 0 5 5 1 0" "$LOG"
check_once "a double click arrives with the flag and no buttons" grep -q -x "M 0 5 5 1 0" "$LOG"
keys q

finish
