// The dialog field rows, the help window and the configuration dialog on the fake console,
// driven with scripted keys as a person uses them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config_dialog.h"
#include "ui/dialog_fields.h"
#include "app/textuserinterface.h"
#include "common/fake_console.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "common/tools.h"
#include "foundation/memory.h"
#include "tests/app/support_config_fixture.h"
#include "ui/groupe.h"
#include "ui/ligne.h"
#include "ui/liste.h"
#include "ui/scrolltexte.h"
#include "ui/widgets.h"

using cfgtest::defaults;
using cfgtest::describe;

namespace {

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new cfgtest::PathLayerEnvironment);

// The real text-mode object; errors and information windows are recorded in the order they
// come and not waited on, so a script holds only the keys of the dialog itself.
class SpyUi : public TextUserInterface {
 public:
  // Installs itself as the global object and the destructor puts the previous one back, so
  // instances must be destroyed in the reverse order of their creation.
  SpyUi() : TextUserInterface(nullptr, nullptr), previous(userInterface) { userInterface = this; }
  ~SpyUi() override { userInterface = previous; }
  // Does not call the base, so no error box opens and no scripted key is used up. A missing text
  // is recorded as an empty one.
  void runError() override { shown.push_back("error: " + std::string(errorText ? errorText : "")); }
  void openMessage(const char* title, const char* text, bool, const char* help) override {
    // The message is recorded before the base opens it, with the third argument forced to false,
    // so a caller that wants a wait does not get one.
    shown.push_back(std::string(title ? title : "") + ": " + (text ? text : ""));
    TextUserInterface::openMessage(title, text, false, help);
  }
  std::vector<std::string> shown;
  UserInterface* previous;
};

// The screen as a full-screen window last drew it: every write replayed but the last
// screenful, which put back the cells the window had saved.
std::string lastWindowScreen(const qvtest::FakeConsole& screen) {
  // Rebuilds the picture from the write log. On an 80 by 25 screen the last 2000 writes are left
  // out, and a log no longer than that gives blank lines. This relies on the window restoring the
  // whole screen as its final act.
  std::vector<char> grid(size_t(screen.width) * screen.height, ' ');
  size_t n = screen.log.size(), keep = n > grid.size() ? n - grid.size() : 0;
  for (size_t i = 0; i < keep; i++) {
    const auto& w = screen.log[i];
    // Logged positions start at 1 and the grid at 0. Characters from 128 up become '?', so
    // searches should use plain ASCII text.
    grid[size_t(w.y - 1) * screen.width + (w.x - 1)] = char(w.ch < 128 ? w.ch : '?');
  }
  std::string text;
  for (u32 y = 0; y < screen.height; y++)
    text += std::string(&grid[size_t(y) * screen.width], screen.width) + "\n";
  return text;
}

// Builds the complete text, line break included, because the tests compare whole messages.
std::string rangeMessage(const char* name, u64 min, u64 max) {
  return "error: Value of " + std::string(name) + " is not valid.\nIt shall be between " +
         std::to_string(min) + " and " + std::to_string(max) + ".";
}

// Keys of the configuration dialog. Every step starts and ends with the focus on the title of
// the page shown (where the dialog starts, on "Common"); `tabs` counts the Tab presses from
// the title to the control.
struct Keys {
  // A reference to the console's input script: the methods only queue keys, which are read once
  // the dialog runs. All steps of a dialog are therefore queued before editDialog is called.
  qvtest::ScriptedInput& in;
  void repeat(u32 key, int n) {
    for (int i = 0; i < n; i++) in.key(key);
  }
  void there(int tabs) { repeat(KC_TAB, tabs); }
  void back(int tabs) { repeat(KC_SHIFT_TAB, tabs); }
  // End and 60 backspaces clear the old value without knowing its length. The longest one used
  // here, 16 identifier bytes with blanks between them, has 47 characters.
  void type(int tabs, const char* text) {
    there(tabs);
    in.key(KC_END);
    repeat(KC_BACKSPACE, 60);
    in.keys(text);
    back(tabs);
  }
  // The space key ticks or clears a check box and selects a radio button, so the same step serves
  // both kinds of control.
  void toggle(int tabs) {
    there(tabs);
    in.key(' ');
    back(tabs);
  }
  // The detection list from the mode shown (automatic by default) to another.
  void mode(int to, int from = 0) {
    // Moves by the difference between the two positions, so `from` must be the mode the list shows
    // at that moment. From 0 to 7 it presses Down seven times, and equal positions press nothing.
    there(4);
    if (to > from) repeat(KC_DOWN, to - from);
    if (to < from) repeat(KC_UP, from - to);
    back(4);
  }
  // Moves relative to the page shown: from "Common", 1 reaches FAT, 2 NTFS and 3 Ext2. A second
  // call in the same dialog continues from where the first ended.
  void page(int right) { repeat(KC_RIGHT, right); }
  // Enter in the page's first control (a focused page title takes Enter for itself).
  void ok() {
    there(1);
    in.key(KC_ENTER);
  }
  // The same when the values fail and the dialog stays open.
  void refusedOk() {
    // One step back from the first control returns the focus to the title, so the tab counts of
    // later steps still hold.
    ok();
    back(1);
  }
};

