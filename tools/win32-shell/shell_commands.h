// The commands of win32-shell: each runs as a program of the user-mode world
// would, through SetupAPI, the configuration manager and device I/O, and
// prints what it found.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace kestrel::shell {

// Boots a machine with a device of `family` plugged and the driver started,
// then runs `commands` in order:
//   devices          every present device node: instance id, service, driver key
//   interfaces       the KS filter interfaces (topology, audio, render, capture)
//   property N       opens topology interface N and reads its pin-type count
//   unplug           pulls the device's cable
// Returns 0, or 1 with a message on `out` when a step fails.
int RunShell(const std::string& family, const std::vector<std::string>& commands, std::ostream& out);

}  // namespace kestrel::shell
