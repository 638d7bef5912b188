#!/usr/bin/env bash
# Seeds of fuzz_supporttest_ntfs: the used sectors of small NTFS volumes made by mkntfs
# (512-byte and 1024-byte clusters, holding a file): the boot sector, the first MFT records
# and the mirror, written as 2-byte sector numbers each followed by the sector.
set -euo pipefail
out=${1:?usage: fuzz_supporttest_ntfs.seeds.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 3000 /dev/urandom > "$work/data"
make() {  # name, cluster size
  local img="$work/$1.img"
  truncate -s 2M "$img"
  mkntfs -F -f -Q -q -c "$2" -L SEED "$img" >/dev/null 2>&1
  ntfscp -f "$img" "$work/data" /data.bin >/dev/null
  python3 - "$img" "$out/$1" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
spc = data[13]
mft = struct.unpack_from('<Q', data, 48)[0] * spc
mirror = struct.unpack_from('<Q', data, 56)[0] * spc
# The boot sector, the first 24 MFT records (1024 bytes each) and the mirror's 4.
wanted = [0] + list(range(mft, mft + 48)) + list(range(mirror, mirror + 8))
with open(sys.argv[2], 'wb') as f:
    for i in sorted(set(wanted)):
        s = data[i * 512:(i + 1) * 512]
        if len(s) == 512 and s.strip(b'\0'):
            f.write(struct.pack('<H', i) + s)
PY
}
make ntfs512 512
make ntfs1024 1024

