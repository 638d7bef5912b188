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
#   QV_JOBS="startup explore listing fat mft mftdata inodes"  the jobs to run (default all)
set -u
BUILD="$(cd "${1:-build/normal}" && pwd)" || exit 1
WORK="${2:-/tmp/qv_in_program}"
BIN="$BUILD/quilview"
BENCH="$BUILD/bench"
JOBS="${QV_JOBS:-startup explore listing fat mft mftdata inodes}"
SOCKET="qvinprog$$"
TARGET=qv
mkdir -p "$WORK"
[ -x "$BIN" ] || { echo "no program at $BIN"; exit 1; }
for tool in tmux debugfs fsck.fat ils ntfscat mke2fs lsblk; do
  command -v $tool >/dev/null || echo "note: $tool is missing, its line is skipped"
done

LOOPS=()
cleanup() {
  tmux -L "$SOCKET" kill-server >/dev/null 2>&1
  for l in "${LOOPS[@]}"; do losetup -d "$l" 2>/dev/null; done
  rm -f "$WORK"/loop-*.img
}
trap cleanup EXIT

tm() { tmux -u -L "$SOCKET" "$@"; }
has() { tm capture-pane -p -t $TARGET | grep -qF -- "$1"; }
# wait_text TEXT [SECONDS]: until the screen shows TEXT (60 s at most).
wait_text() {
  local end=$(($(date +%s) + ${2:-60}))
  until has "$1"; do
    [ "$(date +%s)" -lt $end ] || { echo "  (the screen never showed \"$1\")" >&2; return 1; }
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
secs() { awk -v a="$1" 'BEGIN { printf "%.3f s", a / 1000 }'; }
line() { printf '%-58s %s\n' "$1" "$2"; }

# start IMAGE: the program on IMAGE as a raw file, 120x40, its first view shown.
start() {
  tm kill-server >/dev/null 2>&1
  printf 'raw_file=%s\n' "$1" >"$WORK/options"
  local cfg=""
  [ -n "${START_CFG:-}" ] && cfg="-cfg $START_CFG"
  tm new-session -d -s $TARGET -x 120 -y 40 "env -u DISPLAY LC_ALL=C.UTF-8 $BIN -f $WORK/options $cfg -term no; sleep 600"
  tm set-option -t $TARGET -g status off >/dev/null 2>&1
  wait_text "Support" || return 1
  tm send-keys -t $TARGET M-s
  wait_text "Raw file" || return 1
  tm send-keys -t $TARGET End Enter
  wait_text "${2:-boot sector}" || return 1
}
# current_item_is TEXT: the text drawn on green (a pull-down's current item) is TEXT.
current_item_is() {
  tm capture-pane -p -e -t $TARGET | grep -oE $'\e\\[42m[^\e]*' | sed 's/^\x1b\[42m//; s/ *$//' | grep -qxF -- "$1"
}
# goto ITEM: the GoTo menu open on its ITEM, walked down to from the first one.
goto() {
  local i
  tm send-keys -t $TARGET M-g
  wait_text "|$1" || return 1
  tm send-keys -t $TARGET Home
  for ((i = 0; i < 40; i++)); do
    current_item_is "$1" && return 0
    tm send-keys -t $TARGET Down
    sleep 0.05
  done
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
    startup_once() {
      tm kill-server >/dev/null 2>&1
      local t0
      t0=$(now_ms)
      tm new-session -d -s $TARGET -x 120 -y 40 "env -u DISPLAY LC_ALL=C.UTF-8 $BIN -term no; sleep 600"
      wait_text "Support" >/dev/null || { echo -1; return; }
      echo $(($(now_ms) - t0))
    }
    startup_line() {
      local runs=() i n
      n=$(lsblk -dn | wc -l)
      for i in 1 2 3; do runs+=("$(startup_once)"); done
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
        until tm capture-pane -p -t $TARGET | grep -q "^MFT [0-9]*:" &&
          [ "$(tm capture-pane -p -t $TARGET | sed -n 's/^MFT \([0-9]*\):.*/\1/p' | head -1)" != "$n" ]; do
          [ $(($(now_ms) - t0)) -lt 60000 ] || break
          sleep 0.002
        done
        steps+=($(($(now_ms) - t0)))
        # The first record of the second chunk is the number of records a chunk.
        [ $i = 1 ] && perchunk=$(tm capture-pane -p -t $TARGET | sed -n 's/^MFT \([0-9]*\):.*/\1/p' | head -1)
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
  *)
    echo "job $job: not known"
    ;;
  esac
done
