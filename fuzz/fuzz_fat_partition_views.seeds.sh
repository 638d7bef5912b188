#!/bin/sh
# Seeds of the FAT and partition view fuzz target: the sectors of each structure as the
# real tools write them, with the header the target reads (builder, first element, extra).
set -eu
out=${1:?usage: $0 DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# seed NAME BUILDER FIRST EXTRA FILE OFFSET COUNT
seed() {
  python3 - "$out/$1" "$2" "$3" "$4" "$5" "$6" "$7" <<'PY'
import struct, sys
name, b, first, extra, path, off, n = sys.argv[1:]
with open(path, 'rb') as f:
    f.seek(int(off)); data = f.read(int(n))
open(name, 'wb').write(struct.pack('<BHQ', int(b), int(first), int(extra)) + data)
PY
}
truncate -s 2M "$work/f12" && mkfs.fat -F 12 "$work/f12" >/dev/null
truncate -s 16M "$work/f16" && mkfs.fat -F 16 "$work/f16" >/dev/null
truncate -s 40M "$work/f32" && mkfs.fat -F 32 "$work/f32" >/dev/null
head -c 3000 /dev/urandom >"$work/x"
for i in f12 f16 f32; do
  mmd -i "$work/$i" ::/Dir
  mcopy -i "$work/$i" "$work/x" "::/Dir/A long name to split over entries.txt"
  mcopy -i "$work/$i" "$work/x" ::/SHORT.TXT
done
none=18446744073709551615
seed boot12 3 0 $none "$work/f12" 0 512
seed boot32 4 0 $none "$work/f32" 0 512
seed info32 5 0 $none "$work/f32" 512 512
seed fat12 6 0 $none "$work/f12" 512 1536
seed fat16 7 0 $none "$work/f16" 2048 2048
seed fat16-late 7 10 $none "$work/f16" 2048 1024
seed fat32 8 0 $none "$work/f32" 16384 2048
seed root16 9 0 $none "$work/f16" 34816 2048
truncate -s 4M "$work/mbr"
printf 'label: dos\nstart=64,size=1000,type=83\nstart=2048,size=4000,type=5\nstart=2100,size=500,type=83\nstart=3000,size=500,type=b\n' | sfdisk -q "$work/mbr"
seed mbr 0 0 $none "$work/mbr" 0 512
seed ebr 0 0 $none "$work/mbr" $((2048 * 512)) 512
truncate -s 4M "$work/gpt"
sgdisk -n 1:2048:+512K -c 1:name -n 2:0:+1M "$work/gpt" >/dev/null
seed gpt 1 0 $none "$work/gpt" 512 512
seed entries 2 0 $(( (128 << 32) | 128 )) "$work/gpt" 1024 2048
seed entries129 2 0 $(( (3 << 32) | 129 )) "$work/gpt" 1024 512
