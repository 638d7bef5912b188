// Before a structure view writes its bytes, every checksum it knows is checked over them: a
// structure the user changed whose checksum no longer matches, and whose checksum the user
// did not type, is asked about ("Recompute it before writing?"). Yes stores the recomputed
// value, No writes the bytes as shown, Cancel writes nothing. Checksums kept outside the
// view's bytes (a bitmap's in its group descriptor, the GPT entries' in the header) become
// writes of their own sectors, made once the view's bytes are written.
#ifndef QV_STRUCTVIEWS_CHECKSUM_REVIEW_H
#define QV_STRUCTVIEWS_CHECKSUM_REVIEW_H

#include "foundation/arrays.h"
#include "foundation/types.h"

class FileSystemWindow;
class Support_Bloc;

class ChecksumReview {
 public:
  enum Answer { RECOMPUTE, KEEP, CANCEL };

  // title: the title of the questions.
  explicit ChecksumReview(const char* title);
  ~ChecksumReview();

  // True when [start, start + length) differs between the two buffers (always with no
  // `before`).
  static bool changed(const u8* before, const u8* after, u64 start, u64 length);
  // The question for the checksum of `structure` (a text such as "inode 12"); CANCEL once
  // the user cancelled.
  Answer ask(const char* structure);
  // The checksum of a structure at [start, start + length) of the window's bytes, stored in
  // `width` bytes at `offset`: asks when the structure changed, the checksum bytes did not and
  // they hold another value than `computed`; on Yes the value goes into the bytes and into
  // the field that shows them. False when the user cancelled.
  bool check(FileSystemWindow* window, const u8* before, u8* after, u64 start, u64 length,
             u64 offset, u32 width, u64 computed, const char* structure);
  // Stores the value into the bytes and shows it in the window's field that holds them.
  static void store(FileSystemWindow* window, u8* after, u64 offset, u32 width, u64 value);

  // A write of `count` sectors from `sector` with the bytes given (taken over), made by
  // writePending.
  void addWrite(Support_Bloc* support, u64 sector, u32 count, u8* bytes);
  // The writes added, in order; false when one failed (the others are still made).
  bool writePending();
  bool hasPendingWrites() const { return writes.getCount() != 0; }
  bool wasCancelled() const { return cancelled; }

 private:
  struct Write {
    Support_Bloc* support;
    u64 sector;
    u32 count;
    u8* bytes;
  };
  char* title;
  bool cancelled;
  BasicArray<Write> writes;
};

// The question of a review; replaced by the tests. Answers CMD_YES, CMD_NO or CMD_CANCEL.
typedef u32 (*T_ChecksumQuestion)(const char* title, const char* text);
extern T_ChecksumQuestion checksumQuestion;

#endif
