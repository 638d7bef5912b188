// The support configuration record: its defaults, the range table, the configuration-file
// reader and writer.
#include "support/support_config.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "interfaces/option_text.h"
#include "interfaces/options_interfaces.h"
#include "interfaces/userinterface.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "support/textfile.h"
#include "support/io_driver.h"
#include "support/io_wrapper.h"

// Not a constant: configurationRange and the writer read it at each call, so a change moves both
// the accepted lower bound and the one printed in the file.
u32 minimumClusterSize = 512;

// Indexed by the CFG_ key values, so the order here must follow theirs. The equals sign belongs to
// the key. writeBlocks spells the keys out again, so a renamed key has to be changed in both
// places or a written file can no longer be read back.
const char* const configurationKeys[CFG_KEY_COUNT] = {
    "read_only=",
    "update_linked_values=",
    "open_raw_view=",
    "detection_mode=",
    "cluster_size=",
    "view_as_max_nb_sectors=",
    "displayed_max_nb_items=",
    "history_size=",
    "calculator_memory_size=",
    "nb_fats=",
    "first_used_fat=",
    "nb_used_fats=",
    "first_sector_of_fat=",
    "nb_sectors_per_fat=",
    "nb_sectors_of_root=",
    "cluster_of_root=",
    "cluster_of_mft=",
    "nb_sectors_per_mft=",
    "nb_sectors_per_idx_record=",
    "version_number=",
    "blocks_per_group=",
    "inodes_per_group=",
    "inode_size=",
    "has_sparse_superblock=",
    "has_meta_block_group=",
    "first_meta_block_group=",
    "has_64_bits_group_desc=",
    "group_descriptor_size=",
    "has_group_descriptor_checksum=",
    "checksum_kind=",
    "checksum_seed=",
    "volume_identifier=",
    "has_indexed_dir=",
};

namespace {

const u32 CONFIGURATION_FILE_LIMIT = 1048576;
const u64 VOLUME_IDENTIFIER_BYTES = 16;

// The largest values a boot sector or superblock can lead detection to store: clusters of
// 128 sectors of up to 32768 bytes; up to 255 FATs, one of which may be the only one in
// use; 65535 root entries of 512-byte sectors; MFT and index records of 2^31 bytes; groups
// of eight times the largest block.
const u64 MAX_CLUSTER_SIZE = 128u * 32768u;
const u64 MAX_FAT_COUNT = 255;
// The division rounds up to whole sectors: 65535 entries of 32 bytes are 2097120 bytes, and adding
// 511 before dividing by 512 gives 4096.
const u64 MAX_ROOT_DIR_SECTORS = (65535u * 32u + 511u) / 512u;
// The shift is done on an unsigned value because 2^31 does not fit a signed 32-bit integer. The
// result is 4194304 sectors.
const u64 MAX_RECORD_SECTORS = (1u << 31) / 512u;
const u64 MAX_GROUP_SIZE = 8u * 65536u;

// In these lists the position of a word is the number parseEnumValue gives back, counted from 0,
// so "no" is 0 and "yes" is 1 and the result can be stored as a flag directly.
const char* const yesNoWords = "no|yes";
// The position is stored as the detection mode, so the words must stay in the order of the
// DETECTION_ constants and of the table in modeWord.
const char* const modeWords = "automatic|raw|disk|fat12|fat16|fat32|ntfs|ext2";
// Several spellings share a meaning: positions 0 and 1 mean none, 2 and 3 sparse, 4 sparse2.
// readValue compares these positions, so a word inserted here shifts its limits.
const char* const sparseWords = "no|none|yes|sparse|sparse2";
// The position is stored unchanged as checksumKind and must therefore match the EXT2_CHECKSUM_
// constants.
const char* const checksumWords = "none|gdt|metadata";

const char* yesNo(u8 value) { return value ? "yes" : "no"; }

const char* modeWord(u32 mode) {
  static const char* const words[] = {"automatic", "raw", "disk", "fat12",
                                      "fat16",     "fat32", "ntfs", "ext2"};
  // The bound keeps a mode past the last one from reading outside the table. A new mode needs its
  // word here, in modeWords, and a new limit.
  return mode <= DETECTION_EXT2 ? words[mode] : "unknown";
}

// Subtracting 1 flips the lowest set bit and those below it, so the AND is zero only when one bit
// was set: 64 & 63 is 0, while 96 & 95 is 64. Zero is excluded explicitly, since it would pass the
// bit test.
bool isPowerOfTwo(u64 value) { return value != 0 && (value & (value - 1)) == 0; }

void showInformationWindow(const char* text) {
  // Without a user interface the information is dropped silently; the callers do not depend on it
  // having been seen.
  if (userInterface != nullptr) userInterface->showMessage("Information", text, true, nullptr);
}

// Shows a heap message as an error and frees it.
void showAndFree(char* message) {
  printError(message);
  free(message);
}

}  // namespace

