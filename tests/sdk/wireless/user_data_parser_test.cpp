// The XML user-data reader against what a linked device sends: values land in
// their fields (cut to width), failures stop where the text breaks, the site
// survey counts complete entries only.
#include "sdk/wireless/user_data_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/wireless/user_data_record.h"

namespace {

using kvwireless::UserData;

// The fixture zeroes the global UserData record before and after each test, so values from one
// test never show in the next.
class UserDataParserTest : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(&UserData(), 0, sizeof UserData()); }
  void TearDown() override { std::memset(&UserData(), 0, sizeof UserData()); }

  // Parse passes the text together with its explicit length, so the parser does not rely on a
  // terminator.
  static int Parse(const std::string& xml) { return kvwireless::ParseUserData(xml.data(), xml.size()); }
};

// Builds a full device document: a fixed system section, then the wireless section with the given
// encryption and authentication words; the ssid element is passed whole so a test can give it
// attributes or an empty value, and the network key is added only when withKey is set.
std::string SystemXml(const std::string& encryption, const std::string& authentication, bool withKey,
                      const std::string& ssid = "<ssid>HomeNet</ssid>") {
  std::string key = withKey ? "<network_key>secret-key</network_key>" : "";
  return "<?xml version=\"1.0\"?><device><system_section>"
         "<user_name>admin</user_name><user_password>pw1</user_password>"
         "<ip_address>192.168.1.20</ip_address><subnet_mask>255.255.255.0</subnet_mask>"
         "<gateway_address>192.168.1.1</gateway_address><dns_server>8.8.8.8</dns_server>"
         "<dhcp_client>1</dhcp_client><device_name>Living room</device_name><ap_mode>client</ap_mode>"
         "</system_section><wireless_section>" +
         ssid + "<connection_type>ESS</connection_type><encryption>" + encryption +
         "</encryption><authentication>" + authentication + "</authentication>" + key +
         "</wireless_section></device>";
}

// Builds one survey entry; an empty authentication leaves the element out altogether, and closed
// false drops the closing wlan tag to make an unfinished entry.
std::string Wlan(const std::string& ssid, const std::string& authentication, const std::string& encryption,
                 bool closed = true) {
  std::string auth = authentication.empty() ? "" : "<authentication>" + authentication + "</authentication>";
  return "<wlan><ssid>" + ssid + "</ssid><connection_type>IBSS</connection_type><bssid>00:11:22:33:44</bssid>" +
         auth + "<encryption>" + encryption +
         "</encryption><channel>11</channel><signal_strength>-42</signal_strength>"
         "<max_support_rate>54</max_support_rate>" +
         (closed ? "</wlan>" : "");
}

// Cuts the channel element out of an entry; the entry must contain it, which holds for anything
// Wlan builds.
std::string NoChannel(std::string entry) {
  const std::string channel = "<channel>11</channel>";
  return entry.erase(entry.find(channel), channel.size());
}

// Wraps the entries in the declaration and the list element; closed false leaves the list open.
std::string Survey(const std::string& entries, bool closed = true) {
  return "<?xml version=\"1.0\"?><wlan_list>" + entries + (closed ? "</wlan_list>" : "");
}

TEST_F(UserDataParserTest, ExtractTagFindsValuesAndReportsMissingParts) {
  struct Case {
    const char* text;
    int result;
    const char* value;
  } cases[] = {
      {"<ssid lang=\"en\">Cafe</ssid>", 4, "Cafe"},
      {"<ssid></ssid>", 0, ""},
      {"<bssid>x</bssid>", -1, ""},  // "<ssid" is not inside "<bssid"
      {"<ssid", -1, ""},
      {"<ssid>Cafe", -1, ""},
      {"text without tags", -1, ""},
  };
  for (const Case& c : cases) {
    kvwireless::TagValue value;
    // Filling the buffer with 'x' first shows that ExtractTag writes the text even when it fails,
    // leaving it empty rather than stale.
    std::memset(value.text, 'x', sizeof value.text);
    // ExtractTag returns the value's length, 4 for Cafe and 0 for an empty element, and -1 when
    // the opening tag, its end or the closing tag is missing; attributes on the opening tag are
    // stepped over.
    EXPECT_EQ(kvwireless::ExtractTag(c.text, 7, &value), c.result) << c.text;
    EXPECT_STREQ(value.text, c.value) << c.text;
  }
  kvwireless::TagValue value;
  std::string huge = "<ssid>" + std::string(1000, 'a') + "</ssid>";
  // The return is the full length of 1000 characters, but the text holds only as many characters
  // as the buffer has room for before its terminator.
  EXPECT_EQ(kvwireless::ExtractTag(huge, 7, &value), 1000);
  EXPECT_EQ(std::strlen(value.text), sizeof value.text - 1);
  EXPECT_EQ(kvwireless::ExtractTag("<ssid>a</ssid>", 35, &value), -1);
}

