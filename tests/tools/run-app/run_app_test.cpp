// scripts/run-app as a person runs it: when the machine's host dies under the
// application, run-app says so with a failure and leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/child_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/xvfb_server.h"

namespace {

TEST(RunAppTest, ExitsWithAFailureAndLeavesNothingWhenTheHostDies) {
  ktest::XvfbServer display;
  if (!display.Start()) GTEST_SKIP() << "no Xvfb";
  const ktest::TemporaryFolder temporary("/tmp/kestrel-run-app-test-XXXXXX");
  ASSERT_FALSE(temporary.Path().empty());

  ktest::ChildProgram runApp;
  ASSERT_TRUE(runApp.Start({"/bin/bash", KESTREL_SOURCE_DIR "/scripts/run-app", "--build", KESTREL_BUILD_DIR},
                           {"DISPLAY=" + display.display(), "TMPDIR=" + temporary.Path()}));
  std::string line;
  int hostPid = 0;
  do {
    line = runApp.Line();
  } while (std::sscanf(line.c_str(), "run-app: kestrel-host %d is ready", &hostPid) != 1 &&
           line.rfind("<ended", 0) != 0);
  ASSERT_GT(hostPid, 0) << line;

  ASSERT_EQ(kill(hostPid, SIGKILL), 0);
  EXPECT_NE(runApp.Wait(), 0) << "the host's death is a failure";
  EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "run-app's and the host's folders are gone";
}

}  // namespace
