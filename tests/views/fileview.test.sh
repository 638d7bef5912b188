#!/usr/bin/env bash
# The file viewer and editor of quilview under tmux, reached from the explorer of a FAT16
# image opened as a raw file: the file window opens inside the display, whose menus stay
# reachable over it and become those of a file window (Info offers Compare on a shared
# screen only then), and F10 goes back to the explorer; bytes typed in the hex viewer and
# written with F2 are the only bytes of the file that change (mtype, cmp -l) and fsck.fat -n
# finds the image clean; closing a modified viewer or editor, or leaving the program with
# one, asks first and No writes nothing (cmp of the image); a text edited and saved over
# itself reads back through mtype with the file's CR LF; on a read-only display the editor
# still edits, and its "Save as" writes to the host while the image stays as it was; on an
# ext4 image the viewer's Yes on closing writes the typed bytes (debugfs cat, e2fsck -fn).
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
for tool in tmux mkfs.fat mcopy mtype fsck.fat cmp sha256sum mke2fs debugfs e2fsck; do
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

TARGET=qv
source "$(dirname "$0")/../common/tmux_screen.sh"
text() { tm send-keys -t qv -l -- "$1"; sleep 0.3; }
top_line_has() { screen | head -1 | grep -qF -- "$1"; }
mt() { MTOOLS_SKIP_CHECK=1 "$@"; }
e2fsck_clean() { e2fsck -fn "$1" >"$WORK/e2fsck.out" 2>&1 || { cat "$WORK/e2fsck.out"; return 1; }; }
fsck_clean() { fsck.fat -n "$IMG" >"$WORK/fsck.out" 2>&1 || { cat "$WORK/fsck.out"; return 1; }; }

