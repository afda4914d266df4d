// Registry settings under the driver key's "Settings", the absolute read, the
// instance id, 8-bit to 16-bit text, and the OS level with its update check.
#include "driver/core/registry_settings.h"

#include <gtest/gtest.h>

#include <ksim/io.h>
#include <ksim/registry.h>
#include <ksim/unicode.h>
#include <pcsim/pnp.h>
#include <pcsim/portcls.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace {

// The full path of "Settings" under the class key and instance 0003 that SetUp gives the simulated
// device as its driver key. Writes made through pdo_ must land here.
const std::u16string kRegistrySettings =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}"
    u"\\0003\\Settings";

class RegistrySettingsTest : public ktest::KernelTest {
 protected:
  // Resets the simulated registry so each test starts with no stored values. It then creates the
  // device whose driver key name puts "Settings" at kRegistrySettings.
  void SetUp() override {
    KernelTest::SetUp();
    ksim::ResetRegistry();
    pcsim::PhysicalDeviceOptions options;
    options.DriverKeyName = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0003";
    pdo_ = pcsim::CreatePhysicalDevice(options);
  }
  // Deletes the device before the base teardown, so the kernel fixture's own teardown runs after
  // the device is gone.
  void TearDown() override {
    pcsim::DeletePhysicalDevice(pdo_);
    KernelTest::TearDown();
  }

  // Reads straight from the simulated registry, bypassing the code under test. An empty subkey
  // means "Settings" itself, and an absent value comes back as nullopt.
  std::optional<ksim::RegistryValue> Stored(const std::u16string& name, const std::u16string& subkey = u"") {
    return ksim::GetRegistryValue(subkey.empty() ? kRegistrySettings : kRegistrySettings + u"\\" + subkey, name);
  }

  // Set by SetUp and deleted by TearDown; every registry call under test resolves its key from it.
  PDEVICE_OBJECT pdo_ = nullptr;
};

// The four bytes are written as they sit in memory: 0x11223344 is stored as 44 33 22 11, as
// REG_BINARY under "Settings".
TEST_F(RegistrySettingsTest, WritesLandUnderSettingsAndReadBack) {
  ULONG value = 0x11223344;
  ASSERT_EQ(RegistryBinaryValue(pdo_, REGISTRY_OPERATION_WRITE, &value, 4, u"SpeakerConfig"), STATUS_SUCCESS);
  auto stored = Stored(u"SpeakerConfig");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->type, static_cast<ULONG>(REG_BINARY));
  EXPECT_EQ(stored->data, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));

  // Reading into a separate zeroed ULONG must give back exactly the written value.
  ULONG read = 0;
  ASSERT_EQ(RegistryBinaryValue(pdo_, REGISTRY_OPERATION_READ, &read, 4, u"SpeakerConfig"), STATUS_SUCCESS);
  EXPECT_EQ(read, value);
}

// RegistryBinaryValue copies a stored value only when it fits the given size. A longer value fails
// and writes nothing, while a shorter one fills only its own bytes.
TEST_F(RegistrySettingsTest, ReadsCopyWhatIsStoredAndRefuseLongerData) {
  ksim::SetRegistryValue(kRegistrySettings, u"Four", REG_BINARY, "\x01\x02\x03\x04", 4);
  ksim::SetRegistryValue(kRegistrySettings, u"One", REG_BINARY, "\x7F", 1);
  ksim::SetRegistryString(kRegistrySettings, u"Text", u"ab");  // 6 bytes with the terminator
  // One read case: the value name, the size handed to the read, the status it must return, and the
  // buffer bytes afterwards.
  const struct {
    const char16_t* name;
    ULONG size;
    NTSTATUS status;
    std::vector<uint8_t> after;  // the 4-byte buffer preset to 0xEE
  } cases[] = {
      {u"Four", 4, STATUS_SUCCESS, {1, 2, 3, 4}},
      {u"Four", 1, STATUS_UNSUCCESSFUL, {0xEE, 0xEE, 0xEE, 0xEE}},  // longer than the buffer: untouched
      {u"One", 4, STATUS_SUCCESS, {0x7F, 0xEE, 0xEE, 0xEE}},        // shorter: the rest keeps its default
      {u"Text", 4, STATUS_UNSUCCESSFUL, {0xEE, 0xEE, 0xEE, 0xEE}},
  };
  // Each case gets a fresh buffer of four 0xEE bytes, so any byte the read did not write still
  // shows 0xEE. The size handed over can be smaller than the buffer.
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer(4, 0xEE);
    // The failure message names the value and the size, so a failing case can be told apart from
    // the others.
    EXPECT_EQ(RegistryBinaryValue(pdo_, REGISTRY_OPERATION_READ, buffer.data(), c.size, c.name), c.status)
        << ksim::Utf16ToUtf8(c.name) << " into " << c.size;
    EXPECT_EQ(buffer, c.after) << ksim::Utf16ToUtf8(c.name) << " into " << c.size;
  }

  // Any stored type is copied byte for byte.
  std::vector<uint8_t> text(8, 0xEE);
  // Asks for REG_BINARY from a value stored as REG_SZ and still succeeds. The six bytes of "ab"
  // and its terminator land in an 8-byte buffer, and the last two bytes keep 0xEE.
  EXPECT_EQ(RegistryValue(pdo_, REGISTRY_OPERATION_READ, nullptr, u"Text", REG_BINARY, text.data(), 8),
            STATUS_SUCCESS);
  EXPECT_EQ(text, (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0, 0xEE, 0xEE}));
}

