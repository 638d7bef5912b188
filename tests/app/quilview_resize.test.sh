# quilview under tmux while its terminal changes size: the display, its frame, its
# "Read-only" field and its scroll bar, an open dialog and an open menu are placed again for
# every new size; a menu closed after a resize leaves nothing of itself behind; a terminal
# too small for the program shows its message alone, and the display comes back whole.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvresize$$"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
command -v mkfs.fat >/dev/null || { echo "SKIP: mkfs.fat not installed"; exit 0; }
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

# cell ROW COLUMN: the character drawn there (1-based), read as UTF-8.
cell() {
  screen | python3 -c '
import sys
rows = sys.stdin.buffer.read().decode("utf-8", "replace").split("\n")
r, c = int(sys.argv[1]), int(sys.argv[2])
print(rows[r - 1][c - 1] if r <= len(rows) and c <= len(rows[r - 1]) else "")' "$1" "$2"
}
cells() {  # cells ROW FIRST LAST
  local c out=""
  for ((c = $2; c <= $3; c++)); do out+=$(cell "$1" "$c"); done
  printf '%s' "$out"
}
is_one_of() {  # is_one_of TEXT CHOICES...
  local t=$1 c
  shift
  for c in "$@"; do [ "$t" = "$c" ] && return 0; done
  return 1
}
# The hex display at W x H: the field in the menu line ends at the last column but one, the
# frame spans the width, the scroll bar (its arrows are line-drawing glyphs, or "-" and "."
# where the locale has none) stands in the last column from the first
# row of the content to the row above the key line.
laid_out() {  # laid_out W H
  local w=$1 h=$2
  [ "$(cells 1 $((w - 9)) $((w - 1)))" = "Read-only" ] &&
    [ "$(cell 2 1)" = "+" ] && [ "$(cell 2 "$w")" = "+" ] &&
    is_one_of "$(cell 3 "$w")" "↑" "-" && is_one_of "$(cell $((h - 1)) "$w")" "↓" "." &&
    line_has "$h" " 3 position"
}
# The dialog titled TITLE is centred in W columns: as many columns left of its frame as
# right of it, give or take one.
centred() {  # centred TITLE W
  local row left right
  row=$(screen | grep -nF -- "$1" | head -1 | cut -d: -f1)
  [ -n "$row" ] || return 1
  left=$(screen | sed -n "${row}p" | python3 -c '
import sys
t = sys.stdin.buffer.read().decode("utf-8", "replace").rstrip("\n")
title = sys.argv[1]
at = t.find(title)
l = t.rfind("+", 0, at)
r = t.find("+", at)
print(l + 1, r + 1)' "$1")
  read -r left right <<<"$left"
  [ "$left" -ge 1 ] && [ "$right" -le "$2" ] || return 1
  local before=$((left - 1)) after=$(($2 - right))
  [ $((before - after)) -le 1 ] && [ $((after - before)) -le 1 ]
}
as_before() { [ "$(screen)" = "$before" ]; }
resize() {  # resize W H: the new size, once the program has drawn for it
  tm resize-window -t qv -x "$1" -y "$2"
  wait_for "Read-only" "$QV_WAIT"
  sleep 0.5
}

IMG="$WORK/f16.img"
mkfs.fat -C -F 16 "$IMG" 20000 >/dev/null

cd "$WORK"
tm -f /dev/null new-session -d -s qv -x 100 -y 30 "$BIN -term no; echo EXIT=\$?; sleep 600"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" "$QV_WAIT" || { echo "FAIL: the program did not start"; screen; exit 1; }

choose_last_item M-s "Raw file"
wait_for "Raw file" "$QV_WAIT"
type_field "$IMG"
keys Enter
wait_for "FAT16 boot sector" "$QV_WAIT"
keys F9
wait_for "Sector 0:" "$QV_WAIT"
# Four sectors: more lines than the tallest terminal below shows, so the scroll bar stays.
choose_item M-g "Sector"
wait_for "Go to sectors" "$QV_WAIT"
type_field 0
keys Tab
type_field 4
keys Enter
wait_for "Sectors 0 to 3" "$QV_WAIT"
check "100x30: the display fills the terminal" laid_out 100 30

for size in "80 25" "120 40" "100 30"; do
  set -- $size
  resize "$1" "$2"
  check "$1x$2: frame, Read-only and scroll bar where the new size puts them" laid_out "$1" "$2"
done

# Too small: the message alone, broken on the last two lines, nothing of the display above
# it nor after it; grown again, the display as it was.
before=$(screen)
tm resize-window -t qv -x 40 -y 10
check "40x10: the message on the last two lines" \
  eval '[ "$(line 9)|$(line 10)" = "Terminal is too small (40*10). It must|be at least 80*24." ]'
check "40x10: every other line is blank" eval '[ -z "$(screen | head -n 8 | tr -d " \n")" ]'
resize 100 30
check "100x30 again: the display is whole, as before" as_before
check "and laid out for 100x30" laid_out 100 30

# A menu opened and closed after a resize gives back the screen as it was.
resize 80 25
before=$(screen)
keys M-f
wait_for "|Exit (Alt+X)" "$QV_WAIT"
keys Escape
wait_gone "|Exit (Alt+X)" "$QV_WAIT"
check "80x25: a closed menu leaves nothing behind" as_before

# A menu open while the terminal shrinks, closed afterwards.
resize 120 40
keys M-g
wait_for "|Refresh driver" "$QV_WAIT"
resize 80 25
keys Escape
wait_gone "|Refresh driver" "$QV_WAIT"
check "a menu closed after the shrink leaves no piece of its frame" as_before
check "and the display is laid out for 80x25" laid_out 80 25

# An open dialog is centred again.
resize 100 30
choose_item M-g "Sector"
wait_for "Go to sectors" "$QV_WAIT"
check "100x30: the dialog is centred" centred "Go to sectors" 100
for size in "80 25" "120 40"; do
  set -- $size
  resize "$1" "$2"
  check "$1x$2: the open dialog is centred again" centred "Go to sectors" "$1"
done
keys Escape
wait_gone "Go to sectors" "$QV_WAIT"
check "120x40: the display is laid out once the dialog has gone" laid_out 120 40

keys M-x
wait_for "EXIT=" "$QV_WAIT"
check "the program ends with status 0" has "EXIT=0"

[ "$FAILURES" = 0 ] || { echo "$FAILURES check(s) failed"; exit 1; }
echo "all checks passed"
