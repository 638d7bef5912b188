#!/usr/bin/env bash
# quilview.exe and the console demo in a console under tmux, for the x86_64 and i686
# builds, with the wine prefix made by scripts/test-windows.sh. Of quilview.exe this checks
# the console title, the main screen with its menu bar and the Support menu (the devices
# wine answers and "Raw file"), Alt+X ending with 0 and leaving nothing on the console
# (with "-term no"), the console re-created with QuickEdit off without "-term" and the
# user's value given back (wine's new console has no window there), the usage paged by screenfuls and
# ending with 1, the options file of "-f" read from D: (a missing one and one with a key
# this program does not know are refused), and the refusal of a "-term" value other than
# "no". As a person uses it: device D: read-write and "Unlock supports" (the file chooser
# refuses a held drive), disk images made here opened from D: through the file chooser with
# the status field and the GoTo and Info menus of their kind, New display and Close
# display. The screen, keys and exit state of the console layer are checked through the
# console demo. Not here: the too-small line on shrinking, since wine's console on a
# terminal keeps its first size and sends no size record (canned in the unit tests).
set -u
build=${QV_WIN_BUILD:?QV_WIN_BUILD names the build folder}
: "${WINEPREFIX:?the wine prefix of scripts/test-windows.sh}"
export WINEDEBUG=-all
scratch=$build/wine-scratch
SOCKET=qvwin-$$-$RANDOM
FAILURES=0
TARGET=win
source "$(dirname "$0")/../common/tmux_screen.sh"
trap 'tmux -L "$SOCKET" kill-server >/dev/null 2>&1 || true' EXIT
command -v tmux >/dev/null || { echo "FAIL: tmux not installed"; exit 1; }

# wait_for_screen REGEX SECONDS / wait_for_log REGEX SECONDS
wait_for_screen() { wait_for_re "$@"; }
wait_for_log() { wait_until "$2" grep -q -- "$1" "$scratch/events.log" 2>/dev/null; }
# run DIR COMMAND: in a fresh 80x25 pane whose shell prints EXIT=<status> afterwards.
# Every run has a socket of its own: a server told to stop may still answer for a moment,
# and a new session on its socket can reach it and die with it.
RUNS=0
run() {
  tm kill-server >/dev/null 2>&1 || true
  RUNS=$((RUNS + 1))
  SOCKET=qvwin-$$-$RANDOM-$RUNS
  tm -f /dev/null new-session -d -s win -x 80 -y 25 \
    "cd '$1' && WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all $2; echo EXIT=\$?; sleep 600"
  tm set-option -t win -g status off >/dev/null 2>&1 || true
}
# The demo's log is a Windows text file: its lines end with CR LF.
logged() { tr -d '\r' <"$scratch/events.log" | grep -qx -- "$1"; }
# screen_is TEXT: the pane is TEXT, line for line; history_is TEXT: so is all that was
# written to it, its blank lines at the end left out.
screen_is() { diff <(printf '%s\n' "$1") <(screen) >/dev/null; }
history_is() {
  diff <(printf '%s\n' "$1") <(tm capture-pane -p -t win -S - | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}') \
    >/dev/null
}

keys() { tm send-keys -t win "$@"; sleep 0.4; }
# open_raw PATH: Support > Raw file, the path typed into the file chooser's field.
open_raw() {
  choose_item M-s "Raw file"
  wait_for_screen "Current directory:" "$QV_WAIT" || return 1
  keys C-a
  tm send-keys -t win -l -- "$1"
  keys Enter
  sleep 0.6
}
# close_error_boxes: Enter on each "Error reading sectors" box in turn, once it is drawn; a
# box that follows another says more or less than it, and may come a moment later.
close_error_boxes() {
  local i j box
  for ((i = 0; i < 4; i++)); do
    wait_for "|Error reading sectors" 5 || return 0
    box=$(screen | grep -o "|Error reading sectors[^|]*")
    tm send-keys -t win Enter
    for ((j = 0; j < QV_WAIT * 10; j++)); do
      [ "$(screen | grep -o "|Error reading sectors[^|]*")" != "$box" ] && break
      sleep 0.1
    done
  done
}

source "$(dirname "$0")/../common/program_texts.sh"
printf 'lang=fr\r\n' >"$scratch/bad.opt"
# The usage stops after 24 lines of the 25-line console.
usage_first=$(usage_lines 1 24)
usage_rest=$(usage_lines 25)

