#!/usr/bin/env bash
# Seeds of fuzz_fat: the first sectors of small FAT12, FAT16 and FAT32 volumes made by
# mkfs.fat and filled by mtools (long names, a subdirectory, a fragmented file).
set -euo pipefail
out=${1:?usage: fuzz_fat.seeds.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC MTOOLS_SKIP_CHECK=1
head -c 3000 /dev/urandom > "$work/data"
head -c 700 /dev/urandom > "$work/small"
make() {  # name, kib, head bytes, mkfs options
  local img="$work/$1.img"
  mkfs.fat -C $4 "$img" "$2" >/dev/null
  mcopy -i "$img" "$work/small" "::/README.TXT"
  mcopy -i "$img" "$work/data" "::/a long file name.bin"
  mmd -i "$img" "::/Sub Dir"
  mcopy -i "$img" "$work/small" "::/Sub Dir/inner file.txt"
  mcopy -i "$img" "$work/small" "::/GAP.BIN"
  mcopy -i "$img" "$work/small" "::/KEEP.BIN"
  mdel -i "$img" "::/GAP.BIN"
  mcopy -i "$img" "$work/data" "::/fragmented.bin"
  head -c "$3" "$img" > "$out/$1"
}
make fat12 360 40960 "-F 12 -n SEEDLABEL"
make fat16 4096 65536 "-F 16 -s 1 -f 1 -r 64"
make fat32 34000 300000 "-F 32 -s 1 -f 1 -R 8"
