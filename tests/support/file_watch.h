// Waiting for a file another program writes (a recording, a saved registry):
// each look at it comes after that program's own signal, a change in the
// file's folder, and only a hung program meets the host-time bound.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "tests/support/machine_wait.h"

namespace ktest {

// Looks at `done` until it holds, between looks waiting for the folder that
// holds `path` to change (the file written, made, renamed into place). False
// once `hostLimit` has passed without it, or when the folder cannot be watched.
bool AwaitFile(const std::string& path, const std::function<bool()>& done,
               std::chrono::milliseconds hostLimit = kOtherProgramLimit);

}  // namespace ktest
