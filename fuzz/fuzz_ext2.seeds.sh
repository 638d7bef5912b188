#!/usr/bin/env bash
# Seeds of fuzz_ext2: the first blocks of small ext2, ext3 and ext4 volumes made by mke2fs
# (with a few files, inline data and many groups), behind the byte that picks the sector size.
set -euo pipefail
out=${1:?usage: fuzz_ext2.seeds.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[defaults]\n[fs_types]\n' > "$work/mke2fs.conf"
mkdir "$work/root"
printf 'short' > "$work/root/a"
head -c 100 /dev/zero | tr '\0' 'x' > "$work/root/b"
head -c 5000 /dev/zero | tr '\0' 'y' > "$work/root/c"
ln -s a "$work/root/link"
make() {
  name=$1 size=$2 keep=$3 prefix=$4
  shift 4
  MKE2FS_CONFIG="$work/mke2fs.conf" mke2fs -q -F -U 01234567-89ab-cdef-0123-456789abcdef "$@" -d "$work/root" "$work/$name.img" "$size" >/dev/null 2>&1 || return 0
  { printf "$prefix"; head -c "$keep" "$work/$name.img"; } > "$out/$name"
}
make ext2 2M 131072 '\000' -O none,filetype,sparse_super -b 1024 -g 1024 -N 64
make ext3 4M 200000 '\000' -O none,has_journal,filetype,sparse_super,resize_inode,uninit_bg -b 1024 -g 1024 -N 64 -J size=1
make ext4 4M 200000 '\000' -O none,extents,metadata_csum,filetype,sparse_super,inline_data,flex_bg,64bit,ext_attr,extra_isize -b 1024 -I 256 -N 64
make ext4k 8M 90000 '\003' -O none,extents,metadata_csum,filetype,sparse_super,inline_data -b 4096 -I 256 -N 64
make metabg 8M 300000 '\000' -O none,meta_bg,extents,filetype,sparse_super,uninit_bg -b 1024 -g 256 -N 256
