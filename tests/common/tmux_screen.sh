# Helpers of the shell tests that drive a program in a detached tmux session: the keys, the
# screen and the checks. Sourced once SOCKET is set; TARGET names the session ("qv" unless
# set). A check waits for what it expects: a slow program (a sanitizer build, several test
# trees side by side on a busy machine) draws late, and a screen looked at too early is no
# fault of the program. A check that never holds still fails, once QV_WAIT seconds are over.
: "${TARGET:=qv}"
: "${QV_WAIT:=20}"
FAILURES=${FAILURES:-0}

# A server told to stop may still answer for a moment, and a session started on its socket
# then dies with it: after kill-server the next server gets a socket of its own.
tm() {
  local status=0
  tmux -u -L "$SOCKET" "$@" || status=$?
  if [ "${1:-}" = kill-server ]; then
    QV_SOCKET_RUN=$((${QV_SOCKET_RUN:-0} + 1))
    SOCKET="${SOCKET%~*}~$QV_SOCKET_RUN"
  fi
  return $status
}
screen() { tm capture-pane -p -t "$TARGET"; }
screen_e() { tm capture-pane -p -e -t "$TARGET"; }  # with the colours
# keys waits KEY_PAUSE seconds after the keys; a script that times its keys itself sets 0.
keys() { tm send-keys -t "$TARGET" "$@"; sleep "${KEY_PAUSE:-0.3}"; }
hexkeys() { tm send-keys -t "$TARGET" -H "$@"; }

# wait_until SECONDS COMMAND...: runs COMMAND every tenth of a second until it holds; fails
# once SECONDS are over. COMMAND must only look, as for check.
wait_until() {
  local n=$1 i
  shift
  for ((i = 0; i < $n * 10; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
# on_screen GREP_FLAG PATTERN: the screen has a line that matches (-F a text, -G a regex).
on_screen() { screen | grep -q "$1" -- "$2"; }
# wait_for TEXT SECONDS / wait_gone TEXT SECONDS, and their _re forms for a REGEX
wait_for() { wait_until "$2" on_screen -F "$1"; }
wait_gone() { wait_until "$2" fails on_screen -F "$1"; }
wait_for_re() { wait_until "$2" on_screen -G "$1"; }
wait_gone_re() { wait_until "$2" fails on_screen -G "$1"; }

# check DESCRIPTION COMMAND...: COMMAND is run again until it holds, for QV_WAIT seconds at
# most; a failure prints the screen. COMMAND is run several times: it must only look (a
# process substitution would be read up by its first run).
check() {
  local what=$1 end=$((SECONDS + QV_WAIT))
  shift
  until "$@"; do
    if [ "$SECONDS" -ge "$end" ]; then
      echo "FAIL: $what"
      FAILURES=$((FAILURES + 1))
      screen
      return 0
    fi
    sleep 0.2
  done
  echo "ok: $what"
}

# check_once DESCRIPTION COMMAND...: for a COMMAND that acts (sends keys): run once.
check_once() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; FAILURES=$((FAILURES + 1)); screen; fi
}

has() {  # has TEXT...: every text is on the screen
  local t s
  s=$(screen)
  for t in "$@"; do grep -qF -- "$t" <<<"$s" || return 1; done
}
hasnt() { ! screen | grep -qF -- "$1"; }
has_re() { screen | grep -qE -- "$1"; }
line() { screen | sed -n "${1}p"; }
line_has() { line "$1" | grep -qF -- "$2"; }  # line_has ROW TEXT
title_is() { line_has 2 "$1"; }
fails() { ! "$@"; }

# type_ahead TEXT: types the start of a label into the list that has the focus. The typed
# letters of every list make one text until a second passes without a key: wait first.
type_ahead() {
  sleep 1.1
  tm send-keys -t "$TARGET" -l -- "$1"
}
# choose_item MENU_KEY ITEM_TEXT: opens the pull-down and chooses the item by typing the
# start of its label, once the menu is drawn (letters typed before would reach the view
# beneath it).
choose_item() {
  keys "$1"
  wait_for "|$2" "$QV_WAIT"
  type_ahead "$2"
  sleep 0.3
  keys Enter
  sleep 0.3
}
# choose_last_item MENU_KEY ITEM_TEXT: opens the pull-down, goes to its last item with End
# and chooses it once it is the current one: Support > Raw file, however many disks the
# machine lists above it.
choose_last_item() {
  keys "$1"
  keys End
  wait_until "$QV_WAIT" current_item_is "$2"
  keys Enter
  sleep 0.3
}
# current_item_is TEXT: the text drawn on green (a pull-down's current item) is TEXT.
current_item_is() {
  screen_e | grep -oE $'\e\\[42m[^\e]*' | sed 's/^\x1b\[42m//; s/ *$//' | grep -qxF -- "$1"
}
# ONLY_DEVICES DEVICE... -- COMMAND: the command in a mount namespace whose /dev holds only
# these block devices (and their partitions): the program lists the test's disks alone.
ONLY_DEVICES="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/only_devices.sh"

# In a chooser or a dialog field: replaces the field's text.
type_field() { keys C-a; tm send-keys -t "$TARGET" -l -- "$1"; sleep 0.2; }

# settle: returns once the program has taken every key sent before. The keys are taken in
# order, so the File menu opened behind them is drawn only once they are done; it is closed
# again.
settle() {
  tm send-keys -t "$TARGET" M-f
  wait_for "|Exit (Alt+X)" "$QV_WAIT" || return 1
  tm send-keys -t "$TARGET" Escape
  wait_gone "|Exit (Alt+X)" "$QV_WAIT"
}

# The program's explorer, its file list: the row whose name cell starts with NAME, counted
# from the list's first row, the names read from column LIST_COLUMN on (24 at 100 columns,
# the default; 40 at 140).
list_row_of() {
  screen | awk -v n="$1" -v c="${LIST_COLUMN:-24}" 'f { i++; s = substr($0, c); sub(/[|].*/, "", s); sub(/^ +/, "", s); if (index(s, n) == 1) { print i - 1; exit } }
    /Filename/ { f = 1; i = 0 }'
}
# The list's cursor row is drawn white on green: that row's name is NAME (not only starts
# with it).
list_cursor_on() {
  screen_e | NAME="$1" awk 'BEGIN { p = "\033[42m" ENVIRON["NAME"] }
    { i = index($0, p); if (i && substr($0, i + length(p), 1) !~ /[[:alnum:]._~-]/) { found = 1; exit } }
    END { exit !found }'
}
# select_row NAME: the list's cursor from the first row (Home) down to NAME's row; a failure
# counted when it never gets there. A busy machine may still be drawing: the keys count once
# the cursor shows there.
select_row() {
  local r i attempt
  for ((attempt = 0; attempt < 3; attempt++)); do
    r=$(list_row_of "$1")
    [ -n "$r" ] || { sleep 1; continue; }
    tm send-keys -t "$TARGET" Home
    for ((i = 0; i < r; i++)); do tm send-keys -t "$TARGET" Down; done
    wait_until 5 list_cursor_on "$1" && return 0
  done
  echo "FAIL: the list's cursor did not reach $1"
  FAILURES=$((FAILURES + 1))
  return 1
}
