// The configured block devices of a Linux system: the blkid cache (with its stale and
// ambiguous entries left out), fstab, the automounter maps and, with FUSE, the partition
// scan. Anything that cannot be read or understood is skipped without a message.
#include "platform/configured_devices.h"

#include <mntent.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "interfaces/options_interfaces.h"
#include "foundation/arrays.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "foundation/stringarray.h"
#include "platform/devices.h"
#include "platform/linux/large_files_linux.h"
#include "platform/osenv.h"

namespace {

// The accepted entries of the blkid cache, one element per entry in each array.
struct T_BlkidCache {
  // One index serves all four arrays: a match in labels or uuids at i names the device paths[i].
  // acceptCacheEntry therefore adds to each of them, passing null for a label or UUID the entry
  // lacks.
  StringArray paths;
  StringArray labels;
  StringArray uuids;
  BasicArray<u32> flags;  // which of its names another entry shares
};
// Kept apart, so that two entries with one label still resolve by their UUIDs.
const u32 AMBIGUOUS_LABEL = 1;
const u32 AMBIGUOUS_UUID = 2;

char* copyRange(const char* start, size_t length) {
  char* text = (char*)allocateMemory(length + 1);
  memcpy(text, start, length);
  text[length] = 0;
  return text;
}

// Stops at one character, so "/" stays "/" while "/dev/x//" becomes "/dev/x".
void trimTrailingSlashes(char* path) {
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') path[--n] = 0;
}

// canonicalize_file_name with trailing '/' removed, as one of our heap strings; or null.
char* canonicalDevice(const char* path) {
  // Follows links and needs the path to exist: a device that is configured but absent gives null,
  // and the callers leave it out. The C library allocated this string with malloc, so it goes back
  // through free.
  char* resolved = canonicalize_file_name(path);
  if (!resolved) return 0;
  char* copy = checkedStrdup(resolved);
  free(resolved);
  trimTrailingSlashes(copy);
  return copy;
}

// --- blkid configuration and cache -----------------------------------------------------------

// The CACHE_FILE= value of the configuration (the last line wins, an empty one clears it).
char* cacheFileFromConfiguration(const char* configuration) {
  char* text = readWholeFile(configuration, 0);
  if (!text) return 0;
  char* name = 0;
  for (char* line = text; line && *line;) {
    char* next = strchr(line, '\n');
    // The line is cut in place. A last line without a newline leaves next null, which ends the
    // loop.
    if (next) *next++ = 0;
    const char* start = skipLeadingBlanks(line);
    if (strncmp(start, "CACHE_FILE=", 11) == 0) {
      free(name);
      name = checkedStrdup(skipLeadingBlanks(start + 11));
      trimRight(name);
      // A CACHE_FILE= line with only blanks after it counts as no setting, so readBlkidCache goes
      // on to the default caches unless a later line names a file.
      if (!*name) {
        free(name);
        name = 0;
      }
    }
    line = next;
  }
  free(text);
  return name;
}

// One attribute value at *p: quoted (a backslash takes the next character literally) or
// bare up to a blank or '>'. Null when the text ends inside it.
char* parseValue(const char** p) {
  const char* s = *p;
  if (*s == '"') {
    s++;
    // The rest of the text is an upper bound for the value: the loop stores one character for
    // every one or two it reads.
    size_t length = strlen(s);
    char* value = (char*)allocateMemory(length + 1);
    size_t n = 0;
    while (*s && *s != '"') {
      if (*s == '\\') {
        s++;
        if (!*s) break;
      }
      value[n++] = *s++;
    }
    // On failure *p is left where it was; the caller then treats the whole cache text as ended.
    if (!*s) {
      free(value);
      return 0;
    }
    value[n] = 0;
    *p = s + 1;
    return value;
  }
  // The blank or '>' that ends a bare value is not consumed, so the caller's attribute loop can
  // still see the end of the tag.
  const char* start = s;
  while (*s && *s != ' ' && *s != '>') s++;
  if (!*s) return 0;
  *p = s;
  return copyRange(start, (size_t)(s - start));
}

// Takes both notations: "0x0801" and "2049" give the same number. The error flag starts as true,
// so a number counts only once the parser has cleared it.
bool parseDeviceNumber(const char* text, u64* number) {
  bool error = true;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    *number = parseHexNumber(text + 2, &error);
  else
    *number = parseUnsignedDecimal(text, &error);
  return !error;
}

// Two missing values are not equal; otherwise all entries without a label would mark each other as
// ambiguous.
bool sameValue(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

void acceptCacheEntry(T_BlkidCache& cache, const char* path, const char* label,
                      const char* uuid) {
  // A clash marks both sides. When a second entry with label X arrives, the earlier one gets
  // AMBIGUOUS_LABEL in its flags and the new one starts with it, so LABEL=X is refused whichever
  // of them the lookup finds.
  u32 flag = 0;
  for (size_t i = 0; i < cache.paths.getCount(); i++) {
    if (sameValue(label, cache.labels[i])) {
      cache.flags[i] |= AMBIGUOUS_LABEL;
      flag |= AMBIGUOUS_LABEL;
    }
    if (sameValue(uuid, cache.uuids[i])) {
      cache.flags[i] |= AMBIGUOUS_UUID;
      flag |= AMBIGUOUS_UUID;
    }
  }
  cache.paths.add(path);
  cache.labels.add(label);
  cache.uuids.add(uuid);
  cache.flags.add(flag);
}

void parseBlkidCache(char* text, T_BlkidCache& cache) {
  // Line ends and tabs become blanks first, so a tag spread over several lines parses like one on
  // a single line and the scans below need to test for ' ' only.
  for (char* c = text; *c; c++)
    if (*c == '\n' || *c == '\r' || *c == '\t') *c = ' ';
  const char* p = text;
  while ((p = findSubstringNoCase(p, "<device ")) != 0) {
    p += 8;
    char* devno = 0;
    char* label = 0;
    char* uuid = 0;
    bool ended = false;
    for (;;) {
      while (*p == ' ') p++;
      if (*p == '>') {
        p++;
        break;
      }
      if (!*p) {
        ended = true;
        break;
      }
      const char* name = p;
      while (*p && *p != '=' && *p != ' ' && *p != '>') p++;
      if (*p != '=') continue;  // a bare word: nothing to remember
      size_t nameLength = (size_t)(p - name);
      p++;
      char* value = parseValue(&p);
      if (!value) {
        ended = true;
        break;
      }
      char** slot = 0;
      if (nameLength == 5 && strncasecmp(name, "DEVNO", 5) == 0) slot = &devno;
      if (nameLength == 4 && strncasecmp(name, "UUID", 4) == 0) slot = &uuid;
      if (nameLength == 5 && strncasecmp(name, "LABEL", 5) == 0) slot = &label;
      // A kept value now belongs to devno, uuid or label, and a repeated attribute replaces the
      // one before it. Values of other attributes are released at once; the three kept ones are
      // freed when the entry is done.
      if (slot) {
        free(*slot);
        *slot = value;
      } else {
        free(value);
      }
    }
    const char* end = ended ? 0 : findSubstringNoCase(p, "</device>");
    // A tag, value or element that never closes ends the whole parse: the entries accepted so far
    // stay and the unfinished one is dropped.
    if (!end) {
      free(devno);
      free(label);
      free(uuid);
      break;
    }
    // The path is the text between the tags without its outer blanks: "> /dev/sda1 </device>"
    // gives "/dev/sda1". If there are only blanks, start meets end and the empty path is refused
    // below.
    const char* start = p;
    while (start < end && *start == ' ') start++;
    const char* stop = end;
    while (stop > start && stop[-1] == ' ') stop--;
    char* path = copyRange(start, (size_t)(stop - start));
    p = end + 9;
    bool accepted = *path != 0;
    if (accepted && devno) {
      // A cache entry whose node has another number now is stale (a renumbered device).
      u64 number = 0;
      struct stat st;
      // An entry without DEVNO skips this test. With one, a number that does not parse or a node
      // that is gone refuses the entry just as a different number does.
      accepted = parseDeviceNumber(devno, &number) && lstat(path, &st) == 0 &&
                 (u64)st.st_rdev == number;
    }
    if (accepted) acceptCacheEntry(cache, path, label, uuid);
    free(path);
    free(devno);
    free(label);
    free(uuid);
  }
}

void readBlkidCache(const T_ConfiguredDeviceSources& sources, T_BlkidCache& cache) {
  // A file named by blkidFile or by the configuration is the only candidate: when it cannot be
  // read the cache stays empty and the defaults are not tried. Without such a name the first
  // readable default is used.
  char* name = sources.blkidFile ? checkedStrdup(sources.blkidFile)
                                 : cacheFileFromConfiguration(sources.blkidConf);
  char* text = 0;
  if (name) {
    text = readWholeFile(name, 0);
  } else {
    for (const char* candidate : sources.defaultCaches)
      if (!text && candidate) text = readWholeFile(candidate, 0);
  }
  free(name);
  if (!text) return;
  parseBlkidCache(text, cache);
  free(text);
}

// --- fstab ------------------------------------------------------------------------------

// Octal escapes (a backslash and three digits 0-7) decoded; null when there is none.
char* decodeOctalEscapes(const char* text) {
  bool any = false;
  size_t length = strlen(text);
  char* decoded = (char*)allocateMemory(length + 1);
  size_t n = 0;
  for (size_t i = 0; i < length; i++) {
    // When i + 3 equals length, the last byte looked at is the terminator. It fails the digit
    // test, so an incomplete escape at the end is copied as it stands.
    if (text[i] == '\\' && i + 3 < length + 1 && text[i + 1] >= '0' && text[i + 1] <= '7' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      // Each digit carries three bits: "\040" gives 0 + 4 * 8 + 0 = 32, a blank.
      decoded[n++] = (char)(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                            (text[i + 3] - '0'));
      i += 3;
      any = true;
    } else {
      decoded[n++] = text[i];
    }
  }
  decoded[n] = 0;
  if (!any) {
    free(decoded);
    return 0;
  }
  return decoded;
}

// Index of the cache entry with that value, or the count.
size_t findCacheValue(const StringArray& values, const char* value) {
  // The value as written is tried first, so a label that really contains a backslash and digits is
  // found before its decoded form is looked up.
  size_t index = values.find(value);
  if (index < values.getCount()) return index;
  char* decoded = decodeOctalEscapes(value);
  if (decoded) {
    index = values.find(decoded);
    free(decoded);
  }
  return index;
}

// The fs_type of the C library's fstab reader: the first of these options that is given.
const char* fstabEntryType(struct mntent* entry) {
  static const char* const kinds[] = {"rw", "rq", "ro", "sw", "xx"};
  for (const char* kind : kinds)
    if (hasmntopt(entry, kind)) return kind;
  return "??";
}

void readFstab(const char* fstab, const T_BlkidCache& cache, StringArray& list) {
  if (!fstab) return;
  FILE* stream = setmntent(fstab, "r");
  if (!stream) return;
  while (struct mntent* entry = getmntent(stream)) {
    const char* spec = entry->mnt_fsname;
    if (!spec) continue;
    if (spec[0] != '/') {
      const StringArray* values = 0;
      const char* wanted = 0;
      u32 ambiguity = 0;
      if (strncmp(spec, "LABEL=", 6) == 0) {
        values = &cache.labels;
        wanted = spec + 6;
        ambiguity = AMBIGUOUS_LABEL;
      } else if (strncmp(spec, "UUID=", 5) == 0) {
        values = &cache.uuids;
        wanted = spec + 5;
        ambiguity = AMBIGUOUS_UUID;
      } else {
        continue;
      }
      size_t index = findCacheValue(*values, wanted);
      // An index equal to the count means that no entry has the value. The test looks only at the
      // bit for the kind of name used, so a shared label does not block a lookup by UUID.
      if (index >= cache.paths.getCount() || (cache.flags[index] & ambiguity)) continue;
      spec = cache.paths[index];
    }
    // A mount point such as "none" is no directory, so the entry is left out whatever its type.
    if (!entry->mnt_dir || entry->mnt_dir[0] != '/') continue;
    const char* type = fstabEntryType(entry);
    if (strcmp(type, "sw") == 0 || strcmp(type, "xx") == 0) continue;
    if (entry->mnt_type && (strcmp(entry->mnt_type, "swap") == 0 ||
                            strcmp(entry->mnt_type, "ignore") == 0))
      continue;
    if (char* device = canonicalDevice(spec)) {
      list.add(device);
      free(device);
    }
  }
  endmntent(stream);
}

// --- automounter maps -------------------------------------------------------------------

// Splits a line into words at blanks (the line is changed in place).
void splitWords(char* line, BasicArray<char*>& words) {
  // The words point into the line's own buffer and are valid only until readAutomounterMaps frees
  // that text.
  words.clear();
  char* p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r') p++;
    if (!*p) break;
    char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r') p++;
    // Must be noted before the blank is overwritten: afterwards the end of the line and the end of
    // a word look alike, and stepping on would run past the terminator.
    bool last = !*p;
    *p = 0;
    words.add(start);
    if (last) break;
    p++;
  }
}

void addMasterMapEntry(BasicArray<char*>& words, StringArray& maps) {
  // A usable line has a mount point and a map. Lines starting with '+' include another source and
  // are not followed.
  if (words.getCount() < 2 || words[0][0] == '+') return;
  const char* map = words[1];
  const char* path = 0;
  if (strncmp(map, "file:/", 6) == 0) {
    // Drops "file:" but keeps the slash: "file:/etc/auto.misc" gives "/etc/auto.misc".
    path = map + 5;
  } else if (strncmp(map, "file,sun:/", 10) == 0) {
    path = map + 9;
  } else if (map[0] == '/') {
    // An executable map is a program, not a file to read.
    struct stat st;
    if (lstat(map, &st) == 0 && !(st.st_mode & S_IXUSR)) path = map;
  }
  // A map used for several mount points is read once.
  if (path && maps.find(path) == maps.getCount()) maps.add(path);
}

void addMapLocation(const char* location, StringArray& list) {
  // A local device has an empty host part, as in ":/dev/sdb1". "server:/export" starts with a host
  // name and is refused.
  if (strncmp(location, ":/", 2) != 0 || strncmp(location, "://", 3) == 0) return;
  // In a map, '&' stands for the entry's key and '$' starts a variable. Neither is expanded here,
  // so such a location has no fixed path to resolve.
  if (strchr(location, '&') || strchr(location, '$')) return;
  char* device = canonicalDevice(location + 1);
  if (!device) return;
  if (list.find(device) == list.getCount()) list.add(device);
  free(device);
}

void addMapEntry(BasicArray<char*>& words, StringArray& list) {
  size_t n = words.getCount();
  // Word 0 is the key. In "k -rw /a :/dev/sda1 /b :/dev/sdb1", j moves past the options to 2,
  // leaving four words; the loop then skips the offset "/a", takes word 3, skips "/b" and takes
  // word 5. A single word left over is a location without an offset.
  size_t j = 1;
  if (j < n && words[j][0] == '-') j++;
  if (n - j == 1) {
    addMapLocation(words[j], list);
    return;
  }
  while (j < n) {
    j++;  // the mount offset
    if (j < n && words[j][0] == '-') j++;
    if (j < n) addMapLocation(words[j++], list);
  }
}

void readAutomounterMaps(const T_ConfiguredDeviceSources& sources, StringArray& list) {
  StringArray maps;
  for (const char* master : sources.autoMasters) {
    if (!master) continue;
    char* probe = readWholeFile(master, 0);
    if (probe) {
      free(probe);
      maps.add(master);
      break;
    }
  }
  BasicArray<char*> words;
  // The count is asked for on each pass because the master map, element 0, appends the maps it
  // names while it is being read; the following passes then read those.
  for (size_t m = 0; m < maps.getCount(); m++) {
    char* text = readWholeFile(maps[m], 0);
    if (!text) continue;
    bool master = m == 0;
    if (!master) {
      // A backslash at the end of a line joins it with the next one.
      for (char* c = text; *c; c++)
        if (c[0] == '\\' && c[1] == '\n') c[0] = c[1] = ' ';
    }
    for (char* line = text; line && *line;) {
      char* next = strchr(line, '\n');
      if (next) *next++ = 0;
      splitWords(line, words);
      if (words.getCount() > 0 && words[0][0] != '#') {
        if (master)
          addMasterMapEntry(words, maps);
        else
          addMapEntry(words, list);
      }
      line = next;
    }
    free(text);
  }
}

// --- the process-wide list --------------------------------------------------------------------

StringArray configuredDevices;
// Kept apart from the count, so that a system without configured devices has its empty list
// remembered instead of being read again on each call.
bool configuredBuilt = false;
i32 configuredCount = 0;

}  // namespace

