#!/bin/bash
# The structure window on a real terminal under tmux: control bytes of a text field drawn
# printable and written back as they were, a hex field found by typing part of its label and
# edited, and the chunks of a paged repetition with Alt+N and Alt+P.
SOCKET="qv-structview-$$-$RANDOM"
source "$(dirname "$0")/../ui/tmux_lib.sh"
DEMO="$QV_BINARY_DIR/tests/structdemo"
[ -x "$DEMO" ] || { echo "FAIL: $DEMO not built"; exit 1; }

start_demo 90 40 "TERM=xterm-256color LC_ALL=C.UTF-8"
check_once "the demo is up" wait_for_log READY 5
check_once "the name shows ESC and 0x9B as printable characters" \
  wait_for_re 'Name  A^\[\[31mB~\[' 5
name_line=$(screen_e | grep 'Name ')
check_once "no byte of the name reached the terminal as a colour" \
  bash -c '! printf "%s" "$1" | grep -q $'"'"'\e\[31m'"'"'' _ "$name_line"
check_once "the first chunk holds entries 0 to 9" wait_for_re 'Entry 9:  27' 3

# Type-to-search: three letters, then a pause; the list names the field; Enter goes there.
keys p a d
check_once "the search lists the field" wait_for_log 'DIALOG Searched fields' 5
check_once "the list is drawn" wait_for_re 'Pad' 3
keys Enter
sleep 0.3
keys x y F2
check_once "the edited bytes are logged" wait_for_log BYTES 5
bytes=$(grep BYTES "$LOG" | tail -1)
check_once "the name went back with its control bytes, the text padded with blanks" \
  bash -c '[[ "$1" == "BYTES 41 1B 5B 33 31 6D 42 9B 03 61 62 63 78 79 20 20 00 03 06"* ]]' _ "$bytes"

keys M-n
check_once "Alt+N shows the next chunk" wait_for_log 'CHUNK 1 FIRST 10' 5
check_once "the next chunk is drawn" wait_for_re 'Entry 10:  30' 3
check_once "it has a Previous button" wait_for_re 'Previous' 3
keys M-p
check_once "Alt+P comes back" wait_for_log 'CHUNK 0 FIRST 0' 5
check_once "the first chunk is drawn again" wait_for_re 'Entry 0:  0' 3
keys M-n M-n M-n M-n
check_once "the last chunk" wait_for_log 'CHUNK 4 FIRST 40' 5
check_once "the record after the repetition is in the last chunk" wait_for_re 'Bytes' 3
keys b y t
check_once "the hex field is found" wait_for_re 'Searched fields' 5
keys Enter
sleep 0.3
keys f f F2
sleep 0.5
bytes=$(grep BYTES "$LOG" | tail -1)
check_once "the hex field took the typed byte, the earlier edit is kept" \
  bash -c '[[ "$1" == "BYTES 41 1B 5B 33 31 6D 42 9B 03 61 62 63 78 79 20 20 "* && "$1" == *" 90 93 FF A1 A2 A3 A4 A5 A6 A7" ]]' _ "$bytes"
keys Escape
check_once "Esc ends the demo" wait_for_log EXIT 5
finish
