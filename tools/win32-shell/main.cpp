// win32-shell: runs commands in the user-mode world of a simulated machine.
//   win32-shell [--family r307|r318|9471] [devices] [interfaces] [property N] [unplug]
// Without commands: devices, interfaces, property 0.
#include <iostream>
#include <string>
#include <vector>

#include "tools/win32-shell/shell_commands.h"

int main(int argc, char** argv) {
  std::string family = "r307";
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--family" && i + 1 < argc) {
      family = argv[++i];
    } else if (arg == "--help") {
      std::cout << "win32-shell [--family NAME] [devices] [interfaces] [property N] [unplug]\n";
      return 0;
    } else {
      commands.push_back(arg);
    }
  }
  if (commands.empty()) commands = {"devices", "interfaces", "property", "0"};
  return kestrel::shell::RunShell(family, commands, std::cout);
}
