#!/usr/bin/env bash
# Dialogs of the user-interface object on the real terminal: the number entry's refusals and
# its starting value, the confirmation's Esc, and the list choice with its help.
SOCKET="qv-uidlg-$$"
source "$(dirname "$0")/tmux_lib.sh"
DEMO="$QV_BINARY_DIR/tests/toolkitdemo"
[ -x "$DEMO" ] || { echo "FAIL: $DEMO not built"; exit 1; }
# One key at a time, so that End is never read together with the next key.
slow_keys() { local k; for k in "$@"; do keys "$k"; sleep 0.15; done; }

echo "# number entry between 5 and 10"
start_demo 80 25 "TERM=xterm LC_ALL=C" -dialog number
check_once "the prompt names the range" wait_for_re "Value shall be between 5 and 10:" 5
check_once "an empty start shows the maximum" wait_for_re "10 *" 2
for typed in 4 11; do
  slow_keys End BSpace BSpace BSpace
  keys "$typed"
  check_once "$typed is in the field" wait_for_re "| $typed  " 2
  keys Enter
  check_once "$typed is refused with the message" \
    wait_for_re "Given number is not correct. It must be between 5 and 10\." 3
  keys Enter
  wait_gone_re "Given number is not correct" 5
done
check_once "the box is gone once closed" bash -c "! tmux -L $SOCKET capture-pane -p -t demo | grep -q 'Given number'"
slow_keys End BSpace BSpace BSpace 7 Enter
check_once "7 is taken" wait_for_log "NUMBER 7 CANCELLED 0" 5

echo "# confirmation"
start_demo 80 25 "TERM=xterm LC_ALL=C" -dialog confirm
check_once "the question is shown" wait_for_re "Overwrite the file a.txt?" 5
keys Escape
check_once "Esc answers Cancel (4)" wait_for_log "CONFIRM 4" 5

echo "# list choice"
start_demo 80 25 "TERM=xterm LC_ALL=C" -dialog list
check_once "the items are shown" wait_for_re "second" 5
keys F1
check_once "F1 shows the help" wait_for_re "List help" 3
keys Enter
wait_gone_re "List help" 5
keys Down Enter
check_once "Down and Enter choose the second item" wait_for_log "LIST 1 CANCELLED 0" 5
finish
