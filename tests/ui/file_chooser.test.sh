#!/usr/bin/env bash
# The file chooser on the real terminal, in a folder made for the run: a start directory
# that does not exist, a pattern, a relative path into a subdirectory, the overwrite
# question (No by default), a new file, names typed over the field's text, the panes and Esc.
SOCKET="qv-files-$$"
source "$(dirname "$0")/tmux_lib.sh"
DEMO="$QV_BINARY_DIR/tests/toolkitdemo"
[ -x "$DEMO" ] || { echo "FAIL: $DEMO not built"; exit 1; }
DIR="$WORK/files"
mkdir -p "$DIR/sub"
echo first >"$DIR/a.cfg"
echo second >"$DIR/b.txt"
echo keep-me >"$DIR/sub/x.cfg"
cd "$DIR"
# wait_gone TEXT SECONDS: the text has left the screen.
wait_gone() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do screen | grep -q -- "$1" || return 0; sleep 0.1; done
  return 1
}
# Clears the file-name field (Ctrl+A marks it all, the next character replaces it).
type_name() { keys C-a; sleep 0.2; keys -l "$1"; sleep 0.2; }

echo "# a start directory that does not exist"
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog file -mode 4 -start "$DIR/missing/none.cfg"
check "the error is shown at once" wait_for_screen "Unable to enter directory" 5
check "with the reason" wait_for_screen "o such file or directory" 2
keys Enter
check "the start path is in the field" wait_for_screen "File:  $DIR/missing/none.cfg" 3
check "the current directory is listed" wait_for_screen "^| $DIR  " 2
check "with its files" wait_for_screen "^|b.txt " 2

echo "# a pattern lists the matching files and keeps the chooser open"
type_name '*.cfg'
keys Enter
check "b.txt is no longer listed" wait_gone "b.txt" 3
check "a.cfg still is" wait_for_screen "^|a.cfg " 1
check "nothing was chosen" bash -c "! grep -q FILE '$LOG'"

echo "# a relative path enters the subdirectory; overwriting asks, No by default"
type_name 'sub/x.cfg'
keys Enter
check "the overwrite question comes" \
  wait_for_screen "This file already exist. Do you want to overwrite it?" 3
check "in the current directory sub" wait_for_screen "^| $DIR/sub  " 1
keys Enter
sleep 0.5
check "No keeps the chooser open" wait_for_screen "Current directory:" 2
check "and chooses nothing" bash -c "! grep -q FILE '$LOG'"
check "and leaves the file as it was" grep -qx keep-me "$DIR/sub/x.cfg"
type_name 'x.cfg'
keys Enter
check "asked again" wait_for_screen "Do you want to overwrite it?" 3
keys M-y
check "Yes overwrites the file in sub" wait_for_log "FILE $DIR/sub/x.cfg" 5
check "opened emptied" wait_for_log "SIZE 0" 2

echo "# a new file is created"
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog file -mode 4
check "the chooser lists the folder" wait_for_screen "^|a.cfg " 5
type_name 'new.cfg'
keys Enter
check "the new file is chosen" wait_for_log "FILE $DIR/new.cfg" 5
check "and exists" test -f "$DIR/new.cfg"

echo "# typed without clearing: a directory, then a name, each replaces what the field held"
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog file -mode 4
check "the chooser lists the folder" wait_for_screen "^|a.cfg " 5
keys -l sub
keys Enter
check "the typed directory is entered" wait_for_screen "^| $DIR/sub  " 3
check "and the field holds the pattern again" wait_for_screen "File:  \\* " 2
keys -l y.cfg
keys Enter
check "the name typed over it is chosen in sub" wait_for_log "FILE $DIR/sub/y.cfg" 5

echo "# an existing file to read; Esc cancels"
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog file -mode 0
check "the chooser is shown" wait_for_screen "^|a.cfg " 5
type_name 'nothere.cfg'
keys Enter
check "a missing file is refused" wait_for_screen "The file .*nothere.cfg does not exist" 3
keys Enter
sleep 0.3
type_name 'a.cfg'
keys Enter
check "an existing one is opened" wait_for_log "SIZE 6" 5
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog file -mode 4
check "the chooser is shown again" wait_for_screen "^|a.cfg " 5
keys Escape
check "Esc gives nothing" wait_for_log "FILE (null)" 5

echo "# the panes: options, next file, information"
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog filepanes -mode 4
check "the options pane" wait_for_screen "\[X\] Verify written data" 5
check "the next-file pane" wait_for_screen "named x.001" 1
check "the information pane" wait_for_screen "first information line" 1
keys F1
check "the help has the chooser's and the options' texts" wait_for_screen "Verify: reads every piece back." 3
check "and the keys to reach the options" wait_for_screen "Alt+Tab" 1
keys Enter
sleep 0.3
type_name 'p.bin'
keys Enter
check "Ok copies the options' states" wait_for_log "OPTIONS 1 0" 5

echo "# the disk-image dialogs"
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog rawopen
check "the open dialog is titled Raw file" wait_for_screen "Raw file" 5
check "without a Create dir button" bash -c "! tmux -L $SOCKET capture-pane -p -t demo | grep -q 'Create dir'"
type_name 'b.txt'
keys Enter
# Read-only: an image is opened for writing only once a display writes it.
check "an existing image opens for reading" wait_for_log "RAW $DIR/b.txt MODE 0" 5
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog rawcreate
check "the create dialog lists the drives with their free space" wait_for_screen "| |/  *[0-9][0-9.]* [kM]B" 5
check "with a Create dir button" wait_for_screen "Create dir" 1
type_name 'disk.img'
keys Enter
check "a new image is created" wait_for_log "RAW $DIR/disk.img MODE 4" 5
check "on the host" test -f "$DIR/disk.img"

echo "# a file the user cannot write"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  # Run as nobody, so that a file without write permission cannot be written.
  chmod 755 "$WORK" "$DIR"
  : >"$LOG"
  chmod 666 "$LOG"
  echo locked >"$DIR/locked.img"
  chmod 444 "$DIR/locked.img"
  AS_NOBODY="TERM=xterm LC_ALL=C setpriv --reuid=65534 --regid=65534 --clear-groups"
  start_demo 100 30 "$AS_NOBODY" -dialog rawopen
  check "the open dialog is shown" wait_for_screen "Raw file" 5
  type_name 'locked.img'
  keys Enter
  check "a read-only image is opened for reading" wait_for_log "RAW $DIR/locked.img MODE 0" 5
  start_demo 100 30 "$AS_NOBODY" -dialog file -mode 4
  check "the chooser is shown" wait_for_screen "^|locked.img " 5
  type_name 'locked.img'
  keys Enter
  check "it cannot be chosen for writing" \
    wait_for_screen "This file already exist and cannot be overwritten." 3
  keys Enter
  sleep 0.3
  keys Escape
  check "nothing was chosen" wait_for_log "FILE (null)" 5
  check "and the file is as it was" grep -qx locked "$DIR/locked.img"
else
  echo "skipped: needs root and setpriv"
fi
finish
