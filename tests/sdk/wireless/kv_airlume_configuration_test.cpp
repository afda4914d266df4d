// The configuration object's setters against their rules (field widths, the
// codes a client may set), refusals leaving fields as they were, and the one
// record every object of the process shares.
#include "sdk/wireless/kv_airlume_configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "sdk/wireless/drovel.h"
#include "sdk/wireless/user_data_record.h"

namespace {

using kvwireless::CKvAirlumeConfiguration;
using kvwireless::UserData;

// All configuration objects read and write the one UserData record, so each test starts and ends
// with it zeroed.
class AirlumeConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&UserData(), 0, sizeof UserData());
    config_ = Make(&slot_);
  }
  void TearDown() override {
    if (config_ != nullptr) config_->Release();
    std::memset(&UserData(), 0, sizeof UserData());
  }
  // The object is given the address of the slot that holds it, and its final Release clears that
  // slot. One Release of the returned interface brings the count to 0, as the tests below show.
  static IKvAirlumeConfiguration* Make(CKvAirlumeConfiguration** slot) {
    *slot = new CKvAirlumeConfiguration(slot, nullptr);
    IKvAirlumeConfiguration* config = nullptr;
    EXPECT_EQ((*slot)->QueryInterface(IID_IKvAirlumeConfiguration, reinterpret_cast<void**>(&config)), S_OK);
    return config;
  }

  CKvAirlumeConfiguration* slot_ = nullptr;
  IKvAirlumeConfiguration* config_ = nullptr;
};

using TextSetter = HRESULT (IKvAirlumeConfiguration::*)(const char*);

// Each setter accepts up to its field's width minus the terminator. The longest text succeeds, one
// character more fails with Length Error, and null fails with Parameter Error. Both refusals leave
// the field as it was set.
TEST_F(AirlumeConfigurationTest, TextSettersTakeWhatFitsTheirField) {
  struct Case {
    const char* name;
    TextSetter set;
    const char* field;
    size_t longest;
  } cases[] = {
      {"device name", &IKvAirlumeConfiguration::SetDeviceName, UserData().deviceName, 31},
      {"ip address", &IKvAirlumeConfiguration::SetIpAddress, UserData().ipAddress, 15},
      {"subnet mask", &IKvAirlumeConfiguration::SetSubnetMask, UserData().subnetMask, 15},
      {"gateway", &IKvAirlumeConfiguration::SetGatewayAddress, UserData().gatewayAddress, 15},
      {"dns server", &IKvAirlumeConfiguration::SetDnsServer, UserData().dnsServer, 15},
      {"ssid", &IKvAirlumeConfiguration::SetSsid, UserData().ssid, 32},
      {"user name", &IKvAirlumeConfiguration::SetUserName, UserData().userName, 31},
      {"user password", &IKvAirlumeConfiguration::SetUserPassword, UserData().userPassword, 31},
      {"network key", &IKvAirlumeConfiguration::SetNetworkKey, UserData().networkKey, 63},
  };
  for (const Case& c : cases) {
    const std::string fits(c.longest, 'a');
    EXPECT_EQ((config_->*c.set)(fits.c_str()), S_OK) << c.name;
    EXPECT_EQ(std::string(c.field), fits) << c.name;
    // lastError is cleared first, so the text checked next must come from the refused call.
    std::strcpy(UserData().lastError, "");
    const std::string tooLong(c.longest + 1, 'b');
    EXPECT_EQ((config_->*c.set)(tooLong.c_str()), E_FAIL) << c.name;
    EXPECT_EQ(std::string(c.field), fits) << c.name << ": a refusal changes nothing";
    EXPECT_STREQ(UserData().lastError, "Length Error !") << c.name;
    EXPECT_EQ((config_->*c.set)(nullptr), E_FAIL) << c.name;
    EXPECT_EQ(std::string(c.field), fits) << c.name << ": a null text changes nothing";
    EXPECT_STREQ(UserData().lastError, "Parameter Error !") << c.name;
  }
  // Each flag ends at 1 after one accepted call and two refused calls per row.
  EXPECT_EQ(UserData().userNameChanged, 1);
  EXPECT_EQ(UserData().passwordChanged, 1);
}

