// The checksum and hash fields of the ext2 views: Enter rebuilds the bytes a checksum covers
// from the view's current fields and puts the recomputed value into the field when it
// differs; the options dialog chooses the kind and seed when the configuration names none.
#include <stdlib.h>
#include <string.h>

#include "ui/dialog_fields.h"
#include "views/display_host.h"
#include "interfaces/userinterface.h"
#include "foundation/endian.h"
#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "fs/ext2/checksums.h"
#include "fs/ext2/descriptors.h"
#include "fs/ext2/ext2_explore.h"
#include "fs/ext2/superblock.h"
#include "structviews/dialogs.h"
#include "structviews/ext2views.h"
#include "structviews/hexfield.h"
#include "support/support_bloc.h"
#include "ui/dialogue.h"
#include "ui/layout.h"
#include "ui/widgets.h"

u32 ext2DescriptorSizeOf(const SupportConfiguration* cfg);

namespace {

u32 crcOfNumber(u32 crc, u32 n) {
  u8 b[4] = {u8(n), u8(n >> 8), u8(n >> 16), u8(n >> 24)};
  return crc32c(crc, b, 4);
}

struct T_OptionAnswers {
  CaseACocher* firstBox = nullptr;
  CaseACocher* hasSeed = nullptr;
  Ligne* identifier = nullptr;
  LigneNum* seedField = nullptr;
  u64 index = 0;
  bool seedFlag = false;
  char* idText = nullptr;
  char* seedText = nullptr;
  bool given = false;
};

// Reads the rows when Ok ends the dialog, while they exist.
class ChecksumOptionsDialog : public Dialogue {
 public:
  ChecksumOptionsDialog(T_OptionAnswers* a) : Dialogue("Choose checksum to use", nullptr), answers(a) {}
  void handleEvent(InputEvent& event) override {
    bool ok = event.kind == EVENT_COMMAND && event.command == CMD_OK;
    if (ok) {
      answers->given = true;
      answers->index = answers->firstBox ? answers->firstBox->CheckedIndex() : 0;
      answers->seedFlag = answers->hasSeed && answers->hasSeed->checked;
      if (answers->identifier)
        answers->idText = checkedStrdup(answers->identifier->buffer ? answers->identifier->buffer : "");
      if (answers->seedField)
        answers->seedText = checkedStrdup(answers->seedField->buffer ? answers->seedField->buffer : "");
    }
    Dialogue::handleEvent(event);
  }
  T_OptionAnswers* answers;
};

// The options dialog.
bool optionsDialog(const SupportConfiguration* cfg, bool allowGroup, bool kindOnly, u32* kind, u32* seed) {
  StringArray kinds;
  kinds.add("none");
  if (allowGroup) kinds.add("group descriptors");
  kinds.add("metadata");
  u64 selected = allowGroup ? (cfg->checksumKind <= 2 ? cfg->checksumKind : 0) : (cfg->checksumKind == 2 ? 1 : 0);
  for (;;) {
    T_OptionAnswers answers;
    ChecksumOptionsDialog* d = new ChecksumOptionsDialog(&answers);
    ObjetEcran* rows[5];
    size_t n = 0;
    rows[n++] = new Texte("Driver is configured to not use checksum.\nYou can force checksum computation if you want to "
                          "update it to be able\nto configure driver with checksum computation.",
                          nullptr, nullptr);
    rows[n++] = buildListField(false, "Checksum kind    :", &kinds, selected, &answers.firstBox, 0);
    if (!kindOnly) {
      char* hex = bytesToHexText(cfg->volumeIdentifier, 16);
      rows[n++] = buildLabelledField(false, "Volume identifier:", hex, 48, &answers.identifier);
      free(hex);
      rows[n++] = buildYesNoField(false, "Has checksum seed:", cfg->hasChecksumSeed != 0, &answers.hasSeed);
      rows[n++] = buildNumberField(false, "Checksum seed    :", cfg->checksumSeed, &answers.seedField);
    }
    d->Build(n, rows, DIALOG_OK | DIALOG_CANCEL, 0, nullptr, 0, kAutoSizeRect);
    d->setKeyBinding(CMD_OK, KC_ENTER);
    d->setKeyBinding(CMD_CANCEL, KC_ESC);
    u32 c = runStructureDialog(d);
    if (c != CMD_OK || !answers.given) {
      free(answers.idText);
      free(answers.seedText);
      return false;
    }
    selected = answers.index;
    u32 chosen = allowGroup ? u32(answers.index) : (answers.index == 0 ? 0 : 2);
    bool accepted = false;
    if (chosen == 0) {
      *kind = 0;
      *seed = cfg->checksumSeed;
      accepted = true;
    } else if (kindOnly) {
      *kind = chosen;
      *seed = cfg->checksumSeed;
      accepted = true;
    } else if (chosen == 2 && answers.seedFlag) {
      bool error = false;
      const char* t = answers.seedText ? answers.seedText : "";
      while (*t == ' ') t++;
      u64 v = parseUnsignedDecimal(t, &error);
      if (error || !*t || v > 0xFFFFFFFFull) {
        printError("Value of checksum seed is not valid.\nIt shall be between 0 and 4294967295.");
      } else {
        *kind = 2;
        *seed = u32(v);
        accepted = true;
      }
    } else {
      const char* t = answers.idText ? answers.idText : "";
      while (*t == ' ') t++;
      u64 count = 0;
      u8* bytes = parseHexBytes(t, &count);
      if (!bytes || count != 16) {
        printError("Volume identifier shall be 16 whitespace separated hexadecimal bytes.");
      } else {
        *kind = chosen;
        *seed = chosen == 1 ? u32(crc16(0xFFFF, bytes, 16)) : crc32c(~0u, bytes, 16);
        accepted = true;
      }
      free(bytes);
    }
    free(answers.idText);
    free(answers.seedText);
    if (accepted) return true;
  }
}

}  // namespace

