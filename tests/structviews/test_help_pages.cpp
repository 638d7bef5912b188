// The help pages of every structure view, and the pages they link to, as the help window
// shows them on an 80-column screen: broken at blanks to fit its inside, every word kept, a
// table row's rest under its description column.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ui/dialog_fields.h"
#include "app/support_display.h"
#include "app/textuserinterface.h"
#include "structviews/view_builders.h"
#include "common/fake_console.h"
#include "common/fake_support.h"
#include "structviews/fswindow.h"
#include "app/displaycontent.h"

namespace {

class QuietUi : public TextUserInterface {
 public:
  QuietUi() : TextUserInterface(nullptr, nullptr), previous(userInterface) { userInterface = this; }
  ~QuietUi() override { userInterface = previous; }
  void runError() override {}
  UserInterface* previous;
};

// The help window of an 80-column screen: its frame and its scroll bar take three columns.
const size_t kHelpColumns = 77;

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text + " ") {
    if (c == ' ' || c == '\n') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return out;
}

// The text as the help window gets it.
std::string shownAs(const std::string& text) {
  char* wrapped = wrapLongLines(text.c_str(), u32(kHelpColumns));
  std::string out = wrapped;
  free(wrapped);
  return out;
}

struct Builder {
  const char* name;
  ViewAsBuilder build;
};

#define QV_BUILDER(b) {#b, b}
const Builder kBuilders[] = {
    QV_BUILDER(createMbrView),
    QV_BUILDER(createGptHeaderView),
    QV_BUILDER(createGptEntriesView),
    QV_BUILDER(createFat1216BootSectorView),
    QV_BUILDER(createFat32BootSectorView),
    QV_BUILDER(createFat32InfoSectorView),
    QV_BUILDER(createFat12FatView),
    QV_BUILDER(createFat16FatView),
    QV_BUILDER(createFat32FatView),
    QV_BUILDER(createFatDirectoryView),
    QV_BUILDER(createNtfsBootSectorView),
    QV_BUILDER(createNtfsMftRecordView),
    QV_BUILDER(createNtfsStandardInformationView),
    QV_BUILDER(createNtfsAttributeListView),
    QV_BUILDER(createNtfsFileNameView),
    QV_BUILDER(createNtfsObjectIdView),
    QV_BUILDER(createNtfsSecurityDescriptorView),
    QV_BUILDER(createNtfsVolumeNameView),
    QV_BUILDER(createNtfsVolumeInformationView),
    QV_BUILDER(createNtfsDataAttributeView),
    QV_BUILDER(createNtfsIndexRootView),
    QV_BUILDER(createNtfsIndexAllocationView),
    QV_BUILDER(createNtfsIndexRecordView),
    QV_BUILDER(createNtfsBitmapAttributeView),
    QV_BUILDER(createNtfsReparsePointView),
    QV_BUILDER(createNtfsEaInformationView),
    QV_BUILDER(createNtfsExtendedAttributesView),
    QV_BUILDER(createNtfsPropertySetView),
    QV_BUILDER(createNtfsLoggedUtilityStreamView),
    QV_BUILDER(createExt2SuperblockView),
    QV_BUILDER(createExt2GroupDescriptorsView),
    QV_BUILDER(createExt2BlockBitmapView),
    QV_BUILDER(createExt2InodeBitmapView),
    QV_BUILDER(createExt2InodeTableView),
    QV_BUILDER(createExt2DirectoryView),
    QV_BUILDER(createExt2IndexedDirectoryView),
    QV_BUILDER(createExt2ExtentView),
    QV_BUILDER(createExt2IndirectView),
    QV_BUILDER(createExt2DoubleIndirectView),
    QV_BUILDER(createExt2TripleIndirectView),
    QV_BUILDER(createExt2MmpView),
    QV_BUILDER(createExt2ExtAttrBlockView),
};

