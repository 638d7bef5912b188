// The options file named by "-f": key=value lines, ";" comments, %NAME% replaced by the
// environment. The first error ends the program; values read before it stay set.
#include <stdlib.h>
#include <string.h>

#include "interfaces/option_text.h"
#include "app/options.h"
#include "foundation/language.h"
#include "foundation/memory.h"
#include "support/textfile.h"
#include "platform/configured_devices.h"
#include "platform/deviceio.h"
#include "platform/osenv.h"

namespace {

// Files of this size or more are refused before any line is read.
const u32 OPTIONS_FILE_LIMIT = 1048576;

// Key indexes in optionsFileKeys.
enum {
  // The numbers are positions in optionsFileKeys: readOptionsFile uses one index both to look up
  // the key name and to select the case in applyFileKey. An entry moved in the table without its
  // number here would send values to another key's case.
  KEY_UTF8 = 1, KEY_DISK = 2, KEY_STDACCESS = 3, KEY_FLOPPY = 4, KEY_DEVICE = 5,
  KEY_RAW_FILE = 6, KEY_MAIN_PART = 8, KEY_EXT_PART = 9, KEY_MOUSE = 14, KEY_CHECK_DRIVE = 15,
  KEY_VERIFY_DISK_WRITE = 16, KEY_VERIFY_FILE_WRITE = 17, KEY_VERIFY_FREE_SIZE = 18,
  KEY_TEST_DISK_SIZE = 19, KEY_USER_INTERFACE = 22, KEY_MOUNT = 55, KEY_GMT = 56,
  KEY_MAX_MEM_SIZE = 59, KEY_HEADS_SECTORS = 62, KEY_CFG_FILE = 68
};

// A new copy of the first n characters of text.
char* copyPart(const char* text, size_t n) {
  // The caller frees the copy and must keep n within the text, as nothing here checks it. The
  // widening to u64 comes before the + 1, so the sum cannot wrap where size_t has 32 bits.
  char* part = (char*)allocateMemory((u64)n + 1);
  memcpy(part, text, n);
  part[n] = 0;
  return part;
}

}  // namespace

// Loads the whole text, then takes one line at a time from nextOptionLine and hands it to
// applyFileKey. With errorsFatal false, loading and line errors return false; applyFileKey is not
// told of the flag and ends the program itself on values it refuses.
bool OptionsFull::readOptionsFile(const char* fileName, IO_File* file, bool errorsFatal) {
  bool failed = false;
  char* text = loadTextFile(fileName, file, OPTIONS_FILE_LIMIT, &failed);
  // On failure text holds the error message instead of the file's contents, so it is freed on this
  // path too.
  if (failed) {
    if (errorsFatal) exitWithHint(text);
    free(text);
    return false;
  }
  char* cursor = text;
  u32 lineNumber = 0;
  for (;;) {
    char* value = nullptr;
    char* message = nullptr;
    // cursor and lineNumber go by address so that each call resumes where the previous one
    // stopped. A negative key means the end of the text while message is null, and a refused line
    // otherwise.
    i64 key = nextOptionLine(&cursor, &lineNumber, &value, optionsFileKeys,
                             OPTION_FILE_KEY_COUNT, &message, definition.allowedFileKeys);
    if (key < 0) {
      if (message == nullptr) break;
      if (errorsFatal) exitWithHint(message);
      free(message);
      free(text);
      return false;
    }
    // value is freed right after this call, so a case that keeps the text must copy it, as
    // raw_file= and cfg_file= do.
    applyFileKey((u32)key, optionsFileKeys[key], skipLeadingBlanks(value), lineNumber);
    free(value);
  }
  free(text);
  return true;
}

u8 OptionsFull::parseYesNo(const char* keyName, const char* value) {
  // parseKeyword gives the position of the word in the list: "yes" is 0 and becomes 1, "no" is 1
  // and becomes 0.
  return parseKeyword("yes|no", keyName, value, 2, nullptr, 0, nullptr) == 0 ? 1 : 0;
}

// "disk=", "floppy=", "device=" and "raw_file=" name the one support to offer: each once, and
// only one of them.
void OptionsFull::applySupportKey(u8* flag, const char* keyName) {
  // The flag is set before the sum is taken, so the count includes the key being read: a first key
  // gives 1 and passes, a second kind of support gives 2 and is refused.
  noteGivenOnce(flag, keyName, nullptr);
  u32 f = supportFamily;
  u32 count = given.disk[f] + given.floppy[f] + given.device[f] + given.rawFile[f];
  if (count > 1) {
    exitWithHint(
        checkedStrdup("Support options (disk, floppy, device and raw_file) cannot be used together."));
  }
}

