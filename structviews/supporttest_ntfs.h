// The NTFS detection test and the MFT record check it runs on records 3, 0 and 1: every
// header field, update-sequence word, attribute header and data run of a record becomes a
// check, an attribute list is followed into the extension records it names (each checked
// once, one level deep), and the content and runs of the attributes the caller searches are
// collected for the checks that follow.
#ifndef QV_STRUCTVIEWS_SUPPORTTEST_NTFS_H
#define QV_STRUCTVIEWS_SUPPORTTEST_NTFS_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "structviews/expected_values.h"

class BlockList;
class Support_Bloc;
struct SupportConfiguration;

// One attribute type the caller wants to know about, filled by the check.
struct SearchedAttribute {
  explicit SearchedAttribute(u32 typeIn);
  ~SearchedAttribute();
  SearchedAttribute(const SearchedAttribute&) = delete;
  SearchedAttribute& operator=(const SearchedAttribute&) = delete;

  u32 type;
  u32 found;  // matching attributes met
  u64 dataSize;
  u64 initializedSize;
  u8* data;  // owned copy of the first resident match's content, or null
  u64 dataLength;  // bytes of data
  u64 firstVcn;
  BlockList* runs;  // owned, the runs of a non-resident match, or null
  u16 flags;
  u16 id;
};

// One attribute header met in a record.
struct FoundAttribute {
  FoundAttribute();
  ~FoundAttribute();
  FoundAttribute(const FoundAttribute&) = delete;
  FoundAttribute& operator=(const FoundAttribute&) = delete;

  u32 type;
  u16 id;
  u64 firstVcn;
  u64 vcnCount;  // 0 for a resident attribute
  u8 nameLength;  // UTF-16 units
  u8* name;       // owned, 2 x nameLength bytes, or null when it did not lie in the attribute
  u8 resident;
  u8 seen;
  SearchedAttribute* searched;  // not owned
  FoundAttribute* nextPiece;    // not owned
};

// What one visited record (the base one or an extension record) left.
struct FoundAttributesPerMft {
  FoundAttributesPerMft(u64 record, DeleteArray<FoundAttribute>* foundIn,
                        DeleteArray<SearchedAttribute>* searchedIn)
      : recordNumber(record), found(foundIn), searched(searchedIn) {}
  ~FoundAttributesPerMft() {
    delete found;
    delete searched;
  }
  FoundAttributesPerMft(const FoundAttributesPerMft&) = delete;
  FoundAttributesPerMft& operator=(const FoundAttributesPerMft&) = delete;

  u64 recordNumber;
  DeleteArray<FoundAttribute>* found;        // owned
  DeleteArray<SearchedAttribute>* searched;  // owned
};

// The lists a check made, in creation order; the caller moves them into its result and
// deletes the array.
typedef BasicArray<ExpectedValuesList*> ExpectedValuesListRefs;

// Checks MFT record `recordNumber` of the volume whose boot sector (512 bytes at least) is
// given. With `mftRuns` the record is read through them, else from the MFT's first
// clusters (records 0 to 15 only). `searched` (may be null) receives the collected
// attributes of a base record; an extension record (`extension` set, `parent` its base)
// fills the `searched` and `found` arrays its caller gives instead.
ExpectedValuesListRefs* checkMftRecord(Support_Bloc* support, const u8* bootSector,
                                       u32 sectorsPerRecord, u64 recordNumber,
                                       const char* titleFormat, BlockList* mftRuns,
                                       DeleteArray<SearchedAttribute>* searched, u64 parent,
                                       u8 extension, DeleteArray<FoundAttribute>* found);

// Reads `clusterCount` clusters from logical cluster `firstCluster` of `runs` into `buffer`,
// which the list takes over at once; holes and unwritten runs read as zeros. A failed read
// adds a message made from `errorFormat` (sector count, first sector), otherwise `label`
// checks that the whole buffer was filled.
bool readRecordThroughRuns(Support_Bloc* support, u32 sectorsPerCluster, BlockList* runs,
                           u64 firstCluster, u64 clusterCount, u8* buffer, u64 bufferSize,
                           ExpectedValuesList* list, const char* label, const char* errorFormat);

// Registers one attribute piece: a file name must be resident; a later piece of a split
// attribute must be non-resident and start where the one before it ended, a first piece at
// VCN 0.
bool checkAttributePiece(ExpectedValuesList* list, FoundAttribute* piece, u32 index,
                         BasicArray<FoundAttribute*>* registered);

// The NTFS detection test on a support and a display configuration (either may be null).
ExpectedValuesLists* testNtfsSupport(Support_Bloc* support,
                                     const SupportConfiguration* configuration);

#endif