# Disk images made here, opened from D: through the program's file chooser: a partitioned
# one (FAT16 and ext2 partitions) and a whole FAT12 floppy image.
mkdir -p "$scratch/console"
img=$scratch/console/disk.img
rm -f "$img" "$scratch/console/fat.img"
truncate -s 40M "$img"
printf 'label: dos\n,20M,6\n,,83\n' | sfdisk -q "$img" >/dev/null
mkfs.fat -F 16 --offset 2048 "$img" 20480 >/dev/null 2>&1
p2_start=$(sfdisk -d "$img" | sed -n 's/.*2 : start= *\([0-9]*\).*/\1/p')
p2_size=$(sfdisk -d "$img" | sed -n 's/.*2 : start= *[0-9]*, size= *\([0-9]*\).*/\1/p')
mkfs.ext2 -q -F -E offset=$((p2_start * 512)) "$img" $((p2_size / 2)) >/dev/null 2>&1
mkfs.fat -C "$scratch/console/fat.img" 1440 >/dev/null
printf 'read_only=no\r\n' >"$scratch/console/rw.cfg"
rw="-term no -cfg 'D:\\console\\rw.cfg'"

for arch in x86_64 i686; do
  dir=$build/win-$arch
  [ -x "$dir/quilview.exe" ] || { echo "FAIL: $dir/quilview.exe not built"; FAILURES=$((FAILURES + 1)); continue; }
  echo "== $arch"

  run "$dir" "wine ./quilview.exe -term no"
  check "$arch: the main screen shows its menu bar" wait_for_screen "File< Support  GoTo  View  Info  .*Read-only" 30
  tm send-keys -t win M-s
  check "$arch: the Support menu lists the devices" wait_for_screen "|Devices ->" 10
  check "$arch: the Support menu offers Raw file" wait_for_screen "|Raw file" 10
  tm send-keys -t win Escape
  sleep 0.5
  tm send-keys -t win M-x
  check "$arch: Alt+X ends with 0" wait_for_screen "EXIT=0" 30
  check "$arch: a normal end prints nothing" bash -c "[ \"\$(tmux -L $SOCKET capture-pane -p -t win | sed '/^\$/d')\" = EXIT=0 ]"
  check "$arch: the console title is the product name" \
    bash -c "[ \"\$(tmux -L $SOCKET display -p -t win '#{pane_title}')\" = Quillmap ]"

  # Read-write: wine's device D: locks (its locks are stubs) and, while the program holds
  # it for writing, the file chooser refuses to enter it. Unlock supports lists it; once
  # unlocked, the drive stays refused as changed through a support.
  run "$dir" "wine ./quilview.exe $rw"
  wait_for_screen "Support  GoTo" 30
  keys M-s
  wait_for "|Devices ->" "$QV_WAIT"
  type_ahead "Dev"
  keys Enter
  check "$arch: the Devices cascade lists wine's C: and D:" has "|Device C: (" "|Device D: ("
  keys Down
  keys Enter
  check "$arch: device D: opens read-write" wait_for_screen "Info  .*Read/write" 10
  # Wine's D: is a folder, not a medium: the hex view of its first sectors cannot read them
  # and says so (in one or two error boxes) before any menu takes a key.
  check "$arch: the hex view reports D:'s sectors unreadable" \
    wait_for_screen "|Error reading sectors" 10
  close_error_boxes
  check "$arch: the errors close on Enter, the hex view stays" \
    bash -c "tmux -L $SOCKET capture-pane -p -t win | grep -q 'Sectors 0 to 127' && ! tmux -L $SOCKET capture-pane -p -t win | grep -q 'Error reading'"
  open_raw 'D:\console\fat.img'
  check "$arch: the chooser refuses D: while the program holds it" \
    wait_for_screen "Unable to enter directory: saved, restored or explored support." 10
  keys Enter
  keys Escape
  check "$arch: Esc closes the file chooser" bash -c "! tmux -L $SOCKET capture-pane -p -t win | grep -q 'Current directory:'"
  choose_item M-i "Unlock"
  check "$arch: Unlock supports lists the held device" wait_for_screen "|Devices -> Device D: (" 10
  keys BTab
  keys Tab
  keys Enter
  choose_item M-i "Unlock"
  check "$arch: once unlocked nothing is held" wait_for_screen "There is no support to unlock." 10
  keys Enter
  open_raw 'D:\console\fat.img'
  check "$arch: the unlocked drive stays refused" \
    wait_for_screen "Unable to enter directory: drive modified through a mounted partition" 10
  keys Enter
  keys Escape
  keys M-x
  check "$arch: Alt+X ends with 0 after the unlock" wait_for_screen "EXIT=0" 30

  # Disk images from D: through the file chooser; the menus follow the detected kind.
  run "$dir" "wine ./quilview.exe $rw"
  wait_for_screen "Support  GoTo" 30
  open_raw 'D:\console\disk.img'
  check "$arch: the image's part choice" wait_for_screen "Which part of the file do you want to see ?" 10
  check "$arch: it offers all sectors and both partitions" has "| all sectors " "DOS FAT-16" "Linux ext2fs"
  keys Enter
  check "$arch: the whole image opens read-write" wait_for_screen "Info  .*Read/write" 10
  keys M-g
  check "$arch: GoTo of a disk image" has "|Sector " "|Partition table" "|GPT header"
  keys Escape
  keys M-i
  check "$arch: Info of a disk image without a driver" has "|Support info." "|Sector info." "|View info."
  keys Escape
  choose_item M-f "New display"
  check "$arch: New display: a second bar on row 13" line_has 13 "Support  GoTo  View  Info"
  check "$arch: the bottom display starts empty, read-only" line_has 13 "Read-only"
  check "$arch: the top display keeps its status" line_has 1 "Read/write"
  open_raw 'D:\console\fat.img'
  check "$arch: the floppy image opens read-write in the bottom display" line_has 13 "Read/write"
  keys M-g
  check "$arch: GoTo of the FAT12 image" has "|Boot sector" "|FAT table copy" "|Root directory"
  keys Escape
  choose_item M-f "Close display"
  check "$arch: Close display joins the screen again" fails line_has 13 "Support  GoTo  View  Info"
  check "$arch: the remaining display is the disk image's" line_has 1 "Read/write"
  open_raw 'D:\console\disk.img'
  wait_for_screen "Which part of the file do you want to see ?" 10
  keys Down
  keys Down
  keys Enter
  keys M-g
  check "$arch: the ext2 partition: GoTo of its kind" has "|Superblock" "|Group descriptors"
  keys Escape
  keys M-x
  check "$arch: Alt+X ends with 0 after the images" wait_for_screen "EXIT=0" 30
  check "$arch: and leaves only the shell's line" bash -c "[ \"\$(tmux -L $SOCKET capture-pane -p -t win | sed '/^\$/d')\" = EXIT=0 ]"

  # Without "-term" the console is freed and allocated again with QuickEdit off. Headless
  # wine's new console host has no window (no display driver) and quits, so the program
  # cannot draw there and ends with 1. What wine does show: the settings the new console
  # host read (its "load_config" trace: q is QuickEdit off, Q on) and the registry after.
  for before in 1 absent; do
    if [ "$before" = absent ]; then
      wine reg delete 'HKCU\Console' /v QuickEdit /f >/dev/null 2>&1
    else
      wine reg add 'HKCU\Console' /v QuickEdit /t REG_DWORD /d "$before" /f >/dev/null 2>&1
    fi
    rm -f "$scratch/console.trace"
    run "$dir" "WINEDEBUG=+console wine ./quilview.exe 2>'$scratch/console.trace'"
    check "$arch: without -term (QuickEdit $before) wine's windowless new console ends it with 1" \
      wait_for_screen "EXIT=1" 30
    check "$arch: the new console host could not make its window" \
      grep -q "nodrv_CreateWindow" "$scratch/console.trace"
    check "$arch: the new console host read QuickEdit off (QuickEdit $before)" \
      grep -qE "load_config cell=.* flags=[A-Za-z]*q[A-Za-z]* " "$scratch/console.trace"
    if [ "$before" = absent ]; then
      check "$arch: an absent QuickEdit value is absent again" \
        bash -c "! wine reg query 'HKCU\\Console' /v QuickEdit >/dev/null 2>&1"
    else
      check "$arch: the QuickEdit value is given back" \
        bash -c "wine reg query 'HKCU\\Console' /v QuickEdit 2>/dev/null | tr -d '\r' | grep -qE 'QuickEdit +REG_DWORD +0x$before\$'"
    fi
  done

  run "$dir" "wine ./quilview.exe -h"
  check "$arch: -h stops at the prompt after a screenful" wait_for_screen "^$prompt\$" 30
  check "$arch: the first page of the usage" screen_is "$(printf '%s\n' "$usage_first" "$prompt")"
  tm send-keys -t win Enter
  check "$arch: the rest of the usage waits at its end" wait_for_screen "quick edit mode\.\$" 10
  sleep 0.5
  check "$arch: no end before the second Return" bash -c "! tmux -L $SOCKET capture-pane -p -t win | grep -q EXIT="
  tm send-keys -t win Enter
  check "$arch: -h ends with 1" wait_for_screen "EXIT=1" 10
  check "$arch: banner, usage and the two prompts, all of it" \
    history_is "$(printf '\n%s\n\n%s\n%s\n%s\n%s\nEXIT=1\n' "$banner" "$usage_first" "$prompt" "$usage_rest" "$prompt")"

  run "$dir" "wine ./quilview.exe -term no -f 'd:\\missing.opt'"
  wait_for_screen "^$prompt\$" 30 && tm send-keys -t win Enter
  check "$arch: a missing options file ends with 1" wait_for_screen "EXIT=1" 10
  check "$arch: the refusal names the file and the system's error" \
    history_is "$(printf '\n%s\n\n%s\n%s\n%s\nEXIT=1\n' "$banner" \
    "$(printf 'Error opening/creating file\nd:\\missing.opt:\nno such file or directory.')" "$hint" "$prompt")"
  run "$dir" "wine ./quilview.exe -term no -f 'd:\\bad.opt'"
  wait_for_screen "^$prompt\$" 30 && tm send-keys -t win Enter
  check "$arch: an options file on D: is read: its unknown key ends with 1" wait_for_screen "EXIT=1" 10
  check "$arch: the unknown key with its line" \
    bash -c "tmux -L $SOCKET capture-pane -p -t win | grep -qx 'Option \"lang=fr\" is unknown (at line 1 of options file).'"

  run "$dir" "wine ./quilview.exe -term xterm"
  wait_for_screen "^$prompt\$" 30 && tm send-keys -t win Enter
  check "$arch: another -term value is refused with code 1" wait_for_screen "EXIT=1" 10
  check "$arch: the refusal names the value, the option and what is allowed" \
    history_is "$(printf 'Value "xterm" is not allowed for option -term\n(no).\n%s\nEXIT=1\n' "$prompt")"

  rm -f "$scratch/events.log"
  run "$dir" "wine ./termdemo.exe -log 'd:\\events.log' draw"
  check "$arch: the demo draws in 80x25" wait_for_log READY 30
  check "$arch: the size line" wait_for_screen "E 80x25" 1
  check "$arch: text over the right edge goes on at the next line" \
    bash -c "[ \"\$(tmux -L $SOCKET capture-pane -p -t win | sed -n 20p)\" = \"$(printf '%77s' '')abc\" ]"
  check "$arch: a line feed on the bottom line does not scroll" \
    bash -c "tmux -L $SOCKET capture-pane -p -t win | sed -n 25p | grep -q '^NEXTOM *Z$'"
  tm send-keys -t win a
  wait_for_log "K 61" 3
  tm send-keys -t win M-a
  wait_for_log "K c0000041" 3
  tm send-keys -t win C-p
  wait_for_log "K 80000021" 3
  tm send-keys -t win F1
  wait_for_log "K 80000070" 3
  tm send-keys -t win BTab
  wait_for_log "K 80000009" 3
  check "$arch: a letter" logged "K 61 0"
  check "$arch: Alt+a" logged "K c0000041 0"
  check "$arch: Ctrl+P is Page Up without Ctrl" logged "K 80000021 0"
  check "$arch: F1" logged "K 80000070 0"
  check "$arch: Shift+Tab" grep -q "^K 80000009 " "$scratch/events.log"
  tm send-keys -t win q
  check "$arch: q ends the demo with 0" wait_for_screen "EXIT=0" 30
  # The exit leaves 80x25 with the last lines, scrolled up by its line feed and the shell's.
  check "$arch: the last lines stay on the console" \
    bash -c "tmux -L $SOCKET capture-pane -p -t win | grep -B1 '^EXIT=0' | head -1 | grep -q '^NEXTOM *Z$'"
  check "$arch: the console is 80x25 again" \
    bash -c "[ \"\$(tmux -L $SOCKET capture-pane -p -t win | sed -n 1p)\" = FG00 ]"
done

if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES console check(s) failed"; exit 1; fi
echo "all console checks passed"
