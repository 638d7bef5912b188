#!/usr/bin/env bash
# Seeds of fuzz_supporttest_fat: the sector-size byte and the first sectors (boot sector,
# FATs) of FAT volumes made by mkfs.fat at the cluster counts where the kind changes, with
# 512- and 4096-byte sectors and a FAT32 volume without mirroring.
set -euo pipefail
out=${1:?usage: fuzz_supporttest_fat.seeds.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# seed NAME SECTOR-BYTE SECTORS SECTOR-SIZE BYTES MKFS-OPTIONS...
seed() {
  local name=$1 byte=$2 sectors=$3 size=$4 bytes=$5
  shift 5
  local img="$work/$name.img"
  truncate -s $((sectors * size)) "$img"
  mkfs.fat "$@" -S "$size" "$img" >/dev/null
  { printf "\\x$byte"; head -c "$bytes" "$img"; } > "$out/$name"
}
seed fat12-4084 00 4141 512 16384 -a -F 12 -s 1 -f 2 -R 1
seed fat16-4087 00 4152 512 24576 -a -F 16 -s 1 -f 2 -R 1
seed fat16-65524 00 66069 512 300000 -a -F 16 -s 1 -f 2 -R 1
seed fat32-65525 00 66581 512 300000 -a -F 32 -s 1 -f 2 -R 32
seed fat16-4k 03 16384 4096 200000 -F 16
seed fat32-4k 03 76800 4096 400000 -F 32
seed fat32-one 00 131072 512 300000 -F 32 -f 1
# FAT32 with mirroring off and FAT 2 active.
seed fat32-active2 00 131072 512 300000 -F 32
printf '\x81\x00' | dd of="$out/fat32-active2" bs=1 seek=41 conv=notrunc status=none
