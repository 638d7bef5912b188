#!/usr/bin/env bash
# The raw hex view of quilview under tmux, on loop devices over images made here: bytes
# typed at a chosen offset and written with F2 are exactly the bytes that change (cmp -l);
# a read-only display writes nothing (sha256); a label typed into a FAT16 boot sector and its
# root directory is what minfo reads and fsck.fat -n finds clean; a sparse support of 3 GiB
# or more pages in windows, asks before it drops a modified window, and finds a pattern near
# its end.
set -u
bin="$QV_BINARY_DIR/quilview"
for tool in tmux losetup cmp sha256sum unshare; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ "$(id -u)" = 0 ] || { echo "SKIP: loop devices need root"; exit 0; }
work=$(mktemp -d)
SOCKET="qv-hexview-$$-$RANDOM"
TARGET=hv
KEY_PAUSE=0.15
source "$(dirname "$0")/../common/tmux_screen.sh"
loops=()
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $1"
  screen
  cat "$work"/asan* 2>/dev/null | head -60
  failures=$((failures + 1))
}

attach() {  # attach IMAGE VARIABLE: the loop device over the image, kept for the clean-up
  local l
  l=$(losetup -f --show "$1") || return 1
  loops+=("$l")
  printf -v "$2" '%s' "$l"
}
# The program lists the test's own loop devices alone (a /dev of its own): each disk is told
# by its size label. Every MB size stays below 100 MiB (larger ones are shown in GB).
quarter=$(($$ % 260))
big_quarter=$((quarter % 40))
small_mb=$((20 + quarter / 4)).$(printf '%02d' $((quarter % 4 * 25)))
big_gb=$((3 + big_quarter / 4)).$(printf '%02d' $((big_quarter % 4 * 25)))

start() {  # start CONFIG
  tm kill-server >/dev/null 2>&1 || true
  tm -f /dev/null new-session -d -s hv -x 100 -y 30 -c "$work" \
    "env -u DISPLAY ASAN_OPTIONS=detect_leaks=0:log_path=$work/asan $ONLY_DEVICES ${loops[*]} -- $bin -term no -cfg $1; echo EXIT=\$?; sleep 600"
  tm set-option -t hv -g status off >/dev/null 2>&1 || true
  wait_for "Support" 20 || fail "the program did not start"
}

# menu_disk LABEL: in the open Support menu, the "Disk N" item whose line holds the label.
# The menu lists the test's disks alone: the item is in sight once drawn.
menu_disk() {
  local i d
  for ((i = 0; i < QV_WAIT * 5; i++)); do
    d=$(screen | grep -F -- "$1" | grep -oE "Disk [0-9]+" | head -1)
    [ -n "$d" ] && { echo "$d"; return 0; }
    sleep 0.2
  done
  return 1
}

# Starts the program and opens the disk whose Support menu label holds LABEL (the first
# item is selected on opening). The disk list is read once at start; a run that did not
# see the device yet (other tests attach and detach loop devices meanwhile) starts again.
open_disk() {  # open_disk CONFIG LABEL
  local config=$1 label=$2 disk="" attempt
  for ((attempt = 0; attempt < 5; attempt++)); do
    start "$config"
    keys F10
    keys Right
    wait_for "Disk" 5
    disk=$(menu_disk "$label") && break
    sleep 1
  done
  [ -n "$disk" ] || { fail "no $label in the Support menu"; return 1; }
  type_ahead "$disk"
  sleep 0.3
  keys Enter
  wait_for "Sector 0:" 20 || { fail "the support did not open in hex"; return 1; }
}

go_to() {  # go_to OFFSET
  keys F3
  wait_for "Go to byte number" 10 || fail "no Go to byte number question"
  keys End
  for ((i = 0; i < 12; i++)); do keys BSpace; done
  keys "$1" Enter
  wait_gone "Go to byte number" 10
}

answer_yes() {
  keys Left
  keys Enter
  wait_gone "do you want to save it?" 10 || fail "the save question stayed"
}

quit() {
  keys M-x
  wait_for "EXIT=" 20 || fail "the program did not end"
  screen | grep -qF "EXIT=0" || fail "the program did not end with status 0"
}

printf 'detection_mode=raw\nview_as_max_nb_sectors=4294967295\nread_only=no\n' >"$work/rw.cfg"
printf 'detection_mode=raw\nview_as_max_nb_sectors=4294967295\n' >"$work/ro.cfg"

