/*
 * Tells a display of raw sectors what a sector, block or inode of an ext2/3/4 volume belongs to,
 * and builds the location that opens it there. A sector is tried against the areas around the
 * first superblock, then the structures of the block groups, then the inodes marked used. That
 * last scan rejects inodes by their raw inode-table bytes where it can and loads and maps the
 * rest. The inode it finds is looked up as a path from the root directory, unless it is a reserved
 * one. Texts are heap strings passed to the caller.
 */
#include "fs/ext2/ext2_explore.h"

#include <stdlib.h>

#include "fs/configured_support.h"
#include "support/support_overlay.h"
#include "interfaces/userinterface.h"
#include "foundation/calltrace.h"
#include "foundation/memory.h"
#include "foundation/names.h"
#include "foundation/print.h"
#include "fs/view_builders.h"
#include "fs/view_location.h"
#include "support/blocklist.h"

// The base class runs on the configured support and not on s itself; inside the body, support is
// the inherited member. The configuration is kept as a bare pointer and read again at later calls,
// so it must outlive the driver.
Ext2_Explore::Ext2_Explore(Support_Bloc* s, const SupportConfiguration* config,
                           bool readOnlyFlag, u8& failed)
    : Ext2_Driver(createExt2ConfiguredSupport(s, config), failed, nullptr,
                  readOnlyFlag || exploreConfigurationForces(config, CONFIGURED_EXT2)),
      configuration(config) {
  exploreOverlayBuilt(support);
}

// Runs before the destructor of Ext2_Driver, while the inherited support member still exists.
Ext2_Explore::~Ext2_Explore() { exploreOverlayRelease(support); }

bool Ext2_Explore::flush() {
  bool ok = Ext2_Driver::flush();
  // Set after the base flush, which may still have changes to write, and set even when that flush
  // failed; ok carries the outcome out.
  readOnly = 1;
  return ok;
}

// --- what a sector holds -----------------------------------------------------------------