bool editExt2ChecksumOptions(const SupportConfiguration* cfg, bool allowGroupDescriptorKind, bool kindOnly, u32* kind,
                             u32* seed) {
  if (!cfg) return false;
  *kind = cfg->checksumKind;
  *seed = cfg->checksumSeed;
  if (cfg->checksumKind == 2) {
    if (!cfg->hasChecksumSeed) *seed = crc32c(~0u, cfg->volumeIdentifier, 16);
    return true;
  }
  if (cfg->checksumKind == 1 && allowGroupDescriptorKind) {
    *seed = crc16(0xFFFF, cfg->volumeIdentifier, 16) & 0xFFFF;
    return true;
  }
  return optionsDialog(cfg, allowGroupDescriptorKind, kindOnly, kind, seed);
}

namespace {

// The options of the item's display; false when cancelled or without a display.
bool options(FileSystemItem* item, bool allowGroup, bool kindOnly, u32* kind, u32* seed) {
  return editExt2ChecksumOptions(ext2Configuration(item), allowGroup, kindOnly, kind, seed);
}

// The window's content rebuilt from its fields (the caller frees it), or null.
u8* content(FileSystemItem* item) { return item && item->window ? item->window->getEditedContent() : nullptr; }

}  // namespace

u32 updateExt2SuperblockChecksum(FileSystemItem* item) {
  u32 kind = 0, seed = 0;
  if (!options(item, false, true, &kind, &seed)) return 0;
  u8* bytes = content(item);
  if (!bytes) return 0;
  u64 value = 0;
  if (kind == 2) {
    if (item->offset < 1020 || item->offset + 4 > item->window->dataSize) {
      free(bytes);
      return 0;
    }
    value = ext2SuperBlockChecksum(bytes + item->offset - 1020);
  }
  free(bytes);
  ext2SetFieldValue(item, value);
  return 0;
}

namespace {

u32 descriptorChecksum(FileSystemItem* item) {
  FileSystemItem* group = itemAtLineDistance(item, -12);
  if (!dynamic_cast<FileSystemItemGroup*>(group)) {
    printError("Cannot get information to compute group descriptor checksum.");
    return 0;
  }
  u32 kind = 0, seed = 0;
  if (!options(item, true, false, &kind, &seed)) return 0;
  u32 size = ext2DescriptorSizeOf(ext2Configuration(item));
  if (ext2Configuration(item) == nullptr || !ext2Configuration(item)->has64BitDescriptors) size = 32;
  u8* buffer = (u8*)allocateMemory(size);
  memset(buffer, 0, size);
  group->writeValue(0, buffer, size);
  u64 value = 0;
  if (kind == 1 || kind == 2) {
    // The group's element number is its group number, also in a descriptor block that does
    // not hold group 0's descriptor (meta block groups).
    Ext2Desc d(buffer, size, u32(group->elementNumber), seed, kind);
    d.storeChecksum();
    value = le16(buffer + 30);
  }
  free(buffer);
  ext2SetFieldValue(item, value);
  return 0;
}

// The bitmap checksum of the block; false after its message.
bool bitmapChecksum(FileSystemItem* item, bool blocks, u64 block, u32 seed, u32* crc) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  Ext2_Explore* driver = ext2Driver(item);
  if (block == 0 || block >= cfg->clusterCount) {
    printError("Block number is not in allowed range to reach it.");
    return false;
  }
  u32 bs = driver->blockSize();
  u8* buffer = (u8*)allocateMemory(bs ? bs : 1);
  if (bs == 0 || !driver->readBlocks(block, 1, buffer)) {
    free(buffer);
    printError(blocks ? "Error reading the blocks bitmap block." : "Error reading the inodes bitmap block.");
    return false;
  }
  const u8* sb = driver->superBlockBytes();
  u64 n = (blocks ? ext2BlocksPerGroup(sb) : ext2InodesPerGroup(sb)) / 8;
  if (n > bs) n = bs;
  *crc = crc32c(seed, buffer, n);
  free(buffer);
  return true;
}

