#!/bin/bash
# The benchmarks' jobs as a user meets them: the real quilview under tmux, each time taken
# from the key sent to the screen that shows its result, beside the peer the benchmark uses
# on the same image (ratio program / peer; below 1.0: the program is faster). Each figure is
# the best of three. The images are the ones the benchmarks leave in their work folders: run
# them first with those folders, or let this script do it (it runs a benchmark whose image is
# missing).
#
#   bench/in_program.sh [build folder] [work folder]
#        (defaults: build/normal and /tmp/qv_in_program; about 3 GB of disk, root for the
#        NTFS image, which bench_ntfs_mft_view makes through the ntfs-3g mount)
#   QV_EXTRA_LOOPS=N  the start-up is also timed with N more loop devices attached (root;
#                     1 MiB sparse files, detached again at the end)
#   QV_JOBS="startup explore listing fat mft mftdata inodes hexview ext4read describe
#            filesearch"  the jobs to run (default all)
#   QV_PGDN=N         the PgDn keys of the hex view's paging (2000)
#   QV_LOOKUPS=N      the Cluster info. lookups of the describe job (6)
set -u
BUILD="$(cd "${1:-build/normal}" && pwd)" || exit 1
WORK="${2:-/tmp/qv_in_program}"
BIN="$BUILD/quilview"
BENCH="$BUILD/bench"
JOBS="${QV_JOBS:-startup explore listing fat mft mftdata inodes hexview ext4read describe filesearch}"
SOCKET="qvinprog$$"
TARGET=qv
mkdir -p "$WORK"
[ -x "$BIN" ] || { echo "no program at $BIN"; exit 1; }
for tool in tmux debugfs fsck.fat ils ntfscat mke2fs lsblk; do
  command -v $tool >/dev/null || echo "note: $tool is missing, its line is skipped"
done

LOOPS=()
cleanup() {
  kill_servers
  for l in "${LOOPS[@]}"; do losetup -d "$l" 2>/dev/null; done
  rm -f "$WORK"/loop-*.img
}
trap cleanup EXIT

