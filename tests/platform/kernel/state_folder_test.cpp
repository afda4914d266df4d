// The state folders a process makes in the temp dir are gone once it exits
// normally, and a forked child's exit leaves its parent's folders alone.
#include <gtest/gtest.h>
#include <ksim/files.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs `body` in a forked child that then exits normally; returns what the
// child wrote to its pipe (one line per folder).
template <class Body>
std::string InChild(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = body();
    if (::write(fds[1], text.data(), text.size()) < 0) std::_Exit(3);
    ::close(fds[1]);
    std::exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return text;
}

TEST(StateFolderTest, FoldersMadeByAProcessGoWhenItExits) {
  const std::string made = InChild([] {
    const std::string byDefault = ksim::StateFolder();
    const std::string temporary = ksim::UseTemporaryStateFolder();
    return byDefault + "\n" + temporary;
  });
  const size_t split = made.find('\n');
  ASSERT_NE(split, std::string::npos);
  const std::string byDefault = made.substr(0, split), temporary = made.substr(split + 1);
  EXPECT_NE(byDefault.find("kestrel-state-"), std::string::npos);
  EXPECT_NE(temporary.find("kestrel-state-"), std::string::npos);
  EXPECT_FALSE(fs::exists(byDefault)) << "the default folder outlived its process";
  EXPECT_FALSE(fs::exists(temporary)) << "the temporary folder outlived its process";
}

// A folder a dead process of the same id left behind is neither reused nor removed.
TEST(StateFolderTest, AStaleFolderOfTheSameProcessIdIsLeftAlone) {
  const std::string made = InChild([] {
    const fs::path stale = fs::temp_directory_path() / ("kestrel-state-" + std::to_string(::getpid()));
    fs::create_directories(stale);
    return stale.string() + "\n" + ksim::StateFolder();
  });
  const size_t split = made.find('\n');
  ASSERT_NE(split, std::string::npos);
  const std::string stale = made.substr(0, split), byDefault = made.substr(split + 1);
  EXPECT_NE(byDefault, stale);
  EXPECT_FALSE(fs::exists(byDefault));
  EXPECT_TRUE(fs::is_directory(stale)) << "another process's folder was removed";
  fs::remove_all(stale);
}

TEST(StateFolderTest, AForkedChildLeavesItsParentsFolder) {
  const std::string mine = ksim::UseTemporaryStateFolder();
  ASSERT_FALSE(mine.empty());
  InChild([] { return std::string(); });
  EXPECT_TRUE(fs::is_directory(mine));
  EXPECT_TRUE(ksim::RemoveTemporaryStateFolder());
  EXPECT_FALSE(fs::exists(mine));
}

}  // namespace