u32 bitmap32(FileSystemItem* item, bool blocks) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  if (!cfg || cfg->detectionMode != DETECTION_EXT2) return 0;
  if (!ext2Driver(item)) {
    printError(blocks ? "Driver was not correctly created, blocks bitmap block cannot be reached."
                      : "Driver was not correctly created, inodes bitmap block cannot be reached.");
    return 0;
  }
  FileSystemItem* blockField = itemAtLineDistance(item, -8 - (blocks ? 0 : 0));
  if (!blocks) blockField = itemAtLineDistance(item, -8 - 0 + 0);
  // "Block bitmap block" is 8 fields before its checksum; "Inode bitmap block" 8 before its own.
  if (!dynamic_cast<FileSystemItemNumericLine*>(blockField)) {
    printError(blocks ? "Cannot get information to compute blocks bitmap block checksum."
                      : "Cannot get information to compute inodes bitmap block checksum.");
    return 0;
  }
  u32 kind = 0, seed = 0;
  if (!options(item, false, false, &kind, &seed)) return 0;
  u64 value = 0;
  if (kind == 2) {
    u32 crc = 0;
    if (!bitmapChecksum(item, blocks, ext2FieldValue(blockField, 4), seed, &crc)) return 0;
    value = crc & 0xFFFF;
  }
  ext2SetFieldValue(item, value);
  return 0;
}

u32 bitmap64(FileSystemItem* item, bool blocks, i64 shift) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  if (!cfg || cfg->detectionMode != DETECTION_EXT2) return 0;
  if (!ext2Driver(item)) {
    printError(blocks ? "Driver was not correctly created, blocks bitmap block cannot be reached."
                      : "Driver was not correctly created, inodes bitmap block cannot be reached.");
    return 0;
  }
  FileSystemItem* low = itemAtLineDistance(item, shift);
  FileSystemItem* high = low ? itemAtLineDistance(low, 12) : nullptr;
  FileSystemItem* blockLow = low ? itemAtLineDistance(low, -8) : nullptr;
  FileSystemItem* blockHigh = blockLow ? itemAtLineDistance(blockLow, 12) : nullptr;
  if (!dynamic_cast<FileSystemItemNumericLine*>(low) || !dynamic_cast<FileSystemItemNumericLine*>(high) ||
      !dynamic_cast<FileSystemItemNumericLine*>(blockLow) || !dynamic_cast<FileSystemItemNumericLine*>(blockHigh)) {
    printError(blocks ? "Cannot get information to compute blocks bitmap block checksum."
                      : "Cannot get information to compute inodes bitmap block checksum.");
    return 0;
  }
  u32 kind = 0, seed = 0;
  if (!options(item, false, false, &kind, &seed)) return 0;
  u32 value = 0;
  if (kind == 2 &&
      !bitmapChecksum(item, blocks, ext2FieldValue(blockHigh, 4) << 32 | ext2FieldValue(blockLow, 4), seed, &value))
    return 0;
  u32 current = u32(ext2FieldValue(high, 2) << 16 | ext2FieldValue(low, 2));
  if (current != value || !static_cast<FileSystemItemNumericLine*>(low)->isModified()) {
    ext2SetFieldValue(low, value & 0xFFFF);
    ext2SetFieldValue(high, value >> 16);
  }
  return 0;
}

}  // namespace