TEST_F(UserDataParserTest, SystemSectionFillsTheSettings) {
  // The words map to codes: client gives apMode 1, ESS gives connection type 0, AES gives
  // encryption 3 and WPA2PSK gives authentication 6; the user name lands in both userName and
  // receivedUserName.
  EXPECT_EQ(Parse(SystemXml("AES", "WPA2PSK", true)), 0);
  const kvwireless::UserDataRecord& r = UserData();
  EXPECT_STREQ(r.userName, "admin");
  EXPECT_STREQ(r.receivedUserName, "admin");
  EXPECT_STREQ(r.receivedUserPassword, "pw1");
  EXPECT_STREQ(r.ipAddress, "192.168.1.20");
  EXPECT_STREQ(r.subnetMask, "255.255.255.0");
  EXPECT_STREQ(r.gatewayAddress, "192.168.1.1");
  EXPECT_STREQ(r.dnsServer, "8.8.8.8");
  EXPECT_EQ(r.dhcpClient, 1);
  EXPECT_STREQ(r.deviceName, "Living room");
  EXPECT_EQ(r.apMode, 1);
  EXPECT_STREQ(r.ssid, "HomeNet");
  EXPECT_EQ(r.connectionType, 0);
  EXPECT_EQ(r.encryption, 3);
  EXPECT_EQ(r.authentication, 6);
  EXPECT_STREQ(r.networkKey, "secret-key");
}

TEST_F(UserDataParserTest, SystemSectionCases) {
  struct Case {
    std::string xml;
    int ssidOk;  // ssid read before any failure
    int encryption, authentication;
    const char* key;
  } cases[] = {
      {SystemXml("none", "open", false), 1, 0, 0, ""},
      {SystemXml("TKIP/AES", "WPAPSK/WPA2PSK", true), 1, 4, 8, "secret-key"},
      // "WPA/WPA2" is a survey word: the settings keep their value.
      {SystemXml("AES", "WPA/WPA2", true), 1, 3, 5, "secret-key"},
      {SystemXml("AES", "bogus", true), 1, 3, 5, "secret-key"},
      {SystemXml("<ssid hidden=\"1\"></ssid>", "open", false, "<ssid hidden=\"1\"></ssid>"), 1, 5, 5, ""},
  };
  // Authentication 5 is preset so "unchanged" shows.
  for (size_t i = 0; i < 4; ++i) {
    std::memset(&UserData(), 0, sizeof UserData());
    UserData().authentication = 5;
    // Parse returns 0 even for an authentication word that the settings do not know; none and open
    // give 0, TKIP/AES gives 4 and WPAPSK/WPA2PSK gives 8.
    EXPECT_EQ(Parse(cases[i].xml), 0) << i;
    EXPECT_EQ(UserData().encryption, cases[i].encryption) << i;
    EXPECT_EQ(UserData().authentication, cases[i].authentication) << i;
    EXPECT_STREQ(UserData().networkKey, cases[i].key) << i;
  }
  // An empty ssid is a value, not a failure.
  std::memset(&UserData(), 0, sizeof UserData());
  // The ssid starts as old, so the empty string after parsing shows the empty element was written
  // and not skipped.
  std::strcpy(UserData().ssid, "old");
  EXPECT_EQ(kvwireless::ParseSystemSection(SystemXml("none", "open", false, "<ssid hidden=\"1\"></ssid>")), 0);
  EXPECT_STREQ(UserData().ssid, "");
}