// The caller presets its default, here 48000. A missing value returns a failure status and must
// leave that default in place.
TEST_F(RegistrySettingsTest, MissingValueFailsAndLeavesTheDefault) {
  ULONG value = 48000;
  EXPECT_FALSE(NT_SUCCESS(RegistryBinaryValue(pdo_, REGISTRY_OPERATION_READ, &value, 4, u"OutputFormat")));
  EXPECT_EQ(value, 48000u);
}

// Writing under the subkey User_Rock creates it on demand, and the value must not also appear
// directly under "Settings".
TEST_F(RegistrySettingsTest, WriteToANewSubkeyCreatesIt) {
  UCHAR on = 1;
  ASSERT_EQ(RegistryValue(pdo_, REGISTRY_OPERATION_WRITE, u"User_Rock", u"EqEnable", REG_BINARY, &on, 1),
            STATUS_SUCCESS);
  auto stored = Stored(u"EqEnable", u"User_Rock");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->data, std::vector<uint8_t>{1});
  EXPECT_FALSE(Stored(u"EqEnable").has_value());

  // The REG_SZ write hands over sizeof(text), which is 10 bytes: four characters plus the
  // terminator at two bytes each.
  const char16_t text[] = u"Hall";
  ASSERT_EQ(RegistryValue(pdo_, REGISTRY_OPERATION_WRITE, u"User_Rock", u"Name", REG_SZ, const_cast<char16_t*>(text),
                          sizeof(text)),
            STATUS_SUCCESS);
  EXPECT_EQ(ksim::GetRegistryString(kRegistrySettings + u"\\User_Rock", u"Name"), std::u16string(u"Hall"));
}