namespace {

// Works in place and returns the same pointer; null, an empty text and a first character outside a
// to z pass through unchanged.
char* capitalised(char* text) {
  if (text != nullptr && text[0] >= 'a' && text[0] <= 'z') text[0] = (char)(text[0] - 'a' + 'A');
  return text;
}

// Entries in use of the indirect block at place m of the meta-block list of a block map of
// L blocks past the direct ones (N entries a block), with its level (1 single, 2 double,
// 3 triple). Unsigned 32-bit arithmetic: a count that went below zero reads as full.
u32 indirectEntries(u32 m, u32 n, u32 l, u32* level) {
  // Division rounded up: up(744, 256) is 3. A divisor of 0 gives 0.
  auto up = [](u32 a, u32 b) { return b ? a / b + (a % b != 0) : 0; };
  if (m == 0) {
    *level = 1;
    return l;
  }
  if (m == 1) {
    *level = 2;
    return up(l - n, n);
  }
  // The list runs: single, double, the n singles under that double, triple, then groups of one
  // double and its n singles. With n = 256 and l = 1000, place 1 gives up(744, 256) = 3 entries
  // and place 4 gives 1000 - 256 - 2 * 256 = 232. Place 2 gives 744, more than a block holds,
  // which the caller takes as full.
  if (m < n + 2) {
    *level = 1;
    return l - n - (m - 2) * n;
  }
  // The share of the triple tree: n = 256 and l = 70000 leave 70000 - 256 - 65536 = 4208, so the
  // triple block has up(17, 256) = 1 entry.
  u32 r = l - n - n * n;
  if (m == n + 2) {
    *level = 3;
    return up(up(r, n), n);
  }
  // j counts the groups already passed under the triple block and k is the place inside the group,
  // 0 being its double block. With r = 4208 and n = 256, place 276 gives t = 17, j = 0, k = 17 and
  // 4208 - 16 * 256 = 112 entries.
  u32 t = m - n - 3, j = t / (n + 1), k = t % (n + 1);
  if (k == 0) {
    *level = 2;
    return up(r - j * n * n, n);
  }
  *level = 1;
  return r - j * n * n - (k - 1) * n;
}

// Whether the inode's block area maps blocks: fast symbolic links, devices, FIFOs, sockets
// and inline data do not.
bool mapsBlocks(const Ext2Inode* inode, const u8* sb, const Support_Bloc* support, u32 blockBytes) {
  u32 type = ext2ModeToFileType(inode->mode());
  if (type == FILE_TYPE_BLOCK_DEVICE || type == FILE_TYPE_CHAR_DEVICE || type == FILE_TYPE_FIFO ||
      type == FILE_TYPE_SOCKET)
    return false;
  if ((inode->flags() & EXT2_INLINE_DATA_FL) && inode->hasInlineData()) return false;
  // A target shorter than 60 bytes fits in the block area itself. The inode may still own an
  // attribute block, so that one is discounted: with 4096-byte blocks, 8 units and an attribute
  // block mean the area holds text, not block numbers.
  if (type == FILE_TYPE_SYMLINK && inode->size(sb) < 60) {
    u64 units = inode->blockCount(sb, support);
    u64 xattrUnits = inode->xattrBlock(sb) != 0 ? blockBytes / 512 : 0;
    if (units <= xattrUnits) return false;
  }
  return true;
}

// False when the block area alone shows that block b is not among the blocks it maps: an
// extent root of depth 0 whose extents all miss b, or a block map without indirect blocks
// whose direct entries miss b. True when the full mapping must be read.
QV_NO_TRACE bool mayMapBlock(const u8* area, u32 flags, u64 b) {
  if (flags & EXT2_EXTENTS_FL) {
    // Without the extent magic, or with a depth above 0, these 60 bytes cannot rule b out.
    if (ext2Get16(area) != 0xF30A || ext2Get16(area + 6) != 0) return true;
    u32 entries = ext2Get16(area + 2);
    // After its 12-byte header the area has room for four 12-byte extents; a larger count must not
    // lead the loop past it.
    if (entries > 4) return true;
    for (u32 i = 0; i < entries; i++) {
      const u8* e = area + 12 + 12 * i;
      u32 length = ext2Get16(e + 4);
      // Lengths above 32768 mark extents that are allocated but not initialised: 32778 stands for
      // 10 blocks. Those blocks belong to the inode too, so they count as a match.
      if (length > 32768) length -= 32768;
      u64 start = ((u64)ext2Get16(e + 6) << 32) | ext2Get32(e + 8);
      if (b >= start && b - start < length) return true;
    }
    return false;
  }
  // An indirect pointer may itself be b or lead to it, so one nonzero pointer already calls for
  // the full mapping.
  for (u32 i = 12; i < 15; i++)
    if (ext2Get32(area + 4 * i) != 0) return true;
  for (u32 i = 0; i < 12; i++)
    if (ext2Get32(area + 4 * i) == b) return true;
  return false;
}

}  // namespace

