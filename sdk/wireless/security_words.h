// The words of the wireless security settings and their codes, shared by the
// XML reader and the configuration object's setters.
#pragma once
#include <string_view>

namespace kvwireless {

enum AuthenticationCode : int {
  kAuthOpen = 0,
  kAuthShared = 1,
  kAuthWpa = 2,
  kAuthWpaPsk = 3,
  kAuthWpaNone = 4,
  kAuthWpa2 = 5,
  kAuthWpa2Psk = 6,
  kAuthWpaWpa2 = 7,  // site survey only
  kAuthWpaPskWpa2Psk = 8,
  kAuthAuto = 9,
};

enum EncryptionCode : int { kEncNone = 0, kEncWep = 1, kEncTkip = 2, kEncAes = 3, kEncTkipAes = 4 };

// -1 for a word the settings (or the survey) do not know.
int SettingsAuthenticationCode(std::string_view word);
int SurveyAuthenticationCode(std::string_view word);
int SettingsEncryptionCode(std::string_view word);
int SurveyEncryptionCode(std::string_view word);

}  // namespace kvwireless
