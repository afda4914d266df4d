// Feeds the coefficient-file loader arbitrary file contents. The input is the
// plain (descrambled) file: it is scrambled with the file key before it is
// written, so the fuzzer explores the loader's record parsing rather than the
// key stream. Every loaded table must be freed without a leak or a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <ksim/files.h>

#include "driver/engine/coefficient_file_format.h"
#include "driver/engine/coefficient_file_loader.h"
#include "fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kfuzz::UseFuzzMachine();
  std::vector<uint8_t> file(data, data + size);
  ApplyCoefficientKeyStream(kCoefficientFileKey, 0, file.data(), file.size());
  if (ksim::WriteStateFile(u"\\SystemRoot\\System32\\KviFltr.dll", file.data(), file.size()) != STATUS_SUCCESS) {
    return 0;
  }
  UCHAR* table[kCoefficientRecordCount] = {};
  if (CoefficientFileLoader(table, "KviFltr.dll") == 1) {
    for (UCHAR* record : table) {
      if (record != nullptr) (void)CoefficientRecordSize(record);
    }
  }
  FreeCoefficientRecords(table);
  return 0;
}