TEST_F(UserDataParserTest, SystemSectionFailuresKeepWhatWasRead) {
  struct Case {
    std::string xml;
    const char* ssid;  // "" when the failure comes before the wireless section
  } cases[] = {
      {SystemXml("WEP", "shared", false), "HomeNet"},  // a key is required
      {SystemXml("RC4", "open", true), "HomeNet"},     // not an encryption word
      {"<?xml version=\"1.0\"?><system_section><user_name>a</user_name><user_password>b</user_password>"
       "<ip_address>1.2.3.4</ip_address><subnet_mask>m</subnet_mask><gateway_address>g</gateway_address>"
       "<dns_server>d</dns_server><dhcp_client>0</dhcp_client><device_name>n</device_name>"
       "<ap_mode>ap</ap_mode></system_section>",
       ""},  // no wireless section
  };
  for (const Case& c : cases) {
    std::memset(&UserData(), 0, sizeof UserData());
    // The UserData lock is held around the direct ParseSystemSection call and the reads of its
    // result.
    kvwireless::UserDataLock lock;
    // Every row fails with -1 after the system section was read, which the non-empty ipAddress
    // shows; the ssid is kept whenever the failure comes after it was read.
    EXPECT_EQ(kvwireless::ParseSystemSection(c.xml), -1) << c.xml;
    EXPECT_STRNE(UserData().ipAddress, "") << c.xml;
    EXPECT_STREQ(UserData().ssid, c.ssid) << c.xml;
  }
  std::memset(&UserData(), 0, sizeof UserData());
  // With only user_name present, parsing stops at the first missing tag, so userName is set while
  // fields after it, such as ipAddress, stay empty.
  EXPECT_EQ(kvwireless::ParseSystemSection("<system_section><user_name>a</user_name></system_section>"), -1);
  EXPECT_STREQ(UserData().userName, "a");
  EXPECT_STREQ(UserData().ipAddress, "");
}

TEST_F(UserDataParserTest, EveryValueIsBoundedToItsField) {
  std::string longSsid = "<ssid>" + std::string(40, 's') + "</ssid>";
  // WEP with open authentication, plus a key inserted after the encryption element, parses; each
  // value is made longer than its field to show where it is cut.
  std::string xml = SystemXml("WEP", "open", false, longSsid);
  auto replace = [&xml](const std::string& from, const std::string& to) { xml.replace(xml.find(from), from.size(), to); };
  replace("192.168.1.20", std::string(300, '9'));
  replace("Living room", std::string(100, 'n'));
  replace("</encryption>", "</encryption><network_key>" + std::string(200, 'k') + "</network_key>");
  // dhcpClient 7 becomes the parsed 1 and lastError keeps its text, which shows that the long
  // values neither spill into their neighbours nor make the parser skip them.
  UserData().dhcpClient = 7;
  std::strcpy(UserData().lastError, "untouched");
  EXPECT_EQ(Parse(xml), 0);
  const kvwireless::UserDataRecord& r = UserData();
  // The cut lengths are 15 for the address, 31 for the name, 32 for the ssid and 63 for the key,
  // whatever the input length.
  EXPECT_EQ(std::strlen(r.ipAddress), 15u);
  EXPECT_EQ(std::strlen(r.deviceName), 31u);
  EXPECT_EQ(std::strlen(r.ssid), 32u);
  EXPECT_EQ(std::strlen(r.networkKey), 63u);
  EXPECT_STREQ(r.subnetMask, "255.255.255.0");  // neighbours untouched
  EXPECT_EQ(r.dhcpClient, 1);
  EXPECT_STREQ(r.lastError, "untouched");
}

