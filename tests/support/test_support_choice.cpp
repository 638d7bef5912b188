// The support chooser over a small support tree answered by the scripted user interface:
// which supports each window lists, Back and Cancel, the options' selection, the refusals
// and their texts, and that no use of any support is left behind; then the driver mounted
// on the choice.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/fake_driver.h"
#include "common/scripted_ui.h"
#include "foundation/memory.h"
#include "support/driver.h"
#include "support/driver_manager.h"
#include "support/support_choice.h"
#include "support/support_registry.h"

using qvtest::ScriptedUi;

namespace {

// Two different refusals share this text: a walk that ends on a support outside the mask, such as
// "Disk 2", and a chosen support that the driver type turns down, such as "Partition 2" in the
// mount test.
const char kCannotTreat[] = "Program cannot treat this type of element for this operation.";
const char kOptionsRefused[] =
    "Options do not allow to choose an existing or allowed support.\n"
    "Try running program without options file to choose a support.";
const char kConflict[] = "Support is the saved, restored or explored one.";

// The explorer's mount mask: MBR partitions, devices, GPT partitions, drive images.
const u32 kMountMask = 0x59;

// Children are held by value, so copying a Spec copies its whole subtree. Nodes keep raw pointers
// into the copy stored in `tree`, so that vector must not be changed or reassigned while a node is
// alive.
struct Spec {
  u32 kind;
  std::string name;
  std::vector<Spec> children;
  const char* listTitle = nullptr;   // text 8
  const char* listHeader = nullptr;  // text 9
  const char* openMessage = nullptr;
  // Gives a node its path and, for disks, floppies and partitions, its number in the identity. It
  // stays 0 until numberSpecs() runs, and two specs of one kind with the same id could be taken
  // for the same support.
  int id = 0;
};

std::vector<Spec> tree;
// Compared with names by both treeLister() and TreeNode::list(), but only when the caller passes a
// selection flag. A plain listing ignores it.
std::string optionsPick;  // the name the options select at any level, or empty

// Numbers a spec before its children, with `next` shared through the recursion so that ids are
// unique across levels. In the tree of makeTree(), Disk 1 gets 1, its partitions 2 and 3, Disk 2
// gets 4 and the disk image 9.
void numberSpecs(std::vector<Spec>& specs, int& next) {
  for (Spec& s : specs) {
    s.id = next++;
    numberSpecs(s.children, next);
  }
}

// One node of the tree: a support of the spec's kind whose children are made from the
// spec, each object found again through the registry while it is alive, as the real
// listers do. A child holds its parent, whose identity a partition's refers to.
class TreeNode : public Support_Bloc {
 public:
  // The node takes its own use of the parent, so a partition keeps its disk alive even after the
  // caller has released the disk.
  TreeNode(const Spec* s, Support_Bloc* parent_)
      : Support_Bloc(512, 0, 1000, 0, 0, 0, 0, 0, 0),
        spec(s),
        parent(parent_ != nullptr ? parent_->acquire(SUPPORT_ACCESS_NONE) : nullptr),
        path("/dev/tree" + std::to_string(s->id)) {
    // The identity can only be computed here, since it needs the acquired parent, the finished
    // path and the serial number of the base object.
    setIdentity(identityFor(spec, parent, path, getSerialNumber()));
  }
  // Gives back the use taken in the constructor. When a leaf held the last use of its parent, the
  // parent goes too, and so on up the chain.
  ~TreeNode() override {
    if (parent != nullptr) parent->release(SUPPORT_ACCESS_NONE);
  }

