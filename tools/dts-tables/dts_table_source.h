// Reading and checking the coherent-acoustics core tables from their text
// files, and writing them as the committed C++ source of the DTS encoder.
#pragma once
#include <string>

namespace dtstables {

// Reads the four table files from `folder` and returns the source text; on a
// missing file, a wrong count or a failed check value returns "" and sets `error`.
std::string GenerateTablesSource(const std::string& folder, std::string* error);

}  // namespace dtstables
