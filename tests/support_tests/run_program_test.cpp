// The outside-program runner hands each argument over as it is (no shell
// reads it), reports exit codes, and sends the output where it is asked to.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(RunProgramTest, ArgumentsReachTheProgramUnreadByAShell) {
  const auto dir = std::filesystem::temp_directory_path() / ("kestrel-run-program-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto out = dir / "out file.txt";
  const std::string tricky = "a b'c\"; touch injected $(id) `id` > x";
  EXPECT_EQ(ktest::RunProgram({"printf", "%s", tricky}, out.string()), 0);
  EXPECT_EQ(ReadAll(out), tricky);
  EXPECT_FALSE(std::filesystem::exists("injected"));
  std::filesystem::remove_all(dir);
}

TEST(RunProgramTest, ExitCodesAndFailuresToStart) {
  EXPECT_EQ(ktest::RunProgram({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(ktest::RunProgram({"kestrel-no-such-program"}), -1);
  EXPECT_EQ(ktest::RunProgram({"sh", "-c", "kill -9 $$"}), -1) << "killed, not exited";
  EXPECT_EQ(ktest::RunProgram({}), -1);
}

}  // namespace
