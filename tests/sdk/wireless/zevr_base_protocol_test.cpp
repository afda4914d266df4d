// The base protocol against fake receivers on the wire: discovery of the
// devices offering the system service, the configuration link with its
// connect block, the XML user data arriving in pieces, and the failure
// texts a client reads.
#include "sdk/wireless/zevr_base_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/sdk/wireless/wireless_fixture.h"

namespace {

using kvwireless::UserData;
using kvwireless::ZevrBaseProtocol;

class BaseProtocolTest : public kvtest::WirelessTest {
 protected:
  // UserData is a global record that the protocol writes, so it is zeroed before the test and
  // again after Stop.
  void SetUp() override {
    WirelessTest::SetUp();
    std::memset(&UserData(), 0, sizeof UserData());
  }
  void TearDown() override {
    // Stop runs before the engine shutdown in WirelessTest::TearDown, and the record is cleared
    // afterwards so nothing carries into the next test.
    ZevrBaseProtocol::Stop(&UserData());
    WirelessTest::TearDown();
    std::memset(&UserData(), 0, sizeof UserData());
  }

  // Builds an identity offering services 1 and 2 whose name and text B carry last in decimal, so
  // 0x51 gives Speaker 81; the XML, when given, is the user data the receiver sends once linked.
  static outside::ReceiverIdentity Configurable(uint8_t last, const std::string& xml = "") {
    outside::ReceiverIdentity identity;
    identity.name = "Speaker " + std::to_string(last);
    identity.textB = "Firmware " + std::to_string(last);
    identity.address[5] = last;
    identity.services = {1, 2};
    identity.userData = xml;
    return identity;
  }
  static int Discovered() {
    // discoveredCount is read under the UserData lock, the same lock the other checks take when
    // reading the record.
    kvwireless::UserDataLock lock;
    return UserData().discoveredCount;
  }
  // Initialize must come before Scan, and the discovery replies are only handled while this thread
  // pumps.
  void StartAndDiscover(int expected) {
    ASSERT_EQ(ZevrBaseProtocol::Initialize(&UserData()), 0);
    ASSERT_EQ(ZevrBaseProtocol::Scan(&UserData()), 0);
    ASSERT_TRUE(PumpUntil([&] { return Discovered() >= expected; }));
  }
};

std::string SettingsXml() {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<device>\n<manufacturer>Kelvra</manufacturer>\n"
         "<system_section>\n<user_name>admin</user_name>\n<user_password>pw1</user_password>\n"
         "<ip_address>192.168.10.4</ip_address>\n<subnet_mask>255.255.255.0</subnet_mask>\n"
         "<gateway_address>192.168.10.1</gateway_address>\n<dns_server>192.168.10.1</dns_server>\n"
         "<dhcp_client>0</dhcp_client>\n<device_name>Study speaker</device_name>\n<ap_mode>ap</ap_mode>\n"
         "</system_section>\n<wireless_section>\n<ssid>Kestrel-AP</ssid>\n"
         "<connection_type>ESS</connection_type>\n<encryption>AES</encryption>\n"
         "<authentication>WPA2PSK</authentication>\n<network_key>0123456789</network_key>\n"
         "</wireless_section>\n</device>\n";
}

TEST_F(BaseProtocolTest, SecondInitializeFailsAndChangesNothing) {
  ASSERT_EQ(ZevrBaseProtocol::Initialize(&UserData()), 0);
  // A second Initialize returns -1 with its text but leaves initialised at 1; Stop then clears
  // both the flag and lastError, and a Scan after Stop fails to send.
  EXPECT_EQ(ZevrBaseProtocol::Initialize(&UserData()), -1);
  EXPECT_STREQ(UserData().lastError, "Initialize Already !");
  EXPECT_EQ(UserData().initialised, 1);
  ZevrBaseProtocol::Stop(&UserData());
  EXPECT_EQ(UserData().initialised, 0);
  EXPECT_STREQ(UserData().lastError, "");
  EXPECT_EQ(ZevrBaseProtocol::Scan(&UserData()), -1);
  EXPECT_STREQ(UserData().lastError, "ZEVR_Send_Data in ZEVR_Scan failed!");
}

TEST_F(BaseProtocolTest, ScanListsDevicesOfferingTheSystemServiceOnce) {
  // The second receiver has the default identity without services, so only the configurable one
  // offering the system service is listed.
  outside::FakeReceiver& configurable = AddReceiver(Configurable(0x51));
  outside::ReceiverIdentity streamOnly;
  streamOnly.address[5] = 0x52;
  AddReceiver(streamOnly);
  StartAndDiscover(1);
  // Announcing again and sending the other kind of announcement must not add a second entry for
  // the same device.
  configurable.Announce();
  configurable.AnnounceOtherKind();
  Pump(200);
  ASSERT_EQ(Discovered(), 1);
  const kvwireless::DiscoveredDevice& d = UserData().discovered[0];
  EXPECT_STREQ(d.name, "Speaker 81");
  EXPECT_STREQ(d.textB, "Firmware 81");
  EXPECT_EQ(d.address[5], 0x51);
  for (uint8_t byte : d.reserved) ASSERT_EQ(byte, 0);
}

// A device first heard through the other kind of announcement is listed
// with its text B, as from an ordinary announcement; only its name (raw)
// and the head of its text A are taken differently.
TEST_F(BaseProtocolTest, OtherKindOfAnnouncementListsTheDeviceWithItsTextB) {
  ASSERT_EQ(ZevrBaseProtocol::Initialize(&UserData()), 0);
  // Both raw messages carry the same id in their first four bytes, which ties the service response
  // to the announced device.
  std::vector<uint8_t> m(kvwireless::kReceivePayloadBytes);
  const int32_t id = 0x77;
  std::memcpy(&m[0], &id, 4);
  std::memcpy(&m[8], "Other kind", 10);
  m[45] = 0x77;  // the address's last byte
  std::memcpy(&m[78], "Firmware 7", 10);
  m[206] = 1;  // the system service
  const int32_t codes = 1;
  std::memcpy(&m[212], &codes, 4);
  // The messages go straight to HandleBaseMessage with the control class and code 12, without the
  // wire, and the entry is checked after the service response.
  kvwireless::HandleBaseMessage({kvwireless::kControlClass, 12}, m.data(), static_cast<int>(m.size()));
  std::vector<uint8_t> offer(32);
  std::memcpy(&offer[0], &id, 4);
  offer[4] = 1;  // service response
  offer[8] = 1;  // the system service is offered
  kvwireless::HandleBaseMessage({kvwireless::kControlClass, 12}, offer.data(), static_cast<int>(offer.size()));
  ASSERT_EQ(Discovered(), 1);
  const kvwireless::DiscoveredDevice& d = UserData().discovered[0];
  EXPECT_STREQ(d.name, "Other kind");
  EXPECT_STREQ(d.textB, "Firmware 7");
  EXPECT_EQ(d.address[5], 0x77);
}

TEST_F(BaseProtocolTest, LinkReceivesTheUserDataAndDisconnectUnlinks) {
  outside::FakeReceiver& receiver = AddReceiver(Configurable(0x61, SettingsXml()));
  // The settings text is more than twice the receive payload, so it reaches the client in at least
  // three pieces that must be joined before parsing.
  ASSERT_GT(SettingsXml().size(), 2u * kvwireless::kReceivePayloadBytes) << "the text must come in pieces";
  StartAndDiscover(1);
  kvwireless::DiscoveredDevice device = UserData().discovered[0];
  ASSERT_EQ(ZevrBaseProtocol::ConnectThread(&device, 0), 0) << UserData().lastError;
  // With flag 0, byte 5 of the connect block is 1, and the receiver reports connect mode 4.
  const std::vector<uint8_t> block = {0x80, 4, 0, 0, 0, 1, 0x81, 4, 0xC0, 0xDE, 0x00, 0x07};
  ASSERT_TRUE(PumpUntil([&] { return !receiver.Stream().connectBlock.empty(); }));
  EXPECT_EQ(receiver.Stream().connectBlock, block);
  EXPECT_EQ(receiver.Stream().connectMode, 4);
  // userDataFlag and the ssid are checked together, so the wait ends only once the parsed values
  // are in place.
  ASSERT_TRUE(PumpUntil([] {
    kvwireless::UserDataLock lock;
    return UserData().userDataFlag == 1 && UserData().ssid[0] != '\0';
  }));
  {
    kvwireless::UserDataLock lock;
    EXPECT_STREQ(UserData().deviceName, "Study speaker");
    EXPECT_STREQ(UserData().ipAddress, "192.168.10.4");
    // ap_mode ap reads as 0, where client reads as 1.
    EXPECT_EQ(UserData().apMode, 0);
    EXPECT_STREQ(UserData().ssid, "Kestrel-AP");
    EXPECT_EQ(UserData().encryption, 3);
    EXPECT_EQ(UserData().authentication, 6);
  }
  // Disconnect returns at once; the unlink and the dropped connection show at the receiver only
  // after pumping.
  EXPECT_EQ(ZevrBaseProtocol::Disconnect(&device), 0);
  EXPECT_TRUE(PumpUntil([&] { return receiver.Unlinks() == 1 && !receiver.Connected(); }));

  // The flag of the block's byte 5 follows the caller's.
  ASSERT_EQ(ZevrBaseProtocol::ConnectThread(&device, 1), 0);
  EXPECT_TRUE(PumpUntil([&] {
    std::vector<uint8_t> sent = receiver.Stream().connectBlock;
    return sent.size() == 12 && sent[5] == 0;
  }));
}

// A connect again without a disconnect: the device's text arrives on the
// new session, and the old one is read no more.
TEST_F(BaseProtocolTest, ASecondConnectReceivesOnItsOwnSession) {
  AddReceiver(Configurable(0x62, SettingsXml()));
  StartAndDiscover(1);
  kvwireless::DiscoveredDevice device = UserData().discovered[0];
  auto received = [] {
    kvwireless::UserDataLock lock;
    return UserData().ssid[0] != '\0';
  };
  ASSERT_EQ(ZevrBaseProtocol::ConnectThread(&device, 0), 0) << UserData().lastError;
  ASSERT_TRUE(PumpUntil(received));
  {
    kvwireless::UserDataLock lock;
    // The ssid is cleared under the lock, so a new value can only come from the second connect's
    // session.
    UserData().ssid[0] = '\0';
  }
  ASSERT_EQ(ZevrBaseProtocol::ConnectThread(&device, 0), 0) << UserData().lastError;
  EXPECT_TRUE(PumpUntil(received));
  EXPECT_EQ(ZevrBaseProtocol::Disconnect(&device), 0);
}

TEST_F(BaseProtocolTest, LinkFailuresReportTheDevicesResponse) {
  struct Case {
    bool answer;
    int32_t code;
    int result;
    const char* text;
  } cases[] = {
      {true, 6, 0, ""},  // "not locked, accepting" is a success
      {true, 5, -1, "Link Request failed with Response: Device locked, not accepting connections"},
      {false, 0, -1, "Link Request Failed"},  // no reply: not the code-5 response of the attempt before
      {true, 40, -1, "Link Request Failed"},
  };
  outside::FakeReceiver& receiver = AddReceiver(Configurable(0x71));
  StartAndDiscover(1);
  kvwireless::DiscoveredDevice device = UserData().discovered[0];
  // Each row sets whether and how the receiver answers links and clears lastError first, so a text
  // from the row before cannot pass; a successful row disconnects so the next one links afresh.
  for (const Case& c : cases) {
    receiver.SetAnswerLinks(c.answer);
    receiver.SetLinkResponse(c.code);
    kvwireless::SetLastErrorText("");
    EXPECT_EQ(ZevrBaseProtocol::ConnectThread(&device, 0), c.result) << c.code;
    EXPECT_STREQ(UserData().lastError, c.text) << c.code;
    if (c.result == 0) {
      EXPECT_EQ(ZevrBaseProtocol::Disconnect(&device), 0);
    }
  }
  // The same device with a changed last address byte is not in the discovered table, so connect
  // fails with the unknown-device text and Disconnect returns -1.
  kvwireless::DiscoveredDevice unknown = device;
  unknown.address[5] = 0x99;
  EXPECT_EQ(ZevrBaseProtocol::ConnectThread(&unknown, 0), -1);
  EXPECT_STREQ(UserData().lastError, "In Connect - UnKnown Device!");
  EXPECT_EQ(ZevrBaseProtocol::Disconnect(&unknown), -1);
}

TEST(BaseProtocolTexts, ResponseTextsByCode) {
  // Codes above 11 and negative codes give null rather than a text.
  EXPECT_STREQ(kvwireless::ResponseText(0), "Success");
  EXPECT_STREQ(kvwireless::ResponseText(6), "Device not locked, accepting connections");
  EXPECT_STREQ(kvwireless::ResponseText(11), "Unsupported Window Size");
  EXPECT_EQ(kvwireless::ResponseText(12), nullptr);
  EXPECT_EQ(kvwireless::ResponseText(-1), nullptr);
}

}  // namespace
