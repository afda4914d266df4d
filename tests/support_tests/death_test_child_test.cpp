// A death test's child that ends through EndDeathTestChild takes the
// temporary state folder it made with it: it never reaches the fixture's
// TearDown that would remove it.
#include "tests/support/death_test_child.h"

#include <gtest/gtest.h>
#include <ksim/files.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(DeathTestChildTest, TheChildTakesItsTemporaryStateFolderWithIt) {
  // Forked here: the child knows the folder made below and uses it as its temp dir.
  GTEST_FLAG_SET(death_test_style, "fast");
  char temp[] = "/tmp/kestrel-death-child-XXXXXX";
  ASSERT_NE(mkdtemp(temp), nullptr);
  EXPECT_EXIT(
      {
        ::setenv("TMPDIR", temp, 1);
        const std::string state = ksim::UseTemporaryStateFolder();
        EXPECT_EQ(std::filesystem::path(state).parent_path(), std::filesystem::path(temp));
        std::ofstream(state + "/file") << "in the state folder";
        ktest::EndDeathTestChild();
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::is_empty(temp)) << "the child's state folder was left behind";
  std::filesystem::remove_all(temp);
}

}  // namespace
