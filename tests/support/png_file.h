// Pixels saved as a PNG file, for screenshots a test keeps in its artifact
// folder to be looked at.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ktest {

// `pixels` row by row as 0xRRGGBB; false when the file could not be written.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels);

}  // namespace ktest
