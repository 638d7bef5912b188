# How the real program ends when it cannot go on, under tmux: a terminal the terminal
# database does not know ends through the program's own fatal exit (its message, the Return
# prompt, status 1, nothing reported by the sanitizers), and a second crash signal that
# arrives while the report of the first waits for Return ends the process at once.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SESSIONS=0
SOCKET="qvexit$$-0"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  local i
  for ((i = 0; i <= SESSIONS; i++)); do tmux -L "qvexit$$-$i" kill-server >/dev/null 2>&1; done
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
command -v mkfs.fat >/dev/null || { echo "SKIP: mkfs.fat not installed"; exit 0; }
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

IMG="$WORK/f16.img"
truncate -s 20M "$IMG"
mkfs.fat -F 16 "$IMG" >/dev/null
printf 'raw_file=%s\n' "$IMG" >"$WORK/opts"

# start NAME COMMAND: runs COMMAND in a fresh session; its process id goes to NAME.pid, its
# error output to NAME.err and its exit status to the screen as EXIT=N.
start() {
  # A server told to stop may still answer for a moment: each session has a socket of its
  # own.
  tm kill-server >/dev/null 2>&1
  SESSIONS=$((SESSIONS + 1))
  SOCKET="qvexit$$-$SESSIONS"
  tm -f /dev/null new-session -d -s qv -x 100 -y 30 \
    "sh -c 'echo \$\$ >$WORK/$1.pid; exec $2 2>$WORK/$1.err'; echo EXIT=\$?; sleep 600"
}
clean_errors() {  # clean_errors NAME: no sanitizer nor runtime report
  ! grep -qE 'runtime error|AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer' "$WORK/$1.err"
}

# --- a terminal nobody describes --------------------------------------------------------
start term "env TERM=unknown-xyz $BIN -term no -f $WORK/opts"
check "unknown terminal: the program's own message" \
  has "Error opening terminal: unknown-xyz." "The terminal database has no description of it"
check "unknown terminal: the Return prompt of the fatal exit" has "-- Press Return to continue --"
keys Enter
check "unknown terminal: status 1" has "EXIT=1"
check "unknown terminal: no sanitizer report" clean_errors term
[ -s "$WORK/term.err" ] && sed -n 1,20p "$WORK/term.err"

# --- a second crash signal during the report of the first -------------------------------
start signals "$BIN -term no -f $WORK/opts"
wait_for "Support" "$QV_WAIT"
choose_last_item M-s "Raw file"
check "signals: the image is shown" has "FAT16 boot sector"
pid=$(cat "$WORK/signals.pid")
kill -TERM "$pid"
check "signals: the report of the first signal waits for Return" \
  has "@traitementSignal:" "signal 15" "-- Press Return to continue --"
kill -HUP "$pid"
# Promptly: a few seconds, whatever the load, and never the minutes of a deadlock.
QV_WAIT=10 check "signals: the second signal ends the process with 255" has "EXIT=255"
check "signals: no sanitizer report" clean_errors signals
if kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: signals: the process still runs"
  FAILURES=$((FAILURES + 1))
  kill -KILL "$pid"
fi
[ -s "$WORK/signals.err" ] && sed -n 1,20p "$WORK/signals.err"

# The terminal closed while the report waits: the hang-up and the end of input together.
start closed "$BIN -term no -f $WORK/opts"
wait_for "Support" "$QV_WAIT"
choose_last_item M-s "Raw file"
wait_for "FAT16 boot sector" "$QV_WAIT"
pid=$(cat "$WORK/closed.pid")
kill -TERM "$pid"
check "closed terminal: the report waits for Return" has "-- Press Return to continue --"
tm kill-session -t qv
gone() { ! kill -0 "$pid" 2>/dev/null; }
QV_WAIT=10 check "closed terminal: the process ends" gone
gone || kill -KILL "$pid"
check "closed terminal: no sanitizer report" clean_errors closed

[ "$FAILURES" -eq 0 ] || { echo "$FAILURES failure(s)"; exit 1; }
echo "all passed"
