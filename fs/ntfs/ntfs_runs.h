// Data runs: where a non-resident attribute's clusters lie. A run list (DeleteArray of
// NTFS_DataRun, in VCN order) is kept in absolute form between operations: a normal run
// holds its first cluster, an old-style hole holds -1 and a sparse run the lcn of the run
// before it (0 when first). The relative form (each lcn as the difference to the previous
// run's) exists only inside the encoder and the cut to a byte budget.
#ifndef QV_FS_NTFS_NTFS_RUNS_H
#define QV_FS_NTFS_NTFS_RUNS_H

#include "foundation/arrays.h"
#include "foundation/types.h"

class NTFS_Driver;
class BlockList;

class NTFS_DataRun;
typedef DeleteArray<NTFS_DataRun> NTFS_RunList;

enum : u32 {
  NTFS_RUN_NORMAL = 0,
  NTFS_RUN_HOLE = 1,    // explicit cluster number -1 (before NTFS 3.0)
  NTFS_RUN_SPARSE = 2   // no cluster number stored
};

// The largest value n signed bytes hold (0 for 0, saturated above 8).
i64 ntfsMaxSignedValue(u32 n);

class NTFS_DataRun {
 public:
  NTFS_DataRun() : lcn(0), length(0), kind(NTFS_RUN_NORMAL) {}
  NTFS_DataRun(i64 lcnIn, i64 lengthIn, u32 kindIn) : lcn(lcnIn), length(lengthIn), kind(kindIn) {}
  // Decodes one mapping pair of at most `bytesLeft` bytes after a run whose absolute lcn
  // is previousLcn. The run keeps its relative lcn. *end is set at the end byte; *error
  // receives 0 or the decoding error; *pairBytes the bytes the pair took.
  NTFS_DataRun(const u8* bytes, u64 bytesLeft, i64 previousLcn, bool* end, u32* error,
               u32* pairBytes);

  i64 lcn;
  i64 length;
  u32 kind;

  // --- single runs ---
  static u32 signedByteCount(i64 value);
  static i64 readSigned(const u8* bytes, u32 n);
  // For a run in relative form.
  static u32 encodedOffsetSize(const NTFS_DataRun& run);
  static u32 encodedSize(const NTFS_DataRun& run);
  // Writes encodedSize(run) bytes.
  static void encode(const NTFS_DataRun& run, u8* out);

  // --- lists ---
  static void toRelative(NTFS_RunList& list);
  static void toAbsolute(NTFS_RunList& list);
  // The list is emptied first; on an error it must be discarded.
  static void decodeList(NTFS_RunList& list, const u8* bytes, u64 byteCount, u32* error);
  static u32 encodedListSize(NTFS_RunList& list);
  // Writes encodedListSize(list) bytes.
  static void encodeList(NTFS_RunList& list, u8* out);
  static u64 totalClusters(const NTFS_RunList& list);
  static u64 allocatedClusters(const NTFS_RunList& list);
  static bool hasSparse(const NTFS_RunList& list);
  static void normaliseSparse(NTFS_RunList& list, NTFS_Driver* driver);
  // Moves the leading runs whose encoding fits `budget` bytes (end byte included) into a
  // new list.
  static NTFS_RunList* splitToFit(NTFS_RunList& list, u32 budget);
  // Removes clusters from the end, freeing them through the driver when one is given.
  // Returns the clusters that could not be removed.
  static u64 truncate(NTFS_RunList& list, u64 clusters, NTFS_Driver* driver);
  // Appends with merging within *budget bytes (0xFFFFFFFF: no limit); clusters appended.
  static u64 append(NTFS_RunList& list, i64 lcn, u64 count, u32 kind, u32* budget);
  static bool appendAll(NTFS_RunList& list, const NTFS_RunList& other);
  static bool appendRun(NTFS_RunList& list, const NTFS_DataRun& run);
  // Grows the list by `clusters` new clusters (or a hole); returns the clusters not added.
  static u64 extend(NTFS_RunList& list, u64 clusters, bool sparse, u32 budget, const u8* data,
                    NTFS_Driver* driver, NTFS_RunList* second, bool* full);
  static u64 extendWithin(NTFS_RunList& list, u64 clusters, bool sparse, u32 budget,
                          NTFS_Driver* driver, bool* full);
  static u64 extendWithData(NTFS_RunList& list, u64 clusters, const u8* data,
                            NTFS_Driver* driver, NTFS_RunList* second);
  static bool readAll(const NTFS_RunList& list, u8* buffer, NTFS_Driver* driver);
  static bool writeAll(const NTFS_RunList& list, const u8* buffer, NTFS_Driver* driver);
  // With a driver, null (0x40020 on it) when a normal run leaves the volume or the list
  // passes the largest offset a value can have.
  static BlockList* toBlockList(const NTFS_RunList& list, NTFS_Driver* driver);
  static bool vcnOfLcn(const NTFS_RunList& list, u64 lcn, u64* vcn);
  // A copy of every run.
  static void copyList(NTFS_RunList& to, const NTFS_RunList& from);
};

#endif
