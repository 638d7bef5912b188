// The modified mark of a structure window: after every kind of edit a field can get (typed
// into a number, a text line or a hex field, a value mended by a view or stored by the
// checksum review, a dialog's bytes, a text field's edit, a field set back, a write that
// forgets the edits) the window answers what the walk of its items answers; and a chunk
// nobody edits is not walked again however often it is asked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/screen_root.h"
#include "structviews/checksum_review.h"
#include "structviews/viewsupport.h"
#include "sv_fixture.h"
#include "ui/widgets.h"

using namespace svtest;
using viewsupport::numberOf;
using viewsupport::setNumber;

namespace {

// Number at 0 (2 bytes), text line at 2 (8 bytes), hex field at 10 (16 bytes), number at 26
// (4 bytes).
std::vector<D> table() {
  return {rec("Number", D::NumericLine, 2), rec("Name", D::TextLine, 8),
          rec("Bytes", D::BinaryView, 16), rec("Sum", D::NumericLine, 4)};
}
std::vector<u8> bytes() {
  std::vector<u8> b(30);
  for (size_t i = 0; i < b.size(); i++) b[i] = u8('a' + i % 26);
  return b;
}

FileSystemItem* field(View& v, size_t i) { return v.w->root->children[i]; }

void key(FileSystemWindow* w, u64 offset, u32 k) {
  ASSERT_TRUE(w->setPosition(offset));
  InputEvent e = qvtest::keyEvent(k);
  w->handleEvent(e);
}

// The mark and the walk agree, and give `expected`.
void expectMark(FileSystemWindow* w, bool expected, const std::string& what) {
  bool walked = w->itemsModified();
  EXPECT_EQ(walked, expected) << what << " (walk)";
  EXPECT_EQ(w->isModified(), walked) << what << " (mark)";
}

struct Edit {
  const char* name;
  std::function<void(View&)> act;
  bool modifies;
};

}  // namespace

TEST(EditMark, FollowsEveryKindOfEditBothWays) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScreenRoot root(100, 40);
  const std::vector<Edit> edits = {
      {"a digit typed into a number", [](View& v) { key(v.w, 0, '7'); }, true},
      {"a letter typed into a text line", [](View& v) { key(v.w, 2, 'x'); }, true},
      {"a hex digit typed into a hex field", [](View& v) { key(v.w, 12, 'a'); }, true},
      {"a number mended by its view", [](View& v) { setNumber(v.w->fieldAt(26), 99); }, true},
      {"a number mended to the value it shows",
       [](View& v) {
         u64 shownValue = 0;
         ASSERT_TRUE(numberOf(v.w->fieldAt(26), &shownValue));
         setNumber(v.w->fieldAt(26), shownValue);
       },
       false},
      {"a checksum stored by the review",
       [](View& v) { ChecksumReview::store(v.w, v.bytes.data(), 26, 4, 1234); }, true},
      {"a text field's edit",
       [](View& v) { dynamic_cast<FileSystemItemTextBase*>(field(v, 1))->edited = true; }, true},
      {"bytes a dialog wrote into a hex field",
       [](View& v) {
         HexFieldView* h = dynamic_cast<FileSystemItemBinaryView*>(field(v, 2))->hexView();
         u8 b = 0x55;
         h->writeBytes(1, &b, 1);
         h->modified = true;
       },
       true},
      {"a field set back to a text (the flag of the line dropped)",
       [](View& v) {
         key(v.w, 0, '7');
         EXPECT_TRUE(v.w->isModified());
         static_cast<Ligne*>(field(v, 0)->line)->SetText("24929");
       },
       false},
      {"moves between the fields",
       [](View& v) {
         key(v.w, 0, KC_DOWN);
         key(v.w, 12, KC_RIGHT);
         key(v.w, 26, KC_UP);
       },
       false},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    std::vector<D> t = table();
    View v(bytes(), t, false);
    root.show(v.w);
    expectMark(v.w, false, "as built");
    edit.act(v);
    expectMark(v.w, edit.modifies, "after the edit");
    // Asked again with nothing changed in between: the same answer.
    expectMark(v.w, edit.modifies, "asked again");
    // The write forgets the edits.
    v.w->clearModified();
    expectMark(v.w, false, "after the write");
    // And a new edit after the write is seen again.
    key(v.w, 26, '3');
    expectMark(v.w, true, "an edit after the write");
    root.close(v.w);  // which deletes it
    v.w = nullptr;
  }
}