# --- writing typed bytes --------------------------------------------------------------------
img="$work/small.img"
truncate -s $(((80 + quarter) * 256))K "$img"
printf 'HELLO' | dd of="$img" bs=1 seek=70000 conv=notrunc status=none
cp "$img" "$work/small.orig"
attach "$img" loop || { echo "SKIP: no loop device"; exit 0; }
open_disk rw.cfg "($small_mb MB)"
go_to 70000
wait_for "170: 48 45 4C 4C 4F" 10 || fail "the view is not at offset 70000"
keys C A F E
wait_for "170: CA FE 4C 4C 4F" 10 || fail "the typed bytes are not shown"
keys F2
wait_for "Content was modified, do you want to save it?" 10 || fail "F2 did not ask"
answer_yes
sync
diff <(cmp -l "$work/small.orig" "$loop" | awk '{print $1, $2, $3}') <(printf '%s\n' "70001 110 312" "70002 105 376") ||
  fail "cmp -l does not show exactly the two typed bytes"
quit

# --- a read-only display writes nothing ------------------------------------------------------
before=$(sha256sum <"$loop")
open_disk ro.cfg "($small_mb MB)"
screen | grep -qF "2 save" && fail "a read-only display offers 2 save"
screen | grep -qF "3 position" || fail "no 3 position key"
keys 1 2 3 4
keys F2
settle
screen | grep -qF "Content was modified" && fail "a read-only display asked to save"
keys F10
keys Enter
screen | grep -qF "Write changes" && fail "a read-only display offers Write changes"
keys Escape
keys Escape
quit
sync
[ "$(sha256sum <"$loop")" = "$before" ] || fail "the read-only support changed"

# --- windows of a 3 GiB support --------------------------------------------------------------
big="$work/big.img"
truncate -s $(((12 + big_quarter) * 256))M "$big"
far=$((5 << 29))
printf 'QuIlLmark' | dd of="$big" bs=1 seek=$((far + 100)) conv=notrunc status=none
cp --sparse=always "$big" "$work/big.orig"
attach "$big" bigloop || { echo "SKIP: no second loop device"; exit 0; }
open_disk rw.cfg "($big_gb GB)"
# An edit, then a far move: No drops the edit.
keys 0 1
go_to $far
wait_for "Content was modified and will be swapped out from memory." 10 ||
  fail "the far move did not ask the swap-out question"
keys Right
keys Enter
wait_for "Sector $((far / 512)):" 10 || fail "the far window is not shown"
sync
cmp -s "$work/big.orig" "$bigloop" || fail "No to the swap-out question wrote something"
# An edit at 2.5 GiB, then a move back: Yes writes it.
keys 7 7
wait_for "000: 77 00 00" 10 || fail "the typed byte at 2.5 GiB is not shown"
go_to 0
wait_for "Content was modified and will be swapped out from memory." 10 ||
  fail "the move back did not ask the swap-out question"
keys Enter
wait_gone "will be swapped out from memory." 10 || fail "the swap-out question stayed"
sync
diff <(cmp -l "$work/big.orig" "$bigloop" | awk '{print $1, $2, $3}') <(printf '%s\n' "$((far + 1)) 0 167") ||
  fail "Yes to the swap-out question did not write exactly the typed byte"
# A text search, ignoring case, from the start, finds the pattern at 2.5 GiB + 100.
keys F4
wait_for "Please give text to search for:" 10 || fail "no search dialog"
keys q u i l l m a r k Enter
wait_for "51 75 49 6C 4C 6D 61 72 6B" 60 ||
  fail "the search did not reach the pattern"
quit

# --- a label typed into a FAT16 boot sector and its root directory -------------------------
if command -v mkfs.fat >/dev/null && command -v minfo >/dev/null && command -v fsck.fat >/dev/null
then
  fat="$work/fat.img"
  truncate -s $(((120 + quarter) * 256))K "$fat"
  mkfs.fat -F 16 -n ORIGINALLBL "$fat" >/dev/null
  root_label=$(LC_ALL=C grep -b -o -a -F ORIGINALLBL "$fat" | sed -n 2p | cut -d: -f1)
  fat_mb=$((30 + quarter / 4)).$(printf '%02d' $((quarter % 4 * 25)))
  attach "$fat" fatloop || { echo "SKIP: no third loop device"; exit 0; }
  open_disk rw.cfg "($fat_mb MB)"
  for at in 43 "$root_label"; do
    go_to "$at"
    keys Tab
    keys QUILLMAPLBL
  done
  keys F2
  wait_for "Content was modified, do you want to save it?" 10 || fail "F2 did not ask"
  answer_yes
  quit
  sync
  minfo -i "$fatloop" :: 2>&1 | grep -qF 'disk label="QUILLMAPLBL"' ||
    fail "minfo does not report the typed label"
  fsck.fat -n "$fatloop" >"$work/fsck.out" 2>&1 || { cat "$work/fsck.out"; fail "fsck.fat -n found faults"; }
fi

if [ $failures -ne 0 ]; then echo "$failures failures"; exit 1; fi
echo "ok: the raw hex view writes exactly what was typed, and nothing when read-only"
