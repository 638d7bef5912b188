#!/usr/bin/env bash
# The usage text on a real terminal (tmux, 80x25): it stops after a screenful at the Return
# prompt, goes on with Return, waits once more at its end and then leaves with status 1.
set -u
bin="$QV_BINARY_DIR/quilview"
if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
SOCKET="qv-usage-$$-$RANDOM"
TARGET=usage
source "$(dirname "$0")/../common/tmux_screen.sh"
trap 'tm kill-server >/dev/null 2>&1 || true' EXIT
failures=0
fail() { echo "FAIL: $1"; screen; failures=$((failures + 1)); }

count() { screen | grep -cF -- "$1"; }

tm -f /dev/null new-session -d -s usage -x 80 -y 25 \
  "env -u DISPLAY $bin -h; echo EXIT=\$?; sleep 600"
tm set-option -t usage -g status off >/dev/null 2>&1 || true

prompt="-- Press Return to continue --"
wait_for "$prompt" 20 || fail "no prompt after the first page"
screen | grep -qF -- "-ncs: do not check free size on drive where a file is created." ||
  fail "the first page does not end with the -ncs line"
screen | grep -qF -- "-nvd|-vd: do not verify" && fail "the second page was shown before Return"
sleep 1
screen | grep -qF "EXIT=" && fail "the program did not wait at the first page"

tm send-keys -t usage Enter
wait_for "avoid" 10 || fail "Return did not show the rest"
wait_for "program to allocate a new terminal to disable quick edit mode." 10 ||
  fail "the last usage line is missing"
sleep 1
[ "$(count "$prompt")" -ge 2 ] || fail "no prompt at the end of the usage"
screen | grep -qF "EXIT=" && fail "the program did not wait at the end"

tm send-keys -t usage Enter
wait_for "EXIT=1" 10 || fail "the usage did not end with status 1"

if [ $failures -ne 0 ]; then echo "$failures failures"; exit 1; fi
echo "ok: the usage pages on a terminal"