// Both ends of a range are allowed values. fitsRanges and readValue share this table, so a value
// that detection stored and one typed in a file are held to the same limits. Rules that tie one
// field to another are left to checkGeometry.
T_ConfigurationRange configurationRange(u32 key) {
  switch (key) {
    case CFG_CLUSTER_SIZE: return {minimumClusterSize, MAX_CLUSTER_SIZE};
    case CFG_VIEW_AS_MAX_SECTORS: return {1, 4294967295u};
    case CFG_DISPLAYED_MAX_ITEMS: return {16, 4194303};
    case CFG_HISTORY_SIZE: return {0, 255};
    case CFG_CALCULATOR_MEMORY_SIZE: return {0, 255};
    case CFG_FAT_COUNT: return {1, MAX_FAT_COUNT};
    // This is an index counted from 0, so its largest value is one below the largest FAT count:
    // 254.
    case CFG_FIRST_USED_FAT: return {0, MAX_FAT_COUNT - 1};
    case CFG_USED_FAT_COUNT: return {1, MAX_FAT_COUNT};
    case CFG_FIRST_FAT_SECTOR: return {1, 65535};
    case CFG_SECTORS_PER_FAT: return {1, 4294967295u};
    case CFG_ROOT_DIR_SECTORS: return {1, MAX_ROOT_DIR_SECTORS};
    // FAT32 cluster numbers start at 2 and use 28 bits. The upper end is 0x0FFFFFF6, the last
    // number below the bad-cluster mark 0x0FFFFFF7.
    case CFG_ROOT_DIR_CLUSTER: return {2, 268435446};
    // The upper end is 2^48 - 1, which needs a 64-bit field.
    case CFG_MFT_CLUSTER: return {1, 281474976710655ull};
    case CFG_SECTORS_PER_MFT_RECORD: return {1, MAX_RECORD_SECTORS};
    case CFG_SECTORS_PER_INDEX_RECORD: return {1, MAX_RECORD_SECTORS};
    case CFG_EXT2_VERSION: return {0, 1};
    case CFG_BLOCKS_PER_GROUP: return {8, MAX_GROUP_SIZE};
    case CFG_INODES_PER_GROUP: return {8, MAX_GROUP_SIZE};
    case CFG_INODE_SIZE: return {128, 32768};
    case CFG_FIRST_META_BLOCK_GROUP: return {0, 4294967295u};
    case CFG_GROUP_DESCRIPTOR_SIZE: return {32, 1024};
    case CFG_CHECKSUM_SEED: return {0, 4294967295u};
    // Keys that take words or bytes have no numeric range. readValue returns for those before it
    // asks for one, so a new numeric key without its own case here would accept nothing but 0.
    default: return {0, 0};
  }
}

// These values have no key in the configuration file. They are zeroed whenever the record is
// filled anew, by setDefaults or read, so that none is left over from an earlier geometry.
void SupportConfiguration::clearComputed() {
  firstDataSector = 0;
  firstClusterNumber = 0;
  ext2FirstDataBlock = 0;
  clusterCount = 0;
  inodeCount = 0;
}

// With empty set, the sizes and counts are zeroed but the general options keep their usual values,
// such as read only and a history of 16. Such a record fails fitsRanges, because a cluster size of
// 0 is below the initial minimum of 512.
void SupportConfiguration::setDefaults(bool empty) {
  bool full = !empty;
  readOnly = 1;
  updateLinkedValues = 1;
  openRawView = 0;
  detectionMode = DETECTION_AUTOMATIC;
  requestedMode = DETECTION_AUTOMATIC;
  // The full defaults agree with each other under checkGeometry: 1024-byte blocks allow 8 * 1024 =
  // 8192 blocks and inodes per group, an inode of 128 divides 1024, and 0 + 2 used FATs do not
  // exceed 2.
  clusterSize = full ? 1024 : 0;
  viewAsMaxSectors = full ? 128 : 0;
  displayedMaxItems = full ? 4096 : 0;
  historySize = 16;
  calculatorMemorySize = 16;
  fatCount = full ? 2 : 0;
  firstUsedFat = 0;
  usedFatCount = full ? 2 : 0;
  firstFatSector = full ? 1 : 0;
  sectorsPerFat = full ? 128 : 0;
  rootDirSectors = full ? 32 : 0;
  rootDirCluster = full ? 2 : 0;
  mftCluster = full ? 2 : 0;
  sectorsPerMftRecord = full ? 2 : 0;
  sectorsPerIndexRecord = full ? 2 : 0;
  ext2Version = full ? 1 : 0;
  blocksPerGroup = full ? 8192 : 0;
  inodesPerGroup = full ? 8192 : 0;
  inodeSize = full ? 128 : 0;
  sparseSuperblock = full ? EXT2_SPARSE : EXT2_SPARSE_NONE;
  metaBlockGroups = 0;
  firstMetaBlockGroup = 0;
  has64BitDescriptors = 0;
  groupDescriptorSize = full ? 32 : 0;
  checksumKind = EXT2_CHECKSUM_NONE;
  memset(volumeIdentifier, 0, sizeof volumeIdentifier);
  hasChecksumSeed = 0;
  checksumSeed = 0;
  indexedDirectories = 0;
  clearComputed();
}

