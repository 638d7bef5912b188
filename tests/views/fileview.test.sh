#!/usr/bin/env bash
# The file viewer and editor of quilview under tmux, reached from the explorer of a FAT16
# image opened as a raw file: bytes typed in the hex viewer and written with F2 are the only
# bytes of the file that change (mtype, cmp -l) and fsck.fat -n finds the image clean; a text
# edited and saved over itself reads back through mtype with the file's CR LF; on a
# read-only display the editor still edits, and its "Save as" writes to the host while the
# image stays as it was.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
for tool in tmux mkfs.fat mcopy mtype fsck.fat cmp sha256sum; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }
WORK="$(mktemp -d)"
SOCKET="qv-fileview-$$-$RANDOM"
FAILURES=0
tm() { tmux -u -L "$SOCKET" "$@"; }
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

screen() { tm capture-pane -p -t qv; }
keys() { tm send-keys -t qv "$@"; sleep 0.3; }
text() { tm send-keys -t qv -l -- "$1"; sleep 0.3; }
wait_for() {  # wait_for TEXT SECONDS
  local i
  for ((i = 0; i < $2 * 10; i++)); do screen | grep -qF -- "$1" && return 0; sleep 0.1; done
  return 1
}
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; FAILURES=$((FAILURES + 1)); screen; fi
}
has() { screen | grep -qF -- "$1"; }
hasnt() { ! screen | grep -qF -- "$1"; }
mt() { MTOOLS_SKIP_CHECK=1 "$@"; }
fsck_clean() { fsck.fat -n "$IMG" >"$WORK/fsck.out" 2>&1 || { cat "$WORK/fsck.out"; return 1; }; }

start() {  # start CONFIG: the program on the image, in its explorer
  tm kill-server >/dev/null 2>&1 || true
  SOCKET="qv-fileview-$$-$RANDOM"
  tm -f /dev/null new-session -d -s qv -x 100 -y 30 -c "$WORK" "$BIN -term no -cfg $1; echo EXIT=\$?; sleep 600"
  tm set-option -t qv -g status off >/dev/null 2>&1 || true
  wait_for "Support" 10 || { echo "FAIL: the program did not start"; exit 1; }
  keys M-s
  sleep 1
  text Raw
  keys Enter
  wait_for "Raw file" 5 || { echo "FAIL: no raw file dialog"; screen; exit 1; }
  keys C-a
  text "$WORK/f16.img"
  keys Enter
  sleep 1
  keys M-g
  sleep 1
  text Explore
  keys Enter
  wait_for "NOTES" 10 || { echo "FAIL: the explorer did not open"; screen; exit 1; }
  keys Tab
}
quit() {
  keys M-x
  wait_for "EXIT=" 20 || { echo "FAIL: the program did not end"; FAILURES=$((FAILURES + 1)); }
}

IMG="$WORK/f16.img"
truncate -s 20M "$IMG"
mkfs.fat -F 16 "$IMG" >/dev/null
printf 'line one\r\nline two\r\n' >"$WORK/notes.txt"
head -c 3000 /dev/urandom >"$WORK/data.bin"
printf '\0' | dd of="$WORK/data.bin" bs=1 seek=3 conv=notrunc status=none
mt mcopy -i "$IMG" "$WORK/data.bin" ::/DATA.BIN
mt mcopy -i "$IMG" "$WORK/notes.txt" ::/NOTES.TXT
printf 'read_only=no\n' >"$WORK/rw.cfg"
printf 'read_only=yes\n' >"$WORK/ro.cfg"

echo "# the hex viewer writes typed bytes in place"
start rw.cfg
keys F5
check "a binary file opens in the hex viewer" wait_for "000: " 5
check "which can save" has "2 save"
check "under the file's name" has "/DATA.BIN"
for k in C A F E; do keys $k; done
keys F2
keys F10
check "F10 goes back to the explorer" wait_for "Filename" 5
mt mtype -i "$IMG" ::/DATA.BIN >"$WORK/got.bin"
check "only the two typed bytes changed" \
  diff <(cmp -l "$WORK/data.bin" "$WORK/got.bin" | awk '{print $1, $3}') <(printf '1 312\n2 376\n')
check "the size stayed" test "$(stat -c %s "$WORK/got.bin")" = 3000

echo "# the editor saves over the file with its CR LF"
keys Down
keys F5
check "a text opens in the editor" wait_for "2 save as" 5
check "with its text" has "line one"
text "New "
keys F2
check "F2 opens Save as" wait_for "Save as" 5
keys Enter
sleep 0.5
keys F10
check "the explorer again" wait_for "Filename" 5
check "with the new size" has "24"
check "mtype reads the text back" test "$(mt mtype -i "$IMG" ::/NOTES.TXT | od -An -c | tr -s ' ')" = \
  "$(printf 'New line one\r\nline two\r\n' | od -An -c | tr -s ' ')"
quit
# The volume is marked in use while the program holds it for writing.
check "fsck.fat -n finds the image clean once the program ended" fsck_clean

echo "# a read-only display edits a copy and saves it to the host"
sum=$(sha256sum <"$IMG")
start ro.cfg
keys Down
keys F5
check "the editor opens" wait_for "2 save as" 5
text "Copy "
keys F2
check "F2 opens Save as" wait_for "Save as" 5
check "Save as offers Mount" has "Mount"
keys C-a
text "$WORK/copy.txt"
keys Enter
sleep 0.5
keys F10
check "the explorer again" wait_for "Filename" 5
check "the copy is on the host with the file's CR LF" test "$(od -An -c "$WORK/copy.txt" | tr -s ' ')" = \
  "$(printf 'Copy New line one\r\nline two\r\n' | od -An -c | tr -s ' ')"
keys Up
keys F5
check "a binary file on a read-only display cannot be saved" wait_for "000: " 5
check "no save key" hasnt "2 save"
keys F10
quit
check "the image was not written" test "$(sha256sum <"$IMG")" = "$sum"

[ "$FAILURES" = 0 ] || { echo "$FAILURES failure(s)"; exit 1; }
echo "all passed"
