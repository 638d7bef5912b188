# quilview under tmux: a partition of a disk image made here (sfdisk, mkfs.fat) is shown;
# the Mount button of a file chooser then mounts the image's other partition, although the
# image file is open already for the display.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvmount$$"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in sfdisk mkfs.fat; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

cd "$WORK"
truncate -s 64M disk.img
printf 'label: dos\nstart=2048,size=40960,type=6\nstart=43008,size=40960,type=6\n' | sfdisk -q disk.img
mkfs.fat -F 16 --offset 2048 disk.img 20480 >/dev/null
mkfs.fat -F 16 --offset 43008 disk.img 20480 >/dev/null

tm kill-server >/dev/null 2>&1
tm -f /dev/null new-session -d -s qv -x 100 -y 30 "$BIN -term no; echo EXIT=\$?; sleep 600"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" 10

choose_last_item M-s "Raw file"
wait_for "Raw file" 5
type_field disk.img
keys Enter
check "the image's partitions are offered" wait_for "Which part of the file do you want to see ?" 10
keys Down
keys Enter
check "the first partition is shown" wait_for "boot sector" 10

choose_item M-f "Save t"
check "a file chooser with its Mount button" wait_for "Mount" 5
keys M-m
check "the mount choice lists the supports" wait_for "Partition to mount choice" 10
type_ahead "Raw"
keys Enter
check "the raw file is asked for" wait_for "Raw file" 5
type_field disk.img
keys Enter
check "the image open for the display is taken as it is" wait_for "Disk raw file" 10
hasnt "file is already opened" || { echo "FAIL: the open image is refused"; FAILURES=$((FAILURES + 1)); screen; }
keys Enter
check "its partitions are listed" wait_for "Main part.   | 2" 10
keys Down
keys Down
keys Enter
check "the other partition is mounted" wait_for "Partition has been mounted as //" 10

[ "$FAILURES" = 0 ] || { echo "$FAILURES failures"; exit 1; }
echo "all passed"
