# quilview under tmux on FAT16 images made here, opened as raw files (a name typed in the
# chooser replaces its pattern): the explore driver
# a display builds, GoTo Sector with Back and Forward against dd, a configuration saved and
# loaded again forcing FAT16 on an image whose boot sector was zeroed (never written to),
# Refresh driver with a configuration that builds no driver, GoTo Root directory and File,
# Sector info., Cluster info. and View info.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvexplore$$"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mkfs.fat mcopy mshowfat; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

open_raw() {  # open_raw FILE
  choose_last_item M-s "Raw file"
  wait_for "Raw file" "$QV_WAIT" || return 1
  type_field "$1"
  keys Enter
  sleep 1
}
# The hex line of a sector's first 16 bytes as the hex view shows it ("000: 4D 5A ...").
dd_line() {  # dd_line IMAGE SECTOR
  dd if="$1" bs=512 skip="$2" count=1 2>/dev/null | head -c 16 | od -An -tx1 |
    tr 'a-f' 'A-F' | sed 's/^ */000: /'
}
go_sectors() {  # go_sectors FIRST COUNT
  choose_item M-g "Sector"
  wait_for "Go to sectors" "$QV_WAIT" || return 1
  type_field "$1"
  keys Tab
  type_field "$2"
  keys Enter
  sleep 0.5
}
shows_line() { has "$1"; }

IMG="$WORK/f16.img"
truncate -s 20M "$IMG"
mkfs.fat -F 16 "$IMG" >/dev/null
printf 'first file of the image\n' >"$WORK/a.txt"
mcopy -i "$IMG" "$WORK/a.txt" ::/A.TXT
# Recognisable bytes in free sectors of the data area.
printf 'SECTOR-THIRTY-K.' | dd of="$IMG" bs=512 seek=30000 conv=notrunc 2>/dev/null
printf 'SECTOR-31K-HERE.' | dd of="$IMG" bs=512 seek=31000 conv=notrunc 2>/dev/null
printf 'SECTOR-32K-MARK.' | dd of="$IMG" bs=512 seek=32000 conv=notrunc 2>/dev/null
# The damaged copy: its boot sector is gone.
ZERO="$WORK/z16.img"
cp "$IMG" "$ZERO"
dd if=/dev/zero of="$ZERO" bs=512 count=1 conv=notrunc 2>/dev/null
cp "$ZERO" "$WORK/z16.orig"

cd "$WORK"
tm kill-server >/dev/null 2>&1
tm -f /dev/null new-session -d -s qv -x 100 -y 30 "$BIN -term no; echo EXIT=\$?; sleep 600"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" "$QV_WAIT"

echo "# the FAT16 image, its name typed over the chooser's pattern, opens on its boot sector"
choose_last_item M-s "Raw file"
wait_for "Raw file" "$QV_WAIT"
check "the chooser offers the pattern" has "File:  * "
tm send-keys -t qv -l -- f16.img
check "the typed name replaces it" has "File:  f16.img "
keys Enter
sleep 1
check "the first view is the FAT16 boot sector" title_is "FAT16 boot sector"
check "its jump code as dd gives it" shows_line "$(dd_line "$IMG" 0 | cut -c6-13)"
check "and its fields" has "OEM name                 :  mkfs.fat"

echo "# GoTo Sector twice, Back, Forward, and a GoTo after Back drops Forward"
go_sectors 30000 1
check "the first range" title_is "Sectors 30000 to 30000"
check "shows sector 30000 as dd does" shows_line "$(dd_line "$IMG" 30000)"
go_sectors 31000 2
check "the second range" title_is "Sectors 31000 to 31001"
check "shows sector 31000 as dd does" shows_line "$(dd_line "$IMG" 31000)"
choose_item M-g "Back"
check "Back shows the first range" title_is "Sectors 30000 to 30000"
check "with its bytes" shows_line "$(dd_line "$IMG" 30000)"
choose_item M-g "Forward"
check "Forward the second" title_is "Sectors 31000 to 31001"
choose_item M-g "Back"
go_sectors 32000 1
check "a GoTo after Back" title_is "Sectors 32000 to 32000"
check "shows its sector" shows_line "$(dd_line "$IMG" 32000)"
keys M-g
check "the GoTo menu offers Back" has "|Back"
check "but nothing forward" hasnt "|Forward"
keys Escape
choose_item M-g "Back"
check "Back leads to the first range" title_is "Sectors 30000 to 30000"
choose_item M-g "Back"
check "and then to the boot sector: the second range was dropped" title_is "FAT16 boot sector"

