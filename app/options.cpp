// The options object: construction, the interfaces its consumers read, the value parsers
// that decide what happens to a refused value, and the exits with banner, hint or usage.
#include "app/options.h"

#include <stdlib.h>
#include <string.h>

#include "interfaces/option_text.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"

// The literals join into one string whose entries are separated by "|", and the position of an
// entry picks its flag in allowedKeywords. There are 50 entries, the value of
// OPTION_KEYWORD_COUNT, so inserting or removing one shifts the flags of all that follow. The "|"
// that closes a source line is needed too: without it "buix" and "tuix" would become one keyword.
const char* const commandLineKeywords =
    "?|h|help|a|b|c|d|e|f|g|i|k|l|m|n|r|s|t|u|v|w|x|z|utf8|noutf8|nm|cm|pm|bui|cui|tui|buix|"
    "tuix|ncd|ncs|tds|nvd|vd|nvf|vf|term|beep|beep=|force|ff|fp|fd|fnc|cfg|nocrc";

// The "=" is part of each key. The array size is fixed by OPTION_FILE_KEY_COUNT, so a key dropped
// from the list without lowering that count would compile and leave a null pointer in the last
// place.
const char* const optionsFileKeys[OPTION_FILE_KEY_COUNT] = {
    "lang=", "utf8=", "disk=", "stdaccess=", "floppy=", "device=", "raw_file=",
    "new_raw_file=", "main_part=", "ext_part=", "max_size=", "file=", "automatic_naming=",
    "def_level=", "mouse=", "check_drive=", "verify_disk_write=", "verify_file_write=",
    "verify_free_size=", "test_disk_size=", "filesystem=", "swap_dir=", "user_interface=",
    "quit=", "reboot=", "windows_disk=", "windows_floppy=", "windows_device=",
    "windows_raw_file=", "windows_main_part=", "windows_ext_part=", "windows_dir=",
    "part_letter=", "boot_disk=", "boot_floppy=", "boot_device=", "boot_raw_file=",
    "boot_main_part=", "boot_ext_part=", "boot_entry=", "boot_BCD_file=", "source_disk=",
    "source_floppy=", "source_device=", "source_raw_file=", "source_main_part=",
    "source_ext_part=", "dest_disk=", "dest_floppy=", "dest_device=", "dest_raw_file=",
    "dest_new_raw_file=", "dest_main_part=", "dest_ext_part=", "only_if_same=", "mount=",
    "gmt=", "ask_first_media=", "check_files_exist=", "max_mem_size=", "empty_files=",
    "no_crc=", "heads_sectors=", "fix_first_sector=", "fix_disk_number=", "beep=",
    "explore_script=", "log_file=", "cfg_file=", "nb_files="};

namespace {

// Clears the out-parameter of a text getter that has nothing to give.
bool noText(char** out) {
  if (out) *out = nullptr;
  return false;
}

}  // namespace

// --- construction -----------------------------------------------------------------------

OptionsFull::OptionsFull(const T_OptionsDefinition& block) {
  programOptions = this;
  definition = block;
  // No support family is in use under action 0, so the getters that ask usesSupportFamily answer
  // "not given" until an action is set.
  action = 0;
  for (u32 f = 0; f < SUPPORT_FAMILY_COUNT; f++) {
    diskNumber[f] = 0;
    floppyNumber[f] = 0;
    deviceLetter[f] = 0;
    // Both text pointers must start as null, because resetSupportFamily frees whatever they hold.
    devicePath[f] = nullptr;
    rawFileName[f] = nullptr;
    rawFileIsNew[f] = 0;
    mainPartNumber[f] = 0;
    extPartNumber[f] = 0;
  }
  mouseMode = MOUSE_INTERRUPTION;
  verifyDiskWrite = 0;
  verifyFileWrite = 0;
  verifyFreeSize = 1;
  checkDrive = 1;
  testAllDiskSizes = 0;
  userInterfaceKind = UI_KIND_TEXT;
  supportFamily = 0;
  gmtOffset = 0;
  memoryLimit = 0;
  headsSectorsKind = 0;
  headsCount = 0;
  sectorsPerTrack = 0;
  fixFirstSectorKind = 0;
  fixFirstSector = 0;
  fixDiskNumberKind = 0;
  fixDiskNumber = 0;
  forced = 0;
  cfgFileName = nullptr;
  markerFileGiven = 0;
  // The flags are plain bytes, so one memset marks every option as not yet given.
  memset(&given, 0, sizeof given);
}