tm() { tmux -u -L "$SOCKET" "$@"; }
# A server told to stop may still answer for a moment, and a session started on its socket
# then dies with it: each new session gets a server on a socket of its own.
RUN=0
fresh_server() {
  tm kill-server >/dev/null 2>&1
  RUN=$((RUN + 1))
  SOCKET="qvinprog$$-$RUN"
}
# Every server this script started, also those a subshell's fresh_server named.
kill_servers() {
  local s
  for s in "/tmp/tmux-$(id -u)"/qvinprog$$-*; do
    [ -e "$s" ] && tmux -L "$(basename "$s")" kill-server >/dev/null 2>&1
  done
  tmux -L "$SOCKET" kill-server >/dev/null 2>&1
}
has() { tm capture-pane -p -t $TARGET 2>/dev/null | grep -qF -- "$1"; }
# wait_text TEXT [SECONDS]: until the screen shows TEXT (60 s at most).
wait_text() {
  local end=$(($(date +%s) + ${2:-60}))
  until has "$1"; do
    [ "$(date +%s)" -lt $end ] || { echo "  (the screen never showed \"$1\")" >&2; return 1; }
    sleep 0.005
  done
}
# wait_gone TEXT [SECONDS]: until the screen no longer shows TEXT (60 s at most).
wait_gone() {
  local end=$(($(date +%s) + ${2:-60}))
  while has "$1"; do
    [ "$(date +%s)" -lt $end ] || { echo "  (the screen kept showing \"$1\")" >&2; return 1; }
    sleep 0.005
  done
}
# wait_line ROW TEXT [SECONDS]: until the screen's line ROW (1 the top one) holds TEXT.
wait_line() {
  local end=$(($(date +%s) + ${3:-60}))
  until tm capture-pane -p -t $TARGET | sed -n "$1p" | grep -qF -- "$2"; do
    [ "$(date +%s)" -lt $end ] || { echo "  (line $1 never showed \"$2\")" >&2; return 1; }
    sleep 0.005
  done
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# timed TEXT KEYS...: sends the keys and prints the milliseconds until TEXT shows.
timed() {
  local text=$1 t0
  shift
  t0=$(now_ms)
  tm send-keys -t $TARGET "$@"
  wait_text "$text" || { echo -1; return; }
  echo $(($(now_ms) - t0))
}
# best N COMMAND...: the best wall time of N runs of the command, in milliseconds.
best() {
  local n=$1 b=-1 i t0 t
  shift
  for ((i = 0; i < n; i++)); do
    t0=$(now_ms)
    "$@" >/dev/null 2>&1
    t=$(($(now_ms) - t0))
    if [ $b -lt 0 ] || [ $t -lt $b ]; then b=$t; fi
  done
  echo $b
}
median_of() { printf '%s\n' "$@" | grep -v '^-' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
min_of() { printf '%s\n' "$@" | grep -v '^-' | sort -n | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a < 0 || b <= 0) print "n/a"; else printf "%.2f", a / b }'; }
secs() { awk -v a="$1" 'BEGIN { if (a < 0) print "n/a"; else printf "%.3f s", a / 1000 }'; }
line() { printf '%-58s %s\n' "$1" "$2"; }

# start IMAGE [TEXT]: the program on IMAGE as a raw file, 120x40, its first view shown (TEXT,
# the boot sector by default), with the support configuration $START_CFG if set; the
# program's own folder is the work folder.
start() {
  fresh_server
  printf 'raw_file=%s\n' "$1" >"$WORK/options"
  local cfg=""
  [ -n "${START_CFG:-}" ] && cfg="-cfg $START_CFG"
  tm new-session -d -s $TARGET -x 120 -y 40 -c "$WORK" "env -u DISPLAY LC_ALL=C.UTF-8 $BIN -f $WORK/options $cfg -term no; sleep 600"
  tm set-option -t $TARGET -g status off >/dev/null 2>&1
  wait_text "Support" || return 1
  tm send-keys -t $TARGET M-s
  wait_text "Raw file" || return 1
  tm send-keys -t $TARGET End Enter
  wait_text "${2:-boot sector}" || return 1
}
# goto ITEM: the GoTo menu's ITEM chosen by walking down to it from the current one;
# menu_item KEY ITEM: the same in the pull-down of KEY (Enter is the caller's). Each Down
# counts once the menu shows another current item (drawn on green).
goto() { menu_item M-g "$1"; }
current_items() { tm capture-pane -p -e -t $TARGET | grep -oE $'\e\\[42m[^\e|]*' | sed 's/^\x1b\[42m//; s/ *$//'; }
menu_item() {
  local i j before
  tm send-keys -t $TARGET "$1"
  shift
  wait_text "|$1" || return 1
  for ((i = 0; i < 40; i++)); do
    before=$(current_items)
    grep -qxF -- "$1" <<<"$before" && return 0
    tm send-keys -t $TARGET Down
    for ((j = 0; j < 1000; j++)); do
      [ "$(current_items)" != "$before" ] && break
      sleep 0.005
    done
  done
  echo "  (the menu never offered \"$1\")" >&2
  return 1
}
# The number at the start of the first line of a structure view's items.
first_number() { tm capture-pane -p -t $TARGET | awk 'NR > 3 && $1 ~ /^[0-9]+$/ { print $1; exit }'; }
# next_chunk: Alt+N, and the milliseconds until the first line's number changes.
next_chunk() {
  local first f t0
  first=$(first_number)
  t0=$(now_ms)
  tm send-keys -t $TARGET M-n
  while :; do
    f=$(first_number)
    [ -n "$f" ] && [ "$f" != "$first" ] && break
    [ $(($(now_ms) - t0)) -lt 60000 ] || { echo -1; return; }
    sleep 0.002
  done
  echo $(($(now_ms) - t0))
}
# search_dialog TEXT: the search dialog of the hex view or file viewer in front (F4), TEXT
# typed, case taken into account (as grep -F; the dialog remembers the box), Enter left to
# the caller.
search_dialog() {
  tm send-keys -t $TARGET F4
  wait_text "Please give text to search for:" || return 1
  tm send-keys -t $TARGET C-a
  tm send-keys -t $TARGET -l -- "$1"
  if has "[X] Do not take case into account"; then
    tm send-keys -t $TARGET Tab Space
    wait_text "[ ] Do not take case into account" || return 1
  fi
  wait_text " $1" || return 1
}
# go_to_byte OFFSET TEXT: the hex view's or file viewer's Go to byte number (F3) to OFFSET,
# until the screen shows TEXT.
go_to_byte() {
  tm send-keys -t $TARGET F3
  wait_text "Please give byte number where you want to go." || return 1
  tm send-keys -t $TARGET C-a
  tm send-keys -t $TARGET -l -- "$1"
  tm send-keys -t $TARGET Enter
  wait_gone "Please give byte number where you want to go." || return 1
  wait_text "$2"
}
# explore_file NAME: GoTo Explore, Tab to the file list, its cursor walked down to the row
# of NAME (its name cell drawn on green; a name without its extension).
explore_file() {
  goto "Explore"
  tm send-keys -t $TARGET Enter
  wait_text "lost+found" || return 1
  tm send-keys -t $TARGET Tab
  local i
  for ((i = 0; i < 40; i++)); do
    tm capture-pane -p -e -t $TARGET | grep -qF -- $'\e[42m'"$1 " && return 0
    tm send-keys -t $TARGET Down
    sleep 0.05
  done
  echo "  (the list's cursor never reached $1)" >&2
  return 1
}
# hex_of TEXT: TEXT's bytes as the hex columns show them ("51 76 ...").
hex_of() { printf '%s' "$1" | od -An -tx1 | tr 'a-f' 'A-F' | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
peak_kib() { awk '/VmHWM/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
program_pid() { pgrep -f "^$BIN -f $WORK/options" | head -1; }

# need BENCH FOLDER FILE: runs the benchmark into FOLDER when FILE is not there yet.
need() {
  [ -e "$WORK/$2/$3" ] && return 0
  echo "running $1 for its image..."
  "$BENCH/$1" "$WORK/$2" >"$WORK/$1.out" 2>&1
  [ -e "$WORK/$2/$3" ] || { echo "  $1 left no image (see $WORK/$1.out)"; return 1; }
}

for job in $JOBS; do
  case $job in
  startup)
    # To the first screen, beside lsblk listing the same disks.
    # (run in a subshell: the caller gives it its fresh server)
    startup_once() {
      local t0
      t0=$(now_ms)
      tm new-session -d -s $TARGET -x 120 -y 40 "env -u DISPLAY LC_ALL=C.UTF-8 $BIN -term no; sleep 600"
      wait_text "Support" >/dev/null || { echo -1; return; }
      echo $(($(now_ms) - t0))
    }
    startup_line() {
      local runs=() i n
      n=$(lsblk -dn | wc -l)
      for i in 1 2 3; do
        fresh_server
        runs+=("$(startup_once)")
      done
      local ours peer
      ours=$(min_of "${runs[@]}")
      peer=$(best 3 lsblk -a)
      line "start-up to the first screen ($n block devices)" \
        "$(secs "$ours"), lsblk -a $(secs "$peer") (ratio $(ratio "$ours" "$peer"))"
    }
    startup_line
    if [ "${QV_EXTRA_LOOPS:-0}" -gt 0 ] && [ "$(id -u)" = 0 ]; then
      for ((i = 0; i < QV_EXTRA_LOOPS; i++)); do
        truncate -s 1M "$WORK/loop-$i.img"
        l=$(losetup -f --show "$WORK/loop-$i.img") || break
        LOOPS+=("$l")
      done
      startup_line
      for l in "${LOOPS[@]}"; do losetup -d "$l" 2>/dev/null; done
      LOOPS=()
      rm -f "$WORK"/loop-*.img
    fi
    ;;
  explore | listing)
    need bench_explorer explorer bench.img || continue
    IMG="$WORK/explorer/bench.img"
    runs=()
    for i in 1 2 3; do
      start "$IMG" "Ext2 superblock" || break
      goto "Explore"
      if [ $job = explore ]; then
        runs+=("$(timed "lost+found" Enter)")
      else
        tm send-keys -t $TARGET Enter
        wait_text "lost+found" || break
        tm send-keys -t $TARGET Tab Down
        sleep 0.5
        runs+=("$(timed "1/100001" Enter)")
      fi
    done
    ours=$(min_of "${runs[@]}")
    if [ $job = explore ]; then
      peer=$(best 3 debugfs -R "ls -l /" "$IMG")
      line "GoTo Explore on a root holding 100,000-entry /large" \
        "$(secs "$ours"), debugfs ls -l / $(secs "$peer") (ratio $(ratio "$ours" "$peer"))"
    else
      peer=$(best 3 debugfs -R "ls -l /large" "$IMG")
      line "explorer lists the 100,000 entries of /large" \
        "$(secs "$ours"), debugfs ls -l $(secs "$peer") (ratio $(ratio "$ours" "$peer"))"
    fi
    ;;
  fat)
    # One chunk of the FAT view (Alt+N), and the whole FAT at that pace against fsck.fat -n.
    # The image bench_fat_view makes (and removes at its end): 4 million clusters.
    IMG="$WORK/fat32.img"
    [ -e "$IMG" ] || { truncate -s 2100M "$IMG" && mkfs.fat -F 32 -s 1 -S 512 "$IMG" >/dev/null; } || continue
    start "$IMG" "FAT32 boot sector" || continue
    goto "FAT table"
    open=$(timed "Go to item" Enter)
    runs=()
    for i in 1 2 3 4 5 6 7 8 9 10; do runs+=("$(next_chunk)"); done
    ours=$(median_of "${runs[@]}"); [ -n "${QV_SHOW_RUNS:-}" ] && echo "  runs: ${runs[*]} ms"
    fatsectors=$(od -An -t u4 -j 36 -N 4 "$IMG" | tr -d ' ')
    peer=$(best 3 fsck.fat -n "$IMG")
    entries=$(( ${fatsectors:-0} * 512 / 4 ))
    perchunk=$(( 4096 * 4 ))  # 4096 lines of 4 entries a chunk
    chunks=$(( entries > 0 ? (entries + perchunk - 1) / perchunk : 0 ))
    whole=$(( ours * chunks ))
    line "FAT view: open $(secs "$open"), Alt+N $(secs "$ours") a chunk (median)" \
      "whole FAT ($chunks chunks) $(secs "$whole"), fsck.fat -n $(secs "$peer") (ratio $(ratio "$whole" "$peer"))"
    ;;
  inodes)
    # The inode table of group 0 of a sparse 64 GiB ext4 (8,192 inodes, 4,096 a chunk):
    # opening it and Alt+N to the next chunk, each a single key; e2fsck -fn of the image for
    # scale.
    IMG="$WORK/ext4_64g.img"
    [ -e "$IMG" ] || { truncate -s 64G "$IMG" && mke2fs -q -F -t ext4 "$IMG"; } || continue
    opens=() steps=()
    for round in 1 2 3; do
      start "$IMG" "Ext2 superblock" || break
      goto "Inode table in group"
      tm send-keys -t $TARGET Enter
      wait_text "Please give group number" || break
      tm send-keys -t $TARGET 0
      sleep 0.2
      opens+=("$(timed "Inode 1:" Enter)")
      steps+=("$(timed "Inode 4097:" M-n)")
      steps+=("$(timed "Inode 1:" M-p)")
    done
    [ -n "${QV_SHOW_RUNS:-}" ] && echo "  open: ${opens[*]} ms; Alt+N/Alt+P: ${steps[*]} ms"
    open=$(min_of "${opens[@]}")
    step=$(median_of "${steps[@]}")
    peer=$(best 3 e2fsck -fn "$IMG")
    line "inode table (8,192 inodes): open $(secs "$open")" \
      "Alt+N/Alt+P $(secs "$step") (median; target 0.3 s), e2fsck -fn $(secs "$peer")"
    ;;
  mft | mftdata)
    # The image bench_ntfs_mft_view makes (100,000 files through the ntfs-3g mount). mftdata:
    # GoTo File /$MFT, Enter to its Data attribute view on screen, and the program's peak
    # resident memory then, beside ntfscat of $MFT. mft: from that view, View as NTFS > MFT
    # (the "View as" limit raised to the whole MFT), Alt+N from chunk to chunk; the whole MFT at
    # that pace beside ils -e.
    need bench_ntfs_mft_view ntfs_mft mft.img || continue
    IMG="$WORK/ntfs_mft/mft.img"
    mftbytes=$(ntfscat "$IMG" '$MFT' | wc -c)
    printf 'view_as_max_nb_sectors=%s\n' $((mftbytes / 512 + 8)) >"$WORK/view_as.cfg"
    opens=() peaks=() steps=() perchunk=0
    for round in 1 2 3; do
      START_CFG="$WORK/view_as.cfg" start "$IMG" "NTFS boot sector" || break
      goto "File"
      tm send-keys -t $TARGET Enter
      wait_text "Give file name" || break
      tm send-keys -t $TARGET -l '/$MFT'
      sleep 0.2
      opens+=("$(timed "Data attribute" Enter)")
      wait_text "Data:" || break
      peaks+=("$(peak_kib "$(program_pid)")")
      [ $job = mft ] || continue
      tm send-keys -t $TARGET M-v
      wait_text "View as NTFS" || break
      tm send-keys -t $TARGET Down Down Down Down Down Right
      wait_text "Standard information" || break
      tm send-keys -t $TARGET Down Enter
      wait_text "MFT 0:" || break
      for i in 1 2 3; do
        n=$(tm capture-pane -p -t $TARGET | sed -n 's/^MFT \([0-9]*\):.*/\1/p' | head -1)
        t0=$(now_ms)
        tm send-keys -t $TARGET M-n
        # One capture a look: the first record shown, once it is another one.
        until p=$(tm capture-pane -p -t $TARGET | sed -n 's/^MFT \([0-9]*\):.*/\1/p' | head -1) &&
          [ -n "$p" ] && [ "$p" != "$n" ]; do
          [ $(($(now_ms) - t0)) -lt 60000 ] || break
          sleep 0.002
        done
        steps+=($(($(now_ms) - t0)))
        # The first record of the second chunk is the number of records a chunk.
        [ $i = 1 ] && [ -n "$p" ] && [ "$p" -gt "$perchunk" ] && perchunk=$p
      done
    done
    [ -n "${QV_SHOW_RUNS:-}" ] && echo "  open: ${opens[*]} ms; peaks: ${peaks[*]} KiB; Alt+N: ${steps[*]} ms"
    open=$(min_of "${opens[@]}")
    peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
    if [ $job = mftdata ]; then
      peer=$(best 3 sh -c "ntfscat '$IMG' '\$MFT' >/dev/null")
      line "GoTo File /\$MFT ($((mftbytes / 1048576)) MiB) to its Data attribute view" \
        "$(secs "$open"), peak $((peak / 1024)) MiB; ntfscat \$MFT $(secs "$peer") (ratio $(ratio "$open" "$peer"))"
    else
      step=$(median_of "${steps[@]}")
      records=$((mftbytes / 1024))
      size=${perchunk:-0}
      chunks=$(( size > 0 ? (records + size - 1) / size : 0 ))
      whole=$((step * chunks))
      peer=$(best 3 ils -e "$IMG")
      line "MFT record view: Alt+N $(secs "$step") a chunk (median)" \
        "whole MFT ($chunks chunks) $(secs "$whole"), ils -e $(secs "$peer") (ratio $(ratio "$whole" "$peer"))"
    fi
    ;;
  hexview)
    # The raw hex view over the whole of a 4 GiB sparse image, as bench_hex_view makes it
    # (its pattern 1 MiB and 3 bytes before the end): PgDn held, N keys from the first
    # screen, and the whole image at that pace against dd bs=128K of it; the search for an absent pattern (until "Searching ..." is
    # gone) and for the one near the end (until its line shows), against grep.
    IMG="$WORK/hexview.img"
    near=$(((4 << 30) - (1 << 20) - 3))
    if [ ! -e "$IMG" ]; then
      truncate -s 4G "$IMG" &&
        printf 'QvNearTheEndPattern' | dd of="$IMG" bs=1 seek=$near conv=notrunc status=none || continue
    fi
    printf 'detection_mode=raw\nview_as_max_nb_sectors=4294967295\n' >"$WORK/hexview.cfg"
    peer=$(best 3 dd if="$IMG" of=/dev/null bs=128K status=none)
    # N PgDn keys from the first screen, then F3: its question shows once the keys before it
    # are done. The sector reached is read from the screen (the first sector title shown).
    n=${QV_PGDN:-2000}
    keys=()
    for ((i = 0; i < n; i++)); do keys+=(PgDn); done
    runs=() sector=0
    for round in 1 2 3; do
      START_CFG="$WORK/hexview.cfg" start "$IMG" "Sector 0:" || break
      t0=$(now_ms)
      tm send-keys -t $TARGET "${keys[@]}" F3
      if wait_text "Please give byte number where you want to go." 600; then
        runs+=($(($(now_ms) - t0)))
        sector=$(tm capture-pane -p -t $TARGET | sed -n 's/^Sector \([0-9]*\):.*/\1/p' | head -1)
      else
        runs+=(-1)
      fi
    done
    [ -n "${QV_SHOW_RUNS:-}" ] && echo "  PgDn runs: ${runs[*]} ms"
    ours=$(min_of "${runs[@]}")
    bytes=$((${sector:-0} * 512))
    [ $bytes -gt 0 ] || bytes=1
    whole=$(awk -v t="${ours:--1}" -v b=$bytes 'BEGIN { if (t < 0) print -1; else printf "%d", t * 4294967296 / b }')
    line "hex view: $n PgDn to sector $sector ($(secs "${ours:--1}"), $(awk -v t="${ours:-0}" -v n=$n 'BEGIN { printf "%.2f", t / n }') ms a key)" \
      "4 GiB at that pace $(secs "$whole"), dd bs=128K $(secs "$peer") (ratio $(ratio "$whole" "$peer"))"
    # The searches: one program, the cursor taken back to byte 0 before each (the view then
    # shows sector 1's title; sector 0's is above its first line).
    START_CFG="$WORK/hexview.cfg" start "$IMG" "Sector 0:" || continue
    absent=() found=()
    nearline="1F0: 00 00 00 00 00 00 00 00 00 00 00 00 00 $(hex_of QvN)"
    for round in 1 2 3; do
      search_dialog QvAbsentFromTheImage || break
      t0=$(now_ms)
      tm send-keys -t $TARGET Enter
      if wait_text "Searching ..." 60 && wait_gone "Searching ..." 600; then
        absent+=($(($(now_ms) - t0)))
      else
        absent+=(-1)
      fi
      go_to_byte 0 "Sector 1:" || break
    done
    for round in 1 2 3; do
      go_to_byte 0 "Sector 1:" || break
      search_dialog QvNearTheEndPattern || break
      found+=("$(timed "$nearline" Enter)")
    done
    has "Sector $((near / 512)):" || has "Sector $((near / 512 + 1)):" ||
      echo "  (the near search did not show sector $((near / 512)))"
    [ -n "${QV_SHOW_RUNS:-}" ] && echo "  search runs: absent ${absent[*]} ms, near ${found[*]} ms"
    ours=$(min_of "${absent[@]}")
    peer=$(best 3 env LC_ALL=C grep -c -F -a QvAbsentFromTheImage "$IMG")
    line "hex view: search for an absent pattern $(secs "${ours:--1}")" \
      "LC_ALL=C grep -c -F -a $(secs "$peer") (ratio $(ratio "${ours:--1}" "$peer"))"
    ours=$(min_of "${found[@]}")
    peer=$(best 3 env LC_ALL=C grep -c -F -a QvNearTheEndPattern "$IMG")
    line "hex view: search for the pattern near the end $(secs "${ours:--1}")" \
      "LC_ALL=C grep -c -F -a $(secs "$peer") (ratio $(ratio "${ours:--1}" "$peer"))"
    ;;
  ext4read)
    # A 256 MiB file copied out of an ext4 image through the explorer (F6, the destination
    # typed, until "Copying has ended."), the image as bench_ext2_read makes it (and
    # removes at its end), against debugfs dump and icat; each writes a file of the work
    # folder, and the copy is compared with the file the image was made from.
    W="$WORK/ext2read"
    IMG="$W/ext4.img"
    if [ ! -e "$IMG" ]; then
      mkdir -p "$W/root" && head -c 268435456 /dev/urandom >"$W/root/big" &&
        printf '[defaults]\n[fs_types]\n' >"$W/mke2fs.conf" &&
        MKE2FS_CONFIG="$W/mke2fs.conf" mke2fs -q -F \
          -O none,extents,flex_bg,64bit,metadata_csum,filetype,sparse_super,huge_file \
          -b 4096 -d "$W/root" "$IMG" 320M >/dev/null 2>&1 || { rm -f "$IMG"; continue; }
    fi
    runs=() same=yes
    for round in 1 2 3; do
      rm -f "$W/copy.bin"
      start "$IMG" "Ext2 superblock" || break
      explore_file big || break
      tm send-keys -t $TARGET F6
      wait_text "Copy destination" || break
      tm send-keys -t $TARGET C-a
      tm send-keys -t $TARGET -l -- "$W/copy.bin"
      wait_text "File:  $W/copy.bin" || break
      runs+=("$(timed "Copying has ended." Enter)")
      tm send-keys -t $TARGET Enter
      cmp -s "$W/copy.bin" "$W/root/big" || same=no
    done
    rm -f "$W/copy.bin"
    ours=$(min_of "${runs[@]}")
    inode=$(debugfs -R "stat /big" "$IMG" 2>/dev/null | sed -n 's/^Inode: \([0-9]*\).*/\1/p')
    dump=$(best 3 debugfs -R "dump /big $W/peer.bin" "$IMG")
    icat=$(best 3 bash -c "icat '$IMG' ${inode:-12} >'$W/peer.bin'")
    rm -f "$W/peer.bin"
    [ $same = yes ] || echo "  (THE COPY DIFFERS from the file the image was made from)"
    line "explorer copies a 256 MiB file out of ext4 (F6) $(secs "${ours:--1}")" \
      "debugfs dump $(secs "$dump") (ratio $(ratio "${ours:--1}" "$dump")), icat $(secs "$icat") (ratio $(ratio "${ours:--1}" "$icat"))"
    ;;
  describe)
    # What a block holds (Info, Cluster info.: the search of the file that uses it) on the
    # ext4 image of 100,000 files that bench_describe keeps in its work folder, one display
    # for every lookup as a user keeps it, until the answer names the file, against
    # debugfs icheck of the same block; random files as the benchmark takes them.
    W="$WORK/describe"
    IMG="$W/ext4.img"
    if [ ! -e "$IMG" ]; then
      echo "running bench_describe for its image..."
      "$BENCH/bench_describe" "$W" ext4 >"$WORK/bench_describe.out" 2>&1
      [ -e "$IMG" ] || { echo "  bench_describe left no image (see $WORK/bench_describe.out)"; continue; }
    fi
    start "$IMG" "Ext2 superblock" || continue
    RANDOM=1
    runs=() tools=() wrong=0
    for ((i = 0; i < ${QV_LOOKUPS:-6}; i++)); do
      path="/d$((RANDOM % 100))/f$((1 + RANDOM % 1000))"
      block=$(debugfs -R "blocks $path" "$IMG" 2>/dev/null | awk '{ print $1 }')
      [ -n "$block" ] || continue
      menu_item M-i "Cluster info." || break
      tm send-keys -t $TARGET Enter
      wait_text "Please give cluster for which getting information." || break
      tm send-keys -t $TARGET C-a
      tm send-keys -t $TARGET -l -- "$block"
      wait_text " $block " || break
      runs+=("$(timed "that uses it as a data block." Enter)")
      has "$path " || wrong=$((wrong + 1))
      # Esc, and the time the terminal takes to tell a lone Esc from the start of the next
      # key's sequence (Alt+I).
      tm send-keys -t $TARGET Escape
      wait_gone "that uses it as a data block." || break
      sleep 1.2
      tools+=("$(best 1 debugfs -R "icheck $block" "$IMG")")
    done
    [ -n "${QV_SHOW_RUNS:-}" ] && echo "  lookups: ${runs[*]} ms; icheck: ${tools[*]} ms"
    [ $wrong = 0 ] || echo "  ($wrong answers did not name the file)"
    mean() { printf '%s\n' "$@" | awk '$1 >= 0 { s += $1; n++ } END { if (n) printf "%d", s / n; else print -1 }'; }
    ours=$(mean "${runs[@]}")
    peer=$(mean "${tools[@]}")
    line "Cluster info. of a file's block, ${#runs[@]} lookups: $(secs "$ours") each (mean; first $(secs "${runs[0]:--1}"))" \
      "debugfs icheck $(secs "$peer") (ratio $(ratio "$ours" "$peer"))"
    ;;
  filesearch)
    # The file viewer's text search (F4 on a 1 GiB file of an ext4 image, its F4, case
    # taken into account) for a pattern 700 KiB before the file's end, until its line shows,
    # the file and image as bench_file_view makes them (and removes at its end), against
    # grep over the same bytes in a host file.
    W="$WORK/fileview"
    IMG="$W/ext4.img"
    at=$(((1 << 30) - (700 << 10) + 5))
    if [ ! -e "$IMG" ]; then
      mkdir -p "$W/p" && head -c $((1 << 30)) /dev/urandom >"$W/p/big.bin" &&
        printf 'QvTextNearTheEnd' | dd of="$W/p/big.bin" bs=1 seek=$at conv=notrunc status=none &&
        printf 'QvTextNearTheEnd' >"$W/text.pat" &&
        MKE2FS_CONFIG=/dev/null mke2fs -q -F -t ext4 -b 4096 -d "$W/p" "$IMG" 1200M >/dev/null 2>&1 ||
        { rm -f "$IMG"; continue; }
    fi
    start "$IMG" "Ext2 superblock" || continue
    explore_file big || continue
    tm send-keys -t $TARGET F4
    wait_text "00000000: " || continue
    # The line the found pattern is on, as the viewer shows it: its offset and 16 bytes.
    foundline="$(printf '%08X:' $((at / 16 * 16))) $(dd if="$W/p/big.bin" bs=16 skip=$((at / 16)) count=1 status=none |
      od -An -tx1 | tr 'a-f' 'A-F' | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"
    runs=()
    for round in 1 2 3 4; do
      go_to_byte 0 "00000000: " || break
      search_dialog QvTextNearTheEnd || break
      runs+=("$(timed "$foundline" Enter)")
    done
    [ -n "${QV_SHOW_RUNS:-}" ] && echo "  runs: ${runs[*]} ms"
    ours=$(min_of "${runs[@]:1}")
    peer=$(best 3 env LC_ALL=C grep -c -F -a -f "$W/text.pat" "$W/p/big.bin")
    line "file viewer: text search in a 1 GiB ext4 file $(secs "${ours:--1}")" \
      "LC_ALL=C grep -c -F -a $(secs "$peer") (ratio $(ratio "${ours:--1}" "$peer"))"
    ;;
  *)
    echo "job $job: not known"
    ;;
  esac
done