// The check box group of a field (a run's sparse type) is an edit mark too: a box checked
// or given back is counted as a change.
TEST(EditMark, ACheckBoxChangeIsCounted) {
  StringArray labels;
  labels.add("no");
  labels.add("yes");
  CaseACocher* boxes = CaseACocher::createGroup(&labels, 0, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(boxes, nullptr);
  u64 before = editMarkChanges;
  boxes->CheckIndex(1);
  EXPECT_NE(editMarkChanges, before);
  before = editMarkChanges;
  boxes->CheckIndex(1);
  EXPECT_EQ(editMarkChanges, before) << "the same box checked again changes nothing";
  for (CaseACocher* b = boxes; b;) {
    CaseACocher* next = b->next;
    delete b;
    b = next;
  }
}

namespace {

u64 walksOfCounted = 0;
class CountedNumber : public FileSystemItemNumericLine {
 public:
  using FileSystemItemNumericLine::FileSystemItemNumericLine;
  bool isModified() override {
    walksOfCounted++;
    return FileSystemItemNumericLine::isModified();
  }
};
FileSystemItem* countedNumber(D* record, u64* lineCounter, u64* at, BasicArray<FileSystemItem*>* links,
                              u8* data, u64 end, InFenetreGroupe* group, FileSystemWindow* window) {
  return new (window ? window->pool : nullptr)
      CountedNumber(record, lineCounter, at, links, data, end, group, window, nullptr);
}
bool step4(FileSystemWindow*, u8* data, u64 size, u64* position) {
  return nextChunkStart(data, size, position, 4, 0xFFFFFFFFu);
}

}  // namespace

TEST(EditMark, AChunkNobodyEditsIsNotWalkedAgain) {
  qvtest::FakeConsole screen(100, 40);
  qvtest::ScreenRoot root(100, 40);
  D entry = rec("Entry", D::NumericLine, 4, 199);
  entry.factory = countedNumber;
  std::vector<D> t = {entry};
  View v(std::vector<u8>(800, 1), t, false, 50, step4, 0, 199, 0);
  root.show(v.w);
  walksOfCounted = 0;
  // The display asks before and after every key; the keys move about.
  for (int i = 0; i < 100; i++) {
    EXPECT_FALSE(v.w->isModified());
    key(v.w, u64(i % 50) * 4, i % 2 ? KC_DOWN : KC_UP);
  }
  EXPECT_EQ(walksOfCounted, 0u) << "an unedited chunk was walked";
  // An edit: one walk answers it, up to its first edited item; then no more walks.
  key(v.w, 40 * 4, '5');
  EXPECT_TRUE(v.w->isModified());
  u64 afterEdit = walksOfCounted;
  EXPECT_GT(afterEdit, 0u);
  EXPECT_LE(afterEdit, 41u);
  for (int i = 0; i < 100; i++) EXPECT_TRUE(v.w->isModified());
  EXPECT_EQ(walksOfCounted, afterEdit);

  // The next chunk, built by the window, starts unedited and unwalked.
  FileSystemWindow* next = v.w->nextWindow(v.bytes.data());
  ASSERT_NE(next, nullptr);
  root.close(v.w);  // which deletes it
  v.w = next;
  root.show(v.w);
  walksOfCounted = 0;
  for (int i = 0; i < 100; i++) EXPECT_FALSE(v.w->isModified());
  EXPECT_EQ(walksOfCounted, 0u);
  EXPECT_FALSE(v.w->itemsModified());
  root.close(v.w);
  v.w = nullptr;
}
