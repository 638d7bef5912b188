# Helpers of the ui shell tests: the terminal demo in a detached tmux session of its own, on
# top of the shared keys, screen, waits and checks. Sourced; each test sets SOCKET to a name
# of its own before calling start_demo.
set -u
DEMO="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/tests/termdemo"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d)"
LOG="$WORK/events.log"
FAILURES=0
TARGET=demo
# The scripts time their keys themselves (escape sequences, mouse gestures).
KEY_PAUSE=0
source "$HERE/../common/tmux_screen.sh"

cleanup() {
  tmux -L "$SOCKET" kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
# A script that sets RETRY_UNDER_LOAD=1 runs once more when it ends with a failure: its mouse
# gestures are timed, and a program starved between two reports (several test trees side by
# side on a small machine) may miss a wait of the script. A fault that does not depend on
# that fails both runs.
on_exit() {
  local status=$?
  cleanup
  if [ "$status" -ne 0 ] && [ "${RETRY_UNDER_LOAD:-0}" = 1 ] && [ -z "${QV_TMUX_RETRIED:-}" ]; then
    echo "the script ended with status $status; running it once more"
    trap - EXIT
    QV_TMUX_RETRIED=1 exec bash "$0"
  fi
}
trap on_exit EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
[ -x "$DEMO" ] || { echo "FAIL: $DEMO not built"; exit 1; }

# start_demo WIDTH HEIGHT "ENV" ARGS...: runs the demo in a fresh session (the kill-server
# gives it a socket of its own); the pane's shell prints EXIT=<status> after it and stays,
# so the end state can be looked at.
start_demo() {
  local w=$1 h=$2 env=$3
  shift 3
  tm kill-server >/dev/null 2>&1 || true
  : >"$LOG"
  tm -f /dev/null new-session -d -s demo -x "$w" -y "$h" \
    "env $env $DEMO -log $LOG $*; echo EXIT=\$?; sleep 600"
  tm set-option -t demo -g status off >/dev/null 2>&1 || true
  wait_for_log READY 5 || wait_for_re "EXIT=" 5 || true
}

# wait_for_log REGEX SECONDS: the demo has logged a matching line.
wait_for_log() { wait_until "$2" grep -q -- "$1" "$LOG" 2>/dev/null; }
count_log() { grep -c -- "$1" "$LOG"; }  # count_log REGEX: the lines logged
logged_at_least() { [ "$(count_log "$1")" -ge "$2" ]; }  # logged_at_least REGEX N
wait_log_count() { wait_until "$3" logged_at_least "$1" "$2"; }  # wait_log_count REGEX N SECONDS

finish() {
  if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES check(s) failed"; exit 1; fi
  echo "all checks passed"
  exit 0
}