# start CONFIG [IMAGE [LISTED [split]]]: the program on the image (f16.img), in its explorer
# once LISTED (NOTES) is in the list; with split, in the bottom display of two.
start() {
  local image=${2:-f16.img} listed=${3:-NOTES}
  tm kill-server >/dev/null 2>&1 || true
  SOCKET="qv-fileview-$$-$RANDOM"
  tm -f /dev/null new-session -d -s qv -x 100 -y 30 -c "$WORK" "$BIN -term no -cfg $1; echo EXIT=\$?; sleep 600"
  tm set-option -t qv -g status off >/dev/null 2>&1 || true
  wait_for "Support" 10 || { echo "FAIL: the program did not start"; exit 1; }
  if [ "${4:-}" = split ]; then
    keys M-f
    wait_for "|New display" 5 || { echo "FAIL: no File menu"; screen; exit 1; }
    sleep 1
    text New
    keys Enter
    sleep 1
  fi
  choose_last_item M-s "Raw file"
  wait_for "Raw file" 5 || { echo "FAIL: no raw file dialog"; screen; exit 1; }
  keys C-a
  text "$WORK/$image"
  keys Enter
  sleep 1
  keys M-g
  sleep 1
  text Explore
  keys Enter
  wait_for "$listed" 10 || { echo "FAIL: the explorer did not open"; screen; exit 1; }
  keys Tab
}
# close_menu: Escape, and the time the terminal takes to tell a lone Escape from the start
# of a key sequence, so that the next key reaches the window again.
close_menu() {
  keys Escape
  sleep 1.2
  if has "|Unlock supports"; then keys Escape; sleep 1.2; fi
}
# menu_lacks KEY TEXT: the pull-down of KEY is shown without TEXT; the menu is closed again.
menu_lacks() {
  keys "$1"
  wait_for "|Unlock supports" 3
  local shown=$?
  hasnt "$2"
  local lacks=$?
  close_menu
  [ $shown = 0 ] && [ $lacks = 0 ]
}
# answer_no: No in the open question (Yes is the default).
answer_no() {
  keys Right
  keys Enter
}
# menu_has KEY TEXT: the pull-down of KEY offers TEXT; the menu is closed again.
menu_has() {
  keys "$1"
  wait_for "$2" 3
  local found=$?
  close_menu
  return $found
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
# Known first bytes, so that every typed byte is a change.
printf '\021\042\0' | dd of="$WORK/data.bin" bs=1 seek=1 conv=notrunc status=none
printf '\021' | dd of="$WORK/data.bin" bs=1 conv=notrunc status=none
mt mcopy -i "$IMG" "$WORK/data.bin" ::/DATA.BIN
mt mcopy -i "$IMG" "$WORK/notes.txt" ::/NOTES.TXT
mkdir "$WORK/e4"
cp "$WORK/data.bin" "$WORK/e4/data.bin"
mke2fs -q -t ext4 -b 1024 -d "$WORK/e4" "$WORK/e4.img" 8M >/dev/null 2>&1
printf 'read_only=no\n' >"$WORK/rw.cfg"
printf 'read_only=yes\n' >"$WORK/ro.cfg"

echo "# the file window opens inside the display"
start rw.cfg
keys F4
check "F4 opens the file in the viewer" wait_for "000: " 5
check "which only views" hasnt "2 save"
check "the display's Info menu is reached over it" menu_has M-i "|Test as FAT16"
check "the viewer is still there" has "000: "
keys F10
check "F10 goes back to the explorer" wait_for "Filename" 5

echo "# closing a modified viewer asks, and No writes nothing"
cp "$IMG" "$WORK/before.img"
keys F5
# The explorer takes the keys again: F5 reaches it.
check "F5 opens the binary file in the viewer that can save" wait_for "2 save" 5
keys C
keys A
check "the display's bar marks the change" top_line_has "*"
keys F10
check "F10 asks before the changes are dropped" \
  wait_for "File has been modified without being saved." 5
answer_no
check "No goes back to the explorer" wait_for "Filename" 5
check "and the image was not written" cmp -s "$IMG" "$WORK/before.img"

echo "# the hex viewer writes typed bytes in place"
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

echo "# closing a modified editor asks, and No writes nothing"
cp "$IMG" "$WORK/before.img"
keys Down
keys F5
check "a text opens in the editor" wait_for "2 save as" 5
text "Lost "
keys F10
check "F10 asks before the text is dropped" wait_for "Confirmation" 5
answer_no
check "No goes back to the explorer" wait_for "Filename" 5
check "and the image was not written" cmp -s "$IMG" "$WORK/before.img"

echo "# the editor saves over the file with its CR LF"
keys F5
check "a text opens in the editor" wait_for "2 save as" 5
check "with its text" has "line one"
text "New "
keys F2
check "F2 opens Save as" wait_for "Save as" 5
check "the chooser names the volume by its support, not by the internal mount" \
  bash -c "tmux -u -L $SOCKET capture-pane -p -t qv | grep -qF '] /' && ! tmux -u -L $SOCKET capture-pane -p -t qv | grep -qF 4294967294"
keys Enter
sleep 0.5
check "the editor names the file by its path in the volume" bash -c "tmux -u -L $SOCKET capture-pane -p -t qv | sed -n 2p | grep -qE '^ /NOTES.TXT *\$'"
check "the program's internal mount name never shows" hasnt "4294967294"
keys F10
check "the explorer again" wait_for "Filename" 5
check "with the new size" has "24"
check "mtype reads the text back" test "$(mt mtype -i "$IMG" ::/NOTES.TXT | od -An -c | tr -s ' ')" = \
  "$(printf 'New line one\r\nline two\r\n' | od -An -c | tr -s ' ')"

echo "# leaving the program with a modified viewer asks, and No writes nothing"
# The end of the program completes earlier writes: the file itself is compared.
mt mtype -i "$IMG" ::/DATA.BIN >"$WORK/before.bin"
keys Up
keys F5
check "the viewer opens again" wait_for "2 save" 5
keys 1
keys 2
keys M-x
check "Alt+X asks before the changes are dropped" \
  wait_for "File has been modified without being saved." 5
answer_no
wait_for "EXIT=" 20 || { echo "FAIL: the program did not end"; FAILURES=$((FAILURES + 1)); }
mt mtype -i "$IMG" ::/DATA.BIN >"$WORK/got.bin"
check "and the file was not written" cmp -s "$WORK/got.bin" "$WORK/before.bin"
# The volume is marked in use while the program holds it for writing.
check "fsck.fat -n finds the image clean once the program ended" fsck_clean

echo "# a read-only display edits a copy and saves it to the host"
sum=$(sha256sum <"$IMG")
start ro.cfg
keys Down
keys F5
check "the editor opens" wait_for "2 save as" 5
text "Copy "
ls -a / >"$WORK/root.before"
work_before=$(ls -A "$WORK")
keys F2
check "F2 opens Save as" wait_for "Save as" 5
check "Save as offers Mount" has "Mount"
check "the chooser opens in the program's directory" has " $WORK "
check "and proposes no host path made of the file's path" hasnt "NOTES.TXT"
keys Enter
sleep 0.5
check "Enter without a name saves nothing" test "$(ls -A "$WORK")" = "$work_before"
keys Escape
sleep 1.2
keys F2
check "F2 opens Save as again" wait_for "Save as" 5
keys C-a
text "$IMG"
keys Enter
check "the image of the read-only volume is refused" wait_for "Chosen destination is on a read-only drive." 5
keys Enter
sleep 0.5
keys F2
check "F2 opens Save as once more" wait_for "Save as" 5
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
check "the host's root gained nothing" bash -c "ls -a / | cmp -s - '$WORK/root.before'"

echo "# on a shared screen, Info offers Compare for the file window, not for the explorer"
start ro.cfg f16.img NOTES split
check "the explorer's Info has no Compare" menu_lacks M-i "|Compare"
keys F4
check "F4 opens the viewer in the bottom display" wait_for "000: " 5
check "whose Info offers Compare" menu_has M-i "|Compare"
keys F10
check "F10 goes back to the explorer" wait_for "Filename" 5
check "whose Info has no Compare again" menu_lacks M-i "|Compare"
quit

echo "# on ext4, Yes on closing the viewer writes the typed bytes"
start rw.cfg e4.img data
keys Down
keys F5
check "the binary file opens in the viewer that can save" wait_for "2 save" 5
keys 5
keys A
keys F10
check "F10 asks" wait_for "File has been modified without being saved." 5
keys Enter
check "Yes goes back to the explorer" wait_for "Filename" 5
quit
debugfs -R "cat /data.bin" "$WORK/e4.img" >"$WORK/got4.bin" 2>/dev/null
check "debugfs reads the typed byte and nothing else changed" \
  diff <(cmp -l "$WORK/data.bin" "$WORK/got4.bin" | awk '{print $1, $3}') <(printf '1 132\n')
check "e2fsck -fn finds the image clean" e2fsck_clean "$WORK/e4.img"

[ "$FAILURES" = 0 ] || { echo "$FAILURES failure(s)"; exit 1; }
echo "all passed"