u32 updateExt2GroupDescriptorChecksum32(FileSystemItem* item) { return descriptorChecksum(item); }
u32 updateExt2GroupDescriptorChecksum64(FileSystemItem* item) { return descriptorChecksum(item); }
u32 updateExt2BlockBitmapChecksum(FileSystemItem* item) { return bitmap32(item, true); }
u32 updateExt2InodeBitmapChecksum(FileSystemItem* item) { return bitmap32(item, false); }
u32 updateExt2BlockBitmapChecksum64FromLow(FileSystemItem* item) { return bitmap64(item, true, 0); }
u32 updateExt2BlockBitmapChecksum64FromHigh(FileSystemItem* item) { return bitmap64(item, true, -12); }
u32 updateExt2InodeBitmapChecksum64FromLow(FileSystemItem* item) { return bitmap64(item, false, 0); }
u32 updateExt2InodeBitmapChecksum64FromHigh(FileSystemItem* item) { return bitmap64(item, false, -12); }

namespace {

u32 inodeChecksum(FileSystemItem* item, i64 shift) {
  const SupportConfiguration* cfg = ext2Configuration(item);
  FileSystemItemInodeChecksumLow* low = dynamic_cast<FileSystemItemInodeChecksumLow*>(itemAtLineDistance(item, shift));
  u32 inodeSize = cfg ? cfg->inodeSize : 0;
  FileSystemItem* high = low && inodeSize > 131 ? itemAtLineDistance(low, 4) : nullptr;
  if (!low || inodeSize < 128 || inodeSize > 0x10000 || (inodeSize > 131 && !dynamic_cast<FileSystemItemNumericLine*>(high))) {
    printError("Cannot get information to compute inode checksum.");
    return 0;
  }
  FileSystemItem* inode = low->inodeLine != ~0ull && item->window->root ? item->window->root->itemAtLine(low->inodeLine)
                                                                        : nullptr;
  if (!inode || inode->elementNumber == 0 || inode->elementNumber > 0xFFFFFFFFull) {
    printError("Inode number is not known so checksum cannot be computed.");
    return 0;
  }
  u32 kind = 0, seed = 0;
  if (!options(item, false, false, &kind, &seed)) return 0;
  u8* copy = (u8*)allocateMemory(inodeSize);
  memset(copy, 0, inodeSize);
  inode->writeValue(0, copy, inodeSize);
  bool wide = inodeSize > 131 && 128 + u64(le16(copy + 128)) > 131;
  if (wide) copy[130] = copy[131] = 0;
  u32 value = 0;
  if (kind == 2) {
    copy[124] = copy[125] = 0;
    u32 c = crcOfNumber(crcOfNumber(seed, u32(inode->elementNumber)), le32(copy + 100));
    value = crc32c(c, copy, inodeSize);
    if (!wide) value &= 0xFFFF;
  }
  free(copy);
  ext2SetFieldValue(low, value & 0xFFFF);
  if (wide) ext2SetFieldValue(high, value >> 16);
  return 0;
}

// The inode number and generation of the window's parameter; false after the message.
bool ownerInode(FileSystemItem* item, const char* message, u32* inode, u32* generation) {
  UserParameterExt2Inode* p = dynamic_cast<UserParameterExt2Inode*>(item->window ? item->window->parameter : nullptr);
  if (!p || p->inodeNumber == 0) {
    printError(message);
    return false;
  }
  *inode = p->inodeNumber;
  *generation = p->inodeGeneration;
  return true;
}

}  // namespace

u32 updateExt2InodeChecksumFromLow(FileSystemItem* item) { return inodeChecksum(item, 0); }
u32 updateExt2InodeChecksumFromHigh(FileSystemItem* item) { return inodeChecksum(item, -4); }

u32 updateExt2ExtentBlockChecksum(FileSystemItem* item) {
  u32 inode = 0, generation = 0;
  if (!ownerInode(item, "Inode number of extents block is not known so checksum cannot be computed.", &inode,
                  &generation))
    return 0;
  FileSystemItem* maximum = item->window->root ? item->window->root->itemAtLine(3) : nullptr;
  if (!dynamic_cast<FileSystemItemNumericLine*>(maximum)) {
    printError("Cannot get information to compute extents block checksum.");
    return 0;
  }
  u32 kind = 0, seed = 0;
  if (!options(item, false, false, &kind, &seed)) return 0;
  u32 value = 0;
  if (kind == 2) {
    u64 m = ext2FieldValue(maximum, 2);
    u8* bytes = content(item);
    u64 start = item->window->chunkStartOffset;
    if (!bytes || start + 12 + 12 * m > item->window->dataSize) {
      free(bytes);
      printError("Incorrect definition to compute extents block checksum.");
      return 0;
    }
    value = crc32c(crcOfNumber(crcOfNumber(seed, inode), generation), bytes + start, 12 + 12 * m);
    free(bytes);
  }
  ext2SetFieldValue(item, value);
  return 0;
}