// Most cases mark their key as given before parsing, which is what refuses a second line with the
// same key. stdaccess= and mount= have no such mark: each line adds one more element to a list.
void OptionsFull::applyFileKey(u32 key, const char* keyName, const char* value, u32 lineNumber) {
  switch (key) {
    case KEY_UTF8:
      noteGivenOnce(&given.utf8, keyName, nullptr);
      setUtf8(parseYesNo(keyName, value) != 0);
      setLocaleOptionGiven(1);
      break;
    case KEY_DISK:
      applySupportKey(&given.disk[0], keyName);
      diskNumber[0] = (u8)parseNumber(0, 127, keyName, value, nullptr);
      break;
    case KEY_STDACCESS:
      standardAccessDisks.add((unsigned char)parseNumber(0, 127, keyName, value, nullptr));
      break;
    case KEY_FLOPPY:
      applySupportKey(&given.floppy[0], keyName);
      floppyNumber[0] = (u8)parseNumber(0, 127, keyName, value, nullptr);
      break;
    case KEY_DEVICE:
      applySupportKey(&given.device[0], keyName);
#ifdef _WIN32
      deviceLetter[0] = parseCharInRange(keyName, value, true);
#else
      // A block device on Linux, which must exist.
      free(devicePath[0]);
      devicePath[0] = parseBlockDeviceOption(keyName, value, true);
#endif
      break;
    case KEY_RAW_FILE:
      applySupportKey(&given.rawFile[0], keyName);
      if (*value == 0) {
        exitWithHint(formatOptionMessage(
            "File name given into options file is not valid (line %u).", (unsigned)lineNumber));
      }
      free(rawFileName[0]);
      rawFileName[0] = checkedStrdup(value);
      rawFileIsNew[0] = 0;
      break;
    case KEY_MAIN_PART:
      noteGivenOnce(&given.mainPart[0], keyName, nullptr);
      mainPartNumber[0] = parseNumber(1, 4294967295u, keyName, value, nullptr);
      break;
    case KEY_EXT_PART:
      noteGivenOnce(&given.extPart[0], keyName, nullptr);
      extPartNumber[0] = (u8)parseNumber(1, 255, keyName, value, nullptr);
      break;
    case KEY_MOUSE: {
      noteGivenOnce(&given.mouse, keyName, nullptr);
      // The order must follow the words given to parseKeyword below, whose result indexes this
      // table: "poll" is word 2 and selects MOUSE_POLLING.
      static const u32 modes[] = {MOUSE_INTERRUPTION, MOUSE_NONE, MOUSE_POLLING};
      mouseMode = modes[parseKeyword("yes|no|poll", keyName, value, 3, nullptr, 0, nullptr)];
      break;
    }
    case KEY_CHECK_DRIVE:
      noteGivenOnce(&given.checkDrive, keyName, nullptr);
      checkDrive = parseYesNo(keyName, value);
      break;
    case KEY_VERIFY_DISK_WRITE:
      noteGivenOnce(&given.verifyDiskWrite, keyName, nullptr);
      verifyDiskWrite = parseYesNo(keyName, value);
      break;
    case KEY_VERIFY_FILE_WRITE:
      noteGivenOnce(&given.verifyFileWrite, keyName, nullptr);
      verifyFileWrite = parseYesNo(keyName, value);
      break;
    case KEY_VERIFY_FREE_SIZE:
      noteGivenOnce(&given.verifyFreeSize, keyName, nullptr);
      verifyFreeSize = parseYesNo(keyName, value);
      break;
    case KEY_TEST_DISK_SIZE:
      if (*value >= '0' && *value <= '9') {
        // Numbers may repeat, but not follow "-tds" or the yes/no form.
        u8 flag = given.testDiskSize;
        // The check marks a local copy and leaves given.testDiskSize clear, so test_disk_size=0
        // followed by test_disk_size=1 adds both disks.
        noteGivenOnce(&flag, keyName, nullptr);
        testedDisks.add((unsigned char)parseNumber(0, 127, keyName, value, nullptr));
      } else {
        // The yes/no form is refused after an earlier yes/no and also after any number. The check
        // again works on a local flag, so the lasting one is set by hand below.
        u8 flag = given.testDiskSize || testedDisks.getCount() != 0;
        noteGivenOnce(&flag, keyName, nullptr);
        given.testDiskSize = 1;
        testAllDiskSizes = parseYesNo(keyName, value);
      }
      break;
    case KEY_USER_INTERFACE:
      noteGivenOnce(&given.userInterface, keyName, nullptr);
      // The position of the word is stored directly as the kind, so the words must stay in the
      // order of the kind values and of allowedInterfaceKinds, which is indexed the same way.
      userInterfaceKind = parseKeyword("console|text|text_bios|text_ext|text_bios_ext", keyName,
                                       value, USER_INTERFACE_KIND_COUNT, nullptr, 0,
                                       definition.allowedInterfaceKinds);
      break;
    case KEY_MOUNT:
      applyMount(keyName, value);
      break;
    case KEY_GMT:
      noteGivenOnce(&given.gmtOffset, keyName, nullptr);
      gmtOffset = parseGmtOffset(keyName, value);
      setTimeZoneOffset(gmtOffset);
      break;
    case KEY_MAX_MEM_SIZE:
      noteGivenOnce(&given.memoryLimit, keyName, nullptr);
      memoryLimit = parseSize(keyName, value);
      setMemoryLimit((i64)memoryLimit);
      break;
    case KEY_HEADS_SECTORS:
      noteGivenOnce(&given.headsSectors, keyName, nullptr);
      applyHeadsSectors(keyName, value);
      break;
    case KEY_CFG_FILE: {
      // "-cfg" or an earlier line holding a name counts as given.
      u8 held = cfgFileName != nullptr;
      noteGivenOnce(&held, keyName, nullptr);
      if (*value == 0) {
        exitWithHint(formatOptionMessage(
            "File name given into options file is not valid (line %u).", (unsigned)lineNumber));
      }
      cfgFileName = checkedStrdup(value);
      break;
    }
    default:
      // Only allowed keys reach here, and every allowed key is handled above.
      UNEXPECTED_CALL();
  }
}

