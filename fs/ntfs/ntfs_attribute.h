// Attributes of an MFT record. NTFS_Attribut keeps a private copy of the whole attribute
// record (header, name, value or mapping pairs) and answers for its value through virtual
// operations; NTFS_AttributResident holds the value inside that copy. The record object
// (NTFS_MFT) makes them while it parses a record, owns them and writes them back from
// their encoded bytes. Names are UTF-16LE bytes as they lie in the record.
#ifndef QV_FS_NTFS_NTFS_ATTRIBUTE_H
#define QV_FS_NTFS_NTFS_ATTRIBUTE_H

#include "foundation/types.h"
#include "fs/ntfs/ntfs_runs.h"

class NTFS_MFT;
class NTFS_Driver;

// Header flags.
enum : u16 {
  NTFS_ATTR_COMPRESSED = 0x0001,
  NTFS_ATTR_ENCRYPTED = 0x4000,
  NTFS_ATTR_SPARSE = 0x8000
};

// The name of an attribute type as the views and the sector descriptions show it
// ("standard information", ..., "end of attributes"; "unknown" for any other type).
const char* ntfsAttributeTypeName(u32 type);

class NTFS_Attribut {
 public:
  // Copies the record-length bytes; a name past the record sets *failed.
  NTFS_Attribut(const u8* bytes, NTFS_MFT* record, bool* failed);
  virtual ~NTFS_Attribut();

  // --- virtual operations, in slot order ---
  virtual u32 encodedSize() = 0;
  virtual void encode(u8* out) = 0;
  virtual u64 dataSize() = 0;
  virtual u64 initializedSize() = 0;
  virtual u64 compressedSize() = 0;
  virtual u64 allocatedSize() = 0;
  virtual void setSizes(u64 dataSize, u64 initializedSize) = 0;
  // New list owned by the caller, or null.
  virtual NTFS_RunList* dataRuns() = 0;
  virtual u64 startVcn() { return 0; }
  virtual u64 pieceClusterCount() { return 0; }
  virtual void setStartVcn(u64) {}
  virtual u64 read(u64 offset, u64 length, void* buffer) = 0;
  virtual u64 writeGrow(u64 offset, u64 length, const void* data) = 0;
  virtual u64 write(u64 offset, u64 length, const void* data) = 0;
  virtual void clearCompression();
  virtual void resizeHeader(u32 newLength);

  // The factory of the record parser: null with *end set at the end marker, null without
  // it on a fault (the driver holds the error).
  static NTFS_Attribut* create(const u8* bytes, u64 bytesLeft, NTFS_MFT* record, bool* end);

  bool matches(u32 type, const u8* name, u64 nameBytes) const;
  // The UTF-16 name inside the record copy, or null with 0 bytes.
  const u8* name(u64* byteCount) const;
  // New buffer of the whole value, or null.
  u8* readValue();

  // --- header fields ---
  u32 type() const;
  u32 recordLength() const;
  bool isNonResident() const { return header[8] != 0; }
  u8 nameLength() const { return header[9]; }
  u16 nameOffset() const;
  u16 flags() const;
  void setFlags(u16 value);
  u16 attributeId() const;
  bool isEncryptedData() const;
  bool isCompressedOrSparse() const { return (flags() & (NTFS_ATTR_COMPRESSED | NTFS_ATTR_SPARSE)) != 0; }

  NTFS_MFT* getRecord() const { return owner; }
  NTFS_Driver* driver() const;
  const u8* bytes() const { return header; }
  u8* mutableBytes() { return header; }

  NTFS_Attribut(const NTFS_Attribut&) = delete;
  NTFS_Attribut& operator=(const NTFS_Attribut&) = delete;

 protected:
  void setError(u32 code) const;

  u8* copy;    // owned
  u8* header;  // the start of copy
  u32 copyBytes;  // bytes allocated for copy
  NTFS_MFT* owner;
};

class NTFS_AttributResident : public NTFS_Attribut {
 public:
  NTFS_AttributResident(const u8* bytes, NTFS_MFT* record, bool* failed);

  u32 encodedSize() override;
  void encode(u8* out) override;
  u64 dataSize() override { return valueLength(); }
  u64 initializedSize() override { return valueLength(); }
  u64 compressedSize() override { return ((u64)valueLength() + 7) & ~7ull; }
  u64 allocatedSize() override { return ((u64)valueLength() + 7) & ~7ull; }
  void setSizes(u64 dataSize, u64 initializedSize) override;
  NTFS_RunList* dataRuns() override { return new NTFS_RunList(); }
  u64 read(u64 offset, u64 length, void* buffer) override;
  u64 writeGrow(u64 offset, u64 length, const void* data) override;
  u64 write(u64 offset, u64 length, const void* data) override;
  void resizeHeader(u32 newLength) override;

  // New empty non-resident record for this attribute (the caller frees it), or null.
  u8* nonResidentHeader(u32* size);

  u32 valueLength() const;
  u16 valueOffset() const;
  const u8* value() const { return header + valueOffset(); }

 private:
  u8* residentHeader;  // the same bytes as header
};

#endif
