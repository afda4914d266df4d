// What the driver wrote with DbgPrint, kept for tests to read.
#pragma once
#include <string>
#include <vector>

namespace ksim {

std::vector<std::string> DebugOutput();
bool DebugOutputContains(const std::string& text);
void ClearDebugOutput();
// Also copy each line to stderr (off by default; KESTREL_DEBUG_ECHO=1 turns it on).
void SetDebugEcho(bool on);

}  // namespace ksim
