// Linux mount-table readers and the canonical form of host paths they compare.
#include "platform/mounts.h"

#include <dirent.h>
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "foundation/memory.h"
#include "foundation/print.h"
#include "platform/linux/large_files_linux.h"

// Reads the system's mount table to tell which devices are mounted, on which directories, and
// which device holds a given path. Directories and local device names pass through canonicalPath,
// so that links and different spellings of one place compare equal. The device list can be frozen
// between beginMountTableSnapshot and endMountTableSnapshot, while mountPoints and mountedDeviceOf
// open the table at each call. The loop-device check combines the device list with /sys/block to
// find image files in use through a mount.
const char* mountTableOverride = 0;

// Counts attempts, so an open that fails is included.
u64 mountTableOpenCount = 0;

FILE* openMountTable() {
  mountTableOpenCount++;
  // An override replaces the usual tables completely: when it cannot be opened, none of them is
  // tried.
  if (mountTableOverride) return setmntent(mountTableOverride, "r");
  static const char* const tables[] = {"/etc/mtab", "/var/run/mtab", "/proc/mounts"};
  for (const char* table : tables)
    if (FILE* stream = setmntent(table, "r")) return stream;
  return 0;
}

// Removes trailing '/' but keeps at least one character.
static void trimTrailingSlashes(char* path) {
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') path[--n] = 0;
}

