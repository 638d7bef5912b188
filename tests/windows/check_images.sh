#!/usr/bin/env bash
# After the Windows test program: each image is checked by its own filesystem's tools, and
# what the program wrote (a new file; in place on NTFS) is read back by them.
set -u
dir=$1/images
cd "$dir" || exit 1
failures=0
check() {
  local what=$1
  shift
  if "$@" >check.out 2>&1; then echo "ok: $what"; else echo "FAIL: $what"; sed 's/^/  | /' check.out; failures=$((failures + 1)); fi
}
want=$(printf 'written on windows\r\n')
check "fsck.fat -n finds the FAT image clean" fsck.fat -n fat.img
check "mtype reads the file written" bash -c "[ \"\$(mtype -i fat.img ::NEW.TXT)\" = \"$want\" ]"
check "e2fsck -fn finds the ext2 image clean" e2fsck -fn ext.img
check "debugfs reads the file written" bash -c "[ \"\$(debugfs -R 'cat /new.txt' ext.img 2>/dev/null)\" = \"$want\" ]"
check "ntfsfix -n finds the NTFS image clean" ntfsfix -n ntfs.img
check "ntfscat reads the bytes changed in place" bash -c "[ \"\$(ntfscat ntfs.img hello.txt)\" = 'HELLO from mtools' ]"
exit $failures
