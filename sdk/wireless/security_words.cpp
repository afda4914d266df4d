// Word-to-code tables of the security settings. The survey knows "WPA/WPA2"
// but not "TKIP/AES"; the settings the other way round.
#include "sdk/wireless/security_words.h"

namespace kvwireless {
namespace {

constexpr std::string_view kAuthenticationWords[] = {
    "open", "shared", "WPA", "WPAPSK", "WPA-NONE", "WPA2", "WPA2PSK", "WPA/WPA2", "WPAPSK/WPA2PSK", "auto",
};
constexpr std::string_view kEncryptionWords[] = {"none", "WEP", "TKIP", "AES", "TKIP/AES"};

int Find(const std::string_view* words, int count, std::string_view word, int excluded) {
  for (int i = 0; i < count; ++i)
    if (i != excluded && words[i] == word) return i;
  return -1;
}

}  // namespace

int SettingsAuthenticationCode(std::string_view word) { return Find(kAuthenticationWords, 10, word, kAuthWpaWpa2); }
int SurveyAuthenticationCode(std::string_view word) { return Find(kAuthenticationWords, 10, word, -1); }
int SettingsEncryptionCode(std::string_view word) { return Find(kEncryptionWords, 5, word, -1); }
int SurveyEncryptionCode(std::string_view word) { return Find(kEncryptionWords, 5, word, kEncTkipAes); }

}  // namespace kvwireless
