#!/usr/bin/env bash
# The configuration dialog on the real terminal: what an editable Ok takes and refuses, the
# messages in their order, the "Current configuration" button on a FAT16 image checked
# against fsck.fat, the read-only form, and the help window's Back and Forward buttons.
SOCKET="qv-cfgdlg-$$"
source "$(dirname "$0")/tmux_lib.sh"
DEMO="$QV_BINARY_DIR/tests/toolkitdemo"
[ -x "$DEMO" ] || { echo "FAIL: $DEMO not built"; exit 1; }
ENV="TERM=xterm LC_ALL=C"
# One key at a time, so that no two are read together.
slow_keys() { local k; for k in "$@"; do keys "$k"; sleep 0.12; done; }
# The focused field takes a new value.
set_field() { slow_keys End BSpace BSpace BSpace BSpace BSpace BSpace; keys "$1"; sleep 0.2; }
# A field of the last record logged ("CFG name=value ...").
cfg() { grep '^CFG ' "$LOG" | tail -1 | tr ' ' '\n' | sed -n "s/^$1=//p"; }
cfg_is() { test "$(cfg "$1")" = "$2"; }
attrs() { screen_e | python3 "$HERE/sgr_cells.py" "$1" | sed "s/^$1 //"; }
absent() { ! screen | grep -q -- "$1"; }

echo "# automatic: the FAT page is not read"
start_demo 80 25 "$ENV" -dialog config
check_once "the dialog fills the screen" wait_for_re "^+-* Configuration -*+$" 5
check_once "its last line is the frame" test "$(line 25)" = "+$(printf -- '-%.0s' {1..78})+"
slow_keys Right Tab
set_field 3
check_once "3 FATs typed on the FAT page" wait_for_re "Number of FATs  *:  3 " 3
keys Enter
check_once "Ok closes without a message" wait_for_log "^CFG " 5
check_once "the mode stays automatic" cfg_is mode 0
check_once "the FAT values are the defaults" \
  test "$(cfg fats),$(cfg firstfat),$(cfg usedfats),$(cfg fatsector),$(cfg fatsectors),$(cfg rootsectors),$(cfg rootcluster)" = "2,0,2,1,128,32,2"

echo "# FAT12 with 1 FAT and first used FAT 1"
start_demo 80 25 "$ENV" -dialog config
wait_for_re "Detection mode" 5
slow_keys Tab Tab Tab Tab Down Down Down BTab BTab BTab BTab Right Tab
set_field 1
keys Tab
set_field 1
keys Tab
set_field 1
keys Enter
check_once "the first used FAT is refused" wait_for_re "Value of first used FAT is not valid\." 5
check_once "with its limit" wait_for_re "It shall be at most number of FATs - 1\." 1
keys Enter
wait_gone_re "not valid" 5
check_once "the dialog stays open once the box is closed" \
  bash -c "tmux -L $SOCKET capture-pane -p -t demo | grep -q 'Number of used FATs' && ! tmux -L $SOCKET capture-pane -p -t demo | grep -q 'not valid'"
check_once "nothing was taken" bash -c "! grep -q '^CFG' '$LOG'"
slow_keys BTab
set_field 0
keys Enter
check_once "with first used FAT 0 Ok takes it" wait_for_log "^CFG " 5
check_once "FAT12 is both modes" test "$(cfg mode),$(cfg requested)" = "3,3"
check_once "one FAT, the first, in use" test "$(cfg fats),$(cfg firstfat),$(cfg usedfats)" = "1,0,1"

echo "# cluster size 0 and history size 300: two messages, in order"
start_demo 80 25 "$ENV" -dialog config
wait_for_re "Detection mode" 5
slow_keys Tab Tab Tab Tab Tab Tab Tab
set_field 0
keys Tab
set_field 300
keys Enter
check_once "the cluster size comes first" wait_for_re "Value of cluster size is not valid\." 5
check_once "with the range of the table" wait_for_re "It shall be between 512 and 4194304\." 1
check_once "the history is not shown yet" absent "Value of maximum size of history"
keys Enter
check_once "then the history size" wait_for_re "Value of maximum size of history is not valid\." 5
check_once "with 0 and 255" wait_for_re "It shall be between 0 and 255\." 1
keys Enter
wait_gone_re "It shall be between 0 and 255" 5
check_once "the dialog stays open" wait_for_re "Calculator memory size" 2
keys Escape
check_once "Esc leaves the record as it was" wait_for_log "^CFG " 5
check_once "cluster size and history unchanged" test "$(cfg cluster),$(cfg history)" = "1024,16"

