#!/usr/bin/env bash
# Seeds of fuzz_supporttest_ext2: the superblock and descriptor blocks of small ext2, ext3
# and ext4 volumes made by mke2fs (gdt and metadata checksums, 64-bit descriptors, meta
# groups, revision 0), behind the byte that picks the sector size.
set -euo pipefail
out=${1:?usage: fuzz_supporttest_ext2.seeds.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[defaults]\n[fs_types]\n' > "$work/mke2fs.conf"
make() {
  name=$1 size=$2 keep=$3 prefix=$4
  shift 4
  MKE2FS_CONFIG="$work/mke2fs.conf" mke2fs -q -F -U 01234567-89ab-cdef-0123-456789abcdef "$@" "$work/$name.img" "$size" >/dev/null 2>&1 || return 0
  { printf "$prefix"; head -c "$keep" "$work/$name.img"; } > "$out/$name"
}
make ext2 2M 8192 '\000' -O none,filetype,sparse_super,resize_inode -b 1024 -g 256 -N 64
make rev0 2M 8192 '\000' -r 0 -b 1024 -g 256 -N 64
make ext3 4M 8192 '\000' -O none,has_journal,filetype,sparse_super,uninit_bg -b 1024 -g 512 -N 64 -J size=1
make ext4 4M 8192 '\000' -O none,extents,metadata_csum,filetype,sparse_super,flex_bg,64bit -b 1024 -g 256 -N 64
make ext4k 16M 12288 '\003' -O none,extents,metadata_csum,filetype,sparse_super,64bit -b 4096 -g 1024 -N 64
make metabg 8M 8192 '\000' -O none,meta_bg,extents,filetype,sparse_super,metadata_csum,64bit -b 1024 -g 256 -N 256