void defaultConfiguredDeviceSources(T_ConfiguredDeviceSources* sources) {
  // Null when the variable is unset, which sends readBlkidCache to the configuration file.
  sources->blkidFile = getenv("BLKID_FILE");
  sources->blkidConf = getenv("BLKID_CONF") ? getenv("BLKID_CONF") : "/etc/blkid.conf";
  sources->defaultCaches[0] = "/run/blkid/blkid.tab";
  sources->defaultCaches[1] = "/etc/blkid.tab";
  sources->fstab = "/etc/fstab";
  sources->autoMasters[0] = "/etc/auto.master";
  sources->autoMasters[1] = "/etc/autofs/auto.master";
  sources->fuseDevice = "/dev/fuse";
  sources->scanRoot = "";
}

void readConfiguredBlockDevices(const T_ConfiguredDeviceSources& sources, StringArray& list) {
  T_BlkidCache cache;
  // The cache has to be filled before fstab is read, since LABEL= and UUID= entries are turned
  // into paths through it.
  readBlkidCache(sources, cache);
  list.clear();
  readFstab(sources.fstab, cache, list);
  readAutomounterMaps(sources, list);
  struct stat st;
  // The partition scan adds to the same list, after the fstab and automounter devices, and runs
  // only when the FUSE node is a character device.
  if (sources.fuseDevice && lstat(sources.fuseDevice, &st) == 0 && S_ISCHR(st.st_mode))
    scanBlockDevicesAt(SCAN_PARTITIONS, list, sources.scanRoot ? sources.scanRoot : "", true);
}

