// NTFS_MFT: one file of the volume in memory. The base MFT record, the extension records
// its $ATTRIBUTE_LIST names, the attribute objects of every record, and the list of all the
// file's attributes across those records, in which the pieces of a non-resident attribute
// are chained (a later piece after its first piece, so a lookup finds the first piece).
#ifndef QV_FS_NTFS_NTFS_MFT_H
#define QV_FS_NTFS_NTFS_MFT_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "fs/ntfs/ntfs_attribute.h"
#include "support/io_driver.h"

class NTFS_Driver;

// MFT record header flags.
enum : u16 { NTFS_MFT_IN_USE = 0x0001, NTFS_MFT_DIRECTORY = 0x0002 };

class NTFS_MFT {
 public:
  struct T_AttributeName {
    const u8* name;  // UTF-16LE units inside an attribute's record copy
    u64 bytes;
  };

  // Reads and parses record `number`. `standalone`: a record opened for display, which may
  // be an extension record keeping pieces that do not start at VCN 0.
  NTFS_MFT(u64 number, NTFS_Driver* driver, bool* failed, bool standalone);
  // An extension record loaded through the attribute list of `base`.
  NTFS_MFT(u64 number, NTFS_MFT* base, u32 recordSize, NTFS_Driver* driver, bool* failed);
  ~NTFS_MFT();

  // --- lookups (an extension record answers for its base) ---
  NTFS_Attribut* findAttribute(u32 type, const u8* name, u64 nameBytes);
  // New array owned by the caller, or null for the end type.
  BasicArray<NTFS_Attribut*>* findAttributes(u32 type, const u8* name, u64 nameBytes);
  BasicArray<T_AttributeName>* listAttributeNames(u32 type);
  bool hasFileName(const u8* name, u64 nameBytes);
  // The ASCII name given as text (for the system files' names).
  bool hasFileNameAscii(const char* name);
  NTFS_Attribut* attributeOfCluster(u64 cluster, u64* vcn);
  u32 bytesInUse(bool cap) const;

  // --- value accessors; $FILE_NAME and the end type are refused ---
  u64 attributeDataSize(u32 type, const u8* name, u64 nameBytes);
  u64 attributeInitializedSize(u32 type, const u8* name, u64 nameBytes);
  u64 attributeAllocatedSize(u32 type, const u8* name, u64 nameBytes);
  u8* readAttributeValue(u32 type, const u8* name, u64 nameBytes);
  u64 readAttribute(u32 type, const u8* name, u64 nameBytes, u64 offset, u64 length,
                    void* buffer);
  u64 writeAttribute(u32 type, const u8* name, u64 nameBytes, u64 offset, u64 length,
                     const void* data);
  u64 writeAttributeGrow(u32 type, const u8* name, u64 nameBytes, u64 offset, u64 length,
                         const void* data);
  u64 setAttributeValue(u32 type, const u8* name, u64 nameBytes, u64 length, const void* data);

  // --- write side ---
  // Writes the record and its extension records back, after the attribute list and the
  // times, sizes and attributes of the names and parent index entries are brought up to date.
  bool write();
  bool setDosAttributes(const T_FileAttributes& attributes);
  bool markDataChanged(NTFS_Attribut* attribute, i64 compressedDelta);
  // A resident value that no longer fits its record moved out into clusters; *attribute
  // designates the new attribute on success.
  bool makeNonResident(NTFS_Attribut** attribute);
  bool updateAttributeList();
  bool updateTimes();

  // --- fields ---
  u64 getNumber() const { return number; }
  NTFS_Driver* getDriver() const { return driver; }
  NTFS_MFT* getBase() const { return base; }
  const u8* getRawRecord() const { return raw; }
  u32 getRecordSize() const { return recordSize; }
  u16 recordFlags() const;
  bool isDirectory() const { return (recordFlags() & NTFS_MFT_DIRECTORY) != 0; }
  u32 allocatedBytes() const;
  u16 firstAttributeOffset() const;
  u64 baseReference() const;
  const DeleteArray<NTFS_Attribut>& ownAttributes() const { return own; }
  const BasicArray<NTFS_Attribut*>& fileAttributes() const { return all; }
  const DeleteArray<NTFS_MFT>& extensionRecords() const { return extensions; }
  u32 getDosAttributes() const { return dosAttributes; }

  // Change flags read by the write-back.
  u8 dataChanged;
  u8 dosChanged;
  u8 compressionChanged;

  NTFS_MFT(const NTFS_MFT&) = delete;
  NTFS_MFT& operator=(const NTFS_MFT&) = delete;

 private:
  bool parse(u32 size, bool standalone);
  bool loadAttributeList(u32 size);
  bool registerAttribute(NTFS_Attribut* attribute, size_t position, bool standalone, bool* failed);
  // The base record (itself when it is one).
  NTFS_MFT* root() { return base ? base : this; }
  // Common check of the value accessors: the attribute, or null with the error.
  NTFS_Attribut* valueAttribute(u32 type, const u8* name, u64 nameBytes, bool missingIsError);
  void init(u64 numberIn, NTFS_Driver* driverIn);

  u64 number;
  u8* raw;  // owned, recordSize bytes, update sequence undone
  u32 recordSize;
  DeleteArray<NTFS_Attribut> own;
  BasicArray<NTFS_Attribut*> all;
  NTFS_Driver* driver;
  NTFS_MFT* base;
  DeleteArray<NTFS_MFT> extensions;
  u32 dosAttributes;
};

// From *position on, the attribute-list entry of that type, id, record and name; *position
// stops on it, or ends past the last entry looked at.
void ntfsFindAttributeListEntry(u32 type, const u8* name, u64 nameBytes, u16 attributeId,
                                u64 recordNumber, const u8* list, u64 listSize, u64* position);

#endif
