# quilview under tmux on a FAT16 image made here: the number dialogs and the search dialogs
# propose a value, and what is typed at once replaces it (the dialog opening on the field,
# Tab into the next one or back to it); a movement key drops the mark and edits the value.
# Each case types into the proposed value, Enter, and reads what the program then shows:
# the heading of the view that opens, the cell the hex view's cursor went to, or the line
# the text viewer's cursor went to.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvpropose$$"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mkfs.fat mcopy; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

IMG="$WORK/f16.img"
truncate -s 20M "$IMG"
mkfs.fat -F 16 "$IMG" >/dev/null
# A file of zeros with "alpha" at 0x300, "beta" at 0xA00 and 55 AA at 0xC80, and a text of
# 100 lines with "alpha" on line 40 and "beta" on line 70.
python3 -c '
import sys
b = bytearray(4096)
b[0x300:0x305] = b"alpha"
b[0xA00:0xA04] = b"beta"
b[0xC80:0xC82] = b"\x55\xaa"
open(sys.argv[1], "wb").write(b)
open(sys.argv[2], "w").write("".join("line %03d %s\n" % (i, {40: "alpha", 70: "beta"}.get(i, "text"))
                                     for i in range(1, 101)))' "$WORK/bin.dat" "$WORK/notes.txt"
mcopy -i "$IMG" "$WORK/bin.dat" ::BIN.DAT
mcopy -i "$IMG" "$WORK/notes.txt" ::NOTES.TXT
cp "$IMG" "$WORK/f16.orig"

cd "$WORK"
tm kill-server >/dev/null 2>&1
tm -f /dev/null new-session -d -s qv -x 100 -y 30 "$BIN -term no; echo EXIT=\$?; sleep 600"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" "$QV_WAIT"
choose_item M-s "Raw"
wait_for "Raw file" "$QV_WAIT"
type_field f16.img
keys Enter
check "the image opens on its boot sector" title_is "FAT16 boot sector"

typed() { tm send-keys -t qv -l -- "$1"; sleep 0.2; }

# send_case_keys KEY... -- REST...: each key up to "--" ("=text" types the text, anything else
# is a tmux key); CASE_REST holds what follows "--".
send_case_keys() {
  while [ "$1" != "--" ]; do
    case $1 in
      =*) typed "${1#=}" ;;
      *) keys "$1" ;;
    esac
    shift
  done
  shift
  CASE_REST=("$@")
}

# case MENU ITEM DIALOG_TEXT KEYS... -- HEADING: the dialog from the menu, then each key
# ("=text" types the text, anything else is a tmux key), Enter and the heading expected.
case_of() {
  local menu=$1 item=$2 dialog=$3
  shift 3
  choose_item "$menu" "$item"
  wait_for "$dialog" "$QV_WAIT" || { check "the dialog \"$dialog\" opens" has "$dialog"; return; }
  send_case_keys "$@"
  set -- "${CASE_REST[@]}"
  keys Enter
  check "$item, keys \"${KEYS_SHOWN}\": $1" has "$1"
  # A window of information is closed again; a new view stays.
  [ "$menu" = M-i ] && keys Escape
}

echo "# digits typed into the proposed value replace it"
KEYS_SHOWN="5" case_of M-g "Sector" "Go to sectors" =5 -- "Sectors 5 to 5"
KEYS_SHOWN="7 Tab 2" case_of M-g "Sector" "Go to sectors" =7 Tab =2 -- "Sectors 7 to 8"
KEYS_SHOWN="646" case_of M-g "Sector" "Go to sectors" =646 -- "Sectors 646 to 647"

echo "# a movement key drops the mark and edits the value"
KEYS_SHOWN="End 0" case_of M-g "Sector" "Go to sectors" End =0 -- "Sectors 6460 to 6461"
KEYS_SHOWN="Home 1 Tab End 0" case_of M-g "Sector" "Go to sectors" Home =1 Tab End =0 -- "Sectors 16460 to 16479"
KEYS_SHOWN="BSpace 4 Tab 1" case_of M-g "Sector" "Go to sectors" BSpace =4 Tab =1 -- "Sectors 4 to 4"

echo "# the cluster dialogs"
KEYS_SHOWN="3 Tab 1" case_of M-g "Cluster" "Go to clusters" =3 Tab =1 -- "Clusters 3 to 3"
KEYS_SHOWN="50" case_of M-i "Cluster info" "Get cluster information" =50 -- "Cluster 50 information"
KEYS_SHOWN="6" case_of M-i "Sector info" "Please give sector for which" =6 -- "Sector 6 information"

