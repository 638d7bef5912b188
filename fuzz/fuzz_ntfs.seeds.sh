#!/usr/bin/env bash
# Seeds of fuzz_ntfs: the used sectors of small NTFS volumes made by mkntfs (512-byte and
# 1024-byte clusters) and filled through ntfscp and, as root, the ntfs-3g mount (a
# directory with index records, a named stream, a sparse file, compressed files, an
# attribute list), written as 2-byte sector numbers each followed by the sector.
set -euo pipefail
out=${1:?usage: fuzz_ntfs.seeds.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
mnt="$work/mnt"
cleanup() { mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"; rm -rf "$work"; }
trap cleanup EXIT
head -c 3000 /dev/urandom > "$work/data"
head -c 300 /dev/urandom > "$work/small"
make() {  # name, cluster size
  local img="$work/$1.img"
  truncate -s 2M "$img"
  mkntfs -F -f -Q -q -c "$2" -L SEED "$img" >/dev/null 2>&1
  ntfscp -f "$img" "$work/small" /small.txt >/dev/null
  ntfscp -f "$img" "$work/data" /data.bin >/dev/null
  if [ "$(id -u)" = 0 ] && mkdir -p "$mnt" && ntfs-3g -o streams_interface=windows,compression "$img" "$mnt" 2>/dev/null; then
    mkdir "$mnt/dir" "$mnt/comp"
    for i in $(seq 1 40); do echo "$i" > "$mnt/dir/entry number $i.txt"; done
    echo stream > "$mnt/small.txt:alt"
    truncate -s 200000 "$mnt/sparse.bin"
    echo middle | dd of="$mnt/sparse.bin" bs=1 seek=100000 conv=notrunc 2>/dev/null
    python3 -c "import os,struct; os.setxattr('$mnt/comp','system.ntfs_attrib_be',struct.pack('>I',0x810))"
    python3 -c "open('$mnt/comp/text.txt', 'w').write(('compressible text line\\n' * 1000)[:20000])"
    python3 -c "
import os
fd = os.open('$mnt/frag.bin', os.O_CREAT | os.O_WRONLY)
for i in range(150):
    os.pwrite(fd, bytes($2), 2 * i * $2)  # zeros: allocated, yet left out of the seed
os.close(fd)"
    umount "$mnt"
  fi
  # $UpCase (128 KiB the driver never reads) is left out.
  ntfsinfo -f -v -F '/$UpCase' "$img" > "$work/upcase.txt" 2>/dev/null || true
  python3 - "$img" "$out/$1" "$2" "$work/upcase.txt" <<'PY'
import re, struct, sys
data = open(sys.argv[1], 'rb').read()
cluster = int(sys.argv[3])
skip = set()
for line in open(sys.argv[4]):
    m = re.match(r'\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*$', line)
    if m:
        lcn, n = int(m.group(1), 16), int(m.group(2), 16)
        skip.update(range(lcn * cluster // 512, (lcn + n) * cluster // 512))
with open(sys.argv[2], 'wb') as f:
    for i in range(len(data) // 512):
        s = data[i * 512:(i + 1) * 512]
        if i not in skip and s.strip(b'\0') and s.strip(b'\xff'):
            f.write(struct.pack('<H', i) + s)
PY
}
make ntfs512 512
make ntfs1024 1024
