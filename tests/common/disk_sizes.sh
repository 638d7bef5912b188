# Helpers of the shell tests that find their loop disks in quilview's Support menu by their
# size labels ("Disk 3 (37.25 MB)"): a size is only this run's while no other block device
# of the machine (another test tree's loop disk, one left over) has it, as near as a label
# tells. Sourced.

# label_near SECTORS: how near, in sectors, two sizes show the same label (0.02 MB below
# 100 MiB, 0.02 GB from there).
label_near() { if [ "$1" -lt 204800 ]; then echo 41; else echo 41943; fi; }

# disks_of_size SECTORS: how many block devices show the label of that size.
disks_of_size() {
  local f s n=0 near
  near=$(label_near "$1")
  for f in /sys/block/*/size; do
    s=$(cat "$f" 2>/dev/null) || continue
    [ $((s > $1 ? s - $1 : $1 - s)) -lt "$near" ] && n=$((n + 1))
  done
  echo "$n"
}
size_taken() { [ "$(disks_of_size "$1")" -gt 0 ]; }

# only_disk IMAGE: ends the test when the loop disk just made over IMAGE is not the only disk
# of its size: the keys typed for it could reach the other one.
only_disk() {
  local n
  n=$(disks_of_size $(($(stat -c %s "$1") / 512)))
  [ "$n" -eq 1 ] || { echo "FAIL: $n disks of the size of $1: which one is this run's is unknown"; exit 1; }
}