echo "# out of range sectors are refused"
choose_item M-g "Sector"
type_field 40960
keys Enter
check "the first sector is checked" wait_for "Value of first sector is not valid." 3
check "with its range" has "It shall be between 0 and 40959."
keys Enter
keys Escape
check "a cancelled dialog leaves the view" title_is "FAT16 boot sector"

echo "# GoTo Root directory and File through the driver"
choose_item M-g "Root"
check "the root directory" title_is "Root directory"
check "lists the file's entry" bash -c "tmux -u -L $SOCKET capture-pane -p -t qv | grep -qE 'Name +: +A +Extension +: +TXT'"
FIRST=$(mshowfat -i "$IMG" ::/A.TXT | sed -n 's/.*<\([0-9]*\).*/\1/p')
choose_item M-g "File"
check "the path entry" wait_for "Give file name:" 3
type_field "/A.TXT"
keys Enter
check "the file's view" title_is "File /A.TXT"
# Cluster FIRST starts at the data area: reserved + FATs + root, 4 sectors a cluster.
DATA=$(( $(od -An -tu2 -j14 -N2 "$IMG") + 2 * $(od -An -tu2 -j22 -N2 "$IMG") + 32 ))
check "shows the first cluster mshowfat gives" shows_line "$(dd_line "$IMG" $((DATA + (FIRST - 2) * 4)))"
choose_item M-g "File"
type_field "/NONE.TXT"
keys Enter
check "a missing file is refused" wait_for "This path has not been found or does not have expected type." 3
keys Enter
keys Escape

echo "# Sector info. and Cluster info. through the driver, then Goto sector"
choose_item M-i "Se"
check "the sector entry" wait_for "Please give sector for which getting information." 3
type_field 6
keys Enter
check "a sector of the first FAT" wait_for "It is a sector of FAT 1." 5
check "in its titled window" has "Sector 6 information"
keys Enter
check "Goto sector shows that FAT" title_is "FAT16"
choose_item M-i "V"
check "View info. of the FAT range" wait_for "View is composed of 40 sectors." 3
check "names its first sector" has "First displayed sector is sector number 4."
keys Enter
choose_item M-i "C"
type_field "$FIRST"
keys Enter
check "the file's first cluster is the file's" wait_for "It is used by a file named:" 5
check "by its path" has "/A.TXT"
keys Enter
check "Goto sector shows the file" title_is "File starting at cluster $FIRST"
check "with its bytes" shows_line "$(dd_line "$IMG" $((DATA + (FIRST - 2) * 4)))"

choose_item M-i "Su"
check "Support info. tells the mode" wait_for "Support is displayed in FAT16 mode." 3
check "and the first FAT's sectors" has "FAT 0         :                    4 -                   43"
keys Enter

echo "# Save configuration, then Load it: FAT16 is forced on the zeroed image"
choose_item M-f "Save c"
check "the chooser to create" wait_for "Configuration file to create" 3
type_field saved.cfg
keys Enter
sleep 0.5
check "the file holds the detected kind" grep -q '^detection_mode=fat16' "$WORK/saved.cfg"
keys Enter  # the report that the file was written
choose_item M-f "Load c"
check "the chooser to load" wait_for "Configuration file to load" 3
type_field saved.cfg
keys Enter
sleep 0.5
# With a support displayed, what was read is followed by when it takes effect.
wait_for "to be taken into account" "$QV_WAIT" && keys Enter
open_raw z16.img
check "the zeroed image opens as FAT16" title_is "FAT16 boot sector"
choose_item M-g "Root"
check "through the forced geometry" bash -c "tmux -u -L $SOCKET capture-pane -p -t qv | grep -qE 'Name +: +A +Extension +: +TXT'"
check "the image was not written" cmp -s "$ZERO" "$WORK/z16.orig"

echo "# Refresh driver with a raw configuration keeps the old driver"
printf 'detection_mode=raw\n' >"$WORK/raw.cfg"
choose_item M-f "Load c"
type_field raw.cfg
keys Enter
sleep 0.5
wait_for "to be taken into account" "$QV_WAIT" && keys Enter
choose_item M-g "Refresh"
check "the refresh is refused" wait_for "Driver cannot be created with new definitions." 3
check "and keeps the old definitions" has "The old definitions are used."
keys Enter
choose_item M-g "Root"
check "the old FAT16 driver still answers" title_is "Root directory"

keys M-x
sleep 0.5
check "the program ends" wait_for "EXIT=0" 5
check "the zeroed image is unchanged" cmp -s "$ZERO" "$WORK/z16.orig"

[ "$FAILURES" = 0 ] || { echo "$FAILURES failures"; exit 1; }
echo "all passed"
