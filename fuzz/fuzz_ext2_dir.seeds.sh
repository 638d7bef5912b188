#!/usr/bin/env bash
# Seeds of fuzz_ext2_dir: the first blocks of small volumes with linear, hash-indexed and
# inline directories made by mke2fs (the indexed ones by e2fsck -D), behind the byte that
# picks the sector size.
set -euo pipefail
out=${1:?usage: fuzz_ext2_dir.seeds.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[defaults]\n[fs_types]\n' > "$work/mke2fs.conf"
mkdir -p "$work/root/big/deeper" "$work/root/small"
for i in $(seq 1 120); do : > "$work/root/big/name_$i"; done
: > "$work/root/small/a"
: > "$work/root/big/deeper/x"
make() {
  name=$1 size=$2 keep=$3 prefix=$4 index=$5
  shift 5
  MKE2FS_CONFIG="$work/mke2fs.conf" mke2fs -q -F -U 01234567-89ab-cdef-0123-456789abcdef \
    -E hash_seed=01234567-89ab-cdef-0123-456789abcdef "$@" -d "$work/root" "$work/$name.img" "$size" \
    >/dev/null 2>&1 || return 0
  if [ "$index" = yes ]; then e2fsck -fyD "$work/$name.img" >/dev/null 2>&1 || true; fi
  { printf "$prefix"; head -c "$keep" "$work/$name.img"; } > "$out/$name"
}
make linear 2M 200000 '\000' no -O none,filetype,sparse_super -b 1024 -g 1024 -N 192
make indexed 2M 250000 '\000' yes -O none,filetype,sparse_super,dir_index -b 1024 -g 2048 -N 192
make csum 4M 250000 '\000' yes -O none,extents,metadata_csum,filetype,sparse_super,dir_index,flex_bg -b 1024 -N 192
make inline 4M 250000 '\000' no -O none,extents,metadata_csum,filetype,sparse_super,inline_data,ext_attr -b 1024 -I 256 -N 192
