// The listing of the machine's devices as the Support menu makes it, on loop devices made
// here (root): every device of the listing is opened once and the mount table read once,
// whatever the number of devices; nothing stays open after the listing, so a listed disk is
// really detached by losetup -d; a listed disk read later is opened for that read, and a
// display that keeps it holds it until it lets go.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>
#include <limits.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "fs/ext2/driver.h"
#include "fs/fat/fat_variants.h"
#include "foundation/mempool.h"
#include "hosts/disk_supports.h"
#include "platform/devices.h"
#include "platform/mounts.h"
#include "support/driver_manager.h"
#include "support/support_registry.h"
#include "tests/common/tools.h"
#include "tests/platform/loop_device.h"

namespace {

std::map<std::string, int>* opens = nullptr;
void countOpen(const char* path, int) {
  if (opens) (*opens)[path]++;
}

// The descriptors of this process that name the path.
int descriptorsOf(const std::string& path) {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char link[PATH_MAX];
    std::string fd = std::string("/proc/self/fd/") + e->d_name;
    ssize_t len = readlink(fd.c_str(), link, sizeof link - 1);
    if (len <= 0) continue;
    link[len] = 0;
    if (path == link) n++;
  }
  closedir(dir);
  return n;
}

// Another process has the device open (another program listing the machine's devices):
// the kernel then detaches it only once that one lets go.
bool heldByAnotherProcess(const std::string& path) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool held = false;
  std::string self = std::to_string(getpid());
  while (struct dirent* p = readdir(proc)) {
    if (held || p->d_name[0] < '0' || p->d_name[0] > '9' || self == p->d_name) continue;
    std::string fds = std::string("/proc/") + p->d_name + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (!dir) continue;
    while (struct dirent* e = readdir(dir)) {
      char link[PATH_MAX];
      std::string fd = fds + "/" + e->d_name;
      ssize_t len = readlink(fd.c_str(), link, sizeof link - 1);
      if (len <= 0) continue;
      link[len] = 0;
      if (path == link) held = true;
    }
    closedir(dir);
  }
  closedir(proc);
  return held;
}

// Every support of the tree with its label texts, as the Support menu asks for them; the
// supports stay listed (acquired) as the menu keeps them.
void listTree(Support_Bloc* node, std::vector<Support_Bloc*>& listed) {
  BasicArray<Support_Bloc*> children = node->getChildren(nullptr);
  for (size_t i = 0; i < children.getCount(); i++) {
    Support_Bloc* child = children[i];
    free(child->getText(0));
    free(child->getText(15));
    listed.push_back(child->acquire(SUPPORT_ACCESS_NONE));
    listTree(child, listed);
    child->release(SUPPORT_ACCESS_NONE);
  }
}

class DeviceScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!qvtest::isRoot() || !qvtest::haveTool("losetup") || !qvtest::haveTool("sfdisk")) return;
    dir = new qvtest::TempDir();
    // Plain devices as snap packages leave them, and one disk with two partitions.
    for (int i = 0; i < 4; i++) {
      std::string image = dir->file("plain" + std::to_string(i) + ".img");
      qvtest::makeZeroFile(image, 1 << 20);
      loops.push_back(new qvtest::LoopDevice(image));
    }
    std::string table = dir->file("table.img");
    qvtest::makeZeroFile(table, 8 << 20);
    qvtest::run("printf 'label: dos\\nstart=2048,size=4096,type=83\\nstart=6144,type=83\\n' | sfdisk -q " +
                qvtest::quote(table));
    loops.push_back(new qvtest::LoopDevice(table, true));
    qvtest::waitForPartitions(loops.back()->path(), 2);
    // The test's devices alone in a /dev of its own (a mount namespace of this process): the
    // disk list is the same whatever the machine holds (more than 255 disks leave later ones
    // unnumbered).
    std::string nodes;
    for (qvtest::LoopDevice* l : loops)
      nodes += " " + qvtest::quote(l->path()) + " " + l->path() + "p[0-9]*";
    std::string dev = dir->file("dev");
    privateDev = unshare(CLONE_NEWNS) == 0 &&
                 mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0 &&
                 qvtest::run("mkdir -p " + qvtest::quote(dev) + " && mount -t tmpfs qvdev " +
                             qvtest::quote(dev) + " && cp -a /dev/null /dev/zero " + qvtest::quote(dev) +
                             " && { [ ! -c /dev/fuse ] || cp -a /dev/fuse " + qvtest::quote(dev) +
                             "/; } && for n in" + nodes + "; do [ -b \"$n\" ] && cp -a \"$n\" " +
                             qvtest::quote(dev) + "/; done; mount --move " + qvtest::quote(dev) + " /dev")
                         .status == 0;
    Disque::registerKind();
    Liste_Peripherique_Dos::registerKind();
    FAT16_Driver::registerType();
    Ext2_Driver::registerType();
    DriverManager::installSupportHooks();
  }
  static void TearDownTestSuite() {
    for (qvtest::LoopDevice* l : loops) delete l;
    loops.clear();
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    QV_SKIP_UNLESS_ROOT();
    ASSERT_EQ(loops.size(), 5u);
  ASSERT_TRUE(privateDev) << "no mount namespace with a /dev of the test's devices";
    for (qvtest::LoopDevice* l : loops) ASSERT_TRUE(l->ok()) << "no loop device";
  struct stat st;
  std::string p2 = loops.back()->path() + "p2";
  ASSERT_TRUE(stat(p2.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) << "no partition nodes";
  }
  // The test's device nodes: the five disks and the two partitions.
  static std::vector<std::string> nodes() {
    std::vector<std::string> all;
    for (qvtest::LoopDevice* l : loops) all.push_back(l->path());
    all.push_back(loops.back()->path() + "p1");
    all.push_back(loops.back()->path() + "p2");
    return all;
  }
  static int diskNumber(const std::string& path) {
    for (u32 i = 0; i < physicalDiskCount(); i++)
      if (path == diskDevicePath((u8)i)) return (int)i;
    return -1;
  }

  static qvtest::TempDir* dir;
  static std::vector<qvtest::LoopDevice*> loops;
  static bool privateDev;
};
bool DeviceScan::privateDev = false;
qvtest::TempDir* DeviceScan::dir = nullptr;
std::vector<qvtest::LoopDevice*> DeviceScan::loops;

