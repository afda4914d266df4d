// win32-shell's commands on a fresh machine: the device list, a property read
// through the topology filter, and what is left after the cable is pulled.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/machine_fixture.h"
#include "tools/win32-shell/shell_commands.h"

namespace {

using Win32ShellTest = ktest::MachineTest;

TEST_F(Win32ShellTest, CommandsReportWhatTheMachineHas) {
  std::ostringstream out;
  EXPECT_EQ(kestrel::shell::RunShell("r307", {"devices", "property", "0"}, out), 0) << out.str();
  EXPECT_NE(out.str().find("service Kestrel  driver {4d36e96c-e325-11ce-bfc1-08002be10318}\\0000"), std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("KSPROPERTY_PIN_CTYPES = "), std::string::npos) << out.str();

  std::ostringstream unplugged;
  EXPECT_EQ(kestrel::shell::RunShell("r307", {"unplug", "interfaces", "property", "0"}, unplugged), 1);
  EXPECT_EQ(unplugged.str(), "unplugged\nno topology interface 0\n");

  std::ostringstream unknown;
  EXPECT_EQ(kestrel::shell::RunShell("r999", {}, unknown), 1);
}

}  // namespace