// Tab counts of the controls, per page.
enum { C_READ_ONLY = 1, C_CLUSTER = 7, C_HISTORY = 8 };
// The values follow the tab order of the page, from 1 to 7 for the root cluster. A control
// inserted in the dialog has to be inserted at the same place here.
enum { F_FATS = 1, F_FIRST_USED, F_USED, F_FIRST_SECTOR, F_SECTORS, F_ROOT_SECTORS, F_ROOT_CLUSTER };
// Every radio button is a tab stop of its own, so the sparse group takes 5 to 7 and the checksum
// group 12 to 14; the last control is at 18.
enum {
  E_VERSION = 1, E_BPG, E_IPG, E_INODE, E_SPARSE_NONE, E_SPARSE, E_SPARSE2, E_META, E_FIRST_META,
  E_64BIT, E_DESC, E_SUM_NONE, E_SUM_GDT, E_SUM_METADATA, E_ID, E_HAS_SEED, E_SEED, E_INDEXED
};

// ---------------------------------------------------------------- field rows

TEST(FieldRows, ReadOnlyRowsShowTheValueAsTextAndGiveNoEditableObject) {
  qvtest::FakeConsole screen(80, 25);
  StringArray values;
  values.add("none");
  values.add("sparse");
  // The pointers start with a non-null value that is never dereferenced. A builder that merely
  // left its output alone would fail the null checks below, so null has to be written.
  Ligne* line = reinterpret_cast<Ligne*>(1);
  LigneNum* number = reinterpret_cast<LigneNum*>(1);
  CaseACocher* box = reinterpret_cast<CaseACocher*>(1);
  CaseACocher* radio = reinterpret_cast<CaseACocher*>(1);
  SimpleListe* list = reinterpret_cast<SimpleListe*>(1);
  InFenetreGroupe* rows[] = {
      buildLabelledField(true, "Name :", "abc", 10, &line),
      buildNumberField(true, "Size :", 18446744073709551615ull, &number),
      buildYesNoField(true, "Flag :", true, &box),
      buildListField(true, "Kind :", &values, 1, &radio, 0),
      buildListFieldAlt(true, "Mode :", &values, 0, &list),
  };
  EXPECT_EQ(line, nullptr);
  EXPECT_EQ(number, nullptr);
  EXPECT_EQ(box, nullptr);
  EXPECT_EQ(radio, nullptr);
  EXPECT_EQ(list, nullptr);
  const char* shown[] = {"abc", "18446744073709551615", "yes", "sparse", "none"};
  // Child 0 is the label and child 1 the value. The equal maximum and preferred widths show that
  // the text takes only the room it needs.
  for (size_t i = 0; i < 5; i++) {
    ASSERT_EQ(rows[i]->getChildCount(), 2u);
    Texte* value = static_cast<Texte*>(rows[i]->getChild(1));
    EXPECT_STREQ(value->text, shown[i]);
    EXPECT_EQ(value->hPolicy, 0);
    EXPECT_EQ(value->getMaxWidth(), value->getPreferredWidth());
    delete rows[i];
  }
}

TEST(FieldRows, ListFieldInRunsOfTwoIsOneRadioGroupOnThreeLines) {
  qvtest::FakeConsole screen(80, 25);
  StringArray values;
  for (const char* v : {"a", "b", "c", "d", "e"}) values.add(v);
  CaseACocher* first = nullptr;
  InFenetreGroupe* row = buildListField(false, "Pick :", &values, 3, &first, 2);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(row->getChildCount(), 2u);
  Groupe* column = static_cast<Groupe*>(row->getChild(1));
  ASSERT_EQ(column->getChildCount(), 3u);
  // Five values in runs of two fill three lines, the last holding only one box.
  size_t sizes[] = {2, 2, 1};
  std::string labels;
  for (size_t i = 0; i < 3; i++) {
    Groupe* line = static_cast<Groupe*>(column->getChild(i));
    ASSERT_EQ(line->getChildCount(), sizes[i]);
    for (size_t j = 0; j < sizes[i]; j++) labels += static_cast<CaseACocher*>(line->getChild(j))->label;
  }
  EXPECT_EQ(labels, "abcde");
  // The index runs through the whole group and not through a line: 3 is "d", the second box of the
  // second line.
  EXPECT_EQ(first->CheckedIndex(), 3u);
  // Checking a box of the last line unchecks the one of the second: one group.
  CaseACocher* last = static_cast<CaseACocher*>(static_cast<Groupe*>(column->getChild(2))->getChild(0));
  last->Check();
  EXPECT_EQ(first->CheckedIndex(), 4u);
  std::string checked;
  // Follows the links from the first box, which cross the line boundaries, so five digits with a
  // single 1 show both that the chain is complete and that one box is checked.
  for (CaseACocher* b = first; b; b = b->next) checked += b->checked ? '1' : '0';
  EXPECT_EQ(checked, "00001");
  delete row;
}

