// Product code lookup: upper-cased substring search over the table in order.
#include "app/shell/common/product_table.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>

#include "app/shell/common/kv_log.h"

namespace {

// Holds -1 until SetProductCode stores a code. Atomic, so any thread can read it without a lock.
std::atomic<int> g_productCode{-1};

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

int GetProductCode() { return g_productCode.load(); }
void SetProductCode(int code) { g_productCode = code; }
bool IsSecondAsioProduct(int code) { return code == 150 || code == 151; }

BOOL MapHardwareIdToProduct(int* code, const char* hardwareId) {
  // Both sides are upper-cased, so "vid_7e21&pid_2c41" matches the first row. A null id is
  // searched as empty text.
  const std::string id = Upper(hardwareId != nullptr ? hardwareId : "");
  for (int i = 0; i < kProductTableSize; ++i) {
    // A substring test: an id such as "USB\VID_7E21&PID_2C47&REV_0100" matches the second row and
    // gives 201.
    if (id.find(Upper(kProductTable[i].hardwareIdText)) != std::string::npos) {
      // The code pointer may be null when the caller only asks whether the id is known.
      if (code != nullptr) *code = kProductTable[i].productCode;
      return TRUE;
    }
  }
  KvLogLine("Subsys not match , not in Orvane UI's id list !\n");
  return FALSE;
}
