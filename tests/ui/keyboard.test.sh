#!/usr/bin/env bash
# Keys as a terminal sends them, through curses and the input layer, in narrow and wide
# mode. No live modifier state here (a pseudo-terminal, no X display), so keys carry only
# what their bytes encode.
SOCKET="qv-keys-$$"
source "$(dirname "$0")/tmux_lib.sh"

# send HEXBYTES... then wait a little longer than the curses escape delay where needed
send() { hexkeys "$@"; sleep 0.3; }
send_esc() { hexkeys "$@"; sleep 1.4; }

events() { grep -v -e READY -e EXIT "$LOG"; }

for wide in "" "-wide"; do
  echo "# mode: ${wide:-narrow}"
  start_demo 80 25 "-u DISPLAY TERM=screen LC_ALL=C.UTF-8" $wide show
  send_esc 1b                      # Esc alone
  send 1b 78                       # Alt+x
  send 1b 37                       # Alt+7
  send 1b 2c                       # ESC then a comma: nothing
  send 1b 5b 31 3b 35 43           # Ctrl+Right
  send 1b 5b 31 3b 37 43           # not in the table: nothing
  send 1b 5b 31 3b 35 43 41 42     # eight codes: nothing
  send 1b 5b 31 7e                 # Home, with no live modifiers
  send_esc 1b 1b                   # two Esc keys
  send 7f 0d 09 0a 02 14 0e        # Backspace, Enter, Tab, Ctrl+J, Ctrl+B, Ctrl+T, Ctrl+N
  keys F1; sleep 0.3
  keys F9; sleep 0.3
  keys Up; sleep 0.3
  if [ -n "$wide" ]; then send c3 a9; fi   # é as one wide character
  send 61                          # a
  keys q
  wait_for_re "EXIT=0" 3
  expected="K 1b 0
K d0000058 8
K d0000037 8
K 105 4
K 106 0
K 1b 0
K 1b 0
K 107 0
K d 4
K 9 4
K 14a 0
K 106 0
K d0000009 0
K 152 0
K 109 0
K 111 0
K 103 0"
  [ -n "$wide" ] && expected="$expected
K e9 0"
  expected="$expected
K 61 0
K 71 0"
  check_once "key codes and modifiers" test "$(events)" = "$expected"
  [ "$(events)" = "$expected" ] || diff <(echo "$expected") <(events)
done

# A display that does not answer leaves the keyboard as it was: no live state, no hang.
start_demo 80 25 "DISPLAY=:987 TERM=screen" show
send 61
keys q
wait_for_re "EXIT=0" 5
check_once "keys arrive when DISPLAY names no server" test "$(events)" = "K 61 0
K 71 0"

# A lone Esc is known after a short silence, unless the environment names its own delay.
start_demo 80 25 "-u ESCDELAY TERM=screen" escape
check_once "the escape delay is short at console start" wait_for_re "^ESCDELAY 25$" 3
keys q
start_demo 80 25 "ESCDELAY=300 TERM=screen" escape
check_once "a delay set in the environment is kept" wait_for_re "^ESCDELAY 300$" 3
keys q

finish
