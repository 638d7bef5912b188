// NTFS_AttributNonResident: an attribute whose value lies in clusters. A large attribute
// is stored as pieces in several MFT records, each covering a range of VCNs; the record
// layer links them into a chain from the first piece (starting VCN 0), which alone carries
// the sizes and the compression unit. Everything asked of a later piece is answered by the
// first piece. Reads handle sparse ranges, the uninitialised tail and LZNT1 units.
#ifndef QV_FS_NTFS_NTFS_NONRESIDENT_H
#define QV_FS_NTFS_NTFS_NONRESIDENT_H

#include "foundation/types.h"
#include "fs/ntfs/ntfs_attribute.h"

enum : u32 {
  NTFS_UNIT_PLAIN = 0,
  NTFS_UNIT_HOLE = 1,
  NTFS_UNIT_COMPRESSED = 2,
  NTFS_UNIT_FAILURE = 3
};

class NTFS_AttributNonResident : public NTFS_Attribut {
 public:
  // A place in the runs: the piece, a run of its list, a cluster offset inside that run.
  struct T_RunPosition {
    NTFS_AttributNonResident* piece;
    size_t run;
    u64 offset;
  };

  NTFS_AttributNonResident(const u8* bytes, NTFS_MFT* record, bool* failed);
  ~NTFS_AttributNonResident() override;

  u32 encodedSize() override;
  void encode(u8* out) override;
  u64 dataSize() override;
  u64 initializedSize() override;
  u64 compressedSize() override;
  u64 allocatedSize() override;
  void setSizes(u64 dataSize, u64 initializedSize) override;
  NTFS_RunList* dataRuns() override;
  u64 startVcn() override;
  u64 pieceClusterCount() override;
  void setStartVcn(u64 vcn) override;
  u64 read(u64 offset, u64 length, void* buffer) override;
  u64 writeGrow(u64 offset, u64 length, const void* data) override;
  u64 write(u64 offset, u64 length, const void* data) override;
  void clearCompression() override;
  void resizeHeader(u32 newLength) override;

  // Writes bytes inside the value over the clusters that hold them; holes are skipped.
  u64 writeThroughRuns(u64 offset, u64 length, const void* data);
  // Zeros over the clusters that hold [from, to) of the value, holes skipped whole.
  bool zeroThroughRuns(u64 from, u64 to);
  // The bytes lie in plain clusters of an uncompressed value: a write in place needs no
  // allocation and no unit rewrite.
  bool isPlainRange(u64 offset, u64 length);
  bool clusterIsNormal(u64 vcn);
  bool onlyZerosIntoHoles(u64 offset, u64 length, const void* data);
  // The holes of [offset, offset + length) that receive a non-zero byte get zeroed
  // clusters of their own; the other holes stay.
  bool fillHoles(u64 offset, u64 length, const void* data);
  // Stores a whole run list (absolute form) into the pieces from this one on, each taking
  // what fits its record; false (every piece as it was) when the list does not fit.
  bool storeRunList(NTFS_RunList& list);
  // Every compressed unit, and every unit of holes, of [offset, offset + length) in a
  // compressed value is stored plain in a full unit of new clusters; its old clusters are
  // given back once the new run list is in place. So is every compressed unit that lies
  // across or past the initialized size and below `zeroedUpTo` (and the data size), its
  // bytes from the initialized size on as zeros: plain clusters written there later can
  // then never show compressed bytes.
  bool storeUnitsPlain(u64 offset, u64 length, u64 zeroedUpTo);
  // Whole units from the unit at `unitStart` (the position at its first cluster) that lie
  // in the position's run and end before the write range or start after it: they need no
  // work. 0 when the unit at the position meets the write or is not inside one run.
  static u64 skippableUnits(u64 unitStart, u64 unitBytes, u64 unitClusters, u64 writeStart,
                            u64 writeLength, const T_RunPosition& position);

  // --- growth and truncation ---
  NTFS_AttributNonResident* lastAllocatedPiece();
  u64 growRuns(NTFS_AttributNonResident* piece, u64 clusters, bool sparse);
  u64 truncateRuns(NTFS_AttributNonResident* piece, u64 clusters, bool* failed);
  // The clusters follow the new data size (freed when it shrinks, added when it grows, as
  // holes with `sparse`); the data size reached.
  u64 resize(u64 newSize, bool sparse);
  // Grows the runs from `piece` on by clusters that receive `data` as they are allocated
  // (clusters whose write fails are kept aside and others taken); the clusters not added.
  u64 growRunsWithData(NTFS_AttributNonResident* piece, u64 clusters, const u8* data);
  // Appends `length` bytes at the allocated size, every byte before it being data; the
  // bytes stored. The sizes follow what was stored.
  u64 growWithData(u64 length, const u8* data);
  // Bytes its mapping pairs may take in its record, end byte included.
  u64 room();

  bool linkPiece(NTFS_AttributNonResident* piece);
  bool addCompressedSize(i64 delta);
  // Unit bytes and clusters; the buffers (when asked) are allocated for a compressed
  // attribute, the unit buffer is the driver's cluster buffer otherwise.
  bool compressionUnit(u32* unitBytes, u32* unitClusters, u8** compressedData, u8** unitBuffer);
  static void advanceRunPosition(T_RunPosition& position);
  u32 unitRuns(u32 unitClusters, T_RunPosition& position, NTFS_RunList* runs);
  bool inflateUnit(u32 unitBytes, u64 bytesBelowInitialized, u8* compressedData, u8* unitBuffer,
                   u32 unitKind, NTFS_RunList& unitRunList);

  // --- header fields ---
  u64 lastVcn() const;
  u16 mappingPairsOffset() const;
  u16 compressionUnitExponent() const;
  bool hasCompressedSizeField() const;
  const NTFS_RunList* pieceRuns() const { return runs; }
  NTFS_AttributNonResident* getFirstPiece() const { return firstPiece; }
  NTFS_AttributNonResident* getNextPiece() const { return nextPiece; }

 private:
  u8* nonResidentHeader;  // the same bytes as header
  NTFS_RunList* runs;     // owned, this piece's runs, absolute form
  NTFS_AttributNonResident* firstPiece;
  NTFS_AttributNonResident* nextPiece;
};

#endif