// The texts held per family are released through resetSupportFamily, which has to stay in step
// with any owned pointer added to the family arrays.
OptionsFull::~OptionsFull() {
  standardAccessDisks.clear();
  testedDisks.clear();
  mountList.clear();
  free(cfgFileName);
  cfgFileName = nullptr;
  for (u32 f = 0; f < SUPPORT_FAMILY_COUNT; f++) resetSupportFamily(f);
}

// The actions that work on a support. The disk, floppy, device, raw-file and partition getters
// test this first, so under any other action they hand out zero or null and return false, even
// when a value is stored.
bool OptionsFull::usesSupportFamily() const {
  switch (action) {
    case 1: case 2: case 3: case 6: case 7: case 8: case 9: case 10: case 11: case 12:
    case 14:
      return true;
    default:
      return false;
  }
}

bool OptionsFull::usesFileList() const {
  switch (action) {
    case 1: case 2: case 4: case 10: case 13: case 15: case 17: case 18:
      return true;
    default:
      return false;
  }
}

// Puts one family back to its state after construction, the given flags included, so its options
// count as not given again. The pointers are set to null after the free, which lets the reset run
// repeatedly and again from the destructor. A family out of range is ignored.
void OptionsFull::resetSupportFamily(u32 family) {
  if (family >= SUPPORT_FAMILY_COUNT) return;
  diskNumber[family] = 0;
  floppyNumber[family] = 0;
  deviceLetter[family] = 0;
  free(devicePath[family]);
  devicePath[family] = nullptr;
  mainPartNumber[family] = 0;
  extPartNumber[family] = 0;
  rawFileIsNew[family] = 0;
  free(rawFileName[family]);
  rawFileName[family] = nullptr;
  given.disk[family] = 0;
  given.floppy[family] = 0;
  given.device[family] = 0;
  given.rawFile[family] = 0;
  given.mainPart[family] = 0;
  given.extPart[family] = 0;
}

// This program keeps no list of file names: there is nothing to remove.
void OptionsFull::removeFilesOfDrive(u32) {}

// --- OptionsSupportBloc -------------------------------------------------------------------

// The support layer's setters record only for the sibling's save action or when a marker
// file was given; neither happens in this program.
bool OptionsFull::setterRecords() const { return action == 1 || markerFileGiven != 0; }

// The return value tells whether the option was given, which the number alone cannot show: disk 0
// given and no disk given both store 0. The out-pointer may be null when only the answer is
// wanted.
bool OptionsFull::getDiskNumber(u8* disk) {
  if (!usesSupportFamily()) {
    if (disk) *disk = 0;
    return false;
  }
  if (disk) *disk = diskNumber[supportFamily];
  return given.disk[supportFamily] != 0;
}

// Records for the selected family only, and raises modified only when something was stored. False
// means that nothing changed.
bool OptionsFull::setDiskNumber(u8 disk) {
  if (!setterRecords()) return false;
  diskNumber[supportFamily] = disk;
  given.disk[supportFamily] = 1;
  modified = 1;
  return true;
}

// findIndex gives an index below the count only when the disk is in the list.
bool OptionsFull::isStandardAccessDisk(u8 disk) {
  return findIndex(standardAccessDisks, disk) < standardAccessDisks.getCount();
}

bool OptionsFull::getFloppyNumber(u8* floppy) {
  if (!usesSupportFamily()) {
    if (floppy) *floppy = 0;
    return false;
  }
  if (floppy) *floppy = floppyNumber[supportFamily];
  return given.floppy[supportFamily] != 0;
}