// A filter in front of loadInode() for describeUsedBlock(). A wrong true only costs time, but a
// false drops the inode from the search, so doubtful cases return true.
QV_NO_TRACE bool Ext2_Explore::rawInodeMayUse(T_RawTable* table, u64 n, u64 b) {
  const u8* sb = superBlock;
  u64 perGroup = ext2InodesPerGroup(sb);
  u32 size = ext2InodeSize(sb), bytes = ext2BlockSize(sb);
  // Keeps zeros out of the divisions below; a block size of 0 is caught too, because any nonzero
  // inode size exceeds it.
  if (perGroup == 0 || size == 0 || size > bytes) return true;
  u64 g = (n - 1) / perGroup;
  const Ext2Desc* desc = descriptor(g);
  if (desc == nullptr || !desc->isInodeBitmapInitialised()) return true;
  u64 offset = (n - 1) % perGroup * size;
  // Rounds down to a multiple of 32 blocks, so that neighbouring inodes share one read. With
  // 256-byte inodes, 4096-byte blocks and 8192 inodes a group, inode 1000 lies at byte 255744, in
  // table block 62, so the chunk starts at block 32 and the inode at byte 124672 of the buffer.
  u64 chunk = offset / bytes / kRawTableBlocks * kRawTableBlocks;
  u64 first = desc->inodeTable() + chunk;
  if (table->block != first) {
    u64 left = ext2InodeTableBlocks(sb) - chunk;
    u32 count = left < kRawTableBlocks ? (u32)left : kRawTableBlocks;
    // Forgotten before the read, so that a failed read cannot leave a partly overwritten buffer
    // passing for the old chunk.
    table->block = ~0ull;
    if (desc->inodeTable() == 0 || !readBlocks(first, count, table->buffer)) {
      // A failed read settles nothing here: the error is cleared and the caller goes on to load
      // the inode itself.
      clearError();
      return true;
    }
    table->block = first;
  }
  const u8* raw = table->buffer + (offset - chunk * bytes);
  u64 xattr = ext2Get32(raw + EXT2_INODE_XATTR_LO);
  // The upper 16 bits lie in the part of the inode whose layout depends on the creator system, so
  // they are not read on Hurd volumes.
  if (ext2Is64Bit(sb) && ext2CreatorOs(sb) != EXT2_OS_HURD) xattr |= (u64)ext2Get16(raw + EXT2_INODE_XATTR_HI) << 32;
  // Tested before the type, since a device, FIFO or socket maps no blocks but may own an attribute
  // block.
  if (xattr == b) return true;
  u32 type = ext2Get16(raw + EXT2_INODE_MODE) & EXT2_S_IFMT;
  if (type == EXT2_S_IFCHR || type == EXT2_S_IFBLK || type == EXT2_S_IFIFO || type == EXT2_S_IFSOCK) return false;
  u32 flags = ext2Get32(raw + EXT2_INODE_FLAGS);
  // The flag alone does not settle it; mapsBlocks() also asks the loaded inode whether it has
  // inline data.
  if (flags & EXT2_INLINE_DATA_FL) return true;
  return mayMapBlock(raw + EXT2_INODE_BLOCK_AREA, flags, b);
}

T_ConfiguredGeometry Ext2_Explore::geometry() const {
  T_ConfiguredGeometry g;
  getConfiguredGeometry(configuration, &g);
  return g;
}

u64 Ext2_Explore::areaSector() const { return geometry().firstDataSector; }
u64 Ext2_Explore::areaBlock() const { return geometry().firstClusterNumber; }
u8 Ext2_Explore::updateLinked() const { return geometry().updateLinkedValues; }

// A negative builder gives a location without a structure view, as oneSector() and oneBlock() want
// it.
ViewLocation* Ext2_Explore::range(const char* title, u64 area, u64 areaFirst, u64 first, u64 count,
                                  u32 blockBytes, const char* unit, int builder, u64 viewExtra,
                                  u64 firstElement, u64 reach, UserParameter* parameter) const {
  return new ViewLocation(title, area, areaFirst, first, count, blockBytes, unit,
                          builder < 0 ? nullptr : viewBuilder((T_ViewBuilder)builder), updateLinked(),
                          viewExtra, firstElement, reach, parameter);
}

ViewLocation* Ext2_Explore::oneSector(u64 sector) const {
  char* title = formatHeapText("Sector " PRINT_U64, sector);
  ViewLocation* l = range(title, 0, 0, sector, 1, support->getSectorSize(), nullptr, -1,
                          VIEW_EXTRA_NONE, 0, 0, nullptr);
  free(title);
  return l;
}

ViewLocation* Ext2_Explore::oneBlock(u64 block, u64 sector) const {
  u32 spb = ext2SectorsPerBlock(superBlock, support);
  char* title = formatHeapText("Block " PRINT_U64, block);
  // The reach is the byte offset of the sector in its block: with 8 sectors of 512 bytes a block,
  // sector 83 lies in block 10 at (83 - 80) * 512 = 1536.
  ViewLocation* l = range(title, areaSector(), areaBlock(), block, 1, ext2BlockSize(superBlock), "Block", -1,
                          VIEW_EXTRA_NONE, 0, (sector - (u64)spb * block) * support->getSectorSize(), nullptr);
  free(title);
  return l;
}

