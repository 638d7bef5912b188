# quilview under tmux: Home and End in a pull-down menu go to its first and its last entry,
# wherever the current row is, and the entry they reach is the one Enter chooses: End then
# Enter in the File menu is Exit, Home then Enter is Configure.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvhomeend$$"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

start() {
  tm kill-server >/dev/null 2>&1 || true
  tm -f /dev/null new-session -d -s qv -x 80 -y 25 -c "$WORK" \
    "ASAN_OPTIONS=detect_leaks=0 $BIN -term no; echo EXIT=\$?; sleep 600"
  tm set-option -t qv -g status off >/dev/null 2>&1 || true
  wait_for "Support" 20 || { echo "FAIL: the program did not start"; exit 1; }
}

start
keys M-f
wait_for "|Exit (Alt+X)" "$QV_WAIT"
check "the File menu opens on its first entry" current_item_is "Configure"
keys End
check "End makes the last entry current" current_item_is "Exit (Alt+X)"
keys Up Up
check "Up moves from there (the separator is a row too)" current_item_is "Calculator"
keys Home
check "Home makes the first entry current" current_item_is "Configure"
keys Down Down
keys End
check "End from the middle goes to the last entry" current_item_is "Exit (Alt+X)"
keys Enter
check "Enter on the entry End reached chooses Exit" wait_for "EXIT=0" "$QV_WAIT"

start
keys M-f
wait_for "|Exit (Alt+X)" "$QV_WAIT"
keys End
keys Home
keys Enter
check "Enter on the entry Home reached chooses Configure" wait_for "Configuration ---" "$QV_WAIT"

if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES check(s) failed"; exit 1; fi
echo "all checks passed"
