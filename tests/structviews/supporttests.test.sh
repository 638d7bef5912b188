# quilview under tmux: Info, Test as FAT16 on a FAT16 image made by mkfs.fat whose first FAT
# lost its clean bit (so FAT 1 is read-only and FAT 2 differs from it): the rows and their
# colours, the details of a row, the structure and raw views of its bytes keeping the offset
# both ways, and the report saved to a host file (against a report written from the image's
# own fields) and, through the chooser's Mount button, into a FAT partition (CR LF, read back
# with mtype), an ext2 partition (LF, read back with debugfs) and a nearly full FAT partition
# (the write error, the partial file kept) of a loop disk.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvsuptest$$-$RANDOM"
WORK="$(mktemp -d)"
FAILURES=0

tm() { tmux -u -L "$SOCKET" "$@"; }
LOOP=""
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mkfs.fat mke2fs mcopy mtype mdir debugfs e2fsck fsck.fat sfdisk losetup python3 unshare; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

TARGET=qv
source "$(dirname "$0")/../common/tmux_screen.sh"
screen_e() { tm capture-pane -p -e -t qv; }
# has_in COLOUR TEXT: the text is drawn right after the switch to the curses colour.
has_in() { screen_e | grep -qF -- $'\e['"$((30 + $1))m$2"; }
not_coloured() { ! screen_e | grep -qE -- $'\e\\[3[14]m'"$1"; }
# Esc alone: a key right after it would make an Alt combination.
esc() { keys Escape; sleep 1.1; }
cursor_row_text() { screen | sed -n "$(($(tm display -p -t qv '#{cursor_y}') + 1))p"; }
# The byte under the raw view's cursor: the character cell drawn on the black background
# in the character column of a hex line, with the line's offset added.
raw_cursor() {
  screen_e | python3 -c '
import re, sys
for line in sys.stdin.read().split("\n"):
    cells, bg = [], None
    for part in re.split(r"(\x1b\[[0-9;]*m)", line):
        if part.startswith("\x1b["):
            for code in part[2:-1].split(";"):
                if len(code) == 2 and code[0] == "4":
                    bg = code
            continue
        cells += [(ch, bg) for ch in part]
    text = "".join(c for c, _ in cells)
    m = re.match(r"([0-9A-F]{3,8}): ", text)
    if not m:
        continue
    start = len(m.group(0)) + 48
    for i in range(16):
        if start + i < len(cells) and cells[start + i][1] == "40":
            print(int(m.group(1), 16) + i)
            sys.exit(0)
'
}

# --- the fixtures -------------------------------------------------------------------------
IMG="$WORK/f16.img"
truncate -s 20M "$IMG"
mkfs.fat -F 16 "$IMG" >/dev/null
# The first FAT loses its clean-shutdown bit (entry 1, byte 3, bit 7); the second keeps it.
python3 - "$IMG" <<'EOF'
import struct, sys
f = open(sys.argv[1], "r+b")
b = f.read(512)
reserved, = struct.unpack_from("<H", b, 14)
f.seek(reserved * 512 + 3)
v = f.read(1)[0]
f.seek(reserved * 512 + 3)
f.write(bytes([v & 0x7F]))
EOF

