#!/usr/bin/env bash
# Lists and menus as a person uses them: the menu bar with pull-downs and a cascade, a list
# with marked rows, the value pop-up and the error list, with keys and SGR mouse reports.
SOCKET="qv-toolkit-lists-$$"
source "$(dirname "$0")/tmux_lib.sh"
DEMO="$QV_BINARY_DIR/tests/toolkitdemo"
[ -x "$DEMO" ] || { echo "FAIL: $DEMO not built"; exit 1; }

sgr() { hexkeys $(printf '\033[<%d;%d;%d%s' "$1" "$2" "$3" "$4" | od -An -tx1); sleep 0.2; }
click() { sgr 0 "$1" "$2" M; sgr 0 "$1" "$2" m; }
slow_keys() { local k; for k in "$@"; do keys "$k"; sleep 0.15; done; }
attrs() { screen_e | python3 "$HERE/sgr_cells.py" "$1" | cut -d' ' -f2-; }
last_log() { grep -- "^$1 " "$LOG" | tail -1 | cut -d' ' -f2-; }

start_demo 80 25 "TERM=xterm LC_ALL=C" -mouse -lists
wait_for_re "file 01.txt" 5

echo "# the menu bar"
check_once "the bar is cyan" test "$(attrs File | cut -d' ' -f2)" = 46
check_once "the status field sits at the right end" test "$(line 1 | cut -c74-79)" = " ready"

echo "# pull-downs by click"
click 3 1
wait_for_re "|Open     |" 3
check_once "a click on File opens its pull-down under it" test "$(line 3 | cut -c1-11)" = "|Open     |"
click 3 3
wait_for_log "CMD 50" 5
check_once "a click on Open gives its command" grep -q -x "CMD 50" "$LOG"
check_once "and every menu window is closed" test "$(line 3 | cut -c1-11)" != "|Open     |"

echo "# the cascade and Esc"
slow_keys M-f Down Down Down Right
wait_for_re "By size" 3
check_once "the cascade opens beside Sort" test "$(line 6 | cut -c11-20)" = "||By name|"
# Esc alone: the key reaches the program after the curses escape delay.
hexkeys 1b
sleep 1.5
check_once "Esc closes the pull-down and the cascade" sh -c "! tmux -L '$SOCKET' capture-pane -p -t demo | grep -q 'By size'"
check_once "Esc sends no command" test "$(count_log '^CMD')" = 1

echo "# marked rows"
slow_keys Down S-Down S-Down Enter
wait_log_count "^CMD 60" 1 5
check_once "Shift+Down marks a range" test "$(last_log MARKS)" = "1,2,3"
check_once "the last row of the range is current" test "$(last_log CURRENT)" = 3
slow_keys C-a Enter
wait_log_count "^CMD 60" 2 5
check_once "Ctrl+A marks every row" test "$(last_log MARKS)" = "$(seq -s, 0 29)"
check_once "and makes the last row current" test "$(last_log CURRENT)" = 29
check_once "the last row is in view" sh -c "tmux -L '$SOCKET' capture-pane -p -t demo | grep -q 'file 30.txt'"

echo "# the error list keeps the last three"
slow_keys F2 F2 F2 F2 F2
wait_for_re "Errors list: 5" 5
check_once "the counter shows every error" sh -c "tmux -L '$SOCKET' capture-pane -p -t demo | grep -q 'Errors list: 5'"
check_once "the oldest are gone" sh -c "! tmux -L '$SOCKET' capture-pane -p -t demo | grep -q 'error 2'"
check_once "the newest is shown" sh -c "tmux -L '$SOCKET' capture-pane -p -t demo | grep -q 'error 5'"

echo "# the value pop-up"
click 3 1
wait_for_re "|Values   |" 3
click 3 5
wait_for_re "02322" 3
slow_keys Down Enter
wait_for_log "^VALUE" 5
check_once "Enter on a value answers Ok with its row" test "$(last_log VALUE)" = "3 1"
click 3 1
wait_for_re "|Values   |" 3
click 3 5
wait_for_re "02322" 3
click 60 20
wait_log_count "^VALUE" 2 5
check_once "a click outside the pop-up cancels it" test "$(last_log VALUE)" = "4 0"

echo "# a status field changed at run time"
slow_keys M-e Down Enter
wait_for_re "modified" 3
check_once "the longer status stays at the right end" test "$(line 1 | cut -c71-79)" = " modified"

echo "# the notebook: a sorted table and a scrolled group on two pages"
row_of() { screen | grep -nF -- "$1" | head -1 | cut -d: -f1; }
keys F3
wait_for_re "Notebook" 5
check_once "the underline opens under the first title" has "|>Files<| Options |"
check_once "with a + at each side of the current title" has "|+       +------------|"
check_once "rows added as b, A, a stand as A, a, b" \
  test "$(row_of '|A       |doc |200')" -lt "$(row_of '|a       |bin |3 ')"
check_once "and b after a" test "$(row_of '|a       |bin |3 ')" -lt "$(row_of '|b       |txt |10')"
check_once "the table has its separators and headers" has "|Name    |Ext |Size"
keys Right
wait_for_re "option 01" 3
check_once "Right on the titles shows the second page at once" has "[ ] option 01"
check_once "its underline opens under the second title" has "|--------+         +--|"
check_once "the table's page is hidden" sh -c "! tmux -L '$SOCKET' capture-pane -p -t demo | grep -q 'Beta'"
slow_keys Tab Tab Tab Tab Tab Tab Tab Tab
wait_for_re "option 08" 3
check_once "Tab past the window scrolls the group to the focused box" has "option 08"
check_once "and the first boxes left the window" sh -c "! tmux -L '$SOCKET' capture-pane -p -t demo | grep -q 'option 01'"
hexkeys 1b
wait_for_log "^PAGE" 5
check_once "the notebook ends with Esc on its second page" test "$(last_log PAGE)" = "2 CMD 4"
check_once "the table's rows in their sorted order" test "$(last_log TABLE)" = "A,a,b,Beta,zeta"

keys M-x
wait_for_re "EXIT=0" 5
check_once "Alt+X, an item key of a closed pull-down, ends the demo" grep -q -x "CMD 52" "$LOG"
finish