// The checks go from fixed positions to the costly inode scan, and the first match wins. The
// location starts as null so that the fallback at the end can tell whether the scan has set one.
char* Ext2_Explore::describeSector(u64 s, u8 clusterMode, ViewLocation** location) {
  *location = nullptr;
  u32 ss = support->getSectorSize();
  u32 spb = ext2SectorsPerBlock(superBlock, support);
  if (ss == 0 || spb == 0) {
    *location = oneSector(s);
    return checkedStrdup("It is an unused sector after filesystem.");
  }
  // With 512-byte sectors, 0 and 1 lie before the superblock and 2 and 3 hold it. With 4096-byte
  // sectors both quotients are 0, so sector 0 goes on to the block checks.
  if (s < 1024 / ss) {
    *location = oneSector(s);
    return checkedStrdup("It is a sector before first super block.");
  }
  // With 2048-byte sectors the superblock is the second half of sector 0: the view takes (1024 +
  // 1024 + 2047) / 2048 = 1 sector and starts 1024 bytes into it.
  if (s < 2048 / ss) {
    *location = range("Ext2 superblock", 0, 0, 1024 / ss, (1024 % ss + 1024 + ss - 1) / ss, ss, nullptr,
                      VIEW_BUILDER_EXT2_SUPERBLOCK, VIEW_EXTRA_NONE, 1024 % ss, (s - 1024 / ss) * ss, nullptr);
    return checkedStrdup("It is a sector of first super block.");
  }
  u64 b = s / spb;
  if (b < ext2FirstDataBlock(superBlock) || b >= blockCount()) {
    *location = oneSector(s);
    return checkedStrdup(b < ext2FirstDataBlock(superBlock) ? "It is a sector before first data block."
                                                             : "It is an unused sector after filesystem.");
  }
  char* text = describeGroupBlock(s, b, location);
  if (text != nullptr) return text;
  text = describeUsedBlock(s, b, clusterMode, location);
  if (*location == nullptr) *location = oneBlock(b, s);
  // In cluster mode the text has no lead and can start with a small letter, as in "an error in
  // blocks bitmap"; the group texts returned above already start with a capital.
  return capitalised(text);
}