TEST_F(DeviceScan, ListingOpensEachDeviceOnceAndKeepsNothingOpen) {
  std::map<std::string, int> seen;
  opens = &seen;
  deviceOpenObserver = countOpen;
  u64 tablesBefore = mountTableOpenCount;
  std::vector<Support_Bloc*> listed;
  beginDeviceScan();
  Support_Bloc* root = getRootSupport();
  listTree(root, listed);
  root->release(SUPPORT_ACCESS_NONE);
  endDeviceScan();
  u64 tables = mountTableOpenCount - tablesBefore;
  deviceOpenObserver = nullptr;
  opens = nullptr;

  EXPECT_LE(tables, 1u) << "the mount table is read once for the whole listing";
  for (const std::string& node : nodes()) {
    SCOPED_TRACE(node);
    // The partition devices are listed (and so opened) where the system has FUSE.
    if (node.find('p', 9) == std::string::npos || access("/dev/fuse", F_OK) == 0)
      EXPECT_EQ(seen[node], 1) << "opened once by the listing";
    else
      EXPECT_LE(seen[node], 1) << "opened once at most by the listing";
    EXPECT_EQ(descriptorsOf(node), 0) << "nothing stays open after the listing";
  }
  // Every device the listing met, the machine's own included, was opened once at most.
  for (const auto& entry : seen) EXPECT_LE(entry.second, 1) << entry.first;
  int plain = diskNumber(loops[0]->path()), parted = diskNumber(loops.back()->path());
  ASSERT_GE(plain, 0) << "the plain device is listed as a disk";
  ASSERT_GE(parted, 0) << "the partitioned device is listed as a disk";

  // A listed disk is read again (a display reading it): the read opens the device for
  // itself and lets it go; a display that keeps the disk holds it until it lets go.
  Disque* disk = Disque::create((u8)parted);
  ASSERT_NE(disk, nullptr);
  AlignedBuffer sector(512, 4096);
  EXPECT_TRUE(disk->readSectors(0, 1, sector.aligned, nullptr));
  EXPECT_EQ(sector.aligned[510], 0x55);
  EXPECT_EQ(descriptorsOf(loops.back()->path()), 0) << "a read holds nothing after it";
  disk->keepDeviceOpen(true);
  EXPECT_EQ(descriptorsOf(loops.back()->path()), 1) << "a display keeps the disk open";
  EXPECT_TRUE(disk->readSectors(0, 1, sector.aligned, nullptr));
  disk->keepDeviceOpen(false);
  EXPECT_EQ(descriptorsOf(loops.back()->path()), 0) << "and lets it go";
  disk->release(SUPPORT_ACCESS_NONE);

  // Detaching a listed device really detaches it: the kernel does not merely set autoclear.
  std::string name = loops[0]->path().substr(loops[0]->path().rfind('/') + 1);
  std::string path = loops[0]->path();
  loops[0]->forget();
  ASSERT_EQ(qvtest::run("losetup -d " + qvtest::quote(path)).status, 0);
  std::string backing = "/sys/block/" + name + "/loop/backing_file";
  bool detached = false;
  for (int i = 0; i < 100 && !detached; i++) {
    detached = access(backing.c_str(), F_OK) != 0;
    if (!detached) usleep(50000);
  }
  EXPECT_EQ(descriptorsOf(path), 0);
  if (!detached && heldByAnotherProcess(path))
    std::printf("another program holds %s: the kernel detaches it once that one lets go\n", path.c_str());
  else
    EXPECT_TRUE(detached) << "the listed device is still attached after losetup -d";

  for (Support_Bloc* s : listed) s->release(SUPPORT_ACCESS_NONE);
}

}  // namespace
