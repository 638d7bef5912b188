// The structure builders the explore drivers and their location makers name in the
// locations they build. The structure-view layer sits above the drivers, so it fills this
// table when it starts; a builder left null opens the location in the hex view.
#ifndef QV_FS_VIEW_BUILDERS_H
#define QV_FS_VIEW_BUILDERS_H

#include "foundation/types.h"
#include "fs/view_location.h"

enum T_ViewBuilder : u32 {
  VIEW_BUILDER_FAT1216_BOOT_SECTOR,     // a FAT12 or FAT16 boot sector
  VIEW_BUILDER_FAT32_BOOT_SECTOR,       // a FAT32 boot sector or its copy
  VIEW_BUILDER_FAT32_INFO_SECTOR,       // the FAT32 information sector or its copy
  VIEW_BUILDER_FAT12_FAT,               // a FAT of 12, 16 or 32-bit entries
  VIEW_BUILDER_FAT16_FAT,
  VIEW_BUILDER_FAT32_FAT,
  VIEW_BUILDER_FAT_DIRECTORY,           // FAT directory entries
  VIEW_BUILDER_EXT2_SUPERBLOCK,         // a superblock or one of its copies
  VIEW_BUILDER_EXT2_GROUP_DESCRIPTORS,  // group descriptor blocks
  VIEW_BUILDER_EXT2_BLOCK_BITMAP,       // a group's block bitmap
  VIEW_BUILDER_EXT2_INODE_BITMAP,       // a group's inode bitmap
  VIEW_BUILDER_EXT2_EXTENT,             // an extent tree block
  VIEW_BUILDER_EXT2_INDIRECT,           // indirect blocks of a block map, by level
  VIEW_BUILDER_EXT2_DOUBLE_INDIRECT,
  VIEW_BUILDER_EXT2_TRIPLE_INDIRECT,
  VIEW_BUILDER_EXT2_INODE_TABLE,        // the inode table of a group
  VIEW_BUILDER_EXT2_DIRECTORY,          // the blocks of a directory as entries
  VIEW_BUILDER_EXT2_INDEXED_DIRECTORY,  // the same, with hash-tree blocks recognised
  VIEW_BUILDER_NTFS_BOOT_SECTOR,        // the NTFS boot sector or its copy
  VIEW_BUILDER_NTFS_MFT_RECORD,         // a run of MFT records
  VIEW_BUILDER_NTFS_STANDARD_INFORMATION,  // attribute contents, by type
  VIEW_BUILDER_NTFS_ATTRIBUTE_LIST,
  VIEW_BUILDER_NTFS_FILE_NAME,
  VIEW_BUILDER_NTFS_OBJECT_ID,
  VIEW_BUILDER_NTFS_SECURITY_DESCRIPTOR,
  VIEW_BUILDER_NTFS_VOLUME_NAME,
  VIEW_BUILDER_NTFS_VOLUME_INFORMATION,
  VIEW_BUILDER_NTFS_INDEX_ALLOCATION,   // an index allocation other than a directory's
  VIEW_BUILDER_NTFS_BITMAP_ATTRIBUTE,
  VIEW_BUILDER_NTFS_REPARSE_POINT,
  VIEW_BUILDER_NTFS_EA_INFORMATION,
  VIEW_BUILDER_NTFS_EXTENDED_ATTRIBUTES,
  VIEW_BUILDER_NTFS_PROPERTY_SET,
  VIEW_BUILDER_NTFS_LOGGED_UTILITY_STREAM,
  VIEW_BUILDER_NTFS_DATA_ATTRIBUTE,     // the content of a data attribute
  VIEW_BUILDER_NTFS_INDEX_ROOT,         // an index root attribute
  VIEW_BUILDER_NTFS_INDEX_RECORD,       // the index records of a directory
  VIEW_BUILDER_NTFS_RAW_ATTRIBUTE,      // the raw bytes of a compressed, sparse or encrypted one
  VIEW_BUILDER_COUNT
};

extern ViewAsBuilder viewBuilders[VIEW_BUILDER_COUNT];

inline ViewAsBuilder viewBuilder(T_ViewBuilder which) { return viewBuilders[which]; }

#endif