// REG_MULTI_SZ and REG_QWORD writes are refused and store nothing, so "X" stays absent until the
// REG_DWORD write succeeds.
TEST_F(RegistrySettingsTest, OnlyThreeValueTypes) {
  ULONG value = 1;
  EXPECT_EQ(RegistryValue(pdo_, REGISTRY_OPERATION_WRITE, nullptr, u"X", REG_MULTI_SZ, &value, 4), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RegistryValue(pdo_, REGISTRY_OPERATION_WRITE, nullptr, u"X", REG_QWORD, &value, 4), STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(Stored(u"X").has_value());
  EXPECT_EQ(RegistryValue(pdo_, REGISTRY_OPERATION_WRITE, nullptr, u"X", REG_DWORD, &value, 4), STATUS_SUCCESS);
  EXPECT_EQ(ksim::GetRegistryDword(kRegistrySettings, u"X"), 1u);
}

// Reads a full key path outside "Settings". The buffer must hold the whole value: 8 bytes for a
// 6-byte value succeeds, while 4 bytes gives STATUS_BUFFER_TOO_SMALL, not the STATUS_UNSUCCESSFUL
// that RegistryBinaryValue returns.
TEST_F(RegistrySettingsTest, AbsoluteReadNeedsRoomForTheWholeValue) {
  const std::u16string key = u"\\Registry\\Machine\\Software\\Kestrel\\Test";
  // The value is stored and later read under the same empty name.
  ksim::SetRegistryValue(key, u"", REG_BINARY, "\x01\x02\x03\x04\x05\x06", 6);
  UCHAR buffer[8] = {};
  EXPECT_EQ(ReadRegistryValueAbsolute(key.c_str(), u"", buffer, sizeof(buffer)), STATUS_SUCCESS);
  // The sixth stored byte lands at index 5, so all six bytes were copied.
  EXPECT_EQ(buffer[5], 6);
  EXPECT_EQ(ReadRegistryValueAbsolute(key.c_str(), u"", buffer, 4), STATUS_BUFFER_TOO_SMALL);
  // A key that does not exist gives a failure status.
  EXPECT_FALSE(NT_SUCCESS(ReadRegistryValueAbsolute(u"\\Registry\\Machine\\Software\\Nothing", u"", buffer, 8)));
}

// The third argument is the output size in bytes. Six bytes hold exactly three WCHARs, so "abc"
// fits with no terminator, while eight bytes leave room for one.
TEST_F(RegistrySettingsTest, NarrowToWide) {
  WCHAR out[4];
  // Filling with 0xCC marks every WCHAR the call leaves alone as 0xCCCC.
  std::memset(out, 0xCC, sizeof(out));
  EXPECT_EQ(NarrowToWide("abc", out, 6), STATUS_SUCCESS);  // exactly the text: no terminator
  EXPECT_EQ(std::u16string(out, 3), u"abc");
  EXPECT_EQ(out[3], 0xCCCC);

  std::memset(out, 0xCC, sizeof(out));
  EXPECT_EQ(NarrowToWide("abc", out, 8), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(out), u"abc");

  // Each byte widens to a WCHAR with a zero high byte, so 0xE9 becomes 0x00E9 and no code page is
  // applied.
  EXPECT_EQ(NarrowToWide("\xE9", out, 8), STATUS_SUCCESS);  // each byte, zero high byte
  EXPECT_EQ(out[0], 0x00E9);
  // Five bytes is less than the six the text needs, so the call fails. A null source or a null
  // destination fails the same way.
  EXPECT_EQ(NarrowToWide("abc", out, 5), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(NarrowToWide(nullptr, out, 8), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(NarrowToWide("abc", nullptr, 8), STATUS_UNSUCCESSFUL);
}

// The id the simulated bus reports has 14 characters, so the returned length is 15 WCHARs, or 30
// bytes, counting the terminator. A null device or a null buffer fails.
TEST_F(RegistrySettingsTest, InstanceIdComesFromTheBusWithItsTerminator) {
  WCHAR buffer[INSTANCE_ID_BUFFER_SIZE / sizeof(WCHAR)];
  ULONG length = 0;
  ASSERT_EQ(QueryInstanceId(pdo_, buffer, &length), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"5&1A2B3C4D&0&1");
  EXPECT_EQ(length, 15u * sizeof(WCHAR));
  EXPECT_EQ(QueryInstanceId(nullptr, buffer, &length), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(QueryInstanceId(pdo_, nullptr, &length), STATUS_UNSUCCESSFUL);

  pcsim::PhysicalDeviceOptions options;
  // 64 characters plus a terminator need 130 bytes. The failing call still reports that size in
  // length, so a caller learns how much room the id takes.
  options.InstanceId = std::u16string(64, u'7');  // 130 bytes with the terminator
  PDEVICE_OBJECT longId = pcsim::CreatePhysicalDevice(options);
  EXPECT_EQ(QueryInstanceId(longId, buffer, &length), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 130u);
  // 63 characters plus a terminator make exactly 128 bytes, which fits. The buffer limit therefore
  // sits between 128 and 130 bytes.
  options.InstanceId = std::u16string(63, u'7');  // exactly 128 bytes
  PDEVICE_OBJECT fits = pcsim::CreatePhysicalDevice(options);
  EXPECT_EQ(QueryInstanceId(fits, buffer, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 128u);
  pcsim::DeletePhysicalDevice(longId);
  pcsim::DeletePhysicalDevice(fits);
}

// The level is cached once found, so SetUp and TearDown both clear that cache along with the
// simulated WDM version and PortCls state. A level found in one test must not leak into the next.
class OsLevelTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::ResetRegistry();
    pcsim::ResetPortCls();
    ksim::ResetWdmVersion();
    OsLevelResetCache();
  }
  void TearDown() override {
    pcsim::ResetPortCls();
    ksim::ResetWdmVersion();
    OsLevelResetCache();
    KernelTest::TearDown();
  }
};

// WDM 6.x with port events gives level 1. Versions 1.30 and 1.20 give 2, 1.10 gives 3, 1.05 gives
// 4 and 1.00 gives 5. Both cases without port events, 6.1 and 1.10, give 6.
TEST_F(OsLevelTest, LevelsFollowTheWdmVersionAndPortEvents) {
  const struct {
    UCHAR major;
    UCHAR minor;
    bool portEvents;
    LONG level;
  } cases[] = {
      {6, 1, true, 1},    {6, 0, true, 1},    {1, 0x30, true, 2}, {1, 0x20, true, 2}, {1, 0x10, true, 3},
      {1, 0x05, true, 4}, {1, 0x00, true, 5}, {6, 1, false, 6},   {1, 0x10, false, 6},
  };
  for (const auto& c : cases) {
    // The cache is cleared for each case, since a found level would otherwise answer every later
    // probe.
    OsLevelResetCache();
    ksim::SetWdmVersion(c.major, c.minor);
    pcsim::SetPortEventsSupported(c.portEvents);
    EXPECT_EQ(OsLevelProbe(), c.level) << int(c.major) << "." << int(c.minor) << " events " << c.portEvents;
  }
}

// The version left by the resets gives level 1. After changing the version to 1.10, which alone
// would give 3, the probe still answers 1 from the cache.
TEST_F(OsLevelTest, TheLevelIsCachedOnceFound) {
  EXPECT_EQ(OsLevelProbe(), 1);
  ksim::SetWdmVersion(1, 0x10);
  EXPECT_EQ(OsLevelProbe(), 1);
}

// Version 0.90 matches no level and returns OS_LEVEL_UNKNOWN without caching it, so the next probe
// sees 1.05 and returns 4.
TEST_F(OsLevelTest, NoLevelIsNotCached) {
  ksim::SetWdmVersion(0, 0x90);
  EXPECT_EQ(OsLevelProbe(), OS_LEVEL_UNKNOWN);
  ksim::SetWdmVersion(1, 0x05);
  EXPECT_EQ(OsLevelProbe(), 4);
}

// Levels 1, 2 and 4 pass whatever the PortCls version, and level 6 fails even with version 9.
// Level 3 passes only from PortCls 4. Level 5 passes with version 6 or 3, and with version 1 only
// when the update key exists.
TEST_F(OsLevelTest, UpdateCheckByLevelAndPortClsVersion) {
  const std::u16string update =
      u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Setup\\Updates\\W98.SE\\UPD269601";
  const struct {
    UCHAR major;
    UCHAR minor;
    bool portEvents;
    std::optional<DWORD> version;
    bool updateKey;
    BOOLEAN expected;
  } cases[] = {
      {6, 0, true, 1, false, TRUE},              // level 1
      {1, 0x20, true, std::nullopt, false, TRUE},  // level 2
      {1, 0x10, true, 4, false, TRUE},           // level 3 needs PortCls 4 or later
      {1, 0x10, true, 3, false, FALSE},
      {1, 0x10, true, std::nullopt, false, FALSE},
      {1, 0x05, true, 1, false, TRUE},           // level 4
      {1, 0x00, true, 6, false, TRUE},           // level 5: fix grade 3
      {1, 0x00, true, 3, false, TRUE},           // fix grade 2
      {1, 0x00, true, 1, true, TRUE},            // fix grade 1 from the update's key
      {1, 0x00, true, 1, false, FALSE},
      {6, 1, false, 9, false, FALSE},            // level 6
  };
  // Each case resets the cache and the registry, so neither a found level nor an earlier case's
  // update key carries over.
  for (const auto& c : cases) {
    OsLevelResetCache();
    ksim::ResetRegistry();
    // Creates the update key only for the case that sets updateKey. Its data is "x" with a
    // terminator, 4 bytes in UTF-16.
    if (c.updateKey) ksim::SetRegistryValue(update, u"", REG_SZ, u"x", 4);
    ksim::SetWdmVersion(c.major, c.minor);
    pcsim::SetPortEventsSupported(c.portEvents);
    // An empty optional is passed through as is; in the cases above, level 2 still passes with it
    // and level 3 fails.
    pcsim::SetPortClsVersion(c.version);
    EXPECT_EQ(OsUpdateCheck(), c.expected)
        << int(c.major) << "." << int(c.minor) << " version " << c.version.value_or(0) << " key " << c.updateKey;
  }
}

}  // namespace