TEST_F(UserDataParserTest, SiteSurveyCountsCompleteEntries) {
  // In survey entries WPA/WPA2 reads as authentication 7, AES as encryption 3, WEP as 1 and IBSS
  // as connection type 1; channel, signal strength and rate are read as integers, including the
  // negative -42.
  EXPECT_EQ(Parse(Survey(Wlan("One", "WPA/WPA2", "AES") + Wlan("Two", "", "none") + Wlan("Three", "open", "WEP"))), 0);
  const kvwireless::UserDataRecord& r = UserData();
  ASSERT_EQ(r.surveyCount, 3);
  EXPECT_STREQ(r.survey[0].ssid, "One");
  EXPECT_EQ(r.survey[0].authentication, 7);
  EXPECT_EQ(r.survey[0].encryption, 3);
  EXPECT_EQ(r.survey[1].authentication, 0);  // missing authentication reads as open
  EXPECT_STREQ(r.survey[2].ssid, "Three");
  EXPECT_EQ(r.survey[2].encryption, 1);
  EXPECT_STREQ(r.survey[2].bssid, "00:11:22:33:44");
  EXPECT_EQ(r.survey[2].connectionType, 1);
  EXPECT_EQ(r.survey[2].channel, 11);
  EXPECT_EQ(r.survey[2].signalStrength, -42);
  EXPECT_EQ(r.survey[2].maxSupportRate, 54);
}

TEST_F(UserDataParserTest, SiteSurveyCases) {
  struct Case {
    std::string xml;
    int result, count;
  } cases[] = {
      {Survey(""), 0, 0},
      {Survey(Wlan("A", "open", "none"), false), -1, 1},             // list not closed
      {Survey(Wlan("A", "open", "none") + Wlan("B", "xyz", "none")), -1, 1},  // unknown authentication
      {Survey(Wlan("A", "open", "TKIP/AES")), -1, 0},                // a settings-only word
      {Survey(Wlan("A", "open", "none") + Wlan("B", "open", "none", false)), 0, 1},  // unclosed entry
      {Survey("<wlan><ssid>A</ssid></wlan>"), -1, 0},                // fields missing
      {Survey(NoChannel(Wlan("A", "open", "none")) + Wlan("B", "open", "none")), -1, 0},  // not lent by B
  };
  for (const Case& c : cases) {
    // surveyCount is set to 9 before each row, so the result shows that the parser rewrites the
    // count on every outcome, failures included.
    UserData().surveyCount = 9;
    // Failures keep the count of entries finished before them: an open list still counts its
    // closed entry, an unknown authentication in B leaves A counted, and a settings-only word
    // fails on the first entry; an unfinished last entry is not counted but is no failure.
    EXPECT_EQ(Parse(c.xml), c.result) << c.xml;
    EXPECT_EQ(UserData().surveyCount, c.count) << c.xml;
  }
  std::string many;
  // Forty entries parse with 0, but only 32 are stored, and they are the first 32, as entry 31 is
  // Net31.
  for (int i = 0; i < 40; ++i) many += Wlan("Net" + std::to_string(i), "open", "none");
  EXPECT_EQ(Parse(Survey(many)), 0);
  EXPECT_EQ(UserData().surveyCount, 32);
  EXPECT_STREQ(UserData().survey[31].ssid, "Net31");
}

TEST_F(UserDataParserTest, TextsWithoutDeclarationAreIgnoredAndLoginIsMatched) {
  std::string xml = SystemXml("none", "open", false);
  // The text from the device element on, without the XML declaration, returns 0 but fills no
  // field.
  std::string bare = xml.substr(xml.find("<device>"));
  EXPECT_EQ(Parse(bare), 0);
  EXPECT_STREQ(UserData().userName, "");

  struct Case {
    const char *user, *password;
    int matched;
  } cases[] = {{"admin", "pw1", 1}, {"admin", "other", 0}, {"", "", 0}};
  for (const Case& c : cases) {
    std::memset(&UserData(), 0, sizeof UserData());
    std::strcpy(UserData().loginUser, c.user);
    std::strcpy(UserData().loginPassword, c.password);
    EXPECT_EQ(Parse(xml), 0);
    EXPECT_EQ(UserData().loginMatched, c.matched) << c.user << "/" << c.password;
  }
}

}  // namespace
