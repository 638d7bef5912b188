# quilview under tmux on an ext4 image with metadata checksums, opened read/write as a raw
# file: the superblock's "Maximum number of mount" edited to 100 and written.
#  - Enter on "Superblock checksum", reached as a user does (Page Down to the end, Down on
#    to the field and once more past it), recomputes it: the write needs no question and
#    dumpe2fs and e2fsck find the checksum right.
#  - A double click on the checksum recomputes it too, and a double click on a date field
#    opens its editor.
#  - Written without recomputing, the write asks "Checksum of superblock does not match its
#    content. Recompute it before writing?": Yes gives a clean image, Cancel writes nothing.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvcsumwrite$$"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mke2fs dumpe2fs e2fsck; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

printf '[defaults]\n[fs_types]\n' >"$WORK/mke2fs.conf"
MASTER="$WORK/master.img"
MKE2FS_CONFIG="$WORK/mke2fs.conf" mke2fs -q -F -b 1024 -I 256 \
  -O none,extent,metadata_csum,filetype,sparse_super,ext_attr "$MASTER" 8M >/dev/null 2>&1 ||
  { echo "FAIL: mke2fs"; exit 1; }
printf 'read_only=no\n' >"$WORK/rw.cfg"

# start IMAGE: a session of its own on a copy of the master, in write mode, on the
# superblock view. The terminal reports the mouse as X10 bytes (TERM=screen).
start() {
  IMG="$WORK/$1.img"
  cp "$MASTER" "$IMG"
  printf 'raw_file=%s\n' "$IMG" >"$WORK/$1.opt"
  tm kill-server >/dev/null 2>&1 || true
  tm new-session -d -s qv -x 120 -y 50 \
    "env -u DISPLAY TERM=screen $BIN -term no -f $WORK/$1.opt -cfg $WORK/rw.cfg"
  wait_for "Support" "$QV_WAIT"
  choose_item M-s "Raw file"
  check "$1: the image opens in write mode on its superblock" has "Ext2 superblock" "Read/write"
}
# The screen line that holds the cursor.
cursor_line() { screen | sed -n "$(($(tm display -p -t qv '#{cursor_y}') + 1))p"; }
cursor_shown() { [ "$(tm display -p -t qv '#{cursor_flag}')" = 1 ]; }
# down_to LABEL: Down, one key at a time, until the cursor stands in the field of that label.
down_to() {
  local i
  for ((i = 0; i < 400; i++)); do
    if cursor_shown && cursor_line | grep -qF -- "$1"; then return 0; fi
    tm send-keys -t qv Down
    sleep 0.05
  done
  return 1
}
# The value shown after the label.
shown() { screen | sed -n "s/^$1 *: *\([0-9]*\).*/\1/p" | head -1; }
# double_click LABEL: two clicks of the left button on the value of the field.
double_click() {
  local row col x y
  row=$(screen | grep -n -- "^$1" | head -1 | cut -d: -f1)
  col=$(($(screen | sed -n "${row}p" | cut -d: -f1 | wc -c) + 4))
  x=$(printf %x $((32 + col)))
  y=$(printf %x $((32 + row)))
  hexkeys 1b 5b 4d 20 "$x" "$y" 1b 5b 4d 23 "$x" "$y" 1b 5b 4d 20 "$x" "$y" 1b 5b 4d 23 "$x" "$y"
  sleep 0.5
}
edit_maximum_mount() {
  check_once "$1: the cursor reaches Maximum number of mount" down_to "Maximum number of mount"
  keys C-a
  tm send-keys -t qv -l 100
  check "$1: the field shows 100" wait_for "Maximum number of mount        :  100" 3
}
write_changes() {
  choose_item M-f "Write changes"
  check "$1: the write asks to save" wait_for "Content was modified, do you want to save it?" 5
  keys Left
  keys Enter
}
sb_checksum() { dumpe2fs -h "$1" 2>&1 | sed -n 's/^Checksum: *0x\([0-9a-f]*\)$/\1/p'; }
clean() { e2fsck -fn "$1" >/dev/null 2>&1; }
csum_ok() { ! dumpe2fs -h "$1" 2>&1 | grep -q "does not match"; }
max_mount_is() { dumpe2fs -h "$1" 2>/dev/null | grep -q "^Maximum mount count: *$2$"; }
QUESTION="Checksum of superblock does not match its content. Recompute it before writing?"
STORED=$((16#$(sb_checksum "$MASTER")))

# --- Enter on the checksum, reached with Page Down and one Down too many ------------------
start keyboard
edit_maximum_mount keyboard
for ((i = 0; i < 8; i++)); do tm send-keys -t qv PageDown; done
sleep 0.5
check_once "keyboard: after paging, Down reaches the checksum" down_to "Superblock checksum"
keys Down
check "keyboard: a Down past the last field keeps the cursor in it" eval 'cursor_shown && cursor_line | grep -qF "Superblock checksum"'
keys Enter
check "keyboard: Enter recomputes the checksum" eval '[ -n "$(shown "Superblock checksum")" ] && [ "$(shown "Superblock checksum")" != "$STORED" ]'
write_changes keyboard
check "keyboard: the write is done without a checksum question" wait_gone "do you want to save it?" 5
check "keyboard: nothing asks about the checksum" hasnt "$QUESTION"
settle
check "keyboard: the image holds the edit" max_mount_is "$IMG" 100
check "keyboard: dumpe2fs finds the superblock checksum right" csum_ok "$IMG"
check "keyboard: e2fsck finds the image clean" clean "$IMG"

# --- the mouse ------------------------------------------------------------------------------
start mouse
double_click "Mount date"
check "mouse: a double click on a date opens its editor" wait_for "Day   :" 3
keys Escape
check "mouse: the editor closes" wait_gone "Day   :" 3
edit_maximum_mount mouse
for ((i = 0; i < 8; i++)); do tm send-keys -t qv PageDown; done
sleep 0.5
double_click "Superblock checksum"
check "mouse: a double click recomputes the checksum" eval '[ -n "$(shown "Superblock checksum")" ] && [ "$(shown "Superblock checksum")" != "$STORED" ]'
write_changes mouse
check "mouse: the write is done without a checksum question" wait_gone "do you want to save it?" 5
settle
check "mouse: e2fsck finds the image clean" clean "$IMG"

# --- not recomputed: the question, answered Yes ---------------------------------------------
start yes
edit_maximum_mount yes
write_changes yes
check "yes: the write asks about the stale checksum" wait_for "$QUESTION" 5
check "yes: Yes is offered with No and Cancel" eval 'screen | grep -q "Yes.*No.*Cancel"'
keys Enter
check "yes: the question goes" wait_gone "$QUESTION" 5
settle
for ((i = 0; i < 8; i++)); do tm send-keys -t qv PageDown; done
check "yes: the field shows the recomputed checksum" eval '[ "$(shown "Superblock checksum")" = "$((16#$(sb_checksum "$IMG")))" ]'
check "yes: the image holds the edit" max_mount_is "$IMG" 100
check "yes: dumpe2fs finds the superblock checksum right" csum_ok "$IMG"
check "yes: e2fsck finds the image clean" clean "$IMG"

# --- not recomputed: the question, answered Cancel ------------------------------------------
start cancel
edit_maximum_mount cancel
write_changes cancel
check "cancel: the write asks about the stale checksum" wait_for "$QUESTION" 5
keys Escape
check "cancel: the question goes" wait_gone "$QUESTION" 5
settle
check "cancel: the image is unchanged" cmp -s "$MASTER" "$IMG"
check "cancel: the edit is still shown" has "Maximum number of mount        :  100"

tm kill-server >/dev/null 2>&1 || true
if [ $FAILURES -ne 0 ]; then echo "$FAILURES failure(s)"; exit 1; fi
echo "all ok"
