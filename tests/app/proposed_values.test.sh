# quilview under tmux on a FAT16 image made here: the number dialogs propose a value, and
# digits typed at once replace it (the dialog opening on the field, Tab into the next one);
# a movement key drops the mark and edits the value. Each case types into the proposed
# value, Enter, and reads the heading of the view that opens.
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
for tool in mkfs.fat; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

IMG="$WORK/f16.img"
truncate -s 20M "$IMG"
mkfs.fat -F 16 "$IMG" >/dev/null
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

# case MENU ITEM DIALOG_TEXT KEYS... -- HEADING: the dialog from the menu, then each key
# ("=text" types the text, anything else is a tmux key), Enter and the heading expected.
case_of() {
  local menu=$1 item=$2 dialog=$3
  shift 3
  choose_item "$menu" "$item"
  wait_for "$dialog" "$QV_WAIT" || { check "the dialog \"$dialog\" opens" has "$dialog"; return; }
  while [ "$1" != "--" ]; do
    case $1 in
      =*) typed "${1#=}" ;;
      *) keys "$1" ;;
    esac
    shift
  done
  shift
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

keys M-x
check "the program ends" wait_for "EXIT=0" 5
check "the image was not written" cmp -s "$IMG" "$WORK/f16.orig"

[ "$FAILURES" = 0 ] || { echo "$FAILURES failures"; exit 1; }
echo "all passed"