void OptionsFull::setFloppyNumber(u8 floppy) {
  if (!setterRecords()) return;
  floppyNumber[supportFamily] = floppy;
  given.floppy[supportFamily] = 1;
  modified = 1;
}

// Unlike the number getters, this one hands out nothing unless the option was given. The path is a
// copy, which the caller has to free.
bool OptionsFull::getDeviceLetter(u8* letter, char** path) {
  if (path) *path = nullptr;
  if (!usesSupportFamily() || !given.device[supportFamily]) {
    if (letter) *letter = 0;
    return false;
  }
  if (letter) *letter = deviceLetter[supportFamily];
  if (path) *path = checkedStrdup(devicePath[supportFamily]);
  return true;
}

void OptionsFull::setDeviceLetter(u8 letter) {
  if (!setterRecords()) return;
  deviceLetter[supportFamily] = letter;
  given.device[supportFamily] = 1;
  modified = 1;
}

// The presence of a name decides here, not the given flag. The path handed out is a copy that the
// caller frees.
bool OptionsFull::getRawFile(char** path, u8* isNew) {
  if (!usesSupportFamily() || rawFileName[supportFamily] == nullptr) {
    if (isNew) *isNew = 0;
    return noText(path);
  }
  if (path) *path = checkedStrdup(rawFileName[supportFamily]);
  if (isNew) *isNew = rawFileIsNew[supportFamily];
  return true;
}

bool OptionsFull::setRawFile(const char* path, u8 isNew) {
  if (!setterRecords()) return false;
  // Copied before the old name is freed, so the call also works when the path points into the name
  // held now.
  char* copy = checkedStrdup(path);
  free(rawFileName[supportFamily]);
  rawFileName[supportFamily] = copy;
  rawFileIsNew[supportFamily] = isNew;
  given.rawFile[supportFamily] = 1;
  modified = 1;
  return true;
}

bool OptionsFull::getMainPartNumber(u32* number) {
  if (!usesSupportFamily()) {
    if (number) *number = 0;
    return false;
  }
  if (number) *number = mainPartNumber[supportFamily];
  return given.mainPart[supportFamily] != 0;
}

void OptionsFull::setMainPartNumber(u32 number) {
  if (!setterRecords()) return;
  mainPartNumber[supportFamily] = number;
  given.mainPart[supportFamily] = 1;
  modified = 1;
}

bool OptionsFull::getExtPartNumber(u8* number) {
  if (!usesSupportFamily()) {
    if (number) *number = 0;
    return false;
  }
  if (number) *number = extPartNumber[supportFamily];
  return given.extPart[supportFamily] != 0;
}

void OptionsFull::setExtPartNumber(u32 number) {
  if (!setterRecords()) return;
  extPartNumber[supportFamily] = (u8)number;
  given.extPart[supportFamily] = 1;
  modified = 1;
}

// The list holds bytes, so larger disk numbers are turned away before the cast. Without that test
// disk 0x101 would be cut to 1 and would match an entry for disk 1. When all sizes are to be
// tested, the number does not matter.
bool OptionsFull::isDiskSizeTested(u16 disk) {
  if (testAllDiskSizes) return true;
  return disk <= 0xFF && findIndex(testedDisks, (unsigned char)disk) < testedDisks.getCount();
}

// Does not depend on the action or the family. The stored values are written even when the answer
// is false.
bool OptionsFull::getHeadsSectors(u32* kind, u32* heads, u32* sectors) {
  if (kind) *kind = headsSectorsKind;
  if (heads) *heads = headsCount;
  if (sectors) *sectors = sectorsPerTrack;
  return given.headsSectors != 0;
}

// A kind of 0 stands for "not given", so this option needs no entry among the given flags;
// getFixDiskNumber works the same way.
bool OptionsFull::getFixFirstSector(u32* kind, u32* value) {
  if (kind) *kind = fixFirstSectorKind;
  if (value) *value = fixFirstSector;
  return fixFirstSectorKind != 0;
}

