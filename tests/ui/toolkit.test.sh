#!/usr/bin/env bash
# The toolkit as a person uses it: a dialog with fields, check boxes, a radio group, a
# scrolled list and buttons, over a second window, driven with keys and SGR mouse reports.
SOCKET="qv-toolkit-$$"
RETRY_UNDER_LOAD=1
source "$(dirname "$0")/tmux_lib.sh"
DEMO="$QV_BINARY_DIR/tests/toolkitdemo"
[ -x "$DEMO" ] || { echo "FAIL: $DEMO not built"; exit 1; }

# sgr BUTTON X Y M|m: one SGR mouse report (1-based cell)
sgr() { hexkeys $(printf '\033[<%d;%d;%d%s' "$1" "$2" "$3" "$4" | od -An -tx1); sleep 0.2; }
click() { sgr 0 "$1" "$2" M; sgr 0 "$1" "$2" m; }
slow_keys() { local k; for k in "$@"; do keys "$k"; sleep 0.15; done; }
col_of() { line "$1" | awk -v t="$2" '{print index($0, t)}'; }
# attributes of a token: "fg bg bold"
attrs() { screen_e | python3 "$HERE/sgr_cells.py" "$1" | cut -d' ' -f2-; }
screen_is() { test "$(screen)" = "$1"; }
line_is() { test "$(line "$1" | cut -c"$2")" = "$3"; }

start_demo 80 25 "TERM=xterm LC_ALL=C" -mouse
wait_for_re "Press" 5

echo "# frames and the button row"
check_once "the dialog's title line with its close box" \
  test "$(line 4 | cut -c27-54)" = "+---------- Demo --------[X]"
check_once "the window behind keeps its frame" test "$(line 2 | cut -c5-21)" = "+---- Notes ----+"
check_once "the default button has the focus markers" \
  test "$(line 20 | cut -c27-54)" = "|>  Ok  <  Cancel   Press  |"
check_once "the bottom frame line" test "$(line 21 | cut -c27-54)" = "+--------------------------+"

echo "# the focus colour follows Tab"
# (the first letter is the hot key's)
check_once "Cancel on the button face before" test "$(attrs ancel)" = "37 42 1"
keys Tab
wait_for_re ">Cancel<" 10
check_once "Cancel on the focused face after Tab" test "$(attrs ancel)" = "37 40 1"
check_once "Ok lost its markers" test "$(line 20 | cut -c28-36)" = "   Ok    "

echo "# fields: typing, Shift marking, copy and paste"
slow_keys Tab Tab h e l l o S-Left S-Left C-c End C-v Tab 1 2 a 3
keys Enter
wait_for_log "CMD 3" 10
check_once "the pasted copy follows the typed text" grep -q -x "NAME hellolo" "$LOG"
check_once "the number field takes digits only" grep -q -x "NUMBER 123" "$LOG"
check_once "Enter gave Ok, logged" grep -q -x "CMD 3" "$LOG"

echo "# check box and radio group"
click 30 9
wait_for_re "\[X\] Verbose" 10
click 30 12
wait_for_re "(O) Blue" 10
check_once "the mark moved to the clicked radio button" test "$(line 10 | cut -c28-34)" = "( ) Red"
keys Enter
wait_log_count "CMD 3" 2 10
check_once "the check box and the radio group as clicked" grep -q -x "CHECK 1 RADIO 2" "$LOG"

echo "# buttons and the close box"
press=$(col_of 20 Press)
click $((press + 1)) 20
wait_for_log "CMD 50" 10
check_once "a click on Press gives its command" grep -q -x "CMD 50" "$LOG"
sgr 0 53 4 M
sgr 32 40 10 M
sgr 0 40 10 m
keys Enter  # the run goes on: Enter still gives Ok
wait_log_count "CMD 3" 3 10
check_once "the close box released outside closes nothing" test "$(count_log "CMD 9")" = 0

echo "# dragging the title"
before=$(screen)
sgr 0 35 4 M
sgr 32 30 6 M
sgr 32 35 4 M
sgr 0 35 4 m
wait_until 5 screen_is "$before"
check_once "a drag back to where it started leaves the screen as it was" test "$(screen)" = "$before"
sgr 0 35 4 M
sgr 32 25 7 M
sgr 0 25 7 m
wait_until 5 line_is 7 17-44 "+---------- Demo --------[X]"
check_once "a drag moves the window" test "$(line 7 | cut -c17-44)" = "+---------- Demo --------[X]"
check_once "the old place shows what lay below again" test -z "$(line 4 | cut -c27-54 | tr -d ' ')"
check_once "the window behind is whole again" test "$(line 4 | cut -c5-21)" = "|A window behind|"

echo "# a held arrow repeats until the release"
arrow_row=$(screen | grep -n "scrolledv" | head -1 | cut -d: -f1)
arrow_col=$(( $(col_of "$arrow_row" scrolledv) + 8 ))
sgr 0 "$arrow_col" "$arrow_row" M
wait_log_count "^POS" 4 10
sgr 0 "$arrow_col" "$arrow_row" m
# Once the release is read the count stays where it is.
for ((i = 0; i < 20; i++)); do
  held=$(count_log "^POS"); sleep 0.5
  [ "$(count_log "^POS")" = "$held" ] && break
done
check_once "the list moved several lines while held ($held)" test "$held" -ge 4
sleep 1
check_once "and stopped at the release" test "$(count_log "^POS")" = "$held"

echo "# the close box"
click 43 7
wait_for_re "EXIT=0" 5
check_once "a click on [X] gives command 9 and ends the demo" grep -q -x "CMD 9" "$LOG"
finish
