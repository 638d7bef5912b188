# quilview under tmux on a raw image whose transfers fail as a dying medium's do: the image
# is cut short after it was opened (its last sectors can no longer be read), and the program
# runs under a file-size limit, so that writing past it fails. Lines of a sector that could
# not be read show no bytes; a save that fails at exit keeps the program open with the
# edit still there, and the image is left as it was.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvhexfail$$"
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

# The hex line of 16 bytes of a sector as the hex view shows it ("000: 4D 5A ...").
dd_line() {  # dd_line FILE SECTOR LINE
  dd if="$1" bs=512 skip="$2" count=1 2>/dev/null | tail -c +$(($3 * 16 + 1)) | head -c 16 |
    od -An -tx1 | tr 'a-f' 'A-F' | sed "s/^ */$(printf '%03X' $(($3 * 16))): /"
}
go_sectors() {  # go_sectors FIRST COUNT
  choose_item M-g "Sector"
  wait_for "Go to sectors" "$QV_WAIT" || return 1
  type_field "$1"
  keys Tab
  type_field "$2"
  keys Enter
}
# Each error box that comes, closed with Enter.
close_errors() {
  local i
  for ((i = 0; i < 5; i++)); do
    wait_for "- Error -" 3 || return 0
    keys Enter
    wait_gone "- Error -" "$QV_WAIT"
  done
}
# The row after the header of a sector shows what.
after_header() {  # after_header SECTOR TEXT
  screen | grep -A1 -F -- "Sector $1:" | tail -1 | grep -qF -- "$2"
}

IMG="$WORK/raw.img"
head -c $((4096 * 512)) /dev/urandom >"$IMG"
printf 'detection_mode=raw\nread_only=no\n' >"$WORK/rw.cfg"

cd "$WORK"
# 512 KiB may be written: sector 1024 and beyond cannot be. The signal of a write past the
# limit is ignored, so the write fails with an error as a refused write does.
tm -f /dev/null new-session -d -s qv -x 100 -y 40 \
  "bash -c \"trap '' XFSZ; ulimit -f 512; exec $BIN -term no -cfg $WORK/rw.cfg\"; echo EXIT=\$?; sleep 600"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" "$QV_WAIT" || { echo "FAIL: the program did not start"; screen; exit 1; }
choose_last_item M-s "Raw file"
wait_for "Raw file" "$QV_WAIT"
type_field "$IMG"
keys Enter
wait_for "Sector 0:" "$QV_WAIT" || { echo "FAIL: the image did not open"; screen; exit 1; }

echo "# the image loses its second half: sectors 2048 to 4095 can no longer be read"
truncate -s $((2048 * 512)) "$IMG"
cp "$IMG" "$WORK/expected.img"
go_sectors 2047 2
close_errors
check "the view of sectors 2047 and 2048 is shown" title_is "Sectors 2047 to 2048"
check "a sector read shows its bytes" after_header 2047 "$(dd_line "$IMG" 2047 0)"
check "a sector not read shows no bytes" \
  after_header 2048 "000: ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ????????????????"
check "and no zeros in their place" fails after_header 2048 "000: 00 00"

echo "# a save that fails at exit keeps the program open, the edit still there"
go_sectors 1500 1
check "sector 1500 is shown" title_is "Sectors 1500 to 1500"
tm send-keys -t qv -l AB
check "the typed byte marks the display modified" line_has 1 "*  Read/write"
keys M-x
check "Alt+X offers to save" wait_for "Content was modified, do you want to save it?" "$QV_WAIT"
keys M-y
check "the write fails" wait_for "Error writing sectors (1 sectors from 1500)." "$QV_WAIT"
keys Enter
wait_gone "- Error -" "$QV_WAIT"
check "the program is still running" hasnt "EXIT="
check "with the sector shown" title_is "Sectors 1500 to 1500"
check "still modified" line_has 1 "*  Read/write"
check "and the typed byte still there" has "000: AB $(dd_line "$IMG" 1500 0 | cut -c9-)"
keys F2
check "F2 tries again" wait_for "Content was modified, do you want to save it?" "$QV_WAIT"
keys M-y
check "and fails again" wait_for "Error writing sectors (1 sectors from 1500)." "$QV_WAIT"
keys Enter
wait_gone "- Error -" "$QV_WAIT"
keys M-x
check "Alt+X offers to save once more" wait_for "Content was modified, do you want to save it?" "$QV_WAIT"
keys M-n
check "No ends the program with status 0" wait_for "EXIT=0" "$QV_WAIT"
check "asked once: nothing after the No" hasnt "- Error -"
check "the image is as it was" cmp "$IMG" "$WORK/expected.img"

[ "$FAILURES" = 0 ] || { echo "$FAILURES check(s) failed"; exit 1; }
echo "all checks passed"
