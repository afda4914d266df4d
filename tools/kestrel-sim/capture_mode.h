// kestrel-sim's capture mode (`--capture`): a WAV file (or the built-in
// signal) plays into the simulated device's capture endpoint and what a
// program recording from the driver's capture pin receives is written as a
// WAV file, with a progress line and a short report.
#pragma once
#include <string>
#include <vector>

namespace kestrel::sim {

// True when the arguments ask for the capture mode.
bool WantsCaptureMode(const std::vector<std::string>& args);
// Runs it; the program's exit code (0 done, 1 failed, 2 bad arguments).
int RunCaptureMode(const std::vector<std::string>& args);
std::string CaptureUsage();

}  // namespace kestrel::sim
