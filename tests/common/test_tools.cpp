// The shared helpers themselves: a command's status and output, and an oracle's verdict
// on a real image (clean, then after a deliberate corruption).
#include <gtest/gtest.h>

#include "common/tools.h"

TEST(Tools, RunReportsStatusAndOutput) {
  qvtest::CommandResult r = qvtest::run("echo hello; exit 3");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, "hello\n");
}

TEST(Tools, FatVerdictSeesCorruption) {
  QV_SKIP_UNLESS_TOOL("mkfs.fat");
  qvtest::TempDir d;
  std::string img = d.file("f.img");
  ASSERT_EQ(qvtest::run("mkfs.fat -C " + qvtest::quote(img) + " 1440").status, 0);
  EXPECT_TRUE(qvtest::checkFat(img).ok);
  // Mark cluster 2 as allocated in the first FAT only: the copies now differ.
  ASSERT_EQ(qvtest::run("printf '\\377\\377' | dd of=" + qvtest::quote(img) +
                        " bs=1 seek=515 conv=notrunc status=none").status, 0);
  EXPECT_FALSE(qvtest::checkFat(img).ok);
}