static bool sameText(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// The caller frees the result, which is null only for a null path. A path whose last component
// does not exist still gets its parent resolved: for /a/b/c// the component is c and the parent
// /a/b; if that resolves to /x/b, the result is /x/b/c/, with a single trailing slash.
char* canonicalPath(const char* path) {
  if (!path) return 0;
  if (char* resolved = canonicalize_file_name(path)) {
    // The C library's buffer comes from its own malloc: hand back one of ours.
    char* copy = checkedStrdup(resolved);
    free(resolved);
    return copy;
  }
  size_t end = strlen(path);
  bool trailing = false;
  while (end > 0 && path[end - 1] == '/') {
    end--;
    trailing = true;
  }
  size_t componentStart = end;
  while (componentStart > 0 && path[componentStart - 1] != '/') componentStart--;
  size_t parentEnd = componentStart;
  while (parentEnd > 0 && path[parentEnd - 1] == '/') parentEnd--;
  // A single component, or one directly under "/": nothing to resolve above it.
  if (componentStart == 0 || parentEnd == 0) return checkedStrdup(path);
  char* parent = (char*)allocateMemory(parentEnd + 1);
  memcpy(parent, path, parentEnd);
  parent[parentEnd] = 0;
  char* resolvedParent = canonicalize_file_name(parent);
  free(parent);
  if (!resolvedParent) return checkedStrdup(path);
  size_t parentLength = strlen(resolvedParent);
  // A parent that resolves to / already ends in a slash, and a second one would spoil later
  // comparisons.
  bool needSlash = parentLength == 0 || resolvedParent[parentLength - 1] != '/';
  size_t componentLength = end - componentStart;
  size_t total = parentLength + (needSlash ? 1 : 0) + componentLength + (trailing ? 1 : 0);
  char* result = (char*)allocateMemory(total + 1);
  // The precision stops the copy at the end of the component, because the source text still
  // carries its trailing slashes.
  formatText(result, total + 1, "%s%s%.*s%s", resolvedParent, needSlash ? "/" : "",
             (int)componentLength, path + componentStart, trailing ? "/" : "");
  free(resolvedParent);
  return result;
}

namespace {
bool snapshotActive = false;
bool snapshotTaken = false;
StringArray snapshotDevices;
StringArray readMountedDevices();
}  // namespace

// The table is not read here but at the first mountedDevices call, so a snapshot that nobody asks
// costs nothing. Starting again while one is active drops the old list.
void beginMountTableSnapshot() {
  snapshotActive = true;
  snapshotTaken = false;
  snapshotDevices.clear();
}

void endMountTableSnapshot() {
  snapshotActive = false;
  snapshotTaken = false;
  snapshotDevices.clear();
}

// During a snapshot the first answer is repeated, even an empty one, since snapshotTaken and not
// the list's size tells that the table was read. Mounts made later stay unseen until the snapshot
// ends or is started again.
StringArray mountedDevices() {
  if (!snapshotActive) return readMountedDevices();
  if (!snapshotTaken) {
    snapshotDevices = readMountedDevices();
    snapshotTaken = true;
  }
  return snapshotDevices;
}

namespace {
StringArray readMountedDevices() {
  StringArray devices;
  FILE* table = openMountTable();
  if (!table) return devices;
  while (struct mntent* entry = getmntent(table)) {
    if (sameText(entry->mnt_type, "ignore") || sameText(entry->mnt_type, "nfs") ||
        sameText(entry->mnt_type, "swap"))
      continue;
    // Sources such as proc or tmpfs are no paths, so they are left out of the device list.
    if (!entry->mnt_fsname || entry->mnt_fsname[0] != '/' || !entry->mnt_dir ||
        entry->mnt_dir[0] != '/')
      continue;
    char* device = canonicalPath(entry->mnt_fsname);
    trimTrailingSlashes(device);
    devices.add(device);
    free(device);
  }
  endmntent(table);
  return devices;
}
}  // namespace

StringArray mountPoints() {
  StringArray points;
  if (FILE* table = openMountTable()) {
    while (struct mntent* entry = getmntent(table)) {
      const char* device = entry->mnt_fsname;
      if (!device || !entry->mnt_type || !entry->mnt_dir) continue;
      // Besides paths this keeps sources such as server:/export and LABEL=root, and drops plain
      // words such as proc. NFS mounts therefore appear here, though mountedDevices leaves them
      // out.
      if (!strchr(device, '/') && !strchr(device, ':') && !strchr(device, '=')) continue;
      if (sameText(entry->mnt_type, "ignore") || sameText(entry->mnt_type, "swap")) continue;
      if (entry->mnt_dir[0] != '/') continue;
      char* point = canonicalPath(entry->mnt_dir);
      trimTrailingSlashes(point);
      // Several filesystems can be mounted on one directory, which is listed once.
      if (points.find(point) == points.getCount()) points.add(point);
      free(point);
    }
    endmntent(table);
  }
  // The root is in the result even when no table could be opened.
  if (points.find("/") == points.getCount()) points.insert("/", 0);
  return points;
}

// Replaces *best, which the caller owns and must start as null or as allocated text, when
// mountPoint holds path and is longer than the best so far. At equal length the earlier one stays.
bool matchMountPoint(const char* path, const char* mountPoint, char** best) {
  if (!path || !mountPoint || !*mountPoint) return false;
  size_t length = strlen(mountPoint);
  if (strncmp(path, mountPoint, length) != 0) return false;
  // The prefix must end at a component boundary: /mnt/usb holds /mnt/usb/a but not /mnt/usb2. A
  // mount point ending in a slash, such as /, already ends at one.
  if (path[length] != 0 && mountPoint[length - 1] != '/' && path[length] != '/') return false;
  if (*best && strlen(*best) >= length) return false;
  free(*best);
  *best = checkedStrdup(mountPoint);
  return true;
}

char* mountedDeviceOf(const char* path) {
  if (!path) return 0;
  char* canonical = canonicalPath(path);
  FILE* table = openMountTable();
  if (!table) {
    free(canonical);
    return 0;
  }
  char* best = 0;
  char* result = 0;
  while (struct mntent* entry = getmntent(table)) {
    if (sameText(entry->mnt_type, "ignore") || sameText(entry->mnt_type, "swap")) continue;
    if (!entry->mnt_dir || entry->mnt_dir[0] != '/' || !entry->mnt_fsname) continue;
    char* point = canonicalPath(entry->mnt_dir);
    trimTrailingSlashes(point);
    if (matchMountPoint(canonical, point, &best)) {
      // The result changes together with best, so after the loop it belongs to the deepest mount
      // point.
      free(result);
      if (!sameText(entry->mnt_type, "nfs") && entry->mnt_fsname[0] == '/')
        result = canonicalPath(entry->mnt_fsname);
      else
        result = checkedStrdup(entry->mnt_fsname);
    }
    free(point);
  }
  endmntent(table);
  free(best);
  free(canonical);
  // Network sources are dropped only now, so that they still win over shorter matches. With / on
  // /dev/sda1 and /net on server:/x, a file under /net gives null and not /dev/sda1.
  if (result && result[0] != '/') {
    // A network source is no device of this machine.
    free(result);
    result = 0;
  }
  return result;
}

// --- image files behind loop devices ---------------------------------------------------------

namespace {

// The partitions of a loop disk are named with "p" and the number (loop0p1).
bool isLoopOrItsPartition(const char* mounted, const char* loop) {
  size_t n = strlen(loop);
  if (strncmp(mounted, loop, n) != 0) return false;
  if (mounted[n] == 0) return true;
  // The letter p must follow the full name, so /dev/loop10 is not taken for a partition of
  // /dev/loop1.
  if (mounted[n] != 'p' || mounted[n + 1] == 0) return false;
  for (const char* p = mounted + n + 1; *p; p++)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// The file a loop device reads, as the kernel names it; false when none is attached.
bool loopBackingFile(const char* name, char* out, size_t size) {
  char path[320];
  formatText(path, sizeof path, "/sys/block/%s/loop/backing_file", name);
  FILE* f = fopen(path, "re");
  if (f == nullptr) return false;
  bool ok = fgets(out, (int)size, f) != nullptr;
  fclose(f);
  if (!ok) return false;
  // The line break must go, or the name would not match any file in the later stat call.
  size_t n = strlen(out);
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r')) out[--n] = 0;
  return n > 0;
}

}  // namespace

bool backsMountedLoopDevice(const char* path) {
  struct stat image;
  if (path == nullptr || stat(path, &image) != 0 || !S_ISREG(image.st_mode)) return false;
  DIR* dir = opendir("/sys/block");
  if (dir == nullptr) return false;
  StringArray loops;
  while (struct dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, "loop", 4) != 0) continue;
    char backing[4096];
    if (!loopBackingFile(entry->d_name, backing, sizeof backing)) continue;
    // The same file, whatever name it was attached by (a file removed since is not this
    // one: its inode differs).
    struct stat attached;
    // An inode number is unique only within its filesystem, so the device number is compared too.
    if (stat(backing, &attached) != 0 || attached.st_dev != image.st_dev ||
        attached.st_ino != image.st_ino)
      continue;
    char device[300];
    formatText(device, sizeof device, "/dev/%s", entry->d_name);
    loops.add(device);
  }
  closedir(dir);
  // With no loop device on this file the mount table need not be read.
  if (loops.getCount() == 0) return false;
  StringArray mounted = mountedDevices();
  for (size_t i = 0; i < mounted.getCount(); i++)
    for (size_t j = 0; j < loops.getCount(); j++)
      if (mounted[i] && isLoopOrItsPartition(mounted[i], loops[j])) return true;
  return false;
}
