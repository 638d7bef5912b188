#!/usr/bin/env bash
# The help viewer on the real terminal: links chosen with + and -, followed with Enter and
# by click, and the Back and Forward buttons through the history.
SOCKET="qv-tkhelp-$$"
source "$(dirname "$0")/tmux_lib.sh"
DEMO="$QV_BINARY_DIR/tests/toolkitdemo"
[ -x "$DEMO" ] || { echo "FAIL: $DEMO not built"; exit 1; }
sgr() { hexkeys $(printf '\033[<%d;%d;%d%s' "$1" "$2" "$3" "$4" | od -An -tx1); sleep 0.2; }
click() { sgr 0 "$1" "$2" M; sgr 0 "$1" "$2" m; }
attrs() { screen_e | python3 "$HERE/sgr_cells.py" "$1" | cut -d' ' -f2-; }
pages() { grep -c "^PAGE" "$LOG"; }
has_pages() { [ "$(pages)" -ge "$1" ]; }
wait_pages() { wait_until "$2" has_pages "$1"; }  # wait_pages N SECONDS
row_of() { screen | grep -n -- "$1" | head -1 | cut -d: -f1; }
col_of() { screen | grep -- "$1" | head -1 | awk -v t="$1" '{print index($0, t)}'; }

start_demo 80 25 "TERM=xterm LC_ALL=C" -mouse -help
wait_for_re "Welcome to the help" 5

echo "# the start page"
current=$(attrs disks)
other=$(attrs keys)
check_once "the current link has its own colours ($current, $other)" test "$current" != "$other"
keys +
sleep 0.3
check_once "+ makes the next link current" test "$(attrs keys)" = "$current"
check_once "and the first a plain link again" test "$(attrs disks)" = "$other"

echo "# following and the history"
keys Enter
wait_pages 2 5
check_once "Enter follows the current link" wait_for_re "Keys page" 3
keys M-b
wait_pages 3 5
check_once "Back shows the start page again" wait_for_re "Welcome to the help" 3
check_once "with the link that was current" test "$(attrs keys)" = "$current"
keys M-f
wait_pages 4 5
check_once "Forward goes to the page left" wait_for_re "Keys page" 3
y=$(row_of "start page")
x=$(col_of "start page")
click $((x + 2)) "$y"
wait_pages 5 5
check_once "a click on a link follows it" wait_for_re "Welcome to the help" 3
keys M-f
sleep 0.5
check_once "following emptied the forward history" test "$(pages)" = 5
keys Escape
wait_for_re "EXIT=0" 5
check_once "Esc ends the viewer" grep -q -x "HELP CMD 4" "$LOG"
finish