  // Static so that make() can compute the identity of a node before building one. Partition kinds
  // read the parent's identity and therefore need a non-null parent; the serial matters only for
  // the kinds of the default branch.
  static T_SupportIdentity identityFor(const Spec* s, const Support_Bloc* parent,
                                       const std::string& path, u32 serial) {
    switch (s->kind) {
      case SUPPORT_KIND_MBR_PARTITION:
      case SUPPORT_KIND_GPT_PARTITION:
        return identityOfPartition(s->kind, &parent->getIdentity(), (u32)s->id);
      case SUPPORT_KIND_DISK:
      case SUPPORT_KIND_FLOPPY:
        // The number is narrowed to eight bits, so ids must stay below 256 to remain distinct. The
        // tree here ends at 11.
        return identityOfNumber(s->kind, (u8)s->id);
      case SUPPORT_KIND_DEVICE:
      case SUPPORT_KIND_DISK_RAW_FILE:
      case SUPPORT_KIND_DRIVE_RAW_FILE:
        return identityOfPath(s->kind, path.c_str());
      default:
        return identityOfSerial(s->kind, serial);
    }
  }

  // The children of `specs`, acquired; only the options' pick when it is among them.
  static BasicArray<Support_Bloc*> list(const std::vector<Spec>& specs, Support_Bloc* parent,
                                        u8* selectedByOptions) {
    BasicArray<Support_Bloc*> out;
    const Spec* picked = nullptr;
    // With a flag, the options may narrow the list to one child. If no name matches, the flag is 0
    // and the full list is still returned, which is why picking "Disk 1" offers both of its
    // partitions. treeLister() differs: it then adds nothing.
    if (selectedByOptions != nullptr) {
      *selectedByOptions = 0;
      for (const Spec& s : specs)
        if (s.name == optionsPick) picked = &s;
      if (picked != nullptr) *selectedByOptions = 1;
    }
    for (const Spec& s : specs) {
      if (picked != nullptr && &s != picked) continue;
      out.add(make(&s, parent));
    }
    return out;
  }

  static Support_Bloc* make(const Spec* s, Support_Bloc* parent) {
    // Must be built exactly as in the constructor, for instance "/dev/tree9" for the disk image,
    // or a living node of a path-based kind would not be found again.
    std::string path = "/dev/tree" + std::to_string(s->id);
    if (s->kind < SUPPORT_KIND_GENERIC) {
      // Looking up a living object first keeps one object per identity, so a support held by a
      // test and the one reached by the walk are the same and their uses are counted together.
      // Serial 0 stands in because no object exists yet to give one.
      Support_Bloc* found = SupportBlocManager::findSupport(identityFor(s, parent, path, 0));
      if (found != nullptr) return found;
    }
    return new TreeNode(s, parent);
  }

  BasicArray<Support_Bloc*> getChildren(u8* selectedByOptions) override {
    return list(spec->children, this, selectedByOptions);
  }
  // Returns a heap copy that the caller frees, as nameOf() does. Title and header come from the
  // spec so that the tests can give a level both, one or neither of them.
  char* getText(u32 index) const override {
    if (index == 1) return checkedStrdup(spec->name.c_str());
    if (index == 8) return checkedStrdup(spec->listTitle);
    if (index == 9) return checkedStrdup(spec->listHeader);
    return Support_Bloc::getText(index);
  }
  // Asks the parents in turn, so a partition lies on its disk but not on its sibling. The
  // write-conflict test relies on this: holding Disk 1 refuses Partition 2, holding Partition 1
  // does not.
  bool isOnSupport(const Support_Bloc* other) const override {
    return Support_Bloc::isOnSupport(other) || (parent != nullptr && parent->isOnSupport(other));
  }
  // Null means that the support opened; a text is the reason it did not. In this tree only "Drive
  // image" has one.
  const char* open() override { return spec->openMessage; }

  const Spec* spec;