// A blank or tab is accepted before the digits but not after them. Zero, an empty text, a
// non-digit and one more than the largest 64-bit number all fail.
TEST(FieldRows, CheckNumberFieldTakesBlanksBeforeDigitsOnlyAndStoresTheMaximumOnFailure) {
  qvtest::FakeConsole screen(80, 25);
  SpyUi ui;
  struct Case {
    const char* text;
    bool ok;
    u64 value;
  } cases[] = {{"12", false, 10}, {" 7", true, 7}, {"\t1", true, 1}, {"10", true, 10},
               {"0", false, 10},  {"", false, 10}, {"7 ", false, 10}, {"x", false, 10},
               {"18446744073709551616", false, 10}};
  for (const Case& c : cases) {
    // One recorder serves all cases, so earlier messages are removed before the exact comparison.
    ui.shown.clear();
    Ligne field(1, nullptr, nullptr);
    field.SetText(c.text);
    // 99 lies outside the range and is no expected result, so it would reveal a call that left the
    // value untouched. A failure has to store 10, the maximum.
    u64 value = 99;
    EXPECT_EQ(checkNumberField(&field, &value, 1, 10, "depth"), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    std::vector<std::string> expected;
    if (!c.ok) expected.push_back(rangeMessage("depth", 1, 10));
    EXPECT_EQ(ui.shown, expected) << c.text;
  }
}

// ---------------------------------------------------------------- help window

TEST(HelpWindow, NoPageShowsNothingAndTheWindowClosesOnEscWithTheScreenRestored) {
  // A single Esc serves both calls. Page 0 must leave it in the script, and page 8 then reads it
  // and closes.
  qvtest::FakeConsole screen(80, 25);
  SpyUi ui;
  ui.screen->display();
  std::vector<qvtest::FakeConsole::Cell> before = screen.snapshot();
  screen.input.key(KC_ESC);
  buildHelpWindow(&ui, 0, configurationHelp);
  EXPECT_EQ(screen.input.steps.size(), 1u) << "no window read a key";
  EXPECT_TRUE(screen.sameAs(before));

  buildHelpWindow(&ui, 8, configurationHelp);
  EXPECT_TRUE(screen.input.empty());
  // A count of zero means that nothing asked for a key after the script ran out; the window closed
  // on the Esc it was given.
  EXPECT_EQ(screen.input.scriptEnds, 0u);
  EXPECT_TRUE(screen.sameAs(before));
}

TEST(HelpWindow, FollowingTheSubPagesAndComingBackWithTheButtons) {
  // The first link has the focus at the start, so three steps forward reach the fourth. The screen
  // is 40 lines high here instead of the usual 25.
  qvtest::FakeConsole screen(80, 40);
  SpyUi ui;
  ui.screen->display();
  // The links of the main page: Support, refreshing driver, Goto, then the four sub-pages.
  for (int i = 0; i < 3; i++) screen.input.key('+');
  screen.input.key(KC_ENTER);                 // "Common configuration"
  screen.input.key(KC_ENTER);                 // its only link: "FAT configuration >"
  screen.input.key(KC_ALT('B'));              // back to "Common configuration"
  screen.input.key(KC_ESC);
  buildHelpWindow(&ui, 8, configurationHelp);
  // What the window drew while it ran, in the order of the writes.
  std::string written;
  // The log keeps text that later writes covered, so pages no longer visible can be found, and
  // their positions give the order in which they were drawn.
  for (const auto& w : screen.log) written += char(w.ch < 128 ? w.ch : '?');
  size_t common = written.find("Read only: modifications are not written back");
  size_t fat = written.find("Number of FATs: 2 in most cases.");
  ASSERT_NE(common, std::string::npos);
  ASSERT_NE(fat, std::string::npos);
  // The search starts at the FAT text, so the first display of the common page cannot satisfy it.
  EXPECT_NE(written.find("Read only: modifications are not written back", fat), std::string::npos)
      << "Back showed the common page again";
  EXPECT_EQ(screen.input.scriptEnds, 0u);
}

// ---------------------------------------------------------------- configuration dialog

struct DialogRun {
  // The order of the members matters: the console must exist before the interface object and
  // before the keys, which refer to its input. Destruction runs backwards, so the previous
  // interface object is restored while the console still exists.
  qvtest::FakeConsole screen{80, 25};
  SpyUi ui;
  Keys keys{screen.input};
  DialogRun() { ui.screen->display(); }
};

TEST(ConfigDialog, ReadOnlyShowsTextWithOkOnlyAndOkClosesWithoutChecks) {
  DialogRun run;
  SupportConfiguration c = defaults();
  // 1000 is no multiple of the 512-byte sector, so an Ok that ran the checks would record an
  // error.
  c.clusterSize = 1000;  // would fail the checks
  c.detectionMode = DETECTION_FAT16;
  std::string before = describe(c);
  // Tab past the title, whose page has nothing to focus, lands on Ok.
  run.keys.ok();
  // The record is passed as its own source. A source is therefore present, and the missing
  // "Current configuration" button is due to the read-only form alone.
  c.editDialog(true, &c);
  std::string all = lastWindowScreen(run.screen);
  EXPECT_NE(all.find("|Detection mode              : FAT 16 "), std::string::npos) << all;
  EXPECT_NE(all.find("|Read only                   : yes "), std::string::npos);
  EXPECT_NE(all.find("|Cluster/block size          : 1000 "), std::string::npos);
  EXPECT_NE(all.find(" >Ok< "), std::string::npos) << all;
  EXPECT_EQ(all.find("Cancel"), std::string::npos);
  EXPECT_EQ(all.find("Current configuration"), std::string::npos);
  EXPECT_EQ(all.find("[X]"), std::string::npos) << "no check box in the read-only form";
  EXPECT_TRUE(run.ui.shown.empty());
  EXPECT_EQ(describe(c), before);
  EXPECT_TRUE(run.screen.input.empty());
  EXPECT_EQ(run.screen.input.scriptEnds, 0u);
}

// The same edit runs twice, first ended by Esc and then by Ok. The first dialog proves that edits
// stay out of the record until Ok, the second that the edit itself was valid.
TEST(ConfigDialog, WithoutSourceCtrlUDoesNothingAndCancelKeepsTheRecord) {
  DialogRun run;
  SupportConfiguration c = defaults();
  std::string before = describe(c);
  run.keys.type(C_HISTORY, "200");
  run.screen.input.key(21);  // Ctrl+U
  run.screen.input.key(KC_ESC);
  c.editDialog(false, nullptr);
  EXPECT_EQ(describe(c), before);
  EXPECT_TRUE(run.ui.shown.empty());

  // Ok then takes the edit, and nothing else changed: Ctrl+U filled nothing.
  run.keys.type(C_HISTORY, "200");
  run.screen.input.key(21);
  run.keys.ok();
  c.editDialog(false, nullptr);
  EXPECT_EQ(lastWindowScreen(run.screen).find("Current configuration"), std::string::npos);
  // Starting from the defaults and changing one field makes the text comparison cover all the
  // others too.
  SupportConfiguration expected = defaults();
  expected.historySize = 200;
  EXPECT_EQ(describe(c), describe(expected));
  EXPECT_TRUE(run.ui.shown.empty()) << "no information window without a source";
  EXPECT_EQ(run.screen.input.scriptEnds, 0u);
}

// If Esc closed the dialog along with the help, the Ok keys would stay in the script and the
// history size would keep its default.
TEST(ConfigDialog, F1ShowsTheHelpAndTheDialogKeepsItsValues) {
  DialogRun run;
  SupportConfiguration c = defaults();
  run.keys.type(C_HISTORY, "33");
  run.screen.input.key(KC_F1);
  run.screen.input.key(KC_ESC);  // closes the help
  run.keys.ok();
  c.editDialog(false, nullptr);
  // The help is covered again by the time the dialog ends, so its text is looked for in all writes
  // instead of the last screen.
  std::string written;
  for (const auto& w : run.screen.log) written += char(w.ch < 128 ? w.ch : '?');
  EXPECT_NE(written.find("This window shows the configuration used to display disk items"),
            std::string::npos);
  EXPECT_EQ(c.historySize, 33u) << "the edit survived the help";
  EXPECT_TRUE(run.screen.input.empty());
  EXPECT_EQ(run.screen.input.scriptEnds, 0u);
}

TEST(ConfigDialog, OnlyThePagesOfTheModeAreReadAndTheOthersGetTheDefaults) {
  DialogRun run;
  SupportConfiguration c = defaults();
  // These values differ from the defaults in the record itself. Automatic mode must replace them
  // too, and not only ignore what is typed on the pages.
  c.fatCount = 1;
  c.sectorsPerFat = 9;
  c.mftCluster = 77;
  c.clusterCount = 5;  // computed: cleared
  // Automatic: 3 FATs (out of the field's usual range, in the table's) and a bad MFT cluster pass.
  run.keys.page(1);
  run.keys.type(F_FATS, "300");
  run.keys.page(1);
  // On the NTFS page the first control is the MFT cluster. The same 0 is refused once NTFS is the
  // selected mode, as the next test shows.
  run.keys.type(1, "0");
  run.keys.ok();
  c.editDialog(false, nullptr);
  EXPECT_TRUE(run.ui.shown.empty());
  EXPECT_EQ(describe(c), describe(defaults()));

  // ext2 version 0: whatever the rest of the page holds, the version-0 values.
  c = defaults();
  run.keys.mode(7);
  run.keys.page(3);
  // The version decides which later rows are read. An inode size of 7, a descriptor size of 3 and
  // the identifier "zz" would be poor values for version 1, but here they give neither a message
  // nor a change.
  run.keys.type(E_VERSION, "0");
  run.keys.type(E_INODE, "7");
  run.keys.toggle(E_SPARSE2);
  run.keys.type(E_ID, "zz");
  run.keys.toggle(E_64BIT);
  run.keys.type(E_DESC, "3");
  run.keys.toggle(E_SUM_METADATA);
  run.keys.toggle(E_INDEXED);
  run.keys.ok();
  c.editDialog(false, nullptr);
  EXPECT_TRUE(run.ui.shown.empty());
  SupportConfiguration expected = defaults();
  // Both mode fields take the chosen mode; besides them only the version and the sparse setting
  // differ from the defaults.
  expected.detectionMode = expected.requestedMode = DETECTION_EXT2;
  expected.ext2Version = 0;
  expected.sparseSuperblock = EXT2_SPARSE_NONE;
  EXPECT_EQ(describe(c), describe(expected));
  EXPECT_EQ(run.screen.input.scriptEnds, 0u);
}

TEST(ConfigDialog, InvalidValuesShowTheirMessagesInOrderAndKeepTheDialogOpen) {
  // The limits come from the dialog's range table, so the expected messages follow a change in
  // that table.
  const T_ConfigurationRange cluster = configurationRange(CFG_CLUSTER_SIZE);
  const std::string idMessage =
      "error: Volume identifier shall be 16 whitespace separated hexadecimal bytes.";
  // Each case queues its edits through a function and lists what one press of Ok reports, in
  // order.
  struct Case {
    const char* what;
    void (*edit)(Keys&);
    std::vector<std::string> messages;
  } cases[] = {
      {"cluster 1000", [](Keys& k) { k.type(C_CLUSTER, "1000"); },
       {"error: Value of cluster size is not valid.\nIt shall be multiple of sector size."}},
      {"cluster 256", [](Keys& k) { k.type(C_CLUSTER, "256"); },
       {rangeMessage("cluster size", cluster.minimum, cluster.maximum)}},
      {"cluster 0 and history 300",
       [](Keys& k) {
         // History is typed before the cluster size, yet the cluster message is expected first:
         // messages follow the order of the checks and not that of the edits.
         k.type(C_HISTORY, "300");
         k.type(C_CLUSTER, "0");
       },
       {rangeMessage("cluster size", cluster.minimum, cluster.maximum),
        rangeMessage("maximum size of history", 0, 255)}},
      {"FAT12, 1 FAT, first used 1",
       [](Keys& k) {
         // With one FAT the only valid first index is 0, so 1 fails. The used count of 1 would
         // also exceed 1 - 1 = 0, but only the first of these two related errors is reported.
         k.mode(3);
         k.page(1);
         k.type(F_FATS, "1");
         k.type(F_FIRST_USED, "1");
         k.type(F_USED, "1");
       },
       {"error: Value of first used FAT is not valid.\nIt shall be at most number of FATs - 1."}},
      {"FAT16, 2 FATs from the second, 2 used",
       [](Keys& k) {
         // Of two FATs, starting at index 1 leaves 2 - 1 = 1, so the untouched default of two used
         // FATs is too many.
         k.mode(4);
         k.page(1);
         k.type(F_FIRST_USED, "1");
       },
       {"error: Value of number of used FATs is not valid.\nIt shall be at most number of "
        "FATs - first used FAT."}},
      {"FAT32 root cluster 1, root sectors not read",
       [](Keys& k) {
         // FAT32 reads the root cluster instead of the root sectors, so the 0 typed for the
         // sectors produces no message of its own.
         k.mode(5);
         k.page(1);
         k.type(F_ROOT_SECTORS, "0");
         k.type(F_ROOT_CLUSTER, "1");
       },
       {rangeMessage("first cluster of root directory", 2, 268435446)}},
      {"ext2 cluster 1024, 16384 blocks per group",
       [](Keys& k) {
         // The block size stays at 1024, which allows at most 8 * 1024 = 8192 blocks per group.
         // 16384 is a multiple of 8 but twice that limit.
         k.mode(7);
         k.page(3);
         k.type(E_BPG, "16384");
       },
       {"error: Number of blocks per group is not valid.\nIt shall be a multiple of 8 with "
        "being at most 8 * cluster size."}},
      {"ext2 inode size 384",
       [](Keys& k) {
         // 384 is below the cluster size of 1024 but is 3 * 128, so it fails as no power of 2.
         k.mode(7);
         k.page(3);
         k.type(E_INODE, "384");
       },
       {"error: Size of inode is not valid.\nIt shall be at most equal to cluster size\nwith "
        "being a power of 2 divisor of cluster size."}},
      {"ext2 64-bit descriptors of 48 bytes",
       [](Keys& k) {
         // The descriptor size is held to the 64-bit minimum of 64 once the box is ticked, and 48
         // falls short of it.
         k.mode(7);
         k.page(3);
         k.toggle(E_64BIT);
         k.type(E_DESC, "48");
       },
       {rangeMessage("group descriptor size", 64, 1024)}},
      {"volume identifier of three bytes",
       [](Keys& k) {
         k.mode(7);
         k.page(3);
         k.type(E_ID, "01 02 03");
       },
       {idMessage}},
      {"volume identifier with a token above FF",
       [](Keys& k) {
         // The number of tokens is right at 16, but the last is hexadecimal 100, or 256, which
         // does not fit in a byte.
         k.mode(7);
         k.page(3);
         k.type(E_ID, "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE 100");
       },
       {idMessage}},
      {"NTFS MFT cluster 0", [](Keys& k) {
         k.mode(6);
         k.page(2);
         k.type(1, "0");
       },
       {rangeMessage("cluster of MFT", 1, 281474976710655ull)}},
  };
  for (const Case& c : cases) {
    // A new screen, recorder and script for each case, so keys left over from one failure cannot
    // disturb the next.
    DialogRun run;
    SupportConfiguration record = defaults();
    std::string before = describe(record);
    c.edit(run.keys);
    run.keys.refusedOk();
    run.keys.ok();  // the dialog is still open: the same messages again
    run.screen.input.key(KC_ESC);
    record.editDialog(false, nullptr);
    // Two presses of Ok must give the same messages twice, which shows that a refused Ok leaves
    // the typed values in place.
    std::vector<std::string> twice = c.messages;
    twice.insert(twice.end(), c.messages.begin(), c.messages.end());
    EXPECT_EQ(run.ui.shown, twice) << c.what;
    // Esc ends the dialog after the refusals, and even the valid edits made beside an invalid one
    // must be absent from the record.
    EXPECT_EQ(describe(record), before) << c.what;
    EXPECT_EQ(run.screen.input.scriptEnds, 0u) << c.what;
  }
}

TEST(ConfigDialog, Ext2VersionOneTakesEveryRowAndTheSeedOnlyWithMetadataChecksums) {
  DialogRun run;
  SupportConfiguration c = defaults();
  // The other Ext2 values depend on this size: 8 * 4096 = 32768 is exactly the largest number of
  // blocks per group allowed, and the default of 1024 would refuse it.
  run.keys.type(C_CLUSTER, "4096");
  run.keys.mode(7);
  run.keys.page(3);
  run.keys.type(E_BPG, "32768");
  run.keys.type(E_IPG, "8000");
  run.keys.type(E_INODE, "256");
  run.keys.toggle(E_SPARSE2);
  run.keys.toggle(E_META);
  run.keys.type(E_FIRST_META, "3");
  run.keys.toggle(E_64BIT);
  run.keys.type(E_DESC, "64");
  run.keys.toggle(E_SUM_GDT);
  // Leading blanks and mixed upper and lower case are accepted, since only the 16 byte values are
  // kept.
  run.keys.type(E_ID, "  00 11 22 33 44 55 66 77 88 99 aa BB cc DD ee FF");
  run.keys.toggle(E_HAS_SEED);
  run.keys.type(E_SEED, "99999999999");  // not read without metadata checksums
  run.keys.toggle(E_INDEXED);
  run.keys.ok();
  c.editDialog(false, nullptr);
  EXPECT_TRUE(run.ui.shown.empty());
  // The seed and its flag stay at their defaults in the expected record, although both were set in
  // the dialog: group descriptor checksums leave them unread.
  SupportConfiguration expected = defaults();
  expected.detectionMode = expected.requestedMode = DETECTION_EXT2;
  expected.clusterSize = 4096;
  expected.blocksPerGroup = 32768;
  expected.inodesPerGroup = 8000;
  expected.inodeSize = 256;
  expected.sparseSuperblock = EXT2_SPARSE2;
  expected.metaBlockGroups = 1;
  expected.firstMetaBlockGroup = 3;
  expected.has64BitDescriptors = 1;
  expected.groupDescriptorSize = 64;
  expected.checksumKind = EXT2_CHECKSUM_GDT;
  const u8 id[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                     0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  memcpy(expected.volumeIdentifier, id, 16);
  expected.indexedDirectories = 1;
  EXPECT_EQ(describe(c), describe(expected));

  // With metadata checksums the seed is read, and checked.
  run.ui.shown.clear();
  // The second dialog starts from the stored record, so the mode is already Ext2 and only the page
  // has to be changed.
  run.keys.page(3);
  run.keys.toggle(E_SUM_METADATA);
  // The first dialog did not store the tick, so the box starts empty again and one toggle sets it.
  run.keys.toggle(E_HAS_SEED);
  run.keys.type(E_SEED, "99999999999");
  run.keys.refusedOk();
  // Corrects the value in the dialog that stayed open. 4294967295 is the largest 32-bit number and
  // the top of the accepted range, so only the first Ok gives a message.
  run.keys.type(E_SEED, "4294967295");
  run.keys.ok();
  c.editDialog(false, nullptr);
  EXPECT_EQ(run.ui.shown,
            std::vector<std::string>{rangeMessage("checksum seed", 0, 4294967295u)});
  expected.checksumKind = EXT2_CHECKSUM_METADATA;
  expected.hasChecksumSeed = 1;
  expected.checksumSeed = 4294967295u;
  EXPECT_EQ(describe(c), describe(expected));
  EXPECT_EQ(run.screen.input.scriptEnds, 0u);
}

// A FAT16 volume as detection leaves it in a display's current configuration.
SupportConfiguration detectedFat16() {
  // The layout adds up: the FATs start at sector 4, two of 80 sectors end at 164, and 32 root
  // sectors lead to the first data sector, 196.
  SupportConfiguration s = defaults();
  s.readOnly = 0;
  s.detectionMode = DETECTION_FAT16;
  s.clusterSize = 2048;
  s.fatCount = 2;
  s.firstFatSector = 4;
  s.sectorsPerFat = 80;
  s.rootDirSectors = 32;
  s.firstDataSector = 196;
  s.firstClusterNumber = 2;
  s.clusterCount = 20400;
  return s;
}

TEST(ConfigDialog, CurrentConfigurationFillsTheControlsFromTheSource) {
  DialogRun run;
  SupportConfiguration c = defaults();
  SupportConfiguration source = detectedFat16();
  source.historySize = 40;
  source.ext2Version = 0;  // shown on the Ext2 page, not taken: the mode is FAT16
  // The typed 7 differs from both the default and the source's 40, so the result shows which of
  // them reached the record.
  run.keys.type(C_HISTORY, "7");
  run.screen.input.key(21);  // Ctrl+U: the edit above is replaced
  run.keys.ok();
  c.editDialog(false, &source);
  EXPECT_NE(lastWindowScreen(run.screen).find("Current configuration"), std::string::npos);
  SupportConfiguration expected = detectedFat16();
  expected.requestedMode = DETECTION_FAT16;
  expected.historySize = 40;
  // The data start, first cluster number and cluster count belong to detection. Ok clears such
  // fields, so the expected record must lose them as well.
  expected.clearComputed();
  EXPECT_EQ(describe(c), describe(expected));
  // The old mode automatic, the new FAT16, read only changed.
  EXPECT_EQ(run.ui.shown,
            std::vector<std::string>{
                "Information: You have to select support again for read only change\nto be "
                "taken into account.\nYou have to refresh driver for other changes to be "
                "taken into account."});

  // Cancel after the button: the record stays as it was.
  run.ui.shown.clear();
  std::string before = describe(c);
  SupportConfiguration other = detectedFat16();
  // Differs from the stored record in the number of FATs, so values leaking through the cancelled
  // dialog would show.
  other.fatCount = 1;
  run.screen.input.key(21);
  run.screen.input.key(KC_ESC);
  c.editDialog(false, &other);
  EXPECT_EQ(describe(c), before);
  EXPECT_TRUE(run.ui.shown.empty());
  EXPECT_EQ(run.screen.input.scriptEnds, 0u);
}

// The message depends on the old mode, the new one and the read-only box. FAT32 kept as FAT32 asks
// for a refresh, a read-only change adds the new selection, and going from raw to FAT32 asks for
// the selection alone.
TEST(ConfigDialog, TheInformationWindowSaysHowTheChangeTakesEffect) {
  const std::string again =
      "Information: You have to select support again for changes to be taken into account.";
  const std::string refresh =
      "Information: You have to refresh driver for changes to be taken into account.";
  const std::string both =
      "Information: You have to select support again for read only change\nto be taken into "
      "account.\nYou have to refresh driver for other changes to be taken into account.";
  struct Case {
    u32 oldMode;
    int newMode;
    bool toggleReadOnly;
    std::string message;
  } cases[] = {
      {DETECTION_FAT32, 5, true, both}, {DETECTION_FAT32, 5, false, refresh},
      {DETECTION_RAW, 5, false, again}, {DETECTION_FAT32, 1, false, again},
      {DETECTION_DISK, 0, true, again}, {DETECTION_NTFS, 0, false, refresh},
  };
  for (const Case& k : cases) {
    DialogRun run;
    SupportConfiguration c = defaults();
    c.detectionMode = k.oldMode;
    // Its values are not taken, since Ctrl+U is never pressed. It has to be there because a dialog
    // without a source shows no information window.
    SupportConfiguration source = defaults();
    if (k.toggleReadOnly) run.keys.toggle(C_READ_ONLY);
    // Uses the old mode's constant as the position in the list, so the constants and the list
    // entries must keep the same order.
    run.keys.mode(k.newMode, int(k.oldMode));
    run.keys.ok();
    c.editDialog(false, &source);
    EXPECT_EQ(run.ui.shown, std::vector<std::string>{k.message}) << k.oldMode << " " << k.newMode;
    EXPECT_EQ(c.detectionMode, u32(k.newMode));
    EXPECT_EQ(c.requestedMode, u32(k.newMode));
    // The default is read only, so one toggle gives 0.
    EXPECT_EQ(c.readOnly, k.toggleReadOnly ? 0 : 1);
  }
}

// What the reader makes of the record written to a file, from the full defaults.
SupportConfiguration readBack(const SupportConfiguration& record) {
  // The interface object collects whatever the write or the read reports, and the folder removes
  // the file's surroundings when the function ends.
  qvtest::TempDir dir;
  qvtest::ScriptedUi ui;
  std::string path = dir.file("d.cfg");
  IO_File* file = IO_Wrapper::openFile(path.c_str(), OPEN_MODE_CREATE, nullptr, nullptr);
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. The test for null below guards the write instead.
  EXPECT_NE(file, nullptr);
  SupportConfiguration written = record;
  if (file) written.write(path.c_str(), file);
  // Reading starts from the full defaults, as the edited record does in the test below, so both
  // sides have the same base.
  SupportConfiguration back = defaults();
  back.read(path.c_str(), nullptr, false);
  EXPECT_EQ(ui.errors, std::vector<std::string>{});
  return back;
}

// On the edges the real tools make, what detection stores passes the dialog's checks, and
// Ok keeps what the configuration reader keeps of it: one range table for both.
TEST(ConfigDialog, DetectedEdgesPassTheChecksAndGiveWhatTheReaderGives) {
  // Each command creates a real volume; IMG stands for the image path and is replaced before the
  // run.
  struct Case {
    const char* name;
    const char* how;
    u16 sectorSize;
    u32 mode;
  } cases[] = {
      {"FAT16 with 3 FATs", "mkfs.fat -C -F 16 -f 3 IMG 20000", 512, DETECTION_FAT16},
      {"FAT32 on 4096-byte sectors, 128-sector clusters",
       "mkfs.fat -C -F 32 -S 4096 -s 128 IMG 34000000", 4096, DETECTION_FAT32},
      {"NTFS 4096-byte sectors, 131072-byte clusters",
       "truncate -s 512M IMG && mkntfs -F -Q -q -s 4096 -c 131072 IMG", 4096, DETECTION_NTFS},
      {"ext4 65536-byte blocks, 64bit", "mke2fs -q -F -t ext4 -b 65536 -O 64bit IMG 128M", 512,
       DETECTION_EXT2},
      {"ext4 metadata_csum_seed",
       "mke2fs -q -F -t ext4 -O metadata_csum_seed -U 01234567-89ab-cdef-0123-456789abcdef IMG "
       "32M",
       512, DETECTION_EXT2},
      {"ext2 revision 0", "mke2fs -q -F -t ext2 -r 0 -b 1024 IMG 8M", 512, DETECTION_EXT2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    qvtest::TempDir dir;
    std::string image = dir.file("fs.img");
    std::string how = k.how;
    // Replaces every IMG, as one command names it twice. The search restarts at the beginning each
    // time, so the path put in must not contain IMG itself.
    for (size_t at; (at = how.find("IMG")) != std::string::npos;) how.replace(at, 3, qvtest::quote(image));
    qvtest::CommandResult made = qvtest::run(how);
    // A tool that is missing or refuses its options fails this case, and the loop still tries the
    // remaining ones.
    if (made.status != 0) {
      ADD_FAILURE() << how << "\n" << made.output;
      continue;
    }
    SupportConfiguration current = defaults();
    {
      // The scope ends the use of the image before the dialog opens, and only the detected values
      // go on.
      qvtest::ScopedSupport support(qvtest::FakeSupport::onFile(image, k.sectorSize, true));
      ASSERT_TRUE(support.open());
      current.computeAutomatic(support.get(), true);
    }
    // The mode is checked first, since a wrong detection would make the comparisons below
    // meaningless. The full record is printed with the failure.
    ASSERT_EQ(current.detectionMode, k.mode) << describe(current);
    // The edited record starts from the defaults, so anything specific to the volume can only have
    // come through the "Current configuration" button.
    SupportConfiguration edited = defaults();
    {
      DialogRun run;
      run.screen.input.key(21);  // Current configuration
      run.keys.ok();
      edited.editDialog(false, &current);
      // The exact list also proves that no range check refused a detected value, because such an
      // error would be recorded here.
      EXPECT_EQ(run.ui.shown,
                std::vector<std::string>{"Information: You have to refresh driver for changes "
                                         "to be taken into account."});
      EXPECT_EQ(run.screen.input.scriptEnds, 0u);
    }
    // The same detected record goes two ways, through the dialog and through a file, and the
    // results must agree in every field described.
    EXPECT_EQ(describe(edited), describe(readBack(current)));
  }
}

}  // namespace
