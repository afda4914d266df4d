// Feeds the XML user-data reader whatever a linked device might send: any
// bytes, with or without the declaration. Every value must land inside its
// field and every text field stay terminated.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdk/wireless/user_data_parser.h"
#include "sdk/wireless/user_data_record.h"

namespace {

template <size_t N>
void CheckTerminated(const char (&field)[N]) {
  if (std::memchr(field, 0, N) == nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvwireless::UserDataRecord& r = kvwireless::UserData();
  std::memset(&r, 0, sizeof r);
  kvwireless::ParseUserData(reinterpret_cast<const char*>(data), size);
  CheckTerminated(r.userName);
  CheckTerminated(r.userPassword);
  CheckTerminated(r.deviceName);
  CheckTerminated(r.ipAddress);
  CheckTerminated(r.subnetMask);
  CheckTerminated(r.gatewayAddress);
  CheckTerminated(r.dnsServer);
  CheckTerminated(r.networkKey);
  CheckTerminated(r.ssid);
  if (r.surveyCount < 0 || r.surveyCount > kvwireless::kMaxSurveyEntries) __builtin_trap();
  for (int i = 0; i < r.surveyCount; ++i) {
    CheckTerminated(r.survey[i].ssid);
    CheckTerminated(r.survey[i].bssid);
  }
  return 0;
}