// Collects the fields that matter for the mode and compares each with its range. For raw, disk and
// automatic that is the cluster size alone, so odd values left in the fields of another filesystem
// do not make the record fail.
bool SupportConfiguration::fitsRanges(u32 mode) const {
  struct Field {
    u32 key;
    u64 value;
  };
  // FAT modes fill the most entries: the cluster size, five common fields and one for the root
  // directory make 7. Another field must still fit in the array, as nothing checks count.
  Field fields[8];
  u32 count = 0;
  fields[count++] = {CFG_CLUSTER_SIZE, clusterSize};
  if (mode == DETECTION_FAT12 || mode == DETECTION_FAT16 || mode == DETECTION_FAT32) {
    fields[count++] = {CFG_FAT_COUNT, fatCount};
    fields[count++] = {CFG_FIRST_USED_FAT, firstUsedFat};
    fields[count++] = {CFG_USED_FAT_COUNT, usedFatCount};
    fields[count++] = {CFG_FIRST_FAT_SECTOR, firstFatSector};
    fields[count++] = {CFG_SECTORS_PER_FAT, sectorsPerFat};
    if (mode == DETECTION_FAT32)
      fields[count++] = {CFG_ROOT_DIR_CLUSTER, rootDirCluster};
    else
      fields[count++] = {CFG_ROOT_DIR_SECTORS, rootDirSectors};
  } else if (mode == DETECTION_NTFS) {
    fields[count++] = {CFG_MFT_CLUSTER, mftCluster};
    fields[count++] = {CFG_SECTORS_PER_MFT_RECORD, sectorsPerMftRecord};
    fields[count++] = {CFG_SECTORS_PER_INDEX_RECORD, sectorsPerIndexRecord};
  } else if (mode == DETECTION_EXT2) {
    fields[count++] = {CFG_EXT2_VERSION, ext2Version};
    fields[count++] = {CFG_BLOCKS_PER_GROUP, blocksPerGroup};
    fields[count++] = {CFG_INODES_PER_GROUP, inodesPerGroup};
    fields[count++] = {CFG_INODE_SIZE, inodeSize};
    fields[count++] = {CFG_GROUP_DESCRIPTOR_SIZE, groupDescriptorSize};
  }
  for (u32 i = 0; i < count; i++) {
    T_ConfigurationRange range = configurationRange(fields[i].key);
    if (fields[i].value < range.minimum || fields[i].value > range.maximum) return false;
  }
  // The range alone would let through a size such as 1000, which is not a whole number of 512-byte
  // sectors.
  return clusterSize % 512 == 0;
}

// Checks how the fields of one mode relate to each other, which the ranges cannot express. The
// result is null when they agree, else a heap message that the caller frees. NTFS, raw, disk and
// automatic have no such rule here and pass.
char* SupportConfiguration::checkGeometry(u32 mode) const {
  if (mode == DETECTION_EXT2) {
    // An ext2 group keeps its block and inode bitmaps in one block each, and a block of n bytes
    // has 8 * n bits: 1024-byte blocks allow at most 8192 of either per group.
    u64 groupLimit = 8 * (u64)clusterSize;
    if (blocksPerGroup % 8 != 0)
      return checkedStrdup("Number of blocks per group shall be multiple of 8.");
    if (blocksPerGroup > groupLimit)
      return checkedStrdup("Number of blocks per group cannot be greater than 8 * cluster size.");
    if (inodesPerGroup % 8 != 0)
      return checkedStrdup("Number of inodes per group shall be multiple of 8.");
    if (inodesPerGroup > groupLimit)
      return checkedStrdup("Number of inodes per group cannot be greater than 8 * cluster size.");
    // Zero is tested first because the last operand divides by the inode size. With 1024-byte
    // clusters 256 passes, 2048 is too large, and 384 leaves a remainder of 256.
    if (inodeSize == 0 || inodeSize > clusterSize || clusterSize % inodeSize != 0)
      return checkedStrdup(
          "Size of inode cannot be greater than cluster size\nand shall be divisor of cluster "
          "size.");
    // Being a divisor is not enough, since the cluster size need not be a power of two itself: 384
    // divides 1536 but is refused here.
    if (!isPowerOfTwo(inodeSize)) return checkedStrdup("Inode size shall be a power of 2.");
    // This also refuses 0, so the division by the descriptor size further down has a valid
    // divisor.
    if (!isPowerOfTwo(groupDescriptorSize))
      return checkedStrdup("Group descriptor size shall be a power of 2.");
    // Without 64-bit descriptors nothing more is asked of the size, because read has already
    // forced it to 32.
    if (has64BitDescriptors) {
      if (groupDescriptorSize < 64)
        return checkedStrdup("Size of group descriptors shall be at least 64 bytes.");
      if (clusterSize % groupDescriptorSize != 0)
        return checkedStrdup("Size of group descriptors shall be divisor of cluster size.");
    }
  } else if (mode == DETECTION_FAT12 || mode == DETECTION_FAT16 || mode == DETECTION_FAT32) {
    // Adding in 64 bits keeps a large sum from wrapping round to a small one. With 2 FATs, first 1
    // and used 1 pass, while first 1 and used 2 give 3 and are refused.
    if ((u64)firstUsedFat + usedFatCount > fatCount)
      return checkedStrdup(
          "Sum of first used FAT and number of used FATs\ncannot be greater than number of "
          "FATs.");
  }
  return nullptr;
}

// --- reading ----------------------------------------------------------------------------

