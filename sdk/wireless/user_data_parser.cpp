// The XML user-data reader. Each search runs inside the span it belongs to
// (the section, the survey entry), so one element never lends its value to
// another.
#include "sdk/wireless/user_data_parser.h"

#include <cstdlib>
#include <cstring>

#include "sdk/wireless/security_words.h"
#include "sdk/wireless/user_data_record.h"
#include "sdk/wireless/user_data_tags.h"

namespace kvwireless {
namespace {

// ParseUserData returns 0 for any text that lacks this prefix anywhere in it, so data that is not
// XML changes nothing in the record.
constexpr std::string_view kDeclaration = "<?xml version";

// A value read as a number, as the device writes them (decimal, no sign
// games); anything that does not start with digits reads as 0.
int32_t ValueNumber(const TagValue& value) { return static_cast<int32_t>(std::strtol(value.text, nullptr, 10)); }

// Copies tag `index` from `span` into a fixed field, cut to N-1 characters and zero-filled. It
// returns false when the tag is missing, and the field keeps its old value then. An empty element
// still returns true and clears the field.
template <size_t N>
bool ReadText(std::string_view span, int index, char (&field)[N]) {
  TagValue value;
  int length = ExtractTag(span, index, &value);
  if (length < 0) return false;
  CopyField(field, value.text, std::strlen(value.text));
  return true;
}

// Keeps the raw text in `value` for callers that compare or convert it, instead of storing it in a
// field.
bool ReadValue(std::string_view span, int index, TagValue* value) { return ExtractTag(span, index, value) >= 0; }

// The span from `open` to the end of the text, or empty when it is missing.
bool From(std::string_view text, std::string_view open, std::string_view* span) {
  // Later searches start at the first `open`, so text before it is skipped. The span runs to the
  // end of `text`, not to the matching close tag.
  size_t at = text.find(open);
  if (at == std::string_view::npos) return false;
  *span = text.substr(at);
  return true;
}

// `entry` runs from its "<wlan" up to its close tag, or to the end of the text when the entry is
// unclosed. The result is built in a local and copied to `out` only when every required element
// has been read, so on -1 `out` is untouched. Authentication is optional: when it is missing it
// stays 0, but a value the code table rejects fails the entry.
int ParseSurveyEntry(std::string_view entry, SurveyEntry* out) {
  TagValue value;
  SurveyEntry e{};
  if (!ReadText(entry, kTagSsid, e.ssid)) return -1;
  if (!ReadValue(entry, kTagConnectionType, &value)) return -1;
  // Only the exact text "ESS" gives 0. Any other text gives 1, and so does an empty element.
  e.connectionType = std::strcmp(value.text, "ESS") == 0 ? 0 : 1;
  if (!ReadText(entry, kTagBssid, e.bssid)) return -1;
  if (ReadValue(entry, kTagAuthentication, &value)) {
    e.authentication = SurveyAuthenticationCode(value.text);
    if (e.authentication < 0) return -1;
  }
  if (!ReadValue(entry, kTagEncryption, &value)) return -1;
  e.encryption = SurveyEncryptionCode(value.text);
  if (e.encryption < 0) return -1;
  if (!ReadValue(entry, kTagChannel, &value)) return -1;
  // strtol in base 10: "11" reads 11, "-62" reads -62, and "n/a" reads 0.
  e.channel = ValueNumber(value);
  if (!ReadValue(entry, kTagSignalStrength, &value)) return -1;
  e.signalStrength = ValueNumber(value);
  if (!ReadValue(entry, kTagMaxSupportRate, &value)) return -1;
  e.maxSupportRate = ValueNumber(value);
  *out = e;
  return 0;
}

}  // namespace

// The value is cleared first, so every -1 leaves empty text. Example: for index kTagSsid in `<ssid
// hidden="1">home</ssid>`, the prefix "<ssid" is at 0 and the '>' after it is at 16, so start is
// 17. The close tag is at 21, so the length is 4, the value is "home" and *end is 21+7=28.
int ExtractTag(std::string_view text, int index, TagValue* value, size_t* end) {
  std::memset(value->text, 0, sizeof value->text);
  if (index < 0 || index >= kUserDataTagCount) return -1;
  const UserDataTag& tag = kUserDataTags[index];
  size_t open = text.find(tag.open);
  if (open == std::string_view::npos) return -1;
  size_t start = text.find('>', open + std::strlen(tag.open));
  if (start == std::string_view::npos) return -1;
  ++start;
  size_t close = text.find(tag.close, start);
  if (close == std::string_view::npos) return -1;
  // The value is cut to 255 characters by CopyField, but the returned length is the element's full
  // length in the text, capped only at INT_MAX.
  size_t length = close - start;
  CopyField(value->text, text.data() + start, length);
  if (end != nullptr) *end = close + std::strlen(tag.close);
  return length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
}

// Fields are written as they are read, so a failure part-way leaves the earlier ones updated. The
// received copies hold exactly what the device sent; ParseUserData compares them against the
// stored login.
int ParseSystemSection(std::string_view text) {
  UserDataRecord& r = UserData();
  std::string_view section;
  if (!From(text, kUserDataTags[kTagSystemSection].open, &section)) return -1;
  TagValue value;

  if (!ReadText(section, kTagUserName, r.userName)) return -1;
  CopyField(r.receivedUserName, r.userName, std::strlen(r.userName));
  if (!ReadText(section, kTagUserPassword, r.userPassword)) return -1;
  CopyField(r.receivedUserPassword, r.userPassword, std::strlen(r.userPassword));

  if (!ReadText(section, kTagIpAddress, r.ipAddress)) return -1;
  if (!ReadText(section, kTagSubnetMask, r.subnetMask)) return -1;
  if (!ReadText(section, kTagGatewayAddress, r.gatewayAddress)) return -1;
  if (!ReadText(section, kTagDnsServer, r.dnsServer)) return -1;

  if (!ReadValue(section, kTagDhcpClient, &value)) return -1;
  // Only "1" turns DHCP on; any other number or text gives 0.
  r.dhcpClient = ValueNumber(value) == 1 ? 1 : 0;
  if (!ReadText(section, kTagDeviceName, r.deviceName)) return -1;
  if (!ReadValue(section, kTagApMode, &value)) return -1;
  // "ap" gives 0, and any other text, including empty, gives 1.
  r.apMode = std::strcmp(value.text, "ap") == 0 ? 0 : 1;

  // The wireless search begins after the system section's close tag. Without this, the first
  // "<ssid" or "<encryption" inside the system section would be taken instead.
  size_t sectionEnd = section.find(kUserDataTags[kTagSystemSection].close);
  if (sectionEnd == std::string_view::npos) return -1;
  std::string_view wireless;
  if (!From(section.substr(sectionEnd), kUserDataTags[kTagWirelessSection].open, &wireless)) return -1;

  if (!ReadText(wireless, kTagSsid, r.ssid)) return -1;
  if (!ReadValue(wireless, kTagConnectionType, &value)) return -1;
  r.connectionType = std::strcmp(value.text, "ESS") == 0 ? 0 : 1;
  if (!ReadValue(wireless, kTagEncryption, &value)) return -1;
  // An unknown encryption fails the whole section. An unknown authentication value is ignored, and
  // the old value stays, but a missing authentication element still fails.
  int encryption = SettingsEncryptionCode(value.text);
  if (encryption < 0) return -1;
  r.encryption = encryption;
  if (!ReadValue(wireless, kTagAuthentication, &value)) return -1;
  int authentication = SettingsAuthenticationCode(value.text);
  if (authentication >= 0) r.authentication = authentication;
  // A key is required only when there is encryption. With kEncNone, networkKey keeps whatever it
  // held before.
  if (r.encryption != kEncNone && !ReadText(wireless, kTagNetworkKey, r.networkKey)) return -1;
  return 0;
}

// Clears the survey, then walks the "<wlan" entries until the list's close tag. It returns 0 when
// that close tag comes before the next entry, and -1 when the list is never closed or an entry
// fails. Entries stored before a failure stay in the record.
int ParseSiteSurveyXml(std::string_view text) {
  UserDataRecord& r = UserData();
  std::string_view list;
  if (!From(text, kUserDataTags[kTagWlanList].open, &list)) return -1;
  r.surveyCount = 0;
  // Entries start after the list's own open tag, which "<wlan" also matches.
  size_t at = list.find('>');
  if (at == std::string_view::npos) return -1;
  std::string_view rest = list.substr(at + 1);
  const std::string_view entryOpen = kUserDataTags[kTagWlan].open;
  const std::string_view entryClose = kUserDataTags[kTagWlan].close;
  for (;;) {
    size_t open = rest.find(entryOpen);
    // "</wlan_list>" never matches "<wlan" because of its '/', so the two searches cannot find the
    // same text.
    size_t listClose = rest.find(kUserDataTags[kTagWlanList].close);
    if (open == std::string_view::npos || (listClose != std::string_view::npos && listClose < open))
      return listClose == std::string_view::npos ? -1 : 0;
    std::string_view entry = rest.substr(open);
    size_t close = entry.find(entryClose);
    SurveyEntry parsed;
    // The entry is cut at its own close tag so it cannot read elements of the following entry.
    // When that tag is missing, substr(0, npos) keeps the whole rest of the text.
    if (ParseSurveyEntry(entry.substr(0, close), &parsed) < 0) return -1;
    if (close == std::string_view::npos) {  // an unclosed entry does not count
      rest = entry.substr(entryOpen.size());
      continue;
    }
    // Entries past 32 must still parse, but they are dropped and the count stays at 32.
    if (r.surveyCount < kMaxSurveyEntries) r.survey[r.surveyCount++] = parsed;
    rest = entry.substr(close + entryClose.size());
  }
}

int ParseUserData(const char* text, size_t length) {
  std::string_view xml(text, length);
  // Anything after a NUL is ignored, so a buffer padded with zeros or old bytes reads the same as
  // its text.
  xml = xml.substr(0, xml.find('\0'));
  if (xml.find(kDeclaration) == std::string_view::npos) return 0;
  // One lock covers both parses and the login check, so readers never see a half-updated record.
  UserDataLock lock;
  UserDataRecord& r = UserData();
  // This check needs the exact "<system_section>", while ParseSystemSection matches the prefix, so
  // a section tag with attributes is not read here.
  if (xml.find("<system_section>") != std::string_view::npos) {
    // loginMatched is set only when the whole section parsed, a login is stored, and both the name
    // and the password are equal. Nothing here clears it, so a later mismatch leaves 1 in place.
    if (ParseSystemSection(xml) == 0 && r.loginUser[0] != '\0' &&
        std::strcmp(r.receivedUserName, r.loginUser) == 0 &&
        std::strcmp(r.receivedUserPassword, r.loginPassword) == 0)
      r.loginMatched = 1;
  }
  // The result reports the survey only; a failed system section does not show in it.
  if (xml.find("<wlan_list>") != std::string_view::npos) return ParseSiteSurveyXml(xml);
  return 0;
}

}  // namespace kvwireless
