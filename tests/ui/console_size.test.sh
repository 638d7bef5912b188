#!/usr/bin/env bash
# The size the console driver chooses for its modes, and the refusal of a small terminal.
SOCKET="qv-size-$$"
source "$(dirname "$0")/tmux_lib.sh"

start_demo 132 43 "TERM=screen" -mode 6 show
check_once "extended mode takes the terminal's 132x43" wait_for_re "SIZE 132x43" 3
keys q
check_once "q ends the demo with status 0" wait_for_re "EXIT=0" 3

start_demo 100 20 "TERM=screen" -mode 6 show
check_once "a 100x20 terminal is refused with the size needed" \
  wait_for_re "Terminal is too small (100\*20). It must be at least 100\*24." 3
check_once "the refusal waits for Return" wait_for_re "-- Press Return to continue --" 3
keys Enter
check_once "and ends with status 1" wait_for_re "EXIT=1" 3

start_demo 80 24 "TERM=screen" -mode 4 show
check_once "a 25-line mode accepts an 80x24 terminal with 24 lines" wait_for_re "SIZE 80x24" 3
keys q

start_demo 70 30 "TERM=screen" -mode 4 show
check_once "an 80-column mode refuses a 70-column terminal" \
  wait_for_re "Terminal is too small (70\*30). It must be at least 80\*25." 3

start_demo 80 25 "TERM=dumb" -mode 4 show
check_once "a terminal without colours is refused" \
  wait_for_re "Terminal must support at least 8 colors." 3
keys Enter
check_once "with status 1" wait_for_re "EXIT=1" 3

# TERM "xterm" asks for the entry with button-event mouse tracking when the terminal
# database has it, and keeps "xterm" otherwise; other names are left alone.
start_demo 80 25 "TERM=xterm-256color" -mode 4 show
check_once "xterm-256color is left alone" wait_for_re "TERM=xterm-256color$" 3
keys q
if infocmp xterm-1002 >/dev/null 2>&1; then want=xterm-1002; else want=xterm; fi
start_demo 80 25 "TERM=xterm" -mode 4 show
check_once "xterm becomes $want with the system database" wait_for_re "TERM=$want$" 3
keys q
if command -v tic >/dev/null; then
  mkdir -p "$WORK/terminfo"
  infocmp -x xterm | sed 's/^xterm|/xterm-1002|/' | tic -x -o "$WORK/terminfo" - 2>/dev/null
  start_demo 80 25 "TERM=xterm TERMINFO=$WORK/terminfo" -mode 4 show
  check_once "xterm becomes xterm-1002 where the entry exists" wait_for_re "TERM=xterm-1002$" 3
  keys q
fi

finish
