#include "fs/ext2/ext2_explore.h"

#include <stdlib.h>

#include "app/support_config.h"
#include "fs/configured_support.h"
#include "support/support_overlay.h"
#include "app/userinterface.h"
#include "foundation/memory.h"
#include "foundation/print.h"
#include "fs/view_builders.h"
#include "fs/view_location.h"
#include "support/blocklist.h"

Ext2_Explore::Ext2_Explore(Support_Bloc* s, const SupportConfiguration* config,
                           bool readOnlyFlag, u8& failed)
    : Ext2_Driver(createExt2ConfiguredSupport(s, config), failed, nullptr,
                  readOnlyFlag || exploreConfigurationForces(config, DETECTION_EXT2)),
      configuration(config) {
  exploreOverlayBuilt(support);
}

Ext2_Explore::~Ext2_Explore() { exploreOverlayRelease(support); }

bool Ext2_Explore::flush() {
  bool ok = Ext2_Driver::flush();
  readOnly = 1;
  return ok;
}

char* Ext2_Explore::describeSector(u64, u8, ViewLocation**) { UNEXPECTED_CALL(); }

char* Ext2_Explore::describeInode(u64 n) {
  if (n == 0 || n > ext2InodesCount(superBlock)) return checkedStrdup("It is an invalid inode value.");
  if (n != rootDirectoryId() && n < firstInode()) return checkedStrdup("It is a reserved inode.");
  if (!loadInodeBitmaps() || inodeBitmap == nullptr)
    return checkedStrdup("An error in inodes bitmap disallows searching file that uses it.");
  if (!inodeBitmap->test(n - 1)) return checkedStrdup("It is an unused inode.");
  u32 type = 0;
  bool incomplete = false;
  char* path = findFileById(this, rootDirectoryId(), n, inodeBitmap->getBitCount() + 1, &type,
                            &incomplete);
  char* text = searchedFileText(path, type, incomplete);
  free(path);
  return text;
}

void Ext2_Explore::releaseUsageMap() {
  if (!readOnly) return;
  cachedTableBlock = 0;
  if (!superBlockModified) Ext2_Driver::releaseUsageMap();
}

BlockList* Ext2_Explore::inodeInfo(u32 inodeNumber, u32* generation, u8* isInline, u32* flags) {
  Ext2Inode* inode = loadInode(inodeNumber);
  if (inode == nullptr) {
    *generation = 0;
    *isInline = 0;
    return nullptr;
  }
  BlockList* list = inodeBlockList(inode, nullptr, nullptr);
  *generation = inode->generation();
  *flags = inode->flags();
  *isInline = (inode->flags() & EXT2_INLINE_DATA_FL) != 0 && inode->hasInlineData() ? 1 : 0;
  delete inode;
  return list;
}

u64 Ext2_Explore::groupBlockBitmap(u32 g) {
  const Ext2Desc* d = g < ext2GroupCount(superBlock) ? descriptor(g) : nullptr;
  return d != nullptr ? d->blockBitmap() : 0;
}

u64 Ext2_Explore::groupInodeBitmap(u32 g) {
  const Ext2Desc* d = g < ext2GroupCount(superBlock) ? descriptor(g) : nullptr;
  return d != nullptr ? d->inodeBitmap() : 0;
}

u64 Ext2_Explore::groupInodeTable(u32 g) {
  const Ext2Desc* d = g < ext2GroupCount(superBlock) ? descriptor(g) : nullptr;
  return d != nullptr ? d->inodeTable() : 0;
}

ViewLocation* makeExt2InodeLocation(Ext2_Explore* driver, u32 inode, u32 mode) {
  const u8* sb = driver->superBlockBytes();
  // The inode geometry is the mounted superblock's: the driver checked it, and it is what
  // the driver reads the inodes by.
  u64 perGroup = ext2InodesPerGroup(sb);
  u64 inodeSize = ext2InodeSize(sb);
  if (inode == 0 || perGroup == 0 || inode > ext2GroupCount(sb) * perGroup) {
    printError("Invalid inode number to reach it.");
    return nullptr;
  }
  const SupportConfiguration* config = driver->getConfiguration();
  u64 areaSector = config != nullptr ? config->firstDataSector : 0;
  u64 areaBlock = config != nullptr ? config->firstClusterNumber : 0;
  u8 updateLinked = config != nullptr ? config->updateLinkedValues : 0;
  u32 blockBytes = driver->blockSize();

  if (mode == FILE_TYPE_REGULAR || mode == FILE_TYPE_SYMLINK || mode == FILE_TYPE_DIRECTORY) {
    u32 generation = 0, flags = 0;
    u8 isInline = 0;
    BlockList* list = driver->inodeInfo(inode, &generation, &isInline, &flags);
    if (list != nullptr && !isInline && mode == FILE_TYPE_DIRECTORY) {
      bool indexed = config != nullptr && config->indexedDirectories && (flags & EXT2_INDEX_FL) != 0;
      char* title = formatHeapText("Directory of inode %u", inode);
      ViewLocation* location = new ViewLocation(
          title, areaSector, areaBlock, list, blockBytes, "Block",
          viewBuilder(indexed ? VIEW_BUILDER_EXT2_INDEXED_DIRECTORY : VIEW_BUILDER_EXT2_DIRECTORY),
          updateLinked, VIEW_EXTRA_NONE, 0, 0, new UserParameterExt2Inode(inode, generation));
      free(title);
      return location;
    }
    if (list != nullptr && !isInline && mode != FILE_TYPE_DIRECTORY &&
        (mode == FILE_TYPE_REGULAR || list->getTotalBlocks() != 0)) {
      char* title = formatHeapText("Blocks of inode %u", inode);
      ViewLocation* location = new ViewLocation(title, areaSector, areaBlock, list, blockBytes,
                                                "Block", nullptr, updateLinked, VIEW_EXTRA_NONE,
                                                0, 0, nullptr);
      free(title);
      return location;
    }
    delete list;
  }

  u32 group = driver->groupOfInode(inode);
  u64 tableBytes = inodeSize * perGroup;
  u64 blocks = (tableBytes + blockBytes - 1) / blockBytes;
  char* title = formatHeapText("Inode table of group %u", group);
  ViewLocation* location = new ViewLocation(
      title, areaSector, areaBlock, driver->groupInodeTable(group), blocks, blockBytes, "Block",
      viewBuilder(VIEW_BUILDER_EXT2_INODE_TABLE), updateLinked, tableBytes,
      (u64)group * perGroup + 1, ((inode - 1) % perGroup) * inodeSize, nullptr);
  free(title);
  return location;
}