i32 configuredBlockDevices() {
  if (!configuredBuilt) {
    T_ConfiguredDeviceSources sources;
    defaultConfiguredDeviceSources(&sources);
    readConfiguredBlockDevices(sources, configuredDevices);
    configuredCount = (i32)configuredDevices.getCount();
    configuredBuilt = true;
  }
  return configuredCount;
}

const char* configuredBlockDevice(u32 i) {
  return (i32)i < configuredBlockDevices() ? configuredDevices[i] : 0;
}

void emptyConfiguredBlockDevices() {
  configuredDevices.clear();
  // Makes the next configuredBlockDevices call read all the sources again.
  configuredBuilt = false;
  configuredCount = 0;
}

// Answers the resolved path as a heap string that the caller owns, so a link to a device yields
// the node behind it. A value that is missing, unresolvable or not a block device gives null, or
// ends the program when mustExist is set.
char* parseBlockDeviceOption(const char* optionName, const char* value, bool mustExist) {
  if (value) {
    if (char* resolved = canonicalize_file_name(value)) {
      struct stat st;
      bool isBlock = lstat(resolved, &st) == 0 && S_ISBLK(st.st_mode);
      char* copy = isBlock ? checkedStrdup(resolved) : 0;
      free(resolved);
      if (copy) return copy;
    }
  }
  if (!mustExist) return 0;
  const char* format = "Value \"%s\" is not allowed for option%s%s\n(%s).";
  const char* reason = "value shall be path to a block device";
  const char* shownValue = value ? value : "";
  const char* shownName = optionName ? optionName : "";
  // The first call has no buffer and only measures; the second writes the same text into n + 1
  // bytes, the extra one for the terminator.
  i32 n = formatText(0, 0, format, shownValue, " ", shownName, reason);
  char* message = (char*)allocateMemory((u64)n + 1);
  formatText(message, (u64)n + 1, format, shownValue, " ", shownName, reason);
  // The options object ends the program with its banner and "-h" hint.
  if (programOptions != nullptr) programOptions->exitWithHint(message);
  fatalError(message, 0, 1);
}