 private:
  Support_Bloc* parent;
  std::string path;
};

// The kind is a template parameter because the registered lister receives no kind argument; each
// instance filters the top level of `tree` and does not look at nested specs.
template <u32 Kind>
void treeLister(BasicArray<Support_Bloc*>& out, u8* selectedByOptions) {
  // The specs of the tree itself: the nodes keep pointers to them.
  std::vector<const Spec*> ofKind;
  for (const Spec& s : tree)
    if (s.kind == Kind) ofKind.push_back(&s);
  // The flag is raised on a match but not cleared otherwise, so a selection already noted by the
  // caller survives a lister that finds nothing.
  if (selectedByOptions != nullptr) {
    // A lister that selects nothing appends nothing.
    for (const Spec* s : ofKind) {
      if (s->name != optionsPick) continue;
      *selectedByOptions = 1;
      out.add(TreeNode::make(s, nullptr));
    }
    return;
  }
  for (const Spec* s : ofKind) out.add(TreeNode::make(s, nullptr));
}

// Turns null into "(none)", the same word the expected results use, so a missing choice compares
// like any other name.
std::string nameOf(const Support_Bloc* s) {
  if (s == nullptr) return "(none)";
  char* text = s->getText(1);
  std::string name = text != nullptr ? text : "";
  free(text);
  return name;
}

// The root's children: disks, floppies, the device list, the image-file list.
std::vector<Spec> makeTree() {
  // Disk 1 is the only top-level support with MBR partitions and has both a title and a header, so
  // its window shows the two-line text.
  Spec disk1{SUPPORT_KIND_DISK, "Disk 1", {{SUPPORT_KIND_MBR_PARTITION, "Partition 1", {}},
                                            {SUPPORT_KIND_MBR_PARTITION, "Partition 2", {}}}};
  disk1.listTitle = "Partitions of disk 1:";
  disk1.listHeader = "Num | Type";
  // A disk with no children is still listed for partitions, but choosing it leads nowhere, which
  // gives the tests their "cannot treat" and refused-options cases.
  Spec disk2{SUPPORT_KIND_DISK, "Disk 2", {}};
  Spec floppy{SUPPORT_KIND_FLOPPY, "Floppy 1", {}};
  Spec devices{SUPPORT_KIND_DEVICE_LIST, "Devices", {{SUPPORT_KIND_DEVICE, "Device sdb1", {}}}};
  devices.listHeader = "Device | Size";
  Spec image{SUPPORT_KIND_DISK_RAW_FILE, "Disk image",
             {{SUPPORT_KIND_GPT_PARTITION, "Image partition", {}}}};
  Spec driveImage{SUPPORT_KIND_DRIVE_RAW_FILE, "Drive image", {}};
  // This makes the drive image a valid choice that fails only later, when the driver has to open
  // it.
  driveImage.openMessage = "Image file is locked by another program.";
  Spec rawFiles{SUPPORT_KIND_RAW_FILE_LIST, "Raw file", {image, driveImage}};
  // The vectors take copies, so titles, headers and messages must be set before this point, and
  // the numbering must run on `t` rather than on the local specs.
  std::vector<Spec> t{disk1, disk2, floppy, devices, rawFiles};
  int next = 1;
  numberSpecs(t, next);
  return t;
}

// The position in these lists is the answer a walk gives. The floppy is absent because nothing
// below it suits the mask, so 2 is "Devices" and 3 is "Raw file".
const std::vector<std::string> kRootItems = {"Disk 1", "Disk 2", "Devices", "Raw file"};
const std::vector<std::string> kDisk1Items = {"Partition 1", "Partition 2"};
const std::vector<std::string> kImageItems = {"Disk image", "Drive image"};

class Chooser : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tree is rebuilt while no node of it exists, since nodes point into the vector being
    // replaced.
    tree = makeTree();
    optionsPick.clear();
    Support_Bloc::registerKindLister(SUPPORT_KIND_DISK, treeLister<SUPPORT_KIND_DISK>);
    Support_Bloc::registerKindLister(SUPPORT_KIND_FLOPPY, treeLister<SUPPORT_KIND_FLOPPY>);
    Support_Bloc::registerKindLister(SUPPORT_KIND_DEVICE_LIST,
                                     treeLister<SUPPORT_KIND_DEVICE_LIST>);
    Support_Bloc::registerKindLister(SUPPORT_KIND_RAW_FILE_LIST,
                                     treeLister<SUPPORT_KIND_RAW_FILE_LIST>);
    // The root exists before the counts are taken: it lives on.
    getRootSupport()->release(SUPPORT_ACCESS_NONE);
    before = SupportBlocManager::getCount();
  }
  void TearDown() override {
    // Compared before the listers are removed. A support released too few times in the test body
    // shows up here, whatever the test itself checked.
    EXPECT_EQ(SupportBlocManager::getCount(), before) << "a support was left acquired";
    for (u32 kind = 0; kind < SUPPORT_KIND_COUNT; kind++)
      Support_Bloc::registerKindLister(kind, nullptr);
  }

  // The node of that name, acquired with mode 0 (walked to through the tree).
  Support_Bloc* find(const std::string& name, Support_Bloc* from = nullptr) {
    Support_Bloc* level = from != nullptr ? from->acquire(SUPPORT_ACCESS_NONE) : getRootSupport();
    BasicArray<Support_Bloc*> children = level->getChildren(nullptr);
    Support_Bloc* result = nullptr;
    for (size_t i = 0; i < children.getCount(); i++) {
      // The match skips the release below, and that kept use is what the caller receives. The loop
      // still goes on, since the remaining children were acquired too and have to be given back.
      if (result == nullptr && nameOf(children[i]) == name) {
        result = children[i];
        continue;
      }
      if (result == nullptr) result = find(name, children[i]);
      children[i]->release(SUPPORT_ACCESS_NONE);
    }
    // Releasing the level is fine even when the result lies under it, because each node holds its
    // own use of its parent.
    level->release(SUPPORT_ACCESS_NONE);
    return result;
  }

  std::vector<std::vector<std::string>> itemsShown() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& l : ui.lists) out.push_back(l.items);
    return out;
  }
  std::vector<bool> backsOffered() const {
    std::vector<bool> out;
    for (const auto& l : ui.lists) out.push_back(l.allowBack);
    return out;
  }

  ScriptedUi ui;
  size_t before = 0;
};

