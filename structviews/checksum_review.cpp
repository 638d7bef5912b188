// The review of a structure view's checksums before its bytes are written.
#include "structviews/checksum_review.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/numbers.h"
#include "foundation/print.h"
#include "structviews/dialogs.h"
#include "structviews/fsitem.h"
#include "structviews/fswindow.h"
#include "support/support_bloc.h"
#include "ui/dialogue.h"
#include "ui/widgets.h"

namespace {

// Only an explicit Yes or No is passed on. Every other way the dialog can end becomes CMD_CANCEL,
// so closing it never lets a write go ahead.
u32 askOnScreen(const char* title, const char* text) {
  ObjetEcran* body[1] = {new Texte(text, nullptr, nullptr)};
  Dialogue* d = new Dialogue(title, 1, body, DIALOG_YES | DIALOG_NO | DIALOG_CANCEL, 0, nullptr,
                             DIALOG_YES, nullptr, kAutoSizeRect);
  d->setKeyBinding(CMD_CANCEL, KC_ESC);
  u32 c = runStructureDialog(d);
  return c == CMD_YES || c == CMD_NO ? c : u32(CMD_CANCEL);
}

}  // namespace

T_ChecksumQuestion checksumQuestion = askOnScreen;

ChecksumReview::ChecksumReview(const char* t) : title(checkedStrdup(t ? t : "")), cancelled(false) {}

// The review owns the buffers given to addWrite, whether or not writePending ever ran.
ChecksumReview::~ChecksumReview() {
  for (size_t i = 0; i < writes.getCount(); i++) free(writes[i].bytes);
  free(title);
}

bool ChecksumReview::changed(const u8* before, const u8* after, u64 start, u64 length) {
  return !before || memcmp(before + start, after + start, size_t(length)) != 0;
}

// Cancel is remembered: after it, further calls answer CANCEL without showing a question.
ChecksumReview::Answer ChecksumReview::ask(const char* structure) {
  if (cancelled) return CANCEL;
  char* text = formatHeapText("Checksum of %s does not match its content. Recompute it before writing?",
                          structure ? structure : "structure");
  u32 c = checksumQuestion(title, text);
  free(text);
  if (c == CMD_YES) return RECOMPUTE;
  if (c == CMD_NO) return KEEP;
  cancelled = true;
  return CANCEL;
}

bool ChecksumReview::check(FileSystemWindow* window, const u8* before, u8* after, u64 start,
                           u64 length, u64 offset, u32 width, u64 computed, const char* structure) {
  if (cancelled) return false;
  // A checksum that can't be checked (no window, an impossible width, or a range outside the
  // window's bytes) is passed over with true, so it doesn't hold up the write.
  if (width == 0 || width > 8 || !window || offset + width > window->dataSize ||
      start + length > window->dataSize)
    return true;
  // Cuts the computed value to the stored width, otherwise a 2-byte checksum could never equal a
  // computed 0x12345678; it is compared as 0x5678. Width 8 is left out because a shift by 64 is
  // undefined.
  if (width < 8) computed &= (u64(1) << (8 * width)) - 1;
  // Silent when the user left the structure alone, even if its checksum was already wrong, and
  // when the checksum bytes themselves were edited, since that value is then deliberate.
  if (!changed(before, after, start, length) || changed(before, after, offset, width))
    return true;
  if (readLittleEndian(after + offset, width) == computed) return true;
  Answer a = ask(structure);
  if (a == CANCEL) return false;
  if (a == RECOMPUTE) store(window, after, offset, width, computed);
  return true;
}

// The bytes are always updated; the field on screen follows only if a numeric field with a line
// covers the offset.
void ChecksumReview::store(FileSystemWindow* window, u8* after, u64 offset, u32 width, u64 value) {
  writeLittleEndian(after + offset, width, value);
  FileSystemItemNumericLine* field =
      dynamic_cast<FileSystemItemNumericLine*>(window ? window->fieldAt(offset) : nullptr);
  if (!field || !field->line || field->offset > offset) return;
  // The field may hold more than the checksum (a split checksum's half is a field of its
  // own, so this is only the case of a wider field): it shows what its bytes now hold.
  u64 n = field->getSize();
  if (n > 8) n = 8;
  if (field->offset + n > window->dataSize) return;
  // Marked as an edit: the field gives this value back when the window is written again.
  Ligne* l = static_cast<Ligne*>(field->line);
  // Reads the whole field back from the bytes: for a 4-byte field at 8 and a 2-byte checksum at
  // 10, the line shows all four bytes, not just the checksum.
  l->SetValue(readLittleEndian(after + field->offset, n));
  l->fieldFlags |= LIGNE_CHANGED;
  if (l->isDisplayed()) l->display();
}

void ChecksumReview::addWrite(Support_Bloc* support, u64 sector, u32 count, u8* bytes) {
  Write w = {support, sector, count, bytes};
  writes.add(w);
}

// A failed write, or one without a support, makes the result false but doesn't stop the rest. The
// entries stay in the list, so a second call would write them again.
bool ChecksumReview::writePending() {
  bool ok = true;
  for (size_t i = 0; i < writes.getCount(); i++) {
    Write& w = writes[i];
    if (!w.support || !w.support->writeSectors(w.sector, w.count, w.bytes, nullptr)) ok = false;
  }
  return ok;
}
