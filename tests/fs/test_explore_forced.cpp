// Explore drivers built through a configuration that forces their filesystem, on images
// whose boot sector or superblock was zeroed after the configuration was taken from them:
// the driver reads the synthesised bytes, lists what the real tools list on an intact copy,
// refuses every write, and leaves the damaged image as it was.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "support/support_config.h"
#include "common/fake_support.h"
#include "common/scripted_ui.h"
#include "common/tools.h"
#include "fs/configured_support.h"
#include "fs/ext2/ext2_explore.h"
#include "fs/fat/fat_explore.h"
#include "fs/ntfs/ntfs_explore.h"
#include "support/driver_manager.h"

namespace {

struct Kind {
  const char* name;
  const char* make;    // makes $IMG from an empty file of 48 MiB, then fills it
  const char* list;    // names in the root of $IMG, one a line
  // 512 bytes cover a FAT or NTFS boot sector. The ext2 kinds need 2048, because their superblock
  // occupies bytes 1024 to 2047.
  u64 zeroedBytes;     // the boot area that is zeroed
};

// The ext2 kinds start from "-O none" with an empty mke2fs configuration, so they have the listed
// features whatever the host's defaults are. The list commands strip path prefixes and trailing
// slashes down to bare names.
const Kind kinds[] = {
    {"fat16",
     "mkfs.fat -F 16 $IMG >/dev/null && echo a > $T/a && MTOOLS_SKIP_CHECK=1 mcopy -i $IMG $T/a ::/alpha.txt "
     "&& MTOOLS_SKIP_CHECK=1 mmd -i $IMG ::/sub",
     "MTOOLS_SKIP_CHECK=1 mdir -b -i $IMG ::/ | sed 's|^::/||; s|/$||'", 512},
    {"fat32",
     "mkfs.fat -F 32 -s 1 $IMG >/dev/null && echo a > $T/a && MTOOLS_SKIP_CHECK=1 mcopy -i $IMG $T/a ::/alpha.txt "
     "&& MTOOLS_SKIP_CHECK=1 mmd -i $IMG ::/sub",
     "MTOOLS_SKIP_CHECK=1 mdir -b -i $IMG ::/ | sed 's|^::/||; s|/$||'", 512},
    {"ntfs",
     "mkntfs -F -f -Q -q -c 4096 $IMG >/dev/null 2>&1 && echo a > $T/a && ntfscp -f $IMG $T/a alpha.txt >/dev/null",
     "ntfsls $IMG", 512},
    {"ext2",
     "mkdir -p $T/p/sub && echo a > $T/p/alpha.txt && MKE2FS_CONFIG=/dev/null mke2fs -q -F -t ext2 "
     "-O none,filetype,sparse_super -b 1024 -d $T/p $IMG >/dev/null 2>&1",
     "debugfs -R 'ls -p /' $IMG 2>/dev/null | awk -F/ '$6 != \".\" && $6 != \"..\" {print $6}'", 2048},
    {"ext4-64bit",
     "mkdir -p $T/p/sub && echo a > $T/p/alpha.txt && MKE2FS_CONFIG=/dev/null mke2fs -q -F -t ext4 -I 256 "
     "-O none,filetype,sparse_super,extent,64bit,metadata_csum,flex_bg,dir_index -b 4096 -d $T/p $IMG >/dev/null 2>&1",
     "debugfs -R 'ls -p /' $IMG 2>/dev/null | awk -F/ '$6 != \".\" && $6 != \"..\" {print $6}'", 2048},
};

// Substitutes the quoted paths as text before the shell sees the command, so $IMG and $T are no
// shell variables. Other dollar signs, such as awk's $6, pass through.
std::string expand(std::string command, const std::string& image, const std::string& tmp) {
  for (size_t at; (at = command.find("$IMG")) != std::string::npos;) command.replace(at, 4, qvtest::quote(image));
  for (size_t at; (at = command.find("$T")) != std::string::npos;) command.replace(at, 2, qvtest::quote(tmp));
  return command;
}

// One entry per non-empty line. As a set, the result does not depend on the order in which a tool
// lists the names.
std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.insert(line);
  return out;
}

class ExploreForced : public ::testing::TestWithParam<Kind> {
 protected:
  qvtest::TempDir tmp;
  qvtest::ScriptedUi ui;
};

