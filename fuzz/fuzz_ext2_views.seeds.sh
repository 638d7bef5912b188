#!/usr/bin/env bash
# Seeds of fuzz_ext2_views: blocks of a mke2fs volume (superblock, descriptors, inode table,
# directories) behind a geometry header that matches the volume.
set -euo pipefail
out=${1:?usage: fuzz_ext2_views.seeds.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[defaults]\n[fs_types]\n' > "$work/mke2fs.conf"
mkdir -p "$work/root/dir"
for i in $(seq 1 60); do : > "$work/root/dir/name_$i"; done
MKE2FS_CONFIG="$work/mke2fs.conf" mke2fs -q -F -b 1024 -g 1024 -N 128 -I 256 \
  -O none,extents,metadata_csum,filetype,sparse_super,dir_index,ext_attr -d "$work/root" "$work/v.img" 4M >/dev/null 2>&1
e2fsck -fyD "$work/v.img" >/dev/null 2>&1 || true
# Header: mode ext2, 1 KiB blocks, 1024 blocks and 32 inodes a group, 256-byte inodes,
# 32-byte descriptors, 4096 blocks, first data block 1, 16 items a chunk.
header='\001\000\200\000\040\000\001\000\100\000\001\017\000\000\000\000'
for skip in 1 2 3 4 5 6 7 8 20 40 60; do
  { printf "$header"; dd if="$work/v.img" bs=1024 skip=$skip count=4 2>/dev/null; } > "$out/block$skip"
done