bool OptionsFull::getFixDiskNumber(u32* kind, u8* value) {
  if (kind) *kind = fixDiskNumberKind;
  if (value) *value = fixDiskNumber;
  return fixDiskNumberKind != 0;
}

// --- OptionsIowrap ------------------------------------------------------------------------

bool OptionsFull::findMount(T_DescriptionMount* description) {
  for (size_t i = 0; i < mountList.getCount(); i++) {
    // The copy takes the mount number of the entry it is compared with, so the number cannot make
    // the two differ and only the other fields decide. The caller's description keeps its own
    // fields and receives just the number found, or 0xFFFFFFFF when there is no match.
    T_DescriptionMount candidate = *description;
    candidate.mountNumber = mountList[i].mountNumber;
    if (OptionsIowrap::isSameMount(candidate, mountList[i])) {
      description->mountNumber = mountList[i].mountNumber;
      return true;
    }
  }
  description->mountNumber = 0xFFFFFFFFu;
  return false;
}

// A mount already in the list is left as it is, which keeps duplicates out. Here the descriptions
// are compared with their own numbers, unlike in findMount.
void OptionsFull::addMount(const T_DescriptionMount& description) {
  for (size_t i = 0; i < mountList.getCount(); i++)
    if (OptionsIowrap::isSameMount(mountList[i], description)) return;
  mountList.add(description);
}

// Removes the first match and stops there, as the indexes after it have shifted.
void OptionsFull::removeMount(const T_DescriptionMount& description) {
  for (size_t i = 0; i < mountList.getCount(); i++) {
    if (!OptionsIowrap::isSameMount(mountList[i], description)) continue;
    // The number is read from the entry, so this has to come before the entry is removed.
    removeFilesOfDrive(mountList[i].mountNumber);
    mountList.remove(i);
    return;
  }
}

void OptionsFull::removeMountsOfDrive(u32 mountNumber) {
  removeFilesOfDrive(mountNumber);
  // Runs from the end because a removal moves the later entries down. Going upwards, two
  // neighbouring entries of the same drive would lose only the first. Counting i from the count
  // down to 1 also keeps the unsigned index from wrapping below 0.
  for (size_t i = mountList.getCount(); i > 0; i--)
    if (mountList[i - 1].mountNumber == mountNumber) mountList.remove(i - 1);
}

// --- OptionsCfgFile -----------------------------------------------------------------------

bool OptionsFull::getCfgFile(char** name) {
  // The caller gets its own copy to free; heldCfgFile gives the held text itself.
  if (name) *name = cfgFileName ? checkedStrdup(cfgFileName) : nullptr;
  return cfgFileName != nullptr;
}

void OptionsFull::setCfgFile(const char* name) {
  // Covers the held pointer being passed back, and null when no name is set: in both cases there
  // is nothing to replace.
  if (name == cfgFileName) return;
  // The copy comes first: the name given may point into the one it replaces.
  char* copy = checkedStrdup(name);
  free(cfgFileName);
  cfgFileName = copy;
}

// --- the interfaces this program never calls ----------------------------------------------

bool OptionsFull::getSwapDirectory(char** directory) { return noText(directory); }
bool OptionsFull::getCurrentFile(char** name) { return noText(name); }
bool OptionsFull::getFile(u32, char** name) { return noText(name); }
bool OptionsFull::getMaxSize(u64* size) {
  if (size) *size = 0;
  return false;
}
bool OptionsFull::getLogFile(char** name) { return noText(name); }
// The getters and setters use supportFamily as an array index without a check, so a value out of
// range must not be stored. Family 5, for example, is ignored and the earlier selection stays.
void OptionsFull::selectSupportFamily(u32 family) {
  if (family < SUPPORT_FAMILY_COUNT) supportFamily = family;
}
bool OptionsFull::getBootBcdFile(char** name) { return noText(name); }
bool OptionsFull::getWindowsDirectory(char** name) { return noText(name); }
bool OptionsFull::getPartLetter(u8* letter) {
  if (letter) *letter = 0;
  return false;
}
bool OptionsFull::getBootEntry(u32* entry) {
  if (entry) *entry = 0;
  return false;
}
bool OptionsFull::getExploreScript(char** name) { return noText(name); }