namespace {

// The offset of the block whose first item was built at `line`; false after the message.
bool blockOffset(FileSystemItem* item, u64 line, const char* message, u64* offset) {
  FileSystemItem* first = item->window->root ? item->window->root->itemAtLine(line) : nullptr;
  if (!first) {
    printError(message);
    return false;
  }
  *offset = first->offset;
  return true;
}

}  // namespace

u32 updateExt2DirBlockChecksum(FileSystemItem* item) {
  u32 inode = 0, generation = 0;
  if (!ownerInode(item, "Inode number of directory is not known so checksum cannot be computed.", &inode,
                  &generation))
    return 0;
  FileSystemItemExt2DirChecksum* field = dynamic_cast<FileSystemItemExt2DirChecksum*>(item);
  u64 b = 0;
  if (!field || !blockOffset(item, field->blockLine, "Cannot get information to compute directory block checksum.", &b))
    return 0;
  u32 kind = 0, seed = 0;
  if (!options(item, false, false, &kind, &seed)) return 0;
  u32 value = 0;
  if (kind == 2) {
    const SupportConfiguration* cfg = ext2Configuration(item);
    u32 bs = cfg ? cfg->clusterSize : 0;
    u8* bytes = content(item);
    if (!bytes || bs < 12 || b + bs > item->window->dataSize) {
      free(bytes);
      printError("Incorrect definition to compute directory block checksum.");
      return 0;
    }
    value = crc32c(crcOfNumber(crcOfNumber(seed, inode), generation), bytes + b, bs - 12);
    free(bytes);
  }
  ext2SetFieldValue(item, value);
  return 0;
}

u32 updateExt2IndexedDirChecksum(FileSystemItem* item) {
  u32 inode = 0, generation = 0;
  if (!ownerInode(item, "Inode number of directory is not known so checksum cannot be computed.", &inode,
                  &generation))
    return 0;
  FileSystemItemExt2IndexedDirChecksum* field = dynamic_cast<FileSystemItemExt2IndexedDirChecksum*>(item);
  u64 b = 0;
  if (!field ||
      !blockOffset(item, field->blockLine, "Cannot get information to compute indexed directory block checksum.", &b))
    return 0;
  u32 kind = 0, seed = 0;
  if (!options(item, false, false, &kind, &seed)) return 0;
  u32 value = 0;
  if (kind == 2) {
    const SupportConfiguration* cfg = ext2Configuration(item);
    u32 bs = cfg ? cfg->clusterSize : 0;
    u8* bytes = content(item);
    if (!bytes || bs < 40 || b + bs > item->window->dataSize) {
      free(bytes);
      printError("Incorrect definition to compute indexed directory block checksum.");
      return 0;
    }
    const u8* block = bytes + b;
    u64 countOffset = 8;
    if (field->isRoot) {
      u32 il = block[29];
      countOffset = il > 8 ? 32 + u64(il) - 8 : 32;
    }
    u64 count = countOffset + 4 <= bs ? le16(block + countOffset + 2) : 0;
    u64 covered = countOffset + 8 * count;
    if (covered > bs - 8) covered = bs - 8;
    u32 c = crcOfNumber(crcOfNumber(seed, inode), generation);
    c = crc32c(c, block, covered);
    c = crc32c(c, block + bs - 8, 4);
    static const u8 zeros[4] = {0, 0, 0, 0};
    value = crc32c(c, zeros, 4);
    free(bytes);
  }
  ext2SetFieldValue(item, value);
  return 0;
}