struct Walk {
  const char* name;
  // Either item positions or the special values for Back and Cancel, one for each window. `lists`
  // and `backs` must therefore have as many entries as there are answers.
  std::vector<long long> answers;
  std::vector<std::vector<std::string>> lists;
  std::vector<bool> backs;
  std::string result;  // "(none)" for null
  bool cancelled;
  const char* error;   // null for none
};

void checkWalk(ScriptedUi& ui, const Walk& w, u32 mask, u8* selectedByOptions,
               u32* wantedKind, Support_Bloc* start = nullptr) {
  // The interface is shared by all walks of a test, so windows recorded by an earlier walk must be
  // dropped first.
  ui.lists.clear();
  ui.listAnswers.assign(w.answers.begin(), w.answers.end());
  // Neither start value is a valid outcome. An untouched 0x55 reads as cancelled and fails each
  // walk that expects a choice or a refusal, and the chooser must replace the pointer 1 with null
  // or a text before it is read and freed below.
  u8 cancelled = 0x55;
  char* error = reinterpret_cast<char*>(1);
  Support_Bloc* chosen = chooseSupport(start, mask, "Partition to mount choice", &cancelled,
                                       selectedByOptions, "help of the choice", &error,
                                       wantedKind);
  std::vector<std::vector<std::string>> items;
  std::vector<bool> backs;
  for (const auto& l : ui.lists) {
    items.push_back(l.items);
    backs.push_back(l.allowBack);
    EXPECT_EQ(l.title, "Partition to mount choice");
    EXPECT_EQ(l.help, "help of the choice");
    EXPECT_TRUE(l.allowCancel);
  }
  EXPECT_EQ(items, w.lists);
  EXPECT_EQ(backs, w.backs);
  EXPECT_EQ(nameOf(chosen), w.result);
  EXPECT_EQ(cancelled != 0, w.cancelled);
  EXPECT_EQ(std::string(error != nullptr ? error : "(none)"),
            std::string(w.error != nullptr ? w.error : "(none)"));
  // Together with the window count this fixes the length of the walk: a leftover answer means that
  // the chooser stopped too early.
  EXPECT_TRUE(ui.listAnswers.empty()) << "the walk stopped before its last answer";
  EXPECT_TRUE(ui.errors.empty()) << "the chooser itself shows nothing";
  free(error);
  // The choice comes with a use of its own, even when it is the start support that the caller
  // already holds.
  if (chosen != nullptr) chosen->release(SUPPORT_ACCESS_NONE);
}