// --- value parsers ------------------------------------------------------------------------

namespace {

// A message goes to the first-error slot when it is still empty and is dropped otherwise;
// without a slot it ends the program.
void handleMessage(OptionsFull* options, char* message, char** firstError) {
  // A null message means the value was accepted. Otherwise this function takes over the text: it
  // is passed on to the exit, kept in the slot or freed, so the caller must not use it again.
  if (message == nullptr) return;
  // exitWithHint does not return, which is why the slot can be dereferenced below.
  if (firstError == nullptr) options->exitWithHint(message);
  if (*firstError == nullptr)
    *firstError = message;
  else
    free(message);
}

}  // namespace

// With a first-error slot the call returns even after a refusal, so the caller has to look at the
// slot before relying on the index.
u32 OptionsFull::parseKeyword(const char* list, const char* optionName, const char* value,
                              u32 notFound, char** firstError, char suffix, const u8* allowed) {
  char* message = nullptr;
  u32 index = parseEnumValue(list, optionName, value, notFound, &message, suffix, allowed);
  handleMessage(this, message, firstError);
  return index;
}

// The limits are 32-bit, so a value within them loses nothing when the 64-bit result is narrowed.
u32 OptionsFull::parseNumber(u32 minimum, u32 maximum, const char* optionName, const char* text,
                             char** firstError) {
  char* message = nullptr;
  u64 value = parseRangedNumber(minimum, maximum, optionName, text, &message);
  handleMessage(this, message, firstError);
  return (u32)value;
}

// The flag is tested before it is set. With a slot, a repeated option is noted as an error and
// parsing goes on; without one the program ends here.
void OptionsFull::noteGivenOnce(u8* flag, const char* name, char** firstError) {
  if (*flag) {
    handleMessage(this, formatOptionMessage("Option \"%s\"\nmust be defined only once.", name),
                  firstError);
  }
  *flag = 1;
}

// There is no error slot: a refused value ends the program. Null text is read as empty, and
// leading blanks are skipped first, so the message quotes the text without them.
i32 OptionsFull::parseIntInRange(i32 minimum, i32 maximum, const char* optionName,
                                 const char* text) {
  text = skipBlanks(text ? text : "");
  bool error = false;
  // Kept in 64 bits until the range is checked. Narrowed earlier, 4294967297 would become 1 and
  // could pass.
  i64 value = parseSignedDecimal(text, &error);
  if (error || value < minimum || value > maximum) {
    exitWithHint(formatOptionMessage("Value \"%s\" is not allowed for option %s\n(%d..%d).",
                                     text, optionName ? optionName : "", (int)minimum,
                                     (int)maximum));
  }
  return (i32)value;
}

// Takes exactly one character from 0x41 to 0x7A and turns small letters into capitals, so "c"
// gives "C". Accepted results therefore lie between 0x41 and 0x60, the range shown in the message.
// Without report a refusal gives 0, which no accepted character can produce.
u8 OptionsFull::parseCharInRange(const char* optionName, const char* text, bool report) {
  if (text != nullptr && text[0] >= 0x41 && text[0] <= 0x7A && text[1] == 0) {
    u8 c = (u8)text[0];
    return c >= 'a' && c <= 'z' ? (u8)(c - 'a' + 'A') : c;
  }
  if (!report) return 0;
  OptionsFull::exitWithHint(formatOptionMessage("Value \"%s\" is not allowed for option %s\n(%c..%c).",
                                   text ? text : "", optionName ? optionName : "", 0x41, 0x60));
}