namespace {

// One value of a configuration line, read into the copy of the record. Null on success,
// else the message.
char* readValue(SupportConfiguration& c, u32 key, const char* value) {
  // Works in two steps: keys with words or bytes are handled and returned from in the first
  // switch, and what remains is read as a number within its range and stored by the second.
  const char* name = configurationKeys[key];
  char* message = nullptr;
  // No word list is this long, so the value tells a failure apart from position 0, which is a
  // valid answer such as "no" or "automatic".
  const u32 notFound = 0xFFFFFFFFu;
  switch (key) {
    case CFG_READ_ONLY:
    case CFG_UPDATE_LINKED_VALUES:
    case CFG_OPEN_RAW_VIEW:
    case CFG_META_BLOCK_GROUPS:
    case CFG_64BIT_DESCRIPTORS:
    case CFG_INDEXED_DIRECTORIES:
    case CFG_GROUP_DESCRIPTOR_CHECKSUM: {
      // The seven yes/no keys share one parse and differ only in the field that takes the flag.
      // The last of them sets checksumKind: yes means the gdt checksum, no means none.
      u32 word = parseEnumValue(yesNoWords, name, value, notFound, &message, 0, nullptr);
      if (word == notFound) return message;
      u8 flag = (u8)word;
      if (key == CFG_READ_ONLY) c.readOnly = flag;
      else if (key == CFG_UPDATE_LINKED_VALUES) c.updateLinkedValues = flag;
      else if (key == CFG_OPEN_RAW_VIEW) c.openRawView = flag;
      else if (key == CFG_META_BLOCK_GROUPS) c.metaBlockGroups = flag;
      else if (key == CFG_64BIT_DESCRIPTORS) c.has64BitDescriptors = flag;
      else if (key == CFG_INDEXED_DIRECTORIES) c.indexedDirectories = flag;
      else c.checksumKind = flag ? EXT2_CHECKSUM_GDT : EXT2_CHECKSUM_NONE;
      return nullptr;
    }
    case CFG_DETECTION_MODE: {
      u32 word = parseEnumValue(modeWords, name, value, notFound, &message, 0, nullptr);
      if (word == notFound) return message;
      // Only the request is recorded here; read copies it to detectionMode once the whole file has
      // been accepted.
      c.requestedMode = word;
      return nullptr;
    }
    case CFG_SPARSE_SUPERBLOCK: {
      u32 word = parseEnumValue(sparseWords, name, value, notFound, &message, 0, nullptr);
      if (word == notFound) return message;
      // Maps the five spellings to three settings: "no" and "none" (0, 1), "yes" and "sparse" (2,
      // 3), then "sparse2" (4).
      c.sparseSuperblock = word <= 1 ? EXT2_SPARSE_NONE : word <= 3 ? EXT2_SPARSE : EXT2_SPARSE2;
      return nullptr;
    }
    case CFG_CHECKSUM_KIND: {
      u32 word = parseEnumValue(checksumWords, name, value, notFound, &message, 0, nullptr);
      if (word == notFound) return message;
      c.checksumKind = word;
      return nullptr;
    }
    case CFG_VOLUME_IDENTIFIER: {
      const char* text = skipBlanks(value);
      u64 count = 0;
      u8* bytes = parseHexBytes(text, &count);
      if (bytes == nullptr)
        return formatOptionMessage("Value \"%s\" is not valid for option%s%s.", text, " ", name);
      // The count must be exact, because the copy below takes 16 bytes from the parsed block
      // whatever its length. The block is freed on both ways out.
      if (count != VOLUME_IDENTIFIER_BYTES) {
        free(bytes);
        return formatOptionMessage(
            "Volume identifier shall be " PRINT_U64 "\nwhitespace separated hexadecimal bytes.",
            VOLUME_IDENTIFIER_BYTES);
      }
      memcpy(c.volumeIdentifier, bytes, VOLUME_IDENTIFIER_BYTES);
      free(bytes);
      return nullptr;
    }
    default:
      break;
  }

  T_ConfigurationRange range = configurationRange(key);
  // The number may be used only when no message was set. The range check also makes the narrowing
  // casts below lossless: no 32-bit field has a maximum above 4294967295, the 16-bit descriptor
  // size stops at 1024, and the MFT cluster is stored without a cast.
  u64 number = parseRangedNumber(range.minimum, range.maximum, name, value, &message);
  if (message != nullptr) return message;
  switch (key) {
    case CFG_CLUSTER_SIZE:
      // The range has no step, so the multiple is tested separately: 1536 is accepted, 1000 is
      // not.
      if (number % 512 != 0) return checkedStrdup("Cluster size shall be multiple of sector size.");
      c.clusterSize = (u32)number;
      break;
    case CFG_VIEW_AS_MAX_SECTORS: c.viewAsMaxSectors = (u32)number; break;
    case CFG_DISPLAYED_MAX_ITEMS: c.displayedMaxItems = (u32)number; break;
    case CFG_HISTORY_SIZE: c.historySize = (u32)number; break;
    case CFG_CALCULATOR_MEMORY_SIZE: c.calculatorMemorySize = (u32)number; break;
    case CFG_FAT_COUNT: c.fatCount = (u32)number; break;
    case CFG_FIRST_USED_FAT: c.firstUsedFat = (u32)number; break;
    case CFG_USED_FAT_COUNT: c.usedFatCount = (u32)number; break;
    case CFG_FIRST_FAT_SECTOR: c.firstFatSector = (u32)number; break;
    case CFG_SECTORS_PER_FAT: c.sectorsPerFat = (u32)number; break;
    case CFG_ROOT_DIR_SECTORS: c.rootDirSectors = (u32)number; break;
    case CFG_ROOT_DIR_CLUSTER: c.rootDirCluster = (u32)number; break;
    case CFG_MFT_CLUSTER: c.mftCluster = number; break;
    case CFG_SECTORS_PER_MFT_RECORD: c.sectorsPerMftRecord = (u32)number; break;
    case CFG_SECTORS_PER_INDEX_RECORD: c.sectorsPerIndexRecord = (u32)number; break;
    case CFG_EXT2_VERSION: c.ext2Version = (u32)number; break;
    case CFG_BLOCKS_PER_GROUP: c.blocksPerGroup = (u32)number; break;
    case CFG_INODES_PER_GROUP: c.inodesPerGroup = (u32)number; break;
    case CFG_INODE_SIZE: c.inodeSize = (u32)number; break;
    case CFG_FIRST_META_BLOCK_GROUP: c.firstMetaBlockGroup = (u32)number; break;
    case CFG_GROUP_DESCRIPTOR_SIZE: c.groupDescriptorSize = (u16)number; break;
    case CFG_CHECKSUM_SEED:
      c.checksumSeed = (u32)number;
      // A seed of 0 is a valid value, so a separate flag records that one was given; the writer
      // puts out the seed line only when it is set.
      c.hasChecksumSeed = 1;
      break;
    default: break;
  }
  return nullptr;
}

// Reads every line into the copy; null when the whole text was good.
char* readLines(SupportConfiguration& copy, char* text) {
  // Remembers which keys have been seen, so that a repeated key is an error instead of the last
  // line silently winning.
  bool given[CFG_KEY_COUNT] = {};
  char* cursor = text;
  u32 lineNumber = 0;
  for (;;) {
    char* value = nullptr;
    char* message = nullptr;
    i64 key = nextOptionLine(&cursor, &lineNumber, &value, configurationKeys, CFG_KEY_COUNT,
                             &message, nullptr);
    // A negative key ends the loop both at the end of the text and on a bad line; the message is
    // null in the first case and explains the fault in the second.
    if (key < 0) return message;
    if (given[key]) {
      // The value is heap text owned by this loop, so each way out after a recognised key frees
      // it.
      free(value);
      return formatOptionMessage("Configuration %s is given several times.",
                                 configurationKeys[key]);
    }
    given[key] = true;
    // Both keys set checksumKind, and the later line would overwrite the earlier. Testing after
    // the key has been recorded catches the pair in either order.
    if (given[CFG_CHECKSUM_KIND] && given[CFG_GROUP_DESCRIPTOR_CHECKSUM]) {
      free(value);
      return formatOptionMessage("Only one of %s and %s can be given.",
                                 configurationKeys[CFG_CHECKSUM_KIND],
                                 configurationKeys[CFG_GROUP_DESCRIPTOR_CHECKSUM]);
    }
    message = readValue(copy, (u32)key, value);
    free(value);
    if (message != nullptr) return message;
  }
}

bool isRawOrDisk(u32 mode) { return mode == DETECTION_RAW || mode == DETECTION_DISK; }

}  // namespace