// Walks the groups from 0 and stops at the first that claims the block. Looking only at the group
// whose range contains b would not do: with flex_bg, bitmaps and inode tables may lie in the range
// of another group.
char* Ext2_Explore::describeGroupBlock(u64 s, u64 b, ViewLocation** location) {
  const u8* sb = superBlock;
  u32 ss = support->getSectorSize();
  u32 spb = ext2SectorsPerBlock(sb, support);
  u32 bytes = ext2BlockSize(sb);
  u64 inSector = (s - (u64)spb * b) * ss;
  u64 groups = ext2GroupCount(sb);
  u64 perGroup = ext2InodesPerGroup(sb);
  for (u64 g = 0; g < groups; g++) {
    char* title = nullptr;
    char* text = nullptr;
    if (ext2GroupHasSuperBlock(sb, g) && b == ext2GroupFirstBlock(sb, g)) {
      // In block 0 the superblock comes after 1024 other bytes, so the view spans 2048 bytes and
      // starts at 1024; a copy in another block starts at its first byte.
      title = formatHeapText("Superblock of group %u", (u32)g);
      *location = range(title, 0, 0, (u64)spb * b, ((b == 0 ? 2048u : 1024u) + ss - 1) / ss, ss, nullptr,
                        VIEW_BUILDER_EXT2_SUPERBLOCK, VIEW_EXTRA_NONE, b == 0 ? 1024 : 0, inSector, nullptr);
      text = formatHeapText("It is a sector of super block of group %u.", (u32)g);
    }
    u64 first = 0, firstGroup = 0, lastGroup = 0;
    u32 count = 0, reserved = 0;
    // The reserved blocks follow the descriptors directly: first 1, count 2 and reserved 5 make
    // blocks 1 and 2 descriptors and blocks 3 to 7 reserved.
    if (text == nullptr && ext2GroupLayout(sb, g, &first, &count, &reserved, &firstGroup, &lastGroup)) {
      if (b >= first && b < first + count) {
        title = formatHeapText("Group descriptors of group %u", (u32)g);
        *location = range(title, areaSector(), areaBlock(), first, count, bytes, "Block",
                          VIEW_BUILDER_EXT2_GROUP_DESCRIPTORS, VIEW_EXTRA_NONE, firstGroup,
                          (b - first) * bytes + inSector, nullptr);
        text = formatHeapText("It is a sector of group descriptors of group %u.", (u32)g);
      } else if (b >= first + count && b < first + count + reserved) {
        *location = oneBlock(b, s);
        text = formatHeapText(
            "It is a sector of blocks reserved for increase of group descriptors\nof group %u.", (u32)g);
      }
    }
    // Fetched only when the areas above did not claim the block. A group without an available
    // descriptor is passed over and the walk goes on.
    const Ext2Desc* d = text == nullptr ? descriptor(g) : nullptr;
    if (d != nullptr) {
      // A table position of 0 counts as none; otherwise the range test below would claim the first
      // blocks of the volume for this group.
      u64 table = d->inodeTable(), tableBlocks = ext2InodeTableBlocks(sb);
      if (b == d->blockBitmap()) {
        title = formatHeapText("Block bitmap of group %u", (u32)g);
        *location = range(title, areaSector(), areaBlock(), b, 1, bytes, "Block", VIEW_BUILDER_EXT2_BLOCK_BITMAP,
                          bytes, g * ext2BlocksPerGroup(sb) + ext2FirstDataBlock(sb), inSector, nullptr);
        text = formatHeapText("It is the blocks bitmap of group %u.", (u32)g);
      } else if (b == d->inodeBitmap()) {
        // The view numbers its bits from the group's first inode, and inodes count from 1: group 2
        // with 8192 inodes a group starts at 2 * 8192 + 1 = 16385.
        title = formatHeapText("Inode bitmap of group %u", (u32)g);
        *location = range(title, areaSector(), areaBlock(), b, 1, bytes, "Block", VIEW_BUILDER_EXT2_INODE_BITMAP,
                          bytes, g * perGroup + 1, inSector, nullptr);
        text = formatHeapText("It is the inodes bitmap of group %u.", (u32)g);
      } else if (table != 0 && b >= table && b - table < tableBlocks) {
        title = formatHeapText("Inode table of group %u", (u32)g);
        *location = range(title, areaSector(), areaBlock(), table, tableBlocks, bytes, "Block",
                          VIEW_BUILDER_EXT2_INODE_TABLE, (u64)ext2InodeSize(sb) * perGroup, g * perGroup + 1,
                          (b - table) * bytes + inSector, nullptr);
        text = formatHeapText("It is a block of inodes table of group %u.", (u32)g);
      }
    }
    free(title);
    if (text != nullptr) return text;
  }
  return nullptr;
}