// Reads a number with an optional unit and returns bytes. "512kb" gives 512 * 1024 = 524288, and
// "64 Mb" or plain "64" gives 64 * 1048576 = 67108864. A refused number or unit ends the program,
// since no error slot is passed.
u32 OptionsFull::parseSize(const char* optionName, const char* text) {
  if (text == nullptr) text = "";
  const char* unit = text;
  while ((*unit >= '0' && *unit <= '9') || *unit == ' ' || *unit == '\t') unit++;
  // Megabytes apply unless a kilobyte unit follows. The limit keeps the product within 32 bits:
  // 2047 * 1048576 is 2146435072.
  u32 maximum = 2047;
  u32 factor = 1048576;
  if (*unit != 0) {
    u32 index =
        parseKeyword("kb|ko|kB|Kb|Ko|KB|Mb|Mo|MB", optionName, unit, 4, nullptr, 0, nullptr);
    // The first six spellings in the list, indexes 0 to 5, are the kilobyte ones; the order of the
    // list matters here.
    if (index < 6) {
      maximum = 9999;
      factor = 1024;
    }
  }
  // The part before the unit may end in blanks, as in "64 Mb", so it is copied, terminated and
  // trimmed before it is parsed as a number.
  size_t length = (size_t)(unit - text);
  char* number = (char*)allocateMemory(length + 1);
  memcpy(number, text, length);
  number[length] = 0;
  trimRight(number);
  u32 value = parseNumber(1, maximum, optionName, number, nullptr);
  free(number);
  return value * factor;
}

// Returns seconds, from hours alone or from hours and minutes around an "h". "2" gives 7200,
// "5h30" gives (5 * 60 + 30) * 60 = 19800, and "5h" counts as zero minutes. The hours go from -12
// to 12, and any refused part ends the program.
i32 OptionsFull::parseGmtOffset(const char* optionName, const char* text) {
  if (text == nullptr) text = "";
  const char* mark = strchr(text, 'h');
  // A capital "H" is looked for only when the text has no small one.
  if (mark == nullptr) mark = strchr(text, 'H');
  i32 hours;
  i32 minutes = 0;
  if (mark == nullptr) {
    hours = parseIntInRange(-12, 12, optionName, text);
  } else {
    size_t length = (size_t)(mark - text);
    char* before = (char*)allocateMemory(length + 1);
    memcpy(before, text, length);
    before[length] = 0;
    hours = parseIntInRange(-12, 12, optionName, before);
    // "-0h30": the sign is that of the text before "h" read as a number, and -0 is 0.
    bool negative = hours < 0;
    free(before);
    if (mark[1] != 0) {
      minutes = parseIntInRange(0, 59, optionName, mark + 1);
      // The minutes are typed without a sign and must follow that of the hours: "-3h30" is -210
      // minutes, or -12600 seconds. Simply added, they would give -150 minutes.
      if (negative) minutes = -minutes;
    }
  }
  return (hours * 60 + minutes) * 60;
}

// --- exits --------------------------------------------------------------------------------

void OptionsFull::exitWithMessage(const char* tail, char* message, u32 printFlags) {
  // Every exit through here shows the banner first. Missing texts are replaced by empty ones
  // because "%s" must not receive a null pointer.
  printConsole("\n%s\n\n", definition.banner ? definition.banner : "");
  char* text;
  // The message has to be allocated text, as it is freed here once it has been joined with the
  // tail. With no message the tail is shown alone. Either way fatalError receives newly allocated
  // text.
  if (message != nullptr) {
    text = formatOptionMessage("%s\n%s", message, tail ? tail : "");
    free(message);
  } else {
    text = checkedStrdup(tail ? tail : "");
  }
  fatalError(text, printFlags, 1);
}

void OptionsFull::exitWithHint(char* message) { exitWithMessage(definition.hint, message, 0); }

// Differs from exitWithHint in the tail, the full usage text, and in the FATAL_PAGED flag. A null
// message shows the usage alone.
void OptionsFull::exitWithUsage(char* message) {
  exitWithMessage(definition.usage, message, FATAL_PAGED);
}