TEST_F(Chooser, WalksTheTreeToAnAllowedKind) {
  // In "back twice", 3 opens the image list and 0 the partitions of the disk image; the two Backs
  // return to the image list and then the root, and 0, 0 take Disk 1 and Partition 1. Back is
  // offered in each window except the root's.
  const long long C = ScriptedUi::kCancel, B = ScriptedUi::kBack;
  const Walk walks[] = {
      {"a partition of a disk", {0, 1}, {kRootItems, kDisk1Items}, {false, true}, "Partition 2",
       false, nullptr},
      {"a GPT partition inside a disk image", {3, 0, 0},
       {kRootItems, kImageItems, {"Image partition"}}, {false, true, true}, "Image partition",
       false, nullptr},
      {"a drive image", {3, 1}, {kRootItems, kImageItems}, {false, true}, "Drive image", false,
       nullptr},
      {"a device of the device list", {2, 0}, {kRootItems, {"Device sdb1"}}, {false, true},
       "Device sdb1", false, nullptr},
      {"back from the partitions to the root", {0, B, 2, 0},
       {kRootItems, kDisk1Items, kRootItems, {"Device sdb1"}}, {false, true, false, true},
       "Device sdb1", false, nullptr},
      {"back twice from inside an image", {3, 0, B, B, 0, 0},
       {kRootItems, kImageItems, {"Image partition"}, kImageItems, kRootItems, kDisk1Items},
       {false, true, true, true, false, true}, "Partition 1", false, nullptr},
      {"a disk without partitions is no partition", {1}, {kRootItems}, {false}, "(none)", false,
       kCannotTreat},
      {"cancel among the partitions", {0, C}, {kRootItems, kDisk1Items}, {false, true}, "(none)",
       true, nullptr},
      {"cancel at the root", {C}, {kRootItems}, {false}, "(none)", true, nullptr},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.name);
    checkWalk(ui, w, kMountMask, nullptr, nullptr);
    // Checked after each walk as well as in TearDown(), so that a support left acquired is
    // reported under the name of the walk that left it.
    EXPECT_EQ(SupportBlocManager::getCount(), before);
  }
}

