#!/usr/bin/env bash
# The editor window on the real terminal: a file with mixed line ends edited, saved, undone
# and saved again, each save checked byte for byte.
SOCKET="qv-tkedit-$$"
source "$(dirname "$0")/tmux_lib.sh"
DEMO="$QV_BINARY_DIR/tests/toolkitdemo"
[ -x "$DEMO" ] || { echo "FAIL: $DEMO not built"; exit 1; }
FILE="$WORK/notes.txt"
printf 'alpha\r\nbeta\nlast' >"$FILE"
slow_keys() { local k; for k in "$@"; do keys "$k"; sleep 0.15; done; }

start_demo 80 25 "TERM=xterm LC_ALL=C" -edit "$FILE"
wait_for_re "10 close" 5

echo "# the window"
check_once "the header line names the file" grep -q "notes.txt" <(line 1)
check_once "the button bar and the status line" grep -q "1 help.*2 save as.*10 close.*I---.*L1:C1" <(line 25)
trimmed() { line "$1" | cut -c"$2" | sed 's/ *$//'; }
check_once "the lines show without their line ends" test "$(trimmed 2 1-8)" = "alpha"

echo "# typing, saving, undoing"
slow_keys X Down End '!'
wait_for_re "L2:C6" 3
check_once "the cells show modified and undo" grep -q "IMU-" <(line 25)
keys F2
wait_for_log "SAVED" 5
printf 'Xalpha\r\nbeta!\nlast' >"$WORK/expect1"
check_once "the saved file keeps each line's own end" cmp "$FILE" "$WORK/expect1"
check_once "saving clears the modified cell" grep -q -x "CELLS -U-" "$LOG"
keys C-u
wait_for_re "IMUR" 3
check_once "undo takes back the last typed run" test "$(trimmed 3 1-8)" = "beta"
slow_keys Enter
keys F2
wait_log_count "SAVED" 2 5
printf 'Xalpha\r\nbeta\r\n\nlast' >"$WORK/expect2"
check_once "Enter inserts the file's line end; the second save" cmp "$FILE" "$WORK/expect2"

keys F10
wait_for_re "EXIT=0" 5
check_once "F10 closes the editor" grep -q -x "EDIT CMD 15" "$LOG"
finish