// The order matters: the intact copy, the expected names and the configuration are taken first,
// then the boot area is zeroed, and the damaged copy is made before the driver touches the image.
TEST_P(ExploreForced, AZeroedBootAreaOpensThroughTheConfigurationAndStaysAsItWas) {
  const Kind& k = GetParam();
  std::string image = tmp.file("volume.img"), intact = tmp.file("intact.img"), damaged = tmp.file("damaged.img");
  ASSERT_TRUE(qvtest::makeZeroFile(image, 48ull << 20));
  ASSERT_EQ(qvtest::run(expand(k.make, image, tmp.path())).status, 0) << k.name;
  qvtest::run("cp " + qvtest::quote(image) + " " + qvtest::quote(intact));
  std::set<std::string> expected = lines(qvtest::run(expand(k.list, intact, tmp.path())).output);
  // An empty list would let a driver that shows nothing pass the comparison.
  ASSERT_FALSE(expected.empty());

  SupportConfiguration config;
  config.setDefaults(false);
  {
    // Closed at the end of this block, before dd changes the file underneath.
    qvtest::ScopedSupport s(qvtest::FakeSupport::onFile(image, 512));
    ASSERT_TRUE(s.open());
    config.computeAutomatic(s.get(), false);
  }
  config.requestedMode = config.detectionMode;  // the detected kind, now forced
  // With the configuration asking for write access, the read-only state checked below has to come
  // from the driver.
  config.readOnly = 0;
  ASSERT_EQ(qvtest::run("dd if=/dev/zero of=" + qvtest::quote(image) + " bs=" + std::to_string(k.zeroedBytes) +
                        " count=1 conv=notrunc 2>/dev/null")
                .status,
            0);
  qvtest::run("cp " + qvtest::quote(image) + " " + qvtest::quote(damaged));

  {
    qvtest::ScopedSupport s(qvtest::FakeSupport::onFile(image, 512));
    ASSERT_TRUE(s.open());
    // Starts as failed, so a constructor has to clear it for the test to go on.
    u8 failed = 1;
    Driver* d = nullptr;
    switch (config.requestedMode) {
      case DETECTION_FAT16: d = new FAT16_Explore(s.get(), &config, false, failed); break;
      case DETECTION_FAT32: d = new FAT32_Explore(s.get(), &config, false, failed); break;
      case DETECTION_NTFS: d = new NTFS_Explore(s.get(), &config, false, failed); break;
      case DETECTION_EXT2: d = new Ext2_Explore(s.get(), &config, false, failed); break;
      default: FAIL() << k.name << " detected as " << config.detectionMode;
    }
    // This variable outlives the test, so it is reset before an assertion can leave early.
    configuredSupportWarning = nullptr;
    ASSERT_FALSE(failed) << k.name << std::hex << " 0x" << d->getError() << " " << d->errorText();
    EXPECT_TRUE(d->isReadOnly()) << "built on synthesised bytes";
    std::set<std::string> listed;
    IO_Dir* root = d->openDirectory("/");
    ASSERT_NE(root, nullptr);
    IO_DirIterator* it = root->createIterator();
    // The iterator returns null at the end, and the entries it hands out are deleted here.
    while (IO_DirEntry* e = it->next()) {
      std::string name = e->name ? e->name : "";
      // Names starting with a dollar sign are NTFS system files. The same filter is applied to the
      // expected names, so it does not matter which side shows them.
      if (name != "." && name != ".." && name.compare(0, 1, "$") != 0) listed.insert(name);
      delete e;
    }
    delete it;
    d->closeDirectory(root);
    std::set<std::string> shown;
    for (const std::string& n : expected)
      if (n.compare(0, 1, "$") != 0) shown.insert(n);
    EXPECT_EQ(listed, shown) << k.name;
    EXPECT_EQ(d->openFile("/new.txt", OPEN_MODE_CREATE, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr), nullptr);
    // Refusal may come at either of two points: the open returns null, or it returns a file whose
    // modify() stores 0 bytes.
    IO_File* f = d->openFile("/alpha.txt", OPEN_MODE_MODIFY, FILE_TYPE_REGULAR, nullptr, nullptr, nullptr);
    if (f) {
      EXPECT_EQ(f->modify("b", 1), 0u);
      d->closeFile(f);
    }
    // Pushes out anything still pending, so that a write the driver should have refused would
    // reach the image and show in the comparison below.
    d->flush();
    DriverManager::release(d);
  }
  // Runs after the driver is released and the support has gone out of scope, against the copy
  // taken right after the zeroing.
  EXPECT_EQ(qvtest::run("cmp " + qvtest::quote(image) + " " + qvtest::quote(damaged)).status, 0) << k.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExploreForced, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                           // Test names may hold just letters, digits and underscores, so
                           // ext4-64bit becomes ext4_64bit.
                           std::string n = i.param.name;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