# The report as the test defines it, from the image's own fields: LINE_END is \n or \r\n.
golden() {  # golden LINE_END OUT
  python3 - "$IMG" "$1" "$2" <<'EOF'
import struct, sys
img = open(sys.argv[1], "rb").read()
eol = sys.argv[2].encode().decode("unicode_escape").encode()
b = img[:512]
u16 = lambda o: struct.unpack_from("<H", b, o)[0]
u32 = lambda o: struct.unpack_from("<I", b, o)[0]
bps, spc, res, nfat, roots = u16(11), b[13], u16(14), b[16], u16(17)
short, media, spf, long_, ext, sig = u16(19), b[21], u16(22), u32(32), b[38], u16(510)
total = len(img) // 512
first = res + nfat * spf + (roots * 32 + bps - 1) // bps
clusters = ((short or long_) - first) // spc
lines = []
def text(s): lines.append(s.encode("latin-1"))
def dump(data):
    for at in range(0, len(data), 16):
        part = data[at:at + 16]
        hexes = "".join("%02X " % x for x in part) + "   " * (16 - len(part))
        # The program runs in UTF-8: the Latin-1 characters are written as UTF-8.
        chars = b"".join(b"." if x == 0 or x < 0x20 or x == 0x7F or 0x80 <= x <= 0x9F
                         else chr(x).encode("utf-8") for x in part) + b" " * (16 - len(part))
        lines.append(("%08X: %s" % (at, hexes)).encode() + chars)
for t in ("Support information:", "- sector size: 512 bytes", "- first sector: 0",
          "- number of sectors: %d" % total, "FAT16 detection"):
    text(t)
sep = "=" * 79
text(""); text(sep); text("Boot sector"); text("From sector 0:"); dump(b); text("")
text("Bytes per sector         : %d (512)" % bps)
text("Sectors per cluster      : %d (1-2, 4, 8, 16, 32, 64, 128)" % spc)
text("Reserved sectors         : %d (1-65535)" % res)
text("Number of FAT            : %d (1-255)" % nfat)
text("Media descriptor         : %d (240, 248-255)" % media)
if short:
    text("Number of sectors (short): %d (1-%d)" % (short, total))
    if long_:
        text("Number of sectors (long) : %d (%d)" % (long_, short))
else:
    text("Number of sectors (long) : %d (1-%d)" % (long_, total))
text("Additional information   : %d (41)" % ext)
text("Number of root entries   : %d (1-65535)" % roots)
text("Number of clusters       : %d (4085-65524)" % clusters)
text("Number of sectors per FAT: %d (%d-65535)" % (spf, -(-(clusters * 2 + 4) // 512)))
text("Boot signature           : %d (43605)" % sig)
reference = None
for i in range(nfat):
    sector = res + i * spf
    data = img[sector * 512:sector * 512 + 512]
    text(""); text(sep); text("First sector of FAT %d" % (i + 1)); text("From sector %d:" % sector)
    dump(data); text("")
    if reference is not None and data != reference:
        text("FAT differs. <===")
        continue
    if reference is None:
        reference = data
    flag = data[3] & 128
    text("Dirty flag value: %d (128)%s" % (flag, "" if flag == 128 else " <---"))
open(sys.argv[3], "wb").write(b"".join(l + eol for l in lines))
EOF
}
IMAGE_SUM=$(md5sum <"$IMG")
golden '\n' "$WORK/golden.lf"
golden '\r\n' "$WORK/golden.crlf"

# A loop disk of three partitions: a FAT16, an ext2 and a FAT16 with one free cluster.
DISK="$WORK/disk.img"
truncate -s 60M "$DISK"
printf 'label: dos\nstart=2048, size=40960, type=6\nstart=43008, size=16384, type=83\nstart=59392, size=40960, type=6\n' |
  sfdisk -q "$DISK" || { echo "FAIL: sfdisk"; exit 1; }
truncate -s 20M "$WORK/p1.img"
mkfs.fat -F 16 "$WORK/p1.img" >/dev/null
truncate -s 8M "$WORK/p2.img"
mke2fs -q -t ext2 "$WORK/p2.img"
cp "$WORK/p1.img" "$WORK/p3.img"
free=$(mdir -i "$WORK/p3.img" :: | awk '/bytes free/ { gsub(/[^0-9]/, ""); print }')
head -c $((free - 2048)) /dev/zero >"$WORK/fill.bin"
mcopy -i "$WORK/p3.img" "$WORK/fill.bin" ::FILL.BIN
rm -f "$WORK/fill.bin"
dd if="$WORK/p1.img" of="$DISK" bs=512 seek=2048 conv=notrunc status=none
dd if="$WORK/p2.img" of="$DISK" bs=512 seek=43008 conv=notrunc status=none
dd if="$WORK/p3.img" of="$DISK" bs=512 seek=59392 conv=notrunc status=none
LOOP=$(losetup -f --show "$DISK") || { echo "SKIP: no loop device"; exit 0; }
# Small chunks: the FAT views page.
printf 'read_only=no\ndisplayed_max_nb_items=16\n' >"$WORK/rw.cfg"

cd "$WORK"
tm -f /dev/null new-session -d -s qv -x 100 -y 30 \
  "env -u DISPLAY LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 $ONLY_DEVICES $LOOP -- $BIN -cfg $WORK/rw.cfg -term no; echo EXIT=\$?; sleep 600"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" 20 || { echo "FAIL: the program did not start"; exit 1; }
choose_last_item M-s "Raw file"
wait_for "Raw file" 5
type_field "$IMG"
keys Enter
wait_for "FAT16 boot sector" 10

echo "# the result window: a row per list, each in the colour of its verdict"
choose_item M-i "Test as FAT16"
check "the result window opens" wait_for "Support information:" 10
check "with the support's sectors" has "- number of sectors: 40960"
check "the boot sector is valid, in the normal colour" not_coloured "Boot sector          : valid    "
check "the boot sector row is there" eval 'screen | grep -qE "Boot sector          : valid +Details"'
check "FAT 1 is read-only, in blue" has_in 4 "First sector of FAT 1: read-only"
check "FAT 2 is invalid, in red" has_in 1 "First sector of FAT 2: invalid  "
check "Save and Help" has "Save                      Help"

echo "# the details of a row"
keys Tab Tab Tab Tab  # Ok, Save, Help, then the rows' Details
keys Enter
check "FAT 1's details" wait_for "First sector of FAT 1 ---" 5
check "its check in blue" has_in 4 "Dirty flag value: 0 (128)"
check "and a View button" has "View"
keys M-v
check "FAT 1's entries by chunks" wait_for "Next" 5
check "the first from entry 0" eval 'screen | grep -qE "^\|  +0  "'
keys M-n
check "Next shows the next chunk" wait_for "Previous" 5
check "the next from entry 128" eval 'screen | grep -qE "^\|  +128  "'
keys M-r
check "its raw view" wait_for "000: F8 FF FF 7F" 5
esc
check "Ok goes back to the details" wait_for "First sector of FAT 1 ---" 5
esc
keys Tab
keys Enter
check "FAT 2's details" wait_for "First sector of FAT 2 ---" 5
check "its finding in red" has_in 1 "FAT differs."
esc
keys Tab Tab Tab Tab  # round to the boot sector's row: Ok, Save, Help, its Details
keys Enter
check "the boot sector's details" wait_for "Boot sector ---" 5
check "its checks" has "Number of sectors per FAT: 40 ("
check "all in the normal colour" not_coloured "Bytes per sector         : 512 (512)"

echo "# View: the structure view and the raw view keep the offset both ways"
keys M-v
check "the structure view of the boot sector" wait_for "OEM name" 5
check "with Ok and Raw" has "Ok   Raw"
# The field of the boot sector that holds a byte, by the on-disk layout.
field_of() {
  python3 -c '
import sys
b = int(sys.argv[1])
for end, name in ((3, "Jump code"), (11, "OEM name"), (13, "Bytes per sector"),
                  (14, "Sectors per cluster"), (16, "Reserved sectors"), (17, "Number of FAT"),
                  (19, "Number of root entries"), (21, "Number of sectors (short)"),
                  (22, "Media descriptor"), (24, "Number of sectors per FAT"),
                  (26, "Sectors per track"), (28, "Heads per cylinder"),
                  (32, "Number of sectors before"), (36, "Number of sectors (long)")):
    if b < end:
        print(name); break
' "$1"
}
keys Down Down Down
here=$(cursor_row_text | sed 's/^|//; s/ *:.*//')
keys F9
check "the raw view" wait_for "000: EB 3C 90" 5
check "with Ok and Details" has "Details"
at=$(raw_cursor)
check "its cursor on a byte of the field the structure view was on ($here, byte $at)" \
  eval '[ -n "$at" ] && [ "$(field_of "$at")" = "$here" ]'
keys Down
check "Down moves it 16 bytes" eval '[ "$(raw_cursor)" = $((at + 16)) ]'
keys F9
check "back in the structure view" wait_for "OEM name" 5
field=$(field_of $((at + 16)))
check "on the field of that byte ($field)" eval 'cursor_row_text | grep -qF "$field"'
keys F9
wait_for "000: EB 3C 90" 5
again=$(raw_cursor)
# The structure view's cursor is a field: the raw view comes back on a byte of it.
check "and the raw view on that field again (byte $again)" eval '[ -n "$again" ] && [ "$(field_of "$again")" = "$field" ]'
esc
check "Ok goes back to the details" wait_for "Boot sector ---" 5
esc
check "and Esc to the result" wait_for "Support information:" 5

echo "# Save on the host, then again over the same file"
keys M-s
check "the chooser" wait_for "Save test result to file" 5
type_field "$WORK/report.txt"
keys Enter
check "success" wait_for "File has been successfully written." 5
keys Enter
check "the report as defined, LF" cmp "$WORK/report.txt" "$WORK/golden.lf"
keys M-s
wait_for "Save test result to file" 5
type_field "$WORK/report.txt"
keys Enter
check "the same file asks first" wait_for "This file already exist. Do you want to overwrite it?" 5
keys M-y
check "and is written again" wait_for "File has been successfully written." 5
keys Enter
check "with the same report" cmp "$WORK/report.txt" "$WORK/golden.lf"

echo "# Save through Mount: a FAT partition, an ext2 one, a nearly full FAT"
# choose_partition DOWNS: the loop disk in the support chooser, then its partition.
choose_partition() {
  wait_for "Partition to mount choice" 5 || return 1
  local name i label
  name="($(basename "$LOOP"))"
  for ((i = 0; i < 20; i++)); do
    label=$(screen | grep -oE "Disk number [0-9]+ \\$name" | head -1)
    [ -n "$label" ] && break
    keys NPage
  done
  [ -n "$label" ] || return 1
  sleep 1.1
  tm send-keys -t qv -l -- "$label"
  sleep 0.5
  keys Enter
  wait_for "DOS FAT-16" 5 || return 1
  for ((i = 0; i < $1; i++)); do keys Down; done
  keys Enter
}
mounted() { wait_for "Partition has been mounted as //" 5 && screen | grep -o "mounted as //[0-9]*" | head -1 | sed 's/mounted as //'; }
keys M-s
wait_for "Save test result to file" 5
keys Tab Tab Tab Tab Tab Tab Tab  # from the name: to the Mount button
keys Enter
choose_partition 0
FATM=$(mounted)
keys Enter
keys Enter
choose_partition 1
EXTM=$(mounted)
keys Enter
keys Enter
choose_partition 2
FULLM=$(mounted)
keys Enter
check "three mounts" eval '[ -n "$FATM" ] && [ -n "$EXTM" ] && [ -n "$FULLM" ]'
keys Tab Tab Tab  # Create dir, Help, the name
type_field "$FATM/REPORT.TXT"
keys Enter
check "written into the FAT partition" wait_for "File has been successfully written." 5
keys Enter
keys M-s
wait_for "Save test result to file" 5
type_field "$EXTM/report.txt"
keys Enter
check "written into the ext2 partition" wait_for "File has been successfully written." 5
keys Enter
keys M-s
wait_for "Save test result to file" 5
type_field "$FULLM/FULL.TXT"
keys Enter
check "the nearly full partition gives the write error" wait_for "Error on writing file" 5
check "naming the file" has "$FULLM/FULL.TXT:"
keys Enter
check "the result window stays" wait_for "Support information:" 5
esc
keys M-x
check "the program ends" wait_for "EXIT=0" 15

blockdev --flushbufs "$LOOP" 2>/dev/null
dd if="$LOOP" of="$WORK/r1.img" bs=512 skip=2048 count=40960 status=none
dd if="$LOOP" of="$WORK/r2.img" bs=512 skip=43008 count=16384 status=none
dd if="$LOOP" of="$WORK/r3.img" bs=512 skip=59392 count=40960 status=none
mtype -i "$WORK/r1.img" ::REPORT.TXT >"$WORK/fat.txt" 2>/dev/null
check "the FAT report ends its lines with CR LF" cmp "$WORK/fat.txt" "$WORK/golden.crlf"
check "od -c shows them" eval 'od -c "$WORK/fat.txt" | head -3 | grep -qF "\\r  \\n"'
debugfs -R "cat /report.txt" "$WORK/r2.img" >"$WORK/ext.txt" 2>/dev/null
check "the ext2 report ends its lines with LF alone" cmp "$WORK/ext.txt" "$WORK/golden.lf"
mtype -i "$WORK/r3.img" ::FULL.TXT >"$WORK/full.txt" 2>/dev/null
size=$(stat -c %s "$WORK/full.txt")
check "the partial file is kept ($size bytes)" eval '[ "$size" -gt 0 ] && [ "$size" -lt "$(stat -c %s "$WORK/golden.crlf")" ]'
check "it holds the start of the report" cmp "$WORK/full.txt" <(head -c "$size" "$WORK/golden.crlf")
check "fsck.fat finds the FAT partition clean" eval 'fsck.fat -n "$WORK/r1.img" >/dev/null'
check "and the full one" eval 'fsck.fat -n "$WORK/r3.img" >/dev/null'
check "e2fsck finds the ext2 partition clean" eval 'e2fsck -fn "$WORK/r2.img" >/dev/null 2>&1'
check "the tested image is unchanged" eval '[ "$(md5sum <"$IMG")" = "$IMAGE_SUM" ]'

if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES check(s) failed"; exit 1; fi
echo "all checks passed"
