# quilview under tmux on an NTFS image made here that holds a 136 MiB file, every sector of
# which starts with its own number: GoTo File opens its data attribute view, and so does
# Sector info.'s Goto sector for a sector near its start, its middle and its end, each
# showing the bytes ntfscat gives there; Save to file writes the bytes ntfscat gives; the
# program's resident memory stays within a few MiB however large the attribute; two digits
# typed in the middle and written change that byte alone in the file as ntfscat reads it,
# and ntfsfix -n finds the volume sound.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvntfsbig$$"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mkntfs ntfscp ntfscat ntfsfix python3; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

SECTORS=$((136 * 2048))
python3 -c "
import sys
with open(sys.argv[1], 'wb') as f:
    for i in range(int(sys.argv[2])):
        f.write(('SECTOR-%07d..' % i).encode().ljust(512, b'.'))" "$WORK/big.bin" "$SECTORS"
IMG="$WORK/ntfs.img"
truncate -s 200M "$IMG"
mkntfs -F -f -Q -q -c 4096 "$IMG" >/dev/null 2>&1
ntfscp -f "$IMG" "$WORK/big.bin" /big.bin >/dev/null 2>&1
ntfscat "$IMG" /big.bin >"$WORK/before.bin" 2>/dev/null
cmp -s "$WORK/big.bin" "$WORK/before.bin" || { echo "FAIL: ntfscp/ntfscat did not make the fixture"; exit 1; }

# The image sector that holds sector N of the file (its text is found in the image).
image_sector() {
  local at
  at=$(grep -obUaF "SECTOR-$(printf %07d "$1").." "$IMG" | head -1 | cut -d: -f1)
  echo $((at / 512))
}
# The first 16 bytes of sector N of the file as ntfscat gives them, as a hex field shows them.
file_bytes() {  # file_bytes FILE SECTOR
  dd if="$1" bs=512 skip="$2" count=1 2>/dev/null | head -c 16 | od -An -tx1 |
    tr 'a-f' 'A-F' | sed 's/^ *//'
}
# The program's peak resident memory in KiB.
peak_kib() {
  local pane pid
  pane=$(tm display -p -t qv '#{pane_pid}')
  pid=$pane
  [ "$(cat /proc/$pane/comm 2>/dev/null)" = quilview ] || pid=$(pgrep -P "$pane" -x quilview | head -1)
  awk '/^VmHWM:/{print $2}' "/proc/$pid/status"
}
goto_sector_of() {  # goto_sector_of FILE_SECTOR
  local s
  s=$(image_sector "$1")
  choose_item M-i "Se"
  wait_for "Please give sector for which getting information." "$QV_WAIT" || return 1
  type_field "$s"
  keys Enter
  wait_for "that corresponds to a file named:" "$QV_WAIT" || return 1
  keys Enter
  wait_for "SECTOR-$(printf %07d "$1")" "$QV_WAIT"
}

printf 'read_only=no\n' >"$WORK/rw.cfg"
tm new-session -d -s qv -x 100 -y 40 "$BIN -term no -cfg $WORK/rw.cfg; echo EXIT=\$?; sleep 600"
wait_for "File" "$QV_WAIT"
choose_last_item M-s "Raw file"
wait_for "Raw file" "$QV_WAIT"
type_field "$IMG"
keys Enter
check "the image opens in the NTFS boot sector view" wait_for "NTFS boot sector" "$QV_WAIT"
START_KIB=$(peak_kib)

choose_item M-g "File"
check "GoTo File asks for the file" wait_for "Give file name:" "$QV_WAIT"
type_field "/big.bin"
keys Enter
check "the file opens in its data attribute view" wait_for "Data attribute" "$QV_WAIT"
check "  its \"Data:\" field" has "Data:"
check "  shows the file's first bytes as ntfscat gives them" has "$(file_bytes "$WORK/before.bin" 0)"
check "  with their characters" has "SECTOR-0000000.."

LAST=$((SECTORS - 1))
MIDDLE=$((SECTORS / 2 + 3))
for n in 5 "$MIDDLE" "$LAST"; do
  check "Goto sector of file sector $n opens the data attribute view there" goto_sector_of "$n"
  check "  its title" title_is "Data attribute"
  check "  with the bytes ntfscat gives for that sector" has "$(file_bytes "$WORK/before.bin" "$n")"
done
choose_item M-f "Save to"
check "Save to file asks for the file" wait_for "Save content to file" "$QV_WAIT"
type_field "$WORK/saved.bin"
keys Enter
check "  and the view comes back" wait_gone "Save content to file" "$QV_WAIT"
check "  the file saved holds the bytes ntfscat gives" cmp -s "$WORK/before.bin" "$WORK/saved.bin"
PEAK_KIB=$(peak_kib)
echo "# peak resident memory: ${START_KIB} KiB at the boot sector, ${PEAK_KIB} KiB after the views of a 136 MiB attribute"
check "the views of the 136 MiB attribute keep the peak resident memory within 16 MiB of the boot sector view's" \
  [ $((PEAK_KIB - START_KIB)) -lt 16384 ]

# Two digits over the first byte of the middle sector, written with Write changes.
goto_sector_of "$MIDDLE"
tm send-keys -t qv -l "41"
sleep 0.5
choose_item M-f "Write changes"
check "Write changes asks" wait_for "Content was modified, do you want to save it?" "$QV_WAIT"
keys Left
keys Enter
check "Yes writes" wait_gone "Content was modified, do you want to save it?" "$QV_WAIT"
check "the view shows the new byte" has "AECTOR-$(printf %07d "$MIDDLE")"
keys M-x
check "the program ends" wait_for "EXIT=0" "$QV_WAIT"
tm kill-server >/dev/null 2>&1 || true

ntfscat "$IMG" /big.bin >"$WORK/after.bin" 2>/dev/null
python3 - "$WORK/before.bin" "$WORK/after.bin" "$MIDDLE" >"$WORK/diff.txt" <<'PY'
import sys
a = open(sys.argv[1], 'rb').read(); b = open(sys.argv[2], 'rb').read()
at = int(sys.argv[3]) * 512
print(len(a) == len(b), [i for i in range(len(a)) if a[i] != b[i]][:4] if len(a) == len(b) else '', b[at:at + 2])
PY
check "ntfscat reads the file with its first byte of the middle sector changed to 0x41 alone" \
  grep -qxF "True [$((MIDDLE * 512))] b'AE'" "$WORK/diff.txt"
check "ntfsfix -n finds the volume sound" ntfsfix -n "$IMG"

if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES check(s) failed"; exit 1; fi
echo "all checks passed"