// Each row gives one value and whether its setter takes it. A refused value returns E_FAIL, leaves
// the field unchanged and sets Parameter Error.
TEST_F(AirlumeConfigurationTest, WordSettersTakeOnlyTheirCodes) {
  using WordSetter = HRESULT (IKvAirlumeConfiguration::*)(int);
  struct Case {
    const char* name;
    WordSetter set;
    const int32_t* field;
    int value;
    bool accepted;
  } cases[] = {
      {"dhcp", &IKvAirlumeConfiguration::SetDhcpClient, &UserData().dhcpClient, 1, true},
      {"dhcp", &IKvAirlumeConfiguration::SetDhcpClient, &UserData().dhcpClient, 2, false},
      {"ap mode", &IKvAirlumeConfiguration::SetApMode, &UserData().apMode, 0, true},
      {"ap mode", &IKvAirlumeConfiguration::SetApMode, &UserData().apMode, -1, false},
      {"auth", &IKvAirlumeConfiguration::SetAuthentication, &UserData().authentication, 0, true},
      {"auth", &IKvAirlumeConfiguration::SetAuthentication, &UserData().authentication, 3, true},
      {"auth", &IKvAirlumeConfiguration::SetAuthentication, &UserData().authentication, 6, true},
      {"auth", &IKvAirlumeConfiguration::SetAuthentication, &UserData().authentication, 8, true},
      {"auth", &IKvAirlumeConfiguration::SetAuthentication, &UserData().authentication, 9, true},
      {"auth", &IKvAirlumeConfiguration::SetAuthentication, &UserData().authentication, 2, false},
      {"auth", &IKvAirlumeConfiguration::SetAuthentication, &UserData().authentication, 7, false},
      {"auth", &IKvAirlumeConfiguration::SetAuthentication, &UserData().authentication, 10, false},
      {"enc", &IKvAirlumeConfiguration::SetEncryption, &UserData().encryption, 4, true},
      {"enc", &IKvAirlumeConfiguration::SetEncryption, &UserData().encryption, 0, true},
      {"enc", &IKvAirlumeConfiguration::SetEncryption, &UserData().encryption, 5, false},
      {"enc", &IKvAirlumeConfiguration::SetEncryption, &UserData().encryption, -1, false},
  };
  for (const Case& c : cases) {
    // All four fields are set to 42, which no row accepts, so an unchanged field can be told apart
    // from a written one.
    UserData().dhcpClient = UserData().apMode = UserData().authentication = UserData().encryption = 42;
    std::strcpy(UserData().lastError, "");
    EXPECT_EQ((config_->*c.set)(c.value), c.accepted ? S_OK : E_FAIL) << c.name << " " << c.value;
    EXPECT_EQ(*c.field, c.accepted ? c.value : 42) << c.name << " " << c.value;
    EXPECT_STREQ(UserData().lastError, c.accepted ? "" : "Parameter Error !") << c.name << " " << c.value;
  }
}

// Each text field is filled with width minus 1 'v' bytes and a terminating zero. The getter must
// copy exactly width bytes and leave the '#' just past them.
TEST_F(AirlumeConfigurationTest, GettersCopyWholeFieldsAndRefuseNullBuffers) {
  using TextGetter = HRESULT (IKvAirlumeConfiguration::*)(char*);
  struct Case {
    TextGetter get;
    char* field;
    size_t width;
  } cases[] = {
      {&IKvAirlumeConfiguration::GetDeviceName, UserData().deviceName, 32},
      {&IKvAirlumeConfiguration::GetReservedText1, UserData().reservedText1, 32},
      {&IKvAirlumeConfiguration::GetReservedText2, UserData().reservedText2, 32},
      {&IKvAirlumeConfiguration::GetIpAddress, UserData().ipAddress, 16},
      {&IKvAirlumeConfiguration::GetGatewayAddress, UserData().gatewayAddress, 16},
      {&IKvAirlumeConfiguration::GetSsid, UserData().ssid, 33},
      {&IKvAirlumeConfiguration::GetDnsServer, UserData().dnsServer, 16},
      {&IKvAirlumeConfiguration::GetNetworkKey, UserData().networkKey, 64},
  };
  for (const Case& c : cases) {
    std::memset(c.field, 0, c.width);
    std::memset(c.field, 'v', c.width - 1);
    char out[80];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ((config_->*c.get)(out), S_OK);
    EXPECT_EQ(std::memcmp(out, c.field, c.width), 0);
    EXPECT_EQ(out[c.width], '#') << "nothing past the field";
    EXPECT_EQ((config_->*c.get)(nullptr), E_FAIL);
  }
  int word = 0;
  UserData().encryption = 3;
  EXPECT_EQ(config_->GetEncryption(&word), S_OK);
  EXPECT_EQ(word, 3);
  EXPECT_EQ(config_->GetDhcpClient(nullptr), E_FAIL);
  // CheckFlag accepts 1 and refuses 0; the three reserved methods return S_OK.
  EXPECT_EQ(config_->CheckFlag(1), S_OK);
  EXPECT_EQ(config_->CheckFlag(0), E_FAIL);
  EXPECT_EQ(config_->Reserved3(5), S_OK);
  EXPECT_EQ(config_->Reserved32(1, 2), S_OK);
  EXPECT_EQ(config_->Reserved33(), S_OK);
}