// Every line of the page (its segments and link words as the help shows them) and of the
// pages it links to, each page once, that is wider than the help window.
void collectWide(const std::string& where, u64 count, HyperSegment* page,
                 std::set<HyperSegment*>* seen, std::vector<std::string>* wide) {
  if (!page || !seen->insert(page).second) return;
  std::string raw;
  for (u64 i = 0; i < count; i++) {
    if (page[i].text) raw += page[i].text;
    if (page[i].linkLabel) raw += page[i].linkLabel;
  }
  std::string text = shownAs(raw);
  if (words(text) != words(raw)) wide->push_back(where + ": words lost or changed");
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end - at > kHelpColumns) wide->push_back(where + ": " + text.substr(at, end - at));
    at = end + 1;
  }
  for (u64 i = 0; i < count; i++)
    collectWide(where + " > " + (page[i].linkLabel ? page[i].linkLabel : "?"), page[i].targetCount,
                page[i].targetPage, seen, wide);
}

}  // namespace

TEST(HelpPages, LongLinesBreakAtBlanksUnderTheirDescriptionColumn) {
  struct Case {
    const char* text;
    u32 width;
    const char* shown;
  } cases[] = {
      {"short line\nkept", 20, "short line\nkept"},
      {"Partition type  1  Kind of partition. Enter  Select type.", 40,
       "Partition type  1  Kind of partition.\n                   Enter  Select type."},
      {"one two three four five six seven", 15, "one two three\nfour five six\nseven"},
      {"  indented words that run on and on at length", 20,
       "  indented words\n  that run on and on\n  at length"},
      {"averyveryverylongwordwithoutblanks end", 10, "averyveryverylongwordwithoutblanks\nend"},
      // Running text flows on into the next line of its paragraph; a table row does not.
      {"aaa bbb ccc ddd\neee fff\n\nnext", 11, "aaa bbb ccc\nddd eee fff\n\nnext"},
      {"Name  4  some words here\nNext  2  more", 20, "Name  4  some words\n         here\nNext  2  more"},
      {"", 10, ""},
  };
  for (const Case& c : cases) {
    char* w = wrapLongLines(c.text, c.width);
    EXPECT_STREQ(w, c.shown) << c.text;
    free(w);
  }
}

TEST(HelpPages, EveryStructureHelpFitsAnEightyColumnScreen) {
  qvtest::FakeConsole screen(80, 25);
  QuietUi ui;
  qvtest::ScopedSupport fake(qvtest::FakeSupport::inMemory(64));
  installDisplayContent();
  SupportDisplay* display = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), false);
  ui.windows->add(display);
  display->setSupport(fake.get(), true);
  SupportConfiguration& c = display->currentConfiguration;
  c.clusterSize = 4096;
  c.blocksPerGroup = 32768;
  c.inodesPerGroup = 8192;
  c.inodeSize = 256;
  c.groupDescriptorSize = 64;
  c.clusterCount = 32768;
  c.displayedMaxItems = 100000;
  std::set<HyperSegment*> seen;
  std::vector<std::string> wide;
  size_t pages = 0;
  for (const Builder& b : kBuilders) {
    std::vector<u8> data(4096, 0);
    FileSystemWindow* w =
        b.build(data.data(), data.size(), display, 0, 0, VIEW_EXTRA_NONE, 0, "Help test", nullptr);
    ASSERT_NE(w, nullptr) << b.name;
    if (w->help && w->nbHelpEntries) pages++;
    collectWide(b.name, w->nbHelpEntries, w->help, &seen, &wide);
    UserParameter* p = w->parameter;
    delete w;
    delete p;
  }
  // The views without a page are the raw ones; nearly every view has its page.
  EXPECT_GE(pages, 35u);
  EXPECT_TRUE(wide.empty()) << wide.size() << " lines too wide, the first:\n"
                            << ::testing::PrintToString(std::vector<std::string>(
                                   wide.begin(), wide.begin() + (wide.size() < 60 ? wide.size() : 60)));
  ui.windows->remove(display);
}