void OptionsFull::applyMount(const char* keyName, const char* value) {
  // The message is built before parsing because two checks below may need it; it is freed at the
  // end when neither does. As an example, "3:0/1,5" gives mount number 3, kind 0, disk 0, main
  // part 1 and logical part 5, while "3:E" gives kind 1 and the letter.
  char* format = formatOptionMessage(
      "Format of %s option (\"%s\") is wrong, it shall be either\n"
      "<drive number>:<disk number>/<main part. number>,<extended part. number>\n"
      "with \",<extended part. number>\" that must not be given for a main partition,\n"
      "or <drive number>:<drive letter> to mount a Windows device.",
      keyName, value);
  const char* colon = strchr(value, ':');
  // The lines below use colon without another test, so they rely on exitWithHint not returning.
  if (colon == nullptr) exitWithHint(format);
  T_DescriptionMount mount = {0, 0, 0, 0, 0};
  char* part = copyPart(value, (size_t)(colon - value));
  mount.mountNumber =
      parseNumber(0, 2147483647u, "mount= (drive number part, before ':')", part, nullptr);
  free(part);
  const char* rest = skipLeadingBlanks(colon + 1);
  const char* slash = strchr(rest, '/');
  // The slash alone decides between the two forms. Without it the partition numbers keep the zeros
  // set above.
  if (slash != nullptr) {
    mount.kind = 0;
    part = copyPart(rest, (size_t)(slash - rest));
    mount.diskOrLetter =
        (u8)parseNumber(0, 127, "mount= (disk number part, between ':' and '/')", part, nullptr);
    free(part);
    const char* partitions = slash + 1;
    const char* comma = strchr(partitions, ',');
    // With a comma the main number names the entry holding the logical partitions, one of the four
    // of a partition table, hence 1 to 4. Without a comma it may be any non-zero 32-bit number.
    if (comma != nullptr) {
      part = copyPart(partitions, (size_t)(comma - partitions));
      mount.mainNumber =
          parseNumber(1, 4, "mount= (main partition number part, after '/')", part, nullptr);
      free(part);
      mount.logicalNumber = (u8)parseNumber(
          1, 255, "mount= (extended partition number part, after ',')", comma + 1, nullptr);
    } else {
      mount.mainNumber = parseNumber(1, 4294967295u,
                                     "mount= (main partition number part, after '/')",
                                     partitions, nullptr);
      mount.logicalNumber = 0;
    }
  } else {
    mount.kind = 1;
    // A refused letter comes back as 0 here, so that the message showing both forms of the option
    // can be given.
    mount.diskOrLetter = parseCharInRange(keyName, rest, false);
    if (mount.diskOrLetter == 0) exitWithHint(format);
  }
  free(format);
  // Stored as given: equal descriptions may repeat.
  mountList.add(mount);
}

void OptionsFull::applyHeadsSectors(const char* keyName, const char* value) {
  const u8* bytes = (const u8*)value;
  // Tells a word from "<heads>/<sectors>" by the first two characters: "default" has 'e' above '9'
  // in second place and is parsed as a word, while "8/32" and "255/63" go on as numbers. An empty
  // value also goes to the word parser. Bytes are unsigned so that those above 127 compare as
  // greater than '9'.
  if (bytes[0] <= '/' || (bytes[0] != 0 && bytes[1] > '9')) {
    headsSectorsKind = parseKeyword("default|standard|extended|parttable", keyName, value, 4,
                                    nullptr, 0, nullptr);
    return;
  }
  const char* slash = strchr(value, '/');
  if (slash == nullptr) {
    exitWithHint(formatOptionMessage(
        "Format of %s option (\"%s\") is wrong, it shall be: \"default\", \"standard\",\n"
        "\"extended\", \"parttable\" or \"<number of heads>/<number of sectors>\".",
        keyName, value));
  }
  char* heads = copyPart(value, (size_t)(slash - value));
  // The heads need a copy because the parser wants a terminated string; the sectors already end
  // with the value. 63 is the largest sector number that fits the six bits of a
  // cylinder/head/sector address.
  headsCount = parseNumber(1, 256, "heads_sectors= (heads number part, before '/')", heads, nullptr);
  free(heads);
  sectorsPerTrack =
      parseNumber(1, 63, "heads_sectors= (sectors number part, after '/')", slash + 1, nullptr);
}