// A value set through one object is read back through another, because both use the process-wide
// record.
TEST_F(AirlumeConfigurationTest, ObjectsShareOneRecordAndClearTheirSlot) {
  CKvAirlumeConfiguration* otherSlot = nullptr;
  IKvAirlumeConfiguration* other = Make(&otherSlot);
  ASSERT_EQ(config_->SetSsid("Shared"), S_OK);
  char ssid[33];
  EXPECT_EQ(other->GetSsid(ssid), S_OK);
  EXPECT_STREQ(ssid, "Shared");

  IUnknown* unknown = nullptr;
  // IID_IUnknown is refused, and the output pointer is set to null.
  EXPECT_EQ(other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
  // Releasing to 0 also clears the slot the object was given at construction.
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_EQ(otherSlot, nullptr);

  // A login longer than its field is cut, never written past it.
  const std::string longUser(40, 'u');
  EXPECT_EQ(config_->SetLogin(longUser.c_str(), "pw"), S_OK);
  // 31 characters plus the terminator fill the login field.
  EXPECT_EQ(std::strlen(UserData().loginUser), 31u);
  EXPECT_STREQ(UserData().loginPassword, "pw");
}

// An instance can outlive the connection whose engine it names: the object
// it makes neither stops nor restarts that engine (the sanitizer build sees
// any touch of it).
TEST_F(AirlumeConfigurationTest, AnEngineThatIsGoneIsNotTouched) {
  // The engine is deleted before the object is built, so the pointer the object holds no longer
  // refers to a live engine. The AddRef and Release pair must reach 0 and clear the slot without
  // using it.
  auto* engine = new kvwireless::CDrovel(KV_CATEGORY_AIRLUME, nullptr);
  delete engine;
  CKvAirlumeConfiguration* slot = nullptr;
  auto* object = new CKvAirlumeConfiguration(&slot, engine);
  slot = object;
  object->AddRef();
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(slot, nullptr);
}

// The process-wide record outlives the configuration objects: a network key,
// the passwords and the login set through one are there for the next one.
TEST_F(AirlumeConfigurationTest, TheRecordOutlivesTheObjectsSecretsIncluded) {
  ASSERT_EQ(config_->SetSsid("Den-AP"), S_OK);
  ASSERT_EQ(config_->SetUserPassword("pw"), S_OK);
  ASSERT_EQ(config_->SetNetworkKey("0123456789"), S_OK);
  ASSERT_EQ(config_->SetLogin("admin", "secret"), S_OK);
  // config_ is nulled so TearDown does not release it a second time.
  config_->Release();
  config_ = nullptr;
  CKvAirlumeConfiguration* nextSlot = nullptr;
  IKvAirlumeConfiguration* next = Make(&nextSlot);
  char key[64] = {};
  EXPECT_EQ(next->GetNetworkKey(key), S_OK);
  EXPECT_STREQ(key, "0123456789");
  EXPECT_STREQ(UserData().userPassword, "pw");
  EXPECT_STREQ(UserData().loginUser, "admin");
  EXPECT_STREQ(UserData().loginPassword, "secret");
  EXPECT_STREQ(UserData().ssid, "Den-AP");
  // The fresh object is released here because TearDown releases only config_.
  EXPECT_EQ(next->Release(), 0u);
}

}  // namespace
