// Images made on the Linux side (tests/windows/make_images.sh: mkfs.fat and mtools,
// mke2fs -d, mkntfs and ntfscp) opened from D: through the host driver as disk-image
// supports: each root listing against the tools' own listing saved beside the image, a
// file's content, and a new file written, which tests/windows/check_images.sh then checks
// with fsck.fat -n, e2fsck -fn, ntfsfix -n and reads back with mtype, debugfs and ntfscat.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "common/host_file_cases.h"
#include "common/path_layer.h"
#include "fs/ext2/driver.h"
#include "fs/fat/fat_variants.h"
#include "fs/ntfs/ntfs_driver.h"
#include "support/disk_image.h"
#include "support/driver_manager.h"

namespace {

const std::string images = "D:\\images";

// The lines of a text file on the host, through the host driver.
std::set<std::string> lines(const std::string& path) {
  IO_Driver* host = IO_Wrapper::getHostDriver();
  std::string text = hostcases::readAll(host, path);
  std::set<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.insert(line);
    start = end + 1;
  }
  return out;
}

struct Case {
  const char* image;
  u32 type;
  const char* file;
  const char* content;
};

class Images : public ::testing::TestWithParam<Case> {};

TEST_P(Images, ListedReadAndWrittenFromD) {
  const Case& c = GetParam();
  char* error = nullptr;
  std::string path = images + "\\" + c.image + ".img";
  Support_Bloc* support = RawFileList::openRawFile(path.c_str(), nullptr, false, &error);
  ASSERT_NE(support, nullptr) << (error ? error : "");
  free(error);
  ASSERT_EQ(support->openOnce(), nullptr);
  IO_Driver* driver = DriverManager::getDriver(support, false, nullptr);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->getStoredType(), c.type);

  std::set<std::string> names;
  IO_Dir* root = driver->openDirectory("\\");
  ASSERT_NE(root, nullptr) << driver->errorText();
  IO_DirIterator* it = root->createIterator();
  while (IO_DirEntry* e = it->next()) {
    std::string name = e->name;
    // The tools leave out the dot entries and NTFS's own files.
    if (name != "." && name != ".." && name[0] != '$') names.insert(name);
    delete e;
  }
  delete it;
  driver->closeDirectory(root);
  EXPECT_EQ(names, lines(images + "\\" + c.image + ".list"));

  EXPECT_EQ(hostcases::readAll(driver, c.file), c.content);

  if (driver->getCapabilities() & IO_CAP_CREATE) {
    IO_File* f = hostcases::open(driver, c.type == FS_TYPE_FAT12 ? "\\NEW.TXT" : "\\new.txt", OPEN_MODE_CREATE);
    ASSERT_NE(f, nullptr) << driver->errorText();
    EXPECT_EQ(f->write("written on windows\r\n", 20), 20u);
    EXPECT_TRUE(driver->closeFile(f));
  } else {
    // The NTFS driver makes no files: its bytes are changed in place.
    IO_File* f = hostcases::open(driver, c.file, OPEN_MODE_MODIFY);
    ASSERT_NE(f, nullptr) << driver->errorText();
    EXPECT_EQ(f->modify("HELLO", 5), 5u);
    EXPECT_TRUE(driver->closeFile(f));
  }
  EXPECT_TRUE(driver->flush()) << driver->errorText();
  DriverManager::release(driver);
  support->release(SUPPORT_ACCESS_READ);
  support->release(SUPPORT_ACCESS_NONE);
}

INSTANTIATE_TEST_SUITE_P(LinuxMade, Images,
                         ::testing::Values(Case{"fat", FS_TYPE_FAT12, "\\HELLO.TXT", "hello from mtools\n"},
                                           Case{"ext", FS_TYPE_EXT2, "\\file.txt", "ext2 content\n"},
                                           Case{"ntfs", FS_TYPE_NTFS, "\\hello.txt", "hello from mtools\n"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.image); });

}  // namespace

int main(int argc, char** argv) {
  FAT12_Driver::registerType();
  FAT16_Driver::registerType();
  FAT32_Driver::registerType();
  NTFS_Driver::registerType();
  Ext2_Driver::registerType();
  DriverManager::installSupportHooks();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new qvtest::PathLayerEnvironment);
  return RUN_ALL_TESTS();
}