echo "# the read-only form"
start_demo 80 25 "$ENV" -dialog config-ro
check_once "values are text" wait_for_re "^|Read only                   : yes  " 5
check_once "the mode is its name" wait_for_re "^|Detection mode              : automatic  " 1
check_once "there is no Cancel" absent "Cancel"
slow_keys Right
check_once "the FAT page as text" wait_for_re "^|Number of FATs                            : 2  " 2
slow_keys Tab Enter
check_once "Ok closes" wait_for_log "^CFG " 5

echo "# Current configuration on a FAT16 image"
if command -v mkfs.fat >/dev/null && command -v fsck.fat >/dev/null; then
  IMG="$WORK/fat16.img"
  mkfs.fat -F 16 -C "$IMG" 20480 >/dev/null
  ORACLE=$(fsck.fat -nv "$IMG")
  num() { echo "$ORACLE" | sed -n "$1" | head -1; }
  o_cluster=$(num 's/^ *\([0-9]*\) bytes per cluster.*/\1/p')
  o_fats=$(num 's/^ *\([0-9]*\) FATs.*/\1/p')
  o_fatsector=$(num 's/^First FAT starts at byte [0-9]* (sector \([0-9]*\)).*/\1/p')
  o_fatsectors=$(num 's/.*bytes per FAT (= \([0-9]*\) sectors).*/\1/p')
  o_entries=$(num 's/^ *\([0-9]*\) root directory entries.*/\1/p')
  o_rootsectors=$(((o_entries * 32 + 511) / 512))
  start_demo 80 25 "$ENV" -dialog config-current -image "$IMG"
  check_once "the button is there" wait_for_re "Current configuration" 5
  check_once "detection found FAT16" cfg_is mode 4
  current=$(attrs automatic)
  keys C-u
  sleep 0.5
  check_once "the detection list moves to FAT 16" test "$(attrs 'FAT 16')" = "$current"
  check_once "automatic is no longer current" test "$(attrs automatic)" != "$current"
  check_once "the cluster size is the volume's ($o_cluster)" \
    wait_for_re "Cluster/block size          :  $o_cluster " 2
  slow_keys Right
  check_once "the FAT page holds the detected FATs ($o_fats)" wait_for_re "Number of FATs  *:  $o_fats " 2
  check_once "first FAT sector $o_fatsector" wait_for_re "First sector of FAT  *:  $o_fatsector " 1
  check_once "$o_fatsectors sectors per FAT" wait_for_re "Number of sectors per FAT  *:  $o_fatsectors " 1
  check_once "$o_rootsectors root sectors" wait_for_re "(FAT12/FAT16):  $o_rootsectors " 1
  slow_keys Tab Enter
  check_once "a support is displayed: the window says how it takes effect" \
    wait_for_re "You have to refresh driver for changes to be taken into account\." 5
  keys Enter
  wait_for_log "^CFG .*requested=4" 5
  check_once "Ok stores FAT16 as both modes" test "$(cfg mode),$(cfg requested)" = "4,4"
  check_once "with the detected geometry" \
    test "$(cfg cluster),$(cfg fats),$(cfg fatsector),$(cfg fatsectors),$(cfg rootsectors)" = \
    "$o_cluster,$o_fats,$o_fatsector,$o_fatsectors,$o_rootsectors"
  check_once "and nothing computed" cfg_is computed 0,0,0,0,0
else
  echo "SKIP: mkfs.fat or fsck.fat missing"
fi

echo "# help: Back and Forward give up the focus at the end of their history"
start_demo 80 25 "$ENV" -dialog config-help
check_once "the main page" wait_for_re "This window shows the configuration" 5
slow_keys + + + Enter
check_once "the third link leads to the common page" wait_for_re "Read only: modifications" 3
slow_keys Tab
check_once "Back takes the focus" wait_for_re "> *Back *<" 2
enabled=$(attrs Back)
keys Enter
check_once "Back shows the main page" wait_for_re "This window shows the configuration" 3
check_once "Back lost the focus" absent "> *Back *<"
check_once "and is disabled" test "$(attrs Back)" != "$enabled"
slow_keys Tab
sleep 0.3
check_once "the next Tab starts again from the page: no button has it" absent "> *[A-Za-z]* *<"
slow_keys Tab Tab
check_once "two more reach Forward, past the disabled Back and Ok" wait_for_re "> *Forward *<" 2
keys Enter
check_once "Forward shows the common page again" wait_for_re "FAT configuration >" 3
check_once "Forward lost the focus" absent "> *Forward *<"
keys Escape
check_once "Esc closes the help" wait_for_log "HELP CLOSED" 5
finish