char* Ext2_Explore::describeUsedBlock(u64 s, u64 b, u8 clusterMode, ViewLocation** location) {
  const u8* sb = superBlock;
  u32 ss = support->getSectorSize();
  u32 spb = ext2SectorsPerBlock(sb, support);
  u32 bytes = ext2BlockSize(sb);
  u64 inSector = (s - (u64)spb * b) * ss;
  // The answer is joined from parts. Normally it opens with "It is in block N" and continues from
  // there; in cluster mode the lead is empty and the joined part opens the sentence.
  char* lead = clusterMode ? checkedStrdup("") : formatHeapText("It is in block " PRINT_U64, b);
  const char* joinFirst = clusterMode ? "It" : " that";
  const char* joinSecond = clusterMode ? "" : "\nbut ";
  const char* joinThird = clusterMode ? "" : "\nand ";
  char* text = nullptr;
  u64 firstData = ext2FirstDataBlock(sb);
  // The bitmaps come first: a free block needs no scan, and the scan needs to know which inodes
  // are in use. Bit 0 of the block bitmap is the first data block, hence the subtraction in the
  // test.
  if (!loadBlockBitmaps() || blockBitmap == nullptr) {
    text = formatHeapText("%s%san error in blocks bitmap disallows searching file that uses it.", lead, joinSecond);
  } else if (!blockBitmap->test(b - firstData)) {
    text = clusterMode ? checkedStrdup("It is a free block.") : formatHeapText("It is in free block " PRINT_U64 ".", b);
  } else if (!loadInodeBitmaps() || inodeBitmap == nullptr) {
    text = formatHeapText("%s%san error in inodes bitmap disallows searching file that uses it.", lead, joinSecond);
  }
  if (text != nullptr) {
    free(lead);
    return text;
  }

  // The inode tables are read in chunks of blocks to pass over the inodes whose bytes show
  // they cannot use the block; the others are loaded and mapped whole.
  T_RawTable table;
  table.buffer = (u8*)allocateMemory((u64)bytes * kRawTableBlocks);
  u64 found = 0;
  const char* usage = nullptr;
  u32 foundType = FILE_TYPE_UNKNOWN;
  bool someLeft = false;
  // Bit positions are inode numbers less 1. The increment moves past the inode just examined, and
  // the loop ends at the first inode that uses the block.
  for (u64 position = 0, length = 0; found == 0 && inodeBitmap->findUsedRun(&position, &length, 1); position++) {
    if (pollTransferCancel()) break;
    u64 n = position + 1;
    if (!rawInodeMayUse(&table, n, b)) continue;
    Ext2Inode* inode = loadInode(n);
    if (inode == nullptr) {
      // Remembered so that a search without a result is reported as uncertain, not as proof that
      // no inode uses the block.
      someLeft = true;
      continue;
    }
    if (inode->xattrBlock(sb) == b) {
      found = n;
      // Fills the gap in "as a%s block": this gives "as an ACL block", and " data" gives "as a
      // data block".
      usage = "n ACL";
      foundType = ext2ModeToFileType(inode->mode());
      delete inode;
      break;
    }
    // The raw bytes were only a first filter. The loaded inode is judged again, now leaving out
    // short links and inline data, before its whole mapping is read.
    if (!mapsBlocks(inode, sb, support, bytes) || !mayMapBlock(inode->blockArea(), inode->flags(), b)) {
      delete inode;
      continue;
    }
    BasicArray<u64> meta;
    BlockList* list = inodeBlockList(inode, &meta, nullptr);
    if (list == nullptr) {
      someLeft = true;
      delete inode;
      continue;
    }
    u64 offset = 0;
    u32 type = ext2ModeToFileType(inode->mode());
    // The offset counts blocks within the list, so with 4096-byte blocks offset 5 and byte 1536 of
    // the block make a reach of 5 * 4096 + 1536 = 22016.
    if (list->offsetOfBlock(b, &offset)) {
      found = n;
      usage = " data";
      foundType = type;
      bool directory = type == FILE_TYPE_DIRECTORY;
      bool indexed = geometry().indexedDirectories && (inode->flags() & EXT2_INDEX_FL) != 0;
      char* title = formatHeapText(directory ? "Directory of inode " PRINT_U64 : "Blocks of inode " PRINT_U64, n);
      *location = new ViewLocation(
          title, areaSector(), areaBlock(), list, bytes, "Block",
          directory ? viewBuilder(indexed ? VIEW_BUILDER_EXT2_INDEXED_DIRECTORY : VIEW_BUILDER_EXT2_DIRECTORY)
                    : nullptr,
          updateLinked(), VIEW_EXTRA_NONE, 0, (u64)bytes * offset + inSector,
          directory ? new UserParameterExt2Inode((u32)n, inode->generation()) : nullptr);
      // The list now belongs to the location; null keeps the delete at the end of the loop from
      // freeing it.
      list = nullptr;
      free(title);
    } else {
      for (size_t m = 0; m < meta.getCount(); m++) {
        if (meta[m] != b) continue;
        found = n;
        foundType = type;
        char* title;
        if (inode->flags() & EXT2_EXTENTS_FL) {
          usage = "n extent";
          title = formatHeapText("Extent block of inode " PRINT_U64, n);
          *location = range(title, areaSector(), areaBlock(), b, 1, bytes, "Block", VIEW_BUILDER_EXT2_EXTENT, bytes,
                            0, inSector, new UserParameterExt2Inode((u32)n, inode->generation()));
        } else {
          usage = "n indirect";
          u32 perBlock = bytes / 4;
          u32 l = (u32)(inode->blockCount(sb, support) / ext2InodeUnitsPerBlock(sb)) - 12;
          u32 level = 1;
          // The place in meta decides level and fill, so this depends on the list order described
          // at indirectEntries(). A partly filled block is shown up to its last entry, 232 entries
          // making 928 bytes; a count of perBlock or more shows the whole block.
          u32 entries = indirectEntries((u32)m, perBlock, l, &level);
          static const char* const titles[] = {"Indirect block of inode " PRINT_U64,
                                               "Double indirect block of inode " PRINT_U64,
                                               "Triple indirect block of inode " PRINT_U64};
          static const T_ViewBuilder builders[] = {VIEW_BUILDER_EXT2_INDIRECT, VIEW_BUILDER_EXT2_DOUBLE_INDIRECT,
                                                   VIEW_BUILDER_EXT2_TRIPLE_INDIRECT};
          title = formatHeapText(titles[level - 1], n);
          *location = range(title, areaSector(), areaBlock(), b, 1, bytes, "Block", builders[level - 1],
                            entries < perBlock ? 4ull * entries : bytes, 0, inSector, nullptr);
        }
        free(title);
        break;
      }
    }
    delete list;
    delete inode;
  }

  free(table.buffer);
  // Asked before found is looked at, because a stopped scan also leaves it at 0 and must not read
  // as "no inode".
  if (pollTransferCancel()) {
    text = formatHeapText("%s%ssearching for inode using it was canceled.", lead, joinSecond);
  } else if (found == 0 && someLeft) {
    text = formatHeapText("%s%sinode using it cannot be found but some inodes cannot be analyzed.", lead, joinThird);
  } else if (found == 0) {
    text = formatHeapText("%s%sno inode seems to use it despite it is marked used.", lead, joinSecond);
  } else if (found != rootDirectoryId() && found < firstInode()) {
    // Reserved inodes other than the root directory get their number only; no directory search is
    // made for them.
    text = formatHeapText("%s%s is used by inode " PRINT_U64 " as a%s block.", lead, joinFirst, found, usage);
  } else {
    u32 type = foundType;
    bool incomplete = false;
    // A path with incomplete set is only the end of the name, since the climb did not reach the
    // root. Without a path, a cancelled search is told apart from a failed one.
    char* path = findFileById(this, rootDirectoryId(), found, inodeBitmap->getBitCount() + 1, &type, &incomplete);
    if (path != nullptr && !incomplete)
      text = formatHeapText("%s%s is used by %s named:\n%c%s\nthat uses it as a%s block.", lead, joinFirst,
                            fileTypeName(type), pathSeparator, path, usage);
    else if (path != nullptr)
      text = formatHeapText("%s%s is used by inode " PRINT_U64 " as a%s block\nbut searching for its file did not "
                            "allow going up to root directory.\nIt is %s whose name ends with:\n%s.",
                            lead, joinFirst, found, usage, fileTypeName(type), path);
    else if (pollTransferCancel())
      text = formatHeapText("%s%s is used by inode " PRINT_U64 " as a%s block\nbut searching for corresponding "
                            "file was canceled.",
                            lead, joinFirst, found, usage);
    else
      text = formatHeapText("%s%s is used by inode " PRINT_U64 " as a%s block\nbut corresponding file cannot be "
                            "retrieved.",
                            lead, joinFirst, found, usage);
    free(path);
  }
  free(lead);
  return text;
}