// Everything is parsed, adjusted and checked in a copy, and this record is changed only after the
// last check. A file with an error in any line therefore leaves the current settings as they were.
void SupportConfiguration::read(const char* fileName, IO_File* file, bool supportDisplayed) {
  bool failed = false;
  char* text = loadTextFile(fileName, file, CONFIGURATION_FILE_LIMIT, &failed);
  if (failed) {
    // On failure the returned text is the error message, not the content of the file.
    showAndFree(text);
    return;
  }
  // Starting from the current values means that a key absent from the file keeps its setting,
  // including the mode requested earlier.
  SupportConfiguration copy = *this;
  char* message = readLines(copy, text);
  free(text);
  if (message != nullptr) {
    showAndFree(message);
    return;
  }

  // Version 0 of ext2 has fixed 128-byte inodes and none of these features. Doing this after all
  // the lines have been read makes their order irrelevant: a file with inode_size=256 and
  // version_number=0 ends with 128 in either order.
  if (copy.ext2Version == 0) {
    copy.inodeSize = 128;
    copy.sparseSuperblock = EXT2_SPARSE_NONE;
    copy.metaBlockGroups = 0;
    copy.firstMetaBlockGroup = 0;
    copy.has64BitDescriptors = 0;
    copy.checksumKind = EXT2_CHECKSUM_NONE;
    memset(copy.volumeIdentifier, 0, sizeof copy.volumeIdentifier);
    copy.hasChecksumSeed = 0;
    copy.checksumSeed = 0;
    copy.groupDescriptorSize = 32;
  } else if (copy.has64BitDescriptors == 0) {
    // The 32-bit format has one descriptor size, so a size given in the file counts only together
    // with 64-bit descriptors.
    copy.groupDescriptorSize = 32;
  }

  u32 mode = copy.requestedMode;
  // Only the rules of the requested mode are applied, so FAT values that disagree do not stop a
  // file that asks for ext2. This must follow the adjustments above, which settle the inode and
  // descriptor sizes being checked.
  message = copy.checkGeometry(mode);
  if (message != nullptr) {
    showAndFree(message);
    return;
  }

  // The comparisons need the old mode and the old read-only setting, so this block has to stay
  // ahead of the assignments below. The first matching case wins: a change from or to raw or disk
  // asks for a new selection whatever else changed.
  if (supportDisplayed) {
    if (isRawOrDisk(detectionMode) || isRawOrDisk(mode))
      showInformationWindow("You have to select support again for changes to be taken into account.");
    else if (copy.readOnly != readOnly)
      showInformationWindow(
          "You have to select support again for read only change\nto be taken into "
          "account.\nYou have to refresh driver for other changes to be taken into account.");
    else
      showInformationWindow("You have to refresh driver for changes to be taken into account.");
  }

  // From here on nothing can fail. Both mode fields receive the request, so whatever mode
  // detection had stored is replaced.
  detectionMode = mode;
  requestedMode = mode;
  readOnly = copy.readOnly;
  updateLinkedValues = copy.updateLinkedValues;
  openRawView = copy.openRawView;
  clusterSize = copy.clusterSize;
  viewAsMaxSectors = copy.viewAsMaxSectors;
  displayedMaxItems = copy.displayedMaxItems;
  historySize = copy.historySize;
  calculatorMemorySize = copy.calculatorMemorySize;
  // Filesystem fields are taken only for the chosen mode, so those given for another filesystem
  // are checked by readValue and then dropped. Automatic, raw and disk take the general options
  // and the cluster size only. A new field in the record must be copied here, or its key would
  // have no effect.
  switch (mode) {
    case DETECTION_FAT12:
    case DETECTION_FAT16:
    case DETECTION_FAT32:
      fatCount = copy.fatCount;
      firstUsedFat = copy.firstUsedFat;
      usedFatCount = copy.usedFatCount;
      firstFatSector = copy.firstFatSector;
      sectorsPerFat = copy.sectorsPerFat;
      if (mode == DETECTION_FAT32)
        rootDirCluster = copy.rootDirCluster;
      else
        rootDirSectors = copy.rootDirSectors;
      break;
    case DETECTION_NTFS:
      mftCluster = copy.mftCluster;
      sectorsPerMftRecord = copy.sectorsPerMftRecord;
      sectorsPerIndexRecord = copy.sectorsPerIndexRecord;
      break;
    case DETECTION_EXT2:
      ext2Version = copy.ext2Version;
      blocksPerGroup = copy.blocksPerGroup;
      inodesPerGroup = copy.inodesPerGroup;
      inodeSize = copy.inodeSize;
      sparseSuperblock = copy.sparseSuperblock;
      metaBlockGroups = copy.metaBlockGroups;
      firstMetaBlockGroup = copy.firstMetaBlockGroup;
      has64BitDescriptors = copy.has64BitDescriptors;
      groupDescriptorSize = copy.groupDescriptorSize;
      checksumKind = copy.checksumKind;
      // The identifier is an array, so it is copied by memcpy with the size of the whole field.
      memcpy(volumeIdentifier, copy.volumeIdentifier, sizeof volumeIdentifier);
      hasChecksumSeed = copy.hasChecksumSeed;
      checksumSeed = copy.checksumSeed;
      indexedDirectories = copy.indexedDirectories;
      break;
    default:
      break;
  }
  // Counts and positions worked out from the previous geometry no longer belong to the values just
  // stored.
  clearComputed();
}