# at_cursor: the offset, in hexadecimal, of the hex view's cell under the terminal's cursor
# (the row's label plus the cell's column).
at_cursor() {
  local x y
  read -r x y <<<"$(tm display-message -p -t qv '#{cursor_x} #{cursor_y}')"
  screen | sed -n "$((y + 1))p" | python3 -c '
import sys
row, x = sys.stdin.read(), int(sys.argv[1])
label = row.split(":")[0]
try:
    print("%X" % (int(label, 16) + (x - len(label) - 2) // 3))
except ValueError:
    print("none")' "$x"
}
cursor_at() { [ "$(at_cursor)" = "$1" ]; }
line_at() { has "L$1:C"; }  # line_at N: the text viewer's position field shows line N

# key_case KEY DIALOG_TEXT KEYS... -- CHECK...: the dialog from a function key of the view,
# each key as for case_of, Enter, then CHECK.
key_case() {
  local key=$1 dialog=$2
  shift 2
  keys "$key"
  wait_for "$dialog" "$QV_WAIT" || { check "the dialog \"$dialog\" opens" has "$dialog"; return; }
  send_case_keys "$@"
  set -- "${CASE_REST[@]}"
  keys Enter
  wait_gone "$dialog" "$QV_WAIT"
  check "$key \"$dialog\", keys \"${KEYS_SHOWN}\": $*" "$@"
}
BYTE="Please give byte number"
TEXT="Please give text to search for:"
HEX="Please give hexadecimal values to search for:"
LINE="Please give line number"

echo "# the hex view of a display: its position and search dialogs"
choose_item M-g "Boot sector"
wait_for "FAT16 boot sector" "$QV_WAIT"
keys F9
check "the boot sector in hex" wait_for "Sector 0:" "$QV_WAIT"
KEYS_SHOWN="300" key_case F3 "$BYTE" =300 -- cursor_at 12C
KEYS_SHOWN="66" key_case F3 "$BYTE" =66 -- cursor_at 42
KEYS_SHOWN="FAT16" key_case F4 "$TEXT" =FAT16 -- cursor_at 36
KEYS_SHOWN="floppy" key_case F4 "$TEXT" =floppy -- cursor_at 92
KEYS_SHOWN="Home \"e \"" key_case F4 "$TEXT" Home "=e " -- cursor_at 90
KEYS_SHOWN="55 AA" key_case F6 "$HEX" "=55 AA" -- cursor_at 1FE
KEYS_SHOWN="Tab BTab 46 41 54 31" key_case F6 "$HEX" Tab BTab "=46 41 54 31" -- cursor_at 36

echo "# the file viewer of the explorer: hex view and text view"
choose_item M-g "Explore"
wait_for "Directories:" "$QV_WAIT"
keys Tab
keys F4
check "BIN.DAT opens in the hex viewer" wait_for "/BIN.DAT" "$QV_WAIT"
KEYS_SHOWN="2560" key_case F3 "$BYTE" =2560 -- cursor_at A00
KEYS_SHOWN="768" key_case F3 "$BYTE" =768 -- cursor_at 300
KEYS_SHOWN="beta" key_case F4 "$TEXT" =beta -- cursor_at A00
KEYS_SHOWN="alpha" key_case F4 "$TEXT" =alpha -- cursor_at 300
KEYS_SHOWN="55 AA" key_case F6 "$HEX" "=55 AA" -- cursor_at C80
keys F10
wait_for "Directories:" "$QV_WAIT"
keys Down
keys F4
check "NOTES.TXT opens in the text viewer" wait_for "/NOTES.TXT" "$QV_WAIT"
KEYS_SHOWN="40" key_case F3 "$LINE" =40 -- line_at 40
KEYS_SHOWN="70" key_case F3 "$LINE" =70 -- line_at 70
KEYS_SHOWN="alpha" key_case F4 "$TEXT" =alpha -- line_at 40
KEYS_SHOWN="beta" key_case F4 "$TEXT" =beta -- line_at 70
KEYS_SHOWN="End Tab*5 alpha" key_case F4 "$TEXT" End Tab Tab Tab Tab Tab =alpha -- line_at 40
keys F10
wait_for "Directories:" "$QV_WAIT"

keys M-x
check "the program ends" wait_for "EXIT=0" 5
check "the image was not written" cmp -s "$IMG" "$WORK/f16.orig"

[ "$FAILURES" = 0 ] || { echo "$FAILURES failures"; exit 1; }
echo "all passed"
