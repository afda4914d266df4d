// kestrel-coeffile: writes the coefficient file ("KviFltr.dll") that the
// driver's FFT virtualizer takes its filter sets from, built from our own
// filter designs and scrambled with the file key.
//
//   kestrel-coeffile [--key <29 characters>] <output file>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/engine/coefficient_file_format.h"
#include "tools/coeffile/coefficient_file_writer.h"

int main(int argc, char** argv) {
  std::string key = kCoefficientFileKey;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
      key = argv[++i];
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: %s [--key <29 characters>] <output file>\n", argv[0]);
      return 2;
    } else {
      output = argv[i];
    }
  }
  if (output.empty()) {
    std::fprintf(stderr, "usage: %s [--key <29 characters>] <output file>\n", argv[0]);
    return 2;
  }
  if (key.size() != kCoefficientKeyLength) {
    std::fprintf(stderr, "the key must be %zu characters\n", kCoefficientKeyLength);
    return 2;
  }

  std::vector<std::vector<uint8_t>> records;
  for (const coeffile::FilterSet& set : coeffile::DesignFilterSets()) records.push_back(coeffile::EncodeFilterSet(set));
  if (records.size() != kCoefficientRecordCount) {
    std::fprintf(stderr, "expected %u filter sets, designed %zu\n", kCoefficientRecordCount, records.size());
    return 1;
  }
  std::vector<uint8_t> file = coeffile::BuildCoefficientFile(records, key);

  FILE* out = std::fopen(output.c_str(), "wb");
  if (out == nullptr) {
    std::perror(output.c_str());
    return 1;
  }
  bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::perror(output.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes, %zu filter sets\n", output.c_str(), file.size(), records.size());
  return 0;
}
