// The process-wide wireless settings record: the linked device's settings as
// its XML user data gave them or a client edited them, the site survey, and
// the last failure text. One lock keeps readers off half-written values.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace kvwireless {

constexpr int kMaxSurveyEntries = 32;
constexpr int kMaxDiscovered = 16;
constexpr int kLastErrorBytes = 132;

#pragma pack(push, 1)
struct SurveyEntry {
  char ssid[33];
  char bssid[15];
  int32_t connectionType;
  int32_t authentication;
  int32_t encryption;
  int32_t channel;
  int32_t signalStrength;
  int32_t maxSupportRate;
};
#pragma pack(pop)
static_assert(sizeof(SurveyEntry) == 72);

// A device that answered with the system service, as a client receives it.
struct DiscoveredDevice {
  uint8_t reserved[96];
  char name[32];
  char textB[32];
  uint8_t address[6];
};
static_assert(sizeof(DiscoveredDevice) == 166);

struct UserDataRecord {
  char reservedText1[32];
  char reservedText2[32];
  char userName[32];
  char userPassword[32];
  char receivedUserName[32];
  char receivedUserPassword[32];
  char loginUser[32];
  char loginPassword[32];
  int32_t userNameChanged;
  int32_t passwordChanged;
  char deviceName[32];
  char ipAddress[16];
  char subnetMask[16];
  char gatewayAddress[16];
  char dnsServer[16];
  int32_t dhcpClient;
  int32_t apMode;
  int32_t authentication;
  int32_t encryption;
  char networkKey[64];
  char ssid[33];
  int32_t connectionType;
  int32_t surveyCount;
  SurveyEntry survey[kMaxSurveyEntries];
  // Set when a received user data carried the login stored by SetLogin.
  int32_t loginMatched;
  int32_t userDataFlag;
  int32_t discoveredCount;
  DiscoveredDevice discovered[kMaxDiscovered];
  char lastError[kLastErrorBytes];
  int32_t initialised;
};

UserDataRecord& UserData();

// Holds the record's lock for its scope (re-entrant on one thread).
class UserDataLock {
 public:
  UserDataLock();
  ~UserDataLock();
  UserDataLock(const UserDataLock&) = delete;
  UserDataLock& operator=(const UserDataLock&) = delete;
};

// Copies `text` into a field of `width` bytes, cut to fit, always terminated.
void CopyBounded(char* field, size_t width, const char* text, size_t length);
template <size_t N>
void CopyField(char (&field)[N], const char* text, size_t length) {
  CopyBounded(field, N, text, length);
}

// Stores a failure text (cut to the field) as the last error.
void SetLastErrorText(const char* text);

}  // namespace kvwireless
