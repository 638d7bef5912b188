#!/usr/bin/env bash
# quilview.exe and the console demo in a console under tmux, for the x86_64 and i686
# builds, with the wine prefix made by scripts/test-windows.sh. The application shell does
# not exist yet: of quilview.exe this checks what its entry point does ("-term no" and a
# refused "-term" value); the screen, keys and exit state of the console layer are checked
# through the console demo.
set -u
build=${QV_WIN_BUILD:?QV_WIN_BUILD names the build folder}
: "${WINEPREFIX:?the wine prefix of scripts/test-windows.sh}"
export WINEDEBUG=-all
scratch=$build/wine-scratch
SOCKET=qvwin-$$-$RANDOM
FAILURES=0
tm() { tmux -u -L "$SOCKET" "$@"; }
trap 'tmux -L "$SOCKET" kill-server >/dev/null 2>&1 || true' EXIT
command -v tmux >/dev/null || { echo "FAIL: tmux not installed"; exit 1; }

screen() { tm capture-pane -p -t win; }
wait_for_screen() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do screen | grep -q -- "$1" && return 0; sleep 0.1; done
  return 1
}
wait_for_log() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do grep -q -- "$1" "$scratch/events.log" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; FAILURES=$((FAILURES + 1)); screen | sed 's/^/  | /'; fi
}
# run DIR COMMAND: in a fresh 80x25 pane whose shell prints EXIT=<status> afterwards.
run() {
  tm kill-server >/dev/null 2>&1 || true
  sleep 0.2
  tm -f /dev/null new-session -d -s win -x 80 -y 25 \
    "cd '$1' && WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all $2; echo EXIT=\$?; sleep 600"
  tm set-option -t win -g status off >/dev/null 2>&1 || true
}
# The demo's log is a Windows text file: its lines end with CR LF.
logged() { tr -d '\r' <"$scratch/events.log" | grep -qx -- "$1"; }

for arch in x86_64 i686; do
  dir=$build/win-$arch
  [ -x "$dir/quilview.exe" ] || { echo "FAIL: $dir/quilview.exe not built"; FAILURES=$((FAILURES + 1)); continue; }
  echo "== $arch"

  run "$dir" "wine ./quilview.exe -term no"
  check "$arch: -term no starts and ends with 0" wait_for_screen "EXIT=0" 30
  check "$arch: -term no prints the name" wait_for_screen "Quillmap" 1

  run "$dir" "wine ./quilview.exe -term xterm"
  wait_for_screen "Press Return" 30 && tm send-keys -t win Enter
  check "$arch: another -term value is refused with code 1" wait_for_screen "EXIT=1" 10
  check "$arch: the refusal names the value and the option" \
    wait_for_screen 'Value "xterm" is not allowed for option -term' 1
  check "$arch: the refusal names what is allowed" wait_for_screen '^(no)\.' 1

  rm -f "$scratch/events.log"
  run "$dir" "wine ./termdemo.exe -log 'd:\\events.log' draw"
  check "$arch: the demo draws in 80x25" wait_for_log READY 30
  check "$arch: the size line" wait_for_screen "E 80x25" 1
  check "$arch: text over the right edge goes on at the next line" \
    bash -c "[ \"\$(tmux -L $SOCKET capture-pane -p -t win | sed -n 20p)\" = \"$(printf '%77s' '')abc\" ]"
  check "$arch: a line feed on the bottom line does not scroll" \
    bash -c "tmux -L $SOCKET capture-pane -p -t win | sed -n 25p | grep -q '^NEXTOM *Z$'"
  tm send-keys -t win a
  wait_for_log "K 61" 3
  tm send-keys -t win M-a
  wait_for_log "K c0000041" 3
  tm send-keys -t win C-p
  wait_for_log "K 80000021" 3
  tm send-keys -t win F1
  wait_for_log "K 80000070" 3
  tm send-keys -t win BTab
  wait_for_log "K 80000009" 3
  check "$arch: a letter" logged "K 61 0"
  check "$arch: Alt+a" logged "K c0000041 0"
  check "$arch: Ctrl+P is Page Up without Ctrl" logged "K 80000021 0"
  check "$arch: F1" logged "K 80000070 0"
  check "$arch: Shift+Tab" grep -q "^K 80000009 " "$scratch/events.log"
  tm send-keys -t win q
  check "$arch: q ends the demo with 0" wait_for_screen "EXIT=0" 30
  # The exit leaves 80x25 with the last lines, scrolled up by its line feed and the shell's.
  check "$arch: the last lines stay on the console" \
    bash -c "tmux -L $SOCKET capture-pane -p -t win | grep -B1 '^EXIT=0' | head -1 | grep -q '^NEXTOM *Z$'"
  check "$arch: the console is 80x25 again" \
    bash -c "[ \"\$(tmux -L $SOCKET capture-pane -p -t win | sed -n 1p)\" = FG00 ]"
done

if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES console check(s) failed"; exit 1; fi
echo "all console checks passed"