u32 updateExt2ExtAttrBlockChecksum(FileSystemItem* item) {
  FileSystemItem* root = itemAtLineDistance(item, -5);
  if (!dynamic_cast<FileSystemItemGroup*>(root)) {
    printError("Cannot get information to compute extended attribute block checksum.");
    return 0;
  }
  u32 kind = 0, seed = 0;
  if (!options(item, false, false, &kind, &seed)) return 0;
  u32 value = 0;
  if (kind == 2) {
    const SupportConfiguration* cfg = ext2Configuration(item);
    DisplayHost* display = item->window->ownerDisplay;
    ViewLocation* view = display ? display->getCurrentView() : nullptr;
    u32 bs = cfg ? cfg->clusterSize : 0;
    u32 ss = display && display->getSupport() ? display->getSupport()->getSectorSize() : 0;
    // The block number comes from the view's first sector in the configuration's block area.
    u64 sector = view && ss ? view->firstSector(ss) : 0;
    u64 perBlock = ss ? bs / ss : 0;
    if (!view || bs == 0 || perBlock == 0 || bs % ss != 0 || sector < cfg->firstDataSector ||
        (sector - cfg->firstDataSector) % perBlock != 0 || root->offset + bs > item->window->dataSize) {
      printError("Cannot get information to compute extended attribute block checksum.");
      return 0;
    }
    u64 block = (sector - cfg->firstDataSector) / perBlock + cfg->firstClusterNumber;
    u8* buffer = (u8*)allocateMemory(bs);
    memset(buffer, 0, bs);
    root->writeValue(0, buffer, bs);
    memset(buffer + 16, 0, 4);
    u8 number[8];
    writeLittleEndian(number, 8, block);
    value = crc32c(crc32c(seed, number, 8), buffer, bs);
    free(buffer);
  }
  ext2SetFieldValue(item, value);
  return 0;
}

u32 updateExt2MmpChecksum(FileSystemItem* item) {
  FileSystemItem* root = itemAtLineDistance(item, -8);
  if (!dynamic_cast<FileSystemItemGroup*>(root)) {
    printError("Cannot get information to compute multi-mount protection block checksum.");
    return 0;
  }
  u32 kind = 0, seed = 0;
  if (!options(item, false, false, &kind, &seed)) return 0;
  u32 value = 0;
  if (kind == 2) {
    u8 buffer[1024];
    memset(buffer, 0, sizeof buffer);
    root->writeValue(0, buffer, sizeof buffer);
    value = crc32c(seed, buffer, 1020);
  }
  ext2SetFieldValue(item, value);
  return 0;
}

u32 updateExt2ExtAttrBlockHash(FileSystemItem* item) {
  FileSystemItemExt2ExtAttrBlockHash* field = dynamic_cast<FileSystemItemExt2ExtAttrBlockHash*>(item);
  if (!field) return 0;
  u32 h = 0;
  for (u64 k = 0; k < field->entryCount; k++) {
    FileSystemItemNumericLine* v =
        dynamic_cast<FileSystemItemNumericLine*>(itemAtLineDistance(item, i64(10 + 9 * k)));
    u64 value = 0;
    if (!v || !v->shownValue(&value)) {
      printError("Cannot get information to compute extended attribute block hash.");
      return 0;
    }
    if (value == 0) {
      h = 0;
      break;
    }
    h = ((h << 16) | (h >> 16)) ^ u32(value);
  }
  ext2SetFieldValue(item, h);
  return 0;
}

u32 updateExt2ExtAttrEntryHash(FileSystemItem* item) {
  FileSystemItemAsciiLine* name = dynamic_cast<FileSystemItemAsciiLine*>(itemAtLineDistance(item, 1));
  FileSystemItemNumericLine* size = dynamic_cast<FileSystemItemNumericLine*>(itemAtLineDistance(item, -1));
  FileSystemItemBinaryView* value = nullptr;
  if (size)
    for (size_t i = 0; i < size->links.getCount() && !value; i++)
      if (size->links[i] && size->links[i] != size->sizeSource())
        value = dynamic_cast<FileSystemItemBinaryView*>(size->links[i]);
  if (!name || !size || !value || !value->line) {
    printError("Cannot get information to compute entry hash.");
    return 0;
  }
  HexFieldView* view = value->hexView();
  u64 n = view->size;
  if (n >= 0xFFFFFFFDull) {
    printError("Value is too big to compute entry hash.");
    return 0;
  }
  u32 h = 0;
  for (const char* c = name->shownText(); c && *c; c++) h = ((h << 5) | (h >> 27)) ^ u32(i32(i8(*c)));
  u64 words = (n + 3) / 4;
  for (u64 w = 0; w < words; w++) {
    u8 b[4] = {0, 0, 0, 0};
    for (u64 i = 0; i < 4 && 4 * w + i < n; i++) b[i] = view->bytes[4 * w + i];
    h = ((h << 16) | (h >> 16)) ^ le32(b);
  }
  ext2SetFieldValue(item, h);
  return 0;
}