// Does nothing without an options object or when that names no configuration file. The name is
// freed here after use, and passing false for supportDisplayed keeps read from showing its advice
// windows.
void SupportConfiguration::readOptionsFile() {
  OptionsCfgFile* options = getOptionsCfgFile();
  char* name = nullptr;
  if (options == nullptr || !options->getCfgFile(&name)) return;
  read(name, nullptr, false);
  free(name);
}

// --- writing ----------------------------------------------------------------------------

namespace {

// Formats one block and writes it to the file at once; false when the write fell short.
bool writeBlock(IO_File* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The format attribute on the declaration lets the compiler check argument types and counts
// against each format. It cannot notice two strings that are swapped.
bool writeBlock(IO_File* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Formatting into heap text sets no fixed limit on a block, which matters for the long
  // explanations. The argument list is ended before the write, as it is no longer needed.
  char* text = formatHeapTextV(format, args);
  va_end(args);
  size_t length = strlen(text);
  size_t written = file->write(text, length);
  free(text);
  // A partial write counts as a failure, since the file would otherwise lose part of a line
  // unnoticed.
  return written == length;
}

// Every block of the file in order; false at the first block that could not be written.
bool writeBlocks(const SupportConfiguration& c, IO_File* file, const char* e) {
  // The record holds numbers while the file holds words; the words chosen here must be among those
  // the reader lists, or the file could not be read back. Only checksum_kind is written, because
  // the reader refuses a file that also has the older yes/no checksum key.
  const char* sparse = c.sparseSuperblock == EXT2_SPARSE_NONE ? "none"
                       : c.sparseSuperblock == EXT2_SPARSE    ? "sparse"
                                                              : "sparse2";
  const char* checksum = c.checksumKind == EXT2_CHECKSUM_NONE ? "none"
                         : c.checksumKind == EXT2_CHECKSUM_GDT ? "gdt"
                                                               : "metadata";
  // Heap text that must outlive the whole chain of blocks; the single exit below frees it whether
  // or not a write failed.
  char* identifier = bytesToHexText(c.volumeIdentifier, sizeof c.volumeIdentifier);
  // The parameter e is the line end, passed once for each line to be closed. A history of 16 gives
  // an explanation line, then history_size=16, then an empty line. The && chain stops at the first
  // failed block, so the order of the operands is the order in the file. The seed block is
  // skipped, and counts as written, when no seed was given; otherwise reading the file back would
  // record a seed of 0.
  bool ok =
      writeBlock(file,
                 "; Configuration file for quilview%s; ===============================%s%s; "
                 "Common configurations%s; ---------------------%s%s",
                 e, e, e, e, e, e) &&
      writeBlock(file, "; Disallow changes to be written [yes, no]%s%s%s%s%s", e, "read_only=",
                 yesNo(c.readOnly), e, e) &&
      writeBlock(file,
                 "; Update values that are related to some other value when this one is "
                 "modified%s; [yes, no]%s%s%s%s%s",
                 e, e, "update_linked_values=", yesNo(c.updateLinkedValues), e, e) &&
      writeBlock(file,
                 "; Open view in raw mode even if some detailed description is available [yes, "
                 "no]%s%s%s%s%s",
                 e, "open_raw_view=", yesNo(c.openRawView), e, e) &&
      writeBlock(file,
                 "; How to detect the content of the support%s; - automatic: deduce it from "
                 "current content%s; - raw: do not use any kind of detection%s; - disk: see it "
                 "as a partitioned disk%s; - fat12: see it as a FAT12%s; - fat16: see it as a "
                 "FAT16%s; - fat32: see it as a FAT32%s; - ntfs: see it as a NTFS%s; - ext2: see "
                 "it as a ext2/ext3/ext4%s%s%s%s%s",
                 e, e, e, e, e, e, e, e, e, "detection_mode=", modeWord(c.detectionMode), e, e) &&
      writeBlock(file,
                 "; Size of a cluster (block for ext2) in bytes [%u..%u] (multiple of sector%s; "
                 "size)%s%s%u%s%s",
                 minimumClusterSize, 65536u, e, e, "cluster_size=", c.clusterSize, e, e) &&
      writeBlock(file,
                 "; Maximum number of sectors to use when displaying something through \"view "
                 "as\"%s; [%u..%u]%s%s%u%s%s",
                 e, 1u, 4294967295u, e, "view_as_max_nb_sectors=", c.viewAsMaxSectors, e, e) &&
      writeBlock(file,
                 "; Maximum number of items to display in a window to reduce memory need%s; "
                 "[%u..%u]%s%s%u%s%s",
                 e, 16u, 4194303u, e, "displayed_max_nb_items=", c.displayedMaxItems, e, e) &&
      writeBlock(file, "; Number of values stored in history [%u..%u]%s%s%u%s%s", 0u, 255u, e,
                 "history_size=", c.historySize, e, e) &&
      writeBlock(file, "; Number of values memorised in calculator [%u..%u]%s%s%u%s%s", 0u, 255u,
                 e, "calculator_memory_size=", c.calculatorMemorySize, e, e) &&
      writeBlock(file, "%s; FAT configurations%s; ------------------%s%s", e, e, e, e) &&
      writeBlock(file, "; Number of FATs [%u..%u]%s%s%u%s%s", 1u, 2u, e, "nb_fats=", c.fatCount,
                 e, e) &&
      writeBlock(file,
                 "; First used FAT [%u..%u]%s; with being limited to number of FATs - "
                 "1%s%s%u%s%s",
                 0u, 1u, e, e, "first_used_fat=", c.firstUsedFat, e, e) &&
      writeBlock(file,
                 "; Number of used FATs [%u..%u]%s; with being limited to number of FATs - "
                 "first used FAT%s%s%u%s%s",
                 1u, 2u, e, e, "nb_used_fats=", c.usedFatCount, e, e) &&
      writeBlock(file, "; First sector used by first FAT [%u..%u]%s%s%u%s%s", 1u, 65535u, e,
                 "first_sector_of_fat=", c.firstFatSector, e, e) &&
      writeBlock(file, "; Number of sectors per FAT [%u..%u]%s%s%u%s%s", 1u, 4294967295u, e,
                 "nb_sectors_per_fat=", c.sectorsPerFat, e, e) &&
      writeBlock(file,
                 "; Number of sectors for root directory (FAT12 and FAT16) [%u..%u]%s%s%u%s%s",
                 1u, 4095u, e, "nb_sectors_of_root=", c.rootDirSectors, e, e) &&
      writeBlock(file, "; First cluster for root directory (FAT32) [%u..%u]%s%s%u%s%s", 2u,
                 268435446u, e, "cluster_of_root=", c.rootDirCluster, e, e) &&
      writeBlock(file, "%s; NTFS configurations%s; -------------------%s%s", e, e, e, e) &&
      writeBlock(file,
                 "; Cluster where MFT table starts [" PRINT_U64 ".." PRINT_U64 "]%s%s" PRINT_U64
                 "%s%s",
                 (u64)1, (u64)281474976710655ull, e, "cluster_of_mft=", c.mftCluster, e, e) &&
      writeBlock(file, "; Number of sectors for each MFT entry [%u..%u]%s%s%u%s%s", 1u, 128u, e,
                 "nb_sectors_per_mft=", c.sectorsPerMftRecord, e, e) &&
      writeBlock(file,
                 "; Number of sectors per index record (as directory entry size) "
                 "[%u..%u]%s%s%u%s%s",
                 1u, 128u, e, "nb_sectors_per_idx_record=", c.sectorsPerIndexRecord, e, e) &&
      writeBlock(file, "%s; Ext2 configurations%s; -------------------%s%s", e, e, e, e) &&
      writeBlock(file, "; Ext2 version number [%u..%u]%s%s%u%s%s", 0u, 1u, e, "version_number=",
                 c.ext2Version, e, e) &&
      writeBlock(file,
                 "; Number of blocks per group [%u..%u]%s; with being multiple of 8 and limited "
                 "to 8 * cluster size%s%s%u%s%s",
                 8u, 65528u, e, e, "blocks_per_group=", c.blocksPerGroup, e, e) &&
      writeBlock(file,
                 "; Number of inodes per group [%u..%u]%s; with being multiple of 8 and limited "
                 "to 8 * cluster size%s%s%u%s%s",
                 8u, 65528u, e, e, "inodes_per_group=", c.inodesPerGroup, e, e) &&
      writeBlock(file,
                 "; Size of an inode in bytes [%u..%u]%s; with being a divisor of cluster size "
                 "and a power of 2%s; (only if version number is 1)%s%s%u%s%s",
                 128u, 32768u, e, e, e, "inode_size=", c.inodeSize, e, e) &&
      writeBlock(file,
                 "; Backup superblocks are sparse or not [none, sparse, sparse2] (only if%s; "
                 "version number is 1)%s%s%s%s%s",
                 e, e, "has_sparse_superblock=", sparse, e, e) &&
      writeBlock(file,
                 "; Meta block group are used or not [yes, no] (only if version number is "
                 "1)%s%s%s%s%s",
                 e, "has_meta_block_group=", yesNo(c.metaBlockGroups), e, e) &&
      writeBlock(file,
                 "; First group in a meta block group [%u..%u] (only if previous option is%s; "
                 "\"yes\")%s%s%u%s%s",
                 0u, 4294967295u, e, e, "first_meta_block_group=", c.firstMetaBlockGroup, e, e) &&
      writeBlock(file,
                 "; Do group descriptors use 64 bits format or not [yes, no] (only if "
                 "version%s; number is 1)%s%s%s%s%s",
                 e, e, "has_64_bits_group_desc=", yesNo(c.has64BitDescriptors), e, e) &&
      writeBlock(file,
                 "; Size of a group descriptor in bytes [%u..%u]%s; with being a divisor of "
                 "cluster size and a power of 2%s; (only if previous option is \"yes\" else "
                 "forced to %u)%s%s%u%s%s",
                 64u, 1024u, e, e, 32u, e, "group_descriptor_size=", (u32)c.groupDescriptorSize,
                 e, e) &&
      writeBlock(file,
                 "; Kind of checksum used [none, gdt, metadata] (only if version number%s; is "
                 "1)%s%s%s%s%s",
                 e, e, "checksum_kind=", checksum, e, e) &&
      writeBlock(file,
                 "; Volume identifier used when computing group checksum (only if version "
                 "number%s; is 1)%s%s%s%s%s",
                 e, e, "volume_identifier=", identifier, e, e) &&
      (!c.hasChecksumSeed ||
       writeBlock(file,
                  "; Value of checksum seed [%u..%u] (only if version number%s; is "
                  "1)%s%s%u%s%s",
                  0u, 4294967295u, e, e, "checksum_seed=", c.checksumSeed, e, e)) &&
      writeBlock(file, "; Has indexed directory (only if version number is 1)%s%s%s%s%s", e,
                 "has_indexed_dir=", yesNo(c.indexedDirectories), e, e);
  // Reached on success and on failure alike, since the chain above yields a value instead of
  // returning.
  free(identifier);
  return ok;
}

}  // namespace

// Takes over the open file: each path that gets one also closes it, so the caller must not use it
// afterwards. A null file is reported as a write error, and the record itself is not changed in
// any case.
void SupportConfiguration::write(const char* fileName, IO_File* file) {
  if (file == nullptr) {
    showAndFree(IO_Wrapper::formatError("Error on writing file%s:%s.", fileName, true,
                                        textMessageWidth()));
    return;
  }
  IO_Driver* driver = file->getDriver();
  // An error left from an earlier operation on the same driver would otherwise show up in the
  // message for this write.
  driver->clearError();
  // The line end comes from the driver that holds the file, so the text follows the conventions of
  // its destination.
  if (!writeBlocks(*this, file, driver->lineEnd())) {
    // The message is made while the file is still open, so that closing it cannot alter the error
    // being reported.
    char* message =
        driver->errorMessage("Error on writing file%s:%s.", fileName, true, textMessageWidth());
    printError(message);
    free(message);
    // The result is not examined here: the failed write has already been shown to the user.
    IO_Wrapper::close(file);
    return;
  }
  // Closing can itself fail, for instance when pending data cannot be stored, so success is
  // announced only after it has worked.
  if (!IO_Wrapper::close(file)) {
    showAndFree(IO_Wrapper::formatError("Error on closing file%s:%s.", fileName, true,
                                        textMessageWidth()));
    return;
  }
  showInformationWindow("File has been successfully written.");
}