char* Ext2_Explore::describeInode(u64 n) {
  if (n == 0 || n > ext2InodesCount(superBlock)) return checkedStrdup("It is an invalid inode value.");
  if (n != rootDirectoryId() && n < firstInode()) return checkedStrdup("It is a reserved inode.");
  if (!loadInodeBitmaps() || inodeBitmap == nullptr)
    return checkedStrdup("An error in inodes bitmap disallows searching file that uses it.");
  // Bit 0 stands for inode 1; the test for 0 at the top keeps the subtraction from wrapping.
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
  // Nothing is released while the driver can still write; for a driver opened for writing, flush()
  // is what opens this path.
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
  // The list can be null although the inode was loaded; generation, flags and the inline state are
  // filled in all the same.
  BlockList* list = inodeBlockList(inode, nullptr, nullptr);
  *generation = inode->generation();
  *flags = inode->flags();
  *isInline = (inode->flags() & EXT2_INLINE_DATA_FL) != 0 && inode->hasInlineData() ? 1 : 0;
  delete inode;
  return list;
}

u64 Ext2_Explore::groupBlockBitmap(u32 g) {
  // The range is tested before descriptor() is called. A descriptor that is not available also
  // gives 0, so the caller cannot tell the two cases apart.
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
  // A group size of 0 is refused here too, because the position in the table is computed modulo
  // perGroup.
  if (inode == 0 || perGroup == 0 || inode > ext2GroupCount(sb) * perGroup) {
    printError("Invalid inode number to reach it.");
    return nullptr;
  }
  T_ConfiguredGeometry config;
  getConfiguredGeometry(driver->getConfiguration(), &config);
  u64 areaSector = config.firstDataSector;
  u64 areaBlock = config.firstClusterNumber;
  u8 updateLinked = config.updateLinkedValues;
  u32 blockBytes = driver->blockSize();

  if (mode == FILE_TYPE_REGULAR || mode == FILE_TYPE_SYMLINK || mode == FILE_TYPE_DIRECTORY) {
    u32 generation = 0, flags = 0;
    u8 isInline = 0;
    BlockList* list = driver->inodeInfo(inode, &generation, &isInline, &flags);
    if (list != nullptr && !isInline && mode == FILE_TYPE_DIRECTORY) {
      bool indexed = config.indexedDirectories && (flags & EXT2_INDEX_FL) != 0;
      char* title = formatHeapText("Directory of inode %u", inode);
      ViewLocation* location = new ViewLocation(
          title, areaSector, areaBlock, list, blockBytes, "Block",
          viewBuilder(indexed ? VIEW_BUILDER_EXT2_INDEXED_DIRECTORY : VIEW_BUILDER_EXT2_DIRECTORY),
          updateLinked, VIEW_EXTRA_NONE, 0, 0, new UserParameterExt2Inode(inode, generation));
      free(title);
      return location;
    }
    // An empty regular file still gets its block view. A link without blocks goes on to the inode
    // table, where the inode itself can be seen.
    if (list != nullptr && !isInline && mode != FILE_TYPE_DIRECTORY &&
        (mode == FILE_TYPE_REGULAR || list->getTotalBlocks() != 0)) {
      char* title = formatHeapText("Blocks of inode %u", inode);
      ViewLocation* location = new ViewLocation(title, areaSector, areaBlock, list, blockBytes,
                                                "Block", nullptr, updateLinked, VIEW_EXTRA_NONE,
                                                0, 0, nullptr);
      free(title);
      return location;
    }
    // Only a list that no location has taken over gets here, so it is still owned by this
    // function.
    delete list;
  }

  u32 group = driver->groupOfInode(inode);
  u64 tableBytes = inodeSize * perGroup;
  u64 blocks = (tableBytes + blockBytes - 1) / blockBytes;
  char* title = formatHeapText("Inode table of group %u", group);
  // The view covers the whole table of the group and is positioned at the inode: with 8192 inodes
  // a group and 256-byte inodes, inode 8200 is in group 1, whose first inode is 8193, at byte 7 *
  // 256 = 1792.
  ViewLocation* location = new ViewLocation(
      title, areaSector, areaBlock, driver->groupInodeTable(group), blocks, blockBytes, "Block",
      viewBuilder(VIEW_BUILDER_EXT2_INODE_TABLE), updateLinked, tableBytes,
      (u64)group * perGroup + 1, ((inode - 1) % perGroup) * inodeSize, nullptr);
  free(title);
  return location;
}
