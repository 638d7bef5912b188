#!/usr/bin/env bash
# Terminal size changes: a window made too small shows the message alone on its last line
# (the rest of the terminal blank) and waits; grown again, the screen comes back (repainted
# by the program in extended mode, restored as it was in a fixed mode).
SOCKET="qv-resize-$$"
source "$(dirname "$0")/tmux_lib.sh"

resize() { tm resize-window -t demo -x "$1" -y "$2"; sleep 0.8; }
# blank_above ROW: every line of the terminal above ROW is empty.
blank_above() { [ -z "$(screen | head -n $(($1 - 1)) | tr -d ' \n')" ]; }

start_demo 100 30 "TERM=screen" -mode 6 show
wait_for_re "SIZE 100x30" 3
resize 60 20
check_once "too small: the message on the last line the terminal shows" \
  test "$(line 20)" = "Terminal is too small (60*20). It must be at least 80*24."
check "and nothing of the old screen above it" blank_above 20
resize 40 10
check_once "narrower than the message: it breaks at blanks on the last lines" \
  test "$(line 9)|$(line 10)" = "Terminal is too small (40*10). It must|be at least 80*24."
check "alone on the terminal" blank_above 9
resize 120 35
check_once "grown: the program is told the new size" grep -q -x "R 120 35" "$LOG"
check_once "and draws at that size" wait_for_re "SIZE 120x35" 3
check_once "the message is gone" bash -c "! tmux -u -L $SOCKET capture-pane -p -t demo | grep -q 'too small'"
keys q
check_once "the program still ends normally" wait_for_re "EXIT=0" 3

start_demo 80 25 "TERM=screen" -mode 4 region
wait_for_re "row 10" 3
cells() { screen_e | python3 "$HERE/sgr_cells.py" "row 01" "row 02" "row 03" "row 04" \
  "row 05" "row 06" "row 07" "row 08" "row 09" "row 10"; }
before=$(screen)
before_cells=$(cells)
resize 70 25
check_once "a fixed mode needs its own size" \
  test "$(line 25)" = "Terminal is too small (70*25). It must be at least 80*25."
check "on an otherwise blank terminal" blank_above 25
resize 80 25
check_once "the screen comes back as it was" test "$(screen)" = "$before"
check_once "with its colours" test "$(cells)" = "$before_cells"
keys q
wait_for_re "EXIT=0" 3

finish