TEST_F(Chooser, TheWindowNamesTheLevel) {
  ui.listAnswers = {0, ScriptedUi::kCancel};
  u8 cancelled = 0;
  EXPECT_EQ(chooseSupport(nullptr, kMountMask, "T", &cancelled, nullptr, nullptr, nullptr,
                          nullptr),
            nullptr);
  ASSERT_EQ(ui.lists.size(), 2u);
  // The root has a list title and no header; a disk has both, one per line.
  EXPECT_EQ(ui.lists[0].text, "Supports list:");
  EXPECT_EQ(ui.lists[1].text, "Partitions of disk 1:\nNum | Type");
  ui.lists.clear();
  // Position 2 is "Devices", as the floppy is not listed.
  ui.listAnswers = {2, ScriptedUi::kCancel};
  chooseSupport(nullptr, kMountMask, "T", &cancelled, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(ui.lists.size(), 2u);
  // The device list has a header and no title: the header alone.
  EXPECT_EQ(ui.lists[1].text, "Device | Size");
}

TEST_F(Chooser, TheMaskDecidesWhatIsWalkedThrough) {
  const Walk disksOnly = {"a wanted disk stops the walk at the disk", {0}, {{"Disk 1", "Disk 2"}},
                          {false}, "Disk 1", false, nullptr};
  // The mask is 0 here, so this kind alone decides what is listed, and floppies, the device list
  // and the image files disappear.
  u32 disk = SUPPORT_KIND_DISK;
  checkWalk(ui, disksOnly, 0, nullptr, &disk);

  // Partitions only: disks and disk images lead to them, the device list does not.
  const u32 partitions = supportKindBit(SUPPORT_KIND_MBR_PARTITION) |
                         supportKindBit(SUPPORT_KIND_GPT_PARTITION);
  // With the device list gone, "Raw file" moves from position 3 to 2. Below it "Drive image" is
  // missing as well, being neither allowed by this mask nor a way to a partition.
  const Walk partitionsOnly = {"partitions", {2, 0, 0},
                               {{"Disk 1", "Disk 2", "Raw file"}, {"Disk image"},
                                {"Image partition"}},
                               {false, true, true}, "Image partition", false, nullptr};
  checkWalk(ui, partitionsOnly, partitions, nullptr, nullptr);
}

TEST_F(Chooser, AStartPartitionWithoutChildrenIsTheChoice) {
  // find() gives one use and the chooser another: checkWalk() releases the chooser's, and the test
  // releases its own at the end.
  Support_Bloc* partition = find("Partition 2");
  ASSERT_NE(partition, nullptr);
  const Walk w = {"start partition", {}, {}, {}, "Partition 2", false, nullptr};
  checkWalk(ui, w,
            supportKindBit(SUPPORT_KIND_MBR_PARTITION) | supportKindBit(SUPPORT_KIND_GPT_PARTITION),
            nullptr, nullptr, partition);
  partition->release(SUPPORT_ACCESS_NONE);
}

TEST_F(Chooser, TheOptionsSelectWithoutAWindow) {
  struct Case {
    std::string pick;
    Walk walk;
    u8 flag;
  } cases[] = {
      // A floppy is no way to a partition: dropped, and nothing is left.
      {"Floppy 1", {"a floppy", {}, {}, {}, "(none)", false, kOptionsRefused}, 1},
      // A disk without partitions stays the selection, of a kind not allowed.
      {"Disk 2", {"an empty disk", {}, {}, {}, "(none)", false, kOptionsRefused}, 1},
      // The disk is selected; its partitions are offered, with no way back to the root.
      {"Disk 1", {"a disk", {1}, {kDisk1Items}, {false}, "Partition 2", false, nullptr}, 0},
      // Chosen in a window at the root, then by the options on the disk.
      {"Partition 1", {"a partition", {0}, {kRootItems}, {false}, "Partition 1", false, nullptr},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.walk.name);
    optionsPick = c.pick;
    // Compared exactly afterwards, so the chooser has to write 0 or 1. The flag tells about the
    // last step: for "Disk 1" the partition came from a window, hence 0, while for "Partition 1"
    // the options made the final selection, hence 1.
    u8 flag = 0x55;
    checkWalk(ui, c.walk, kMountMask, &flag, nullptr);
    EXPECT_EQ(flag, c.flag);
  }
}

TEST_F(Chooser, ASupportHeldForWritingIsRefused) {
  struct Case {
    const char* held;
    std::string result;
    const char* error;
  } cases[] = {
      {"Partition 2", "(none)", kConflict},
      {"Disk 1", "(none)", kConflict},        // the partition lies on it
      {"Partition 1", "Partition 2", nullptr},  // a sibling takes nothing of it
      {"Disk 2", "Partition 2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    Support_Bloc* held = find(c.held);
    ASSERT_NE(held, nullptr);
    // The support is opened before the write use is taken. The three releases at the end undo, in
    // reverse order, the write use, the opening and the use from find().
    ASSERT_EQ(held->openOnce(), nullptr);
    held->acquire(SUPPORT_ACCESS_WRITE);
    // The answers always lead to Partition 2, so the held support is the only thing that differs
    // between the cases. The windows stay the same: a conflict is reported after the choice and
    // does not hide items.
    const Walk w = {c.held, {0, 1}, {kRootItems, kDisk1Items}, {false, true}, c.result, false,
                    c.error};
    checkWalk(ui, w, kMountMask, nullptr, nullptr);
    held->release(SUPPORT_ACCESS_WRITE);
    held->release(SUPPORT_ACCESS_READ);
    held->release(SUPPORT_ACCESS_NONE);
  }
}

// --- the driver of the choice ------------------------------------------------------------

IO_Driver* createOnFirstPartition(Support_Bloc* support, u8* notThisFilesystem,
                                  IO_DriverCreateParam*) {
  // Setting the flag and returning null means "not my filesystem", which is how Partition 2 ends
  // in the "cannot treat" message. Recognition goes by name, as the fake supports hold no
  // filesystem.
  if (nameOf(support) != "Partition 1") {
    *notThisFilesystem = 1;
    return nullptr;
  }
  *notThisFilesystem = 0;
  return qvtest::FakeDriver::create(512, 64, support);
}

class ChooserDriver : public Chooser {
 protected:
  void SetUp() override {
    // The base set-up comes first and takes the count; TearDown() goes the other way round and
    // removes the driver type before the base checks for supports left behind.
    Chooser::SetUp();
    // Only creation is provided. FAT16 is just the slot used to register the fake driver, which
    // reads no FAT structure.
    T_DriverType type = {createOnFirstPartition, nullptr, nullptr};
    DriverManager::registerType(FS_TYPE_FAT16, type);
  }
  void TearDown() override {
    DriverManager::registerType(FS_TYPE_FAT16, T_DriverType{nullptr, nullptr, nullptr});
    Chooser::TearDown();
  }
};

// Unlike chooseSupport(), which hands its error text back, chooseSupportDriver() shows it in an
// error window. A cancelled choice gives neither a driver nor a message.
TEST_F(ChooserDriver, MountsTheChosenSupportOrSaysWhyNot) {
  const long long C = ScriptedUi::kCancel;
  struct Case {
    const char* name;
    std::vector<long long> answers;
    std::string pick;
    bool mounted;
    std::vector<std::string> errors;
  } cases[] = {
      {"a filesystem", {0, 0}, "", true, {}},
      {"no filesystem", {0, 1}, "", false, {kCannotTreat}},
      {"a support that does not open", {3, 1}, "", false,
       {"Image file is locked by another program."}},
      {"not a partition", {1}, "", false, {kCannotTreat}},
      {"cancelled", {0, C}, "", false, {}},
      {"options that do not fit", {}, "Floppy 1", false, {kOptionsRefused}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.errors.clear();
    ui.listAnswers.assign(c.answers.begin(), c.answers.end());
    optionsPick = c.pick;
    u8 cancelled = 0, selected = 0;
    Driver* driver = chooseSupportDriver(nullptr, kMountMask, 0, "Partition to mount choice",
                                         &cancelled, &selected, nullptr);
    EXPECT_EQ(driver != nullptr, c.mounted);
    EXPECT_EQ(ui.errors, c.errors);
    EXPECT_TRUE(ui.listAnswers.empty());
    if (driver != nullptr) {
      // The driver holds the support, open for reading; the chooser's use is given back.
      Support_Bloc* support = driver->getSupport();
      EXPECT_EQ(nameOf(support), "Partition 1");
      EXPECT_TRUE(support->isOpened());
      EXPECT_TRUE(DriverManager::release(driver));
    }
    // Holds for mounted and refused cases alike: releasing the driver gives back its support, and
    // a failed mount must have released the choice itself.
    EXPECT_EQ(SupportBlocManager::getCount(), before);
  }
}

}  // namespace
