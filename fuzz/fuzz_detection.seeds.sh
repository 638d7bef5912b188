#!/bin/sh
# Seeds of the detection fuzz target: the first 64 KiB of small volumes made by mkfs.fat,
# mkntfs and mke2fs, each behind its sector-size byte and the sector count of the volume
# (see fuzz_detection.cpp for the layout).
set -eu
out=${1:?usage: $0 DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkfs.fat -C -F 12 "$work/fat12" 1440 >/dev/null
mkfs.fat -C -F 16 "$work/fat16" 20000 >/dev/null
mkfs.fat -C -F 32 "$work/fat32" 40000 >/dev/null
mkfs.fat -C -F 16 -S 4096 -s 1 "$work/fat16-4k" 40000 >/dev/null
truncate -s 8M "$work/ntfs" && mkntfs -F -Q -q "$work/ntfs" >/dev/null 2>&1
mke2fs -q -F -t ext2 -b 1024 "$work/ext2" 4M >/dev/null 2>&1
mke2fs -q -F -t ext4 -O 64bit,metadata_csum_seed "$work/ext4" 8M >/dev/null 2>&1

python3 - "$work" "$out" <<'PY'
import os, struct, sys
work, out = sys.argv[1], sys.argv[2]
for name in os.listdir(work):
    path = os.path.join(work, name)
    size = 4096 if name.endswith('-4k') else 512
    choice = {512: 0, 1024: 1, 2048: 2, 4096: 3}[size]
    with open(path, 'rb') as f:
        head = f.read(65536)
    count = os.path.getsize(path) // size
    with open(os.path.join(out, name + '.seed'), 'wb') as f:
        f.write(struct.pack('<BQ', choice, count) + head)
PY
