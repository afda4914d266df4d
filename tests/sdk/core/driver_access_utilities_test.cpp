// The small shared routines: the OS code by Windows version, chip and
// controller texts from their codes, the string class, and file versions.
#include <gtest/gtest.h>
#include <ksim/registry.h>
#include <w32sim/machine.h>
#include <w32sim/modules.h>

#include <cstring>
#include <string>

#include "sdk/core/category_families.h"
#include "sdk/core/device_names.h"
#include "sdk/core/library_version.h"
#include "sdk/core/os_code.h"
#include "sdk/core/sdk_string.h"
#include "sdk/core/sound_mapper.h"
#include "sdk/core/volume_balance.h"
#include "tests/support/win32_fixture.h"

namespace {

class DriverAccessUtilitiesTest : public ktest::Win32Test {};

TEST_F(DriverAccessUtilitiesTest, OsCodeFollowsTheWindowsVersion) {
  // XP gives 6 and Vista 7; Seven and Eight both give 20.
  const std::pair<w32sim::WindowsVersion, int> cases[] = {{w32sim::WindowsVersion::XP, 6},
                                                          {w32sim::WindowsVersion::Vista, 7},
                                                          {w32sim::WindowsVersion::Seven, 20},
                                                          {w32sim::WindowsVersion::Eight, 20}};
  for (const auto& [version, code] : cases) {
    w32sim::SetWindowsVersion(version);
    EXPECT_EQ(kvsdk::GetOsCode(), code);
  }
}

TEST_F(DriverAccessUtilitiesTest, ChipNamesFromTheirCodes) {
  // usb is the fifth entry of kUsbFamilyA, and pci is the first entry of kPciCategories.
  const GUID usb = kvsdk::kUsbFamilyA[4], pci = kvsdk::kPciCategories[0];
  struct Case {
    GUID family;
    WORD vendor, device;
    DWORD chip;
    bool plus;
    const char* text;
  };
  // For the USB family the chip's low part gives the digits and its top bytes add the letters, so
  // 'K' and 'A' give KV1234KA and 'K' alone gives KV1234K. PCI codes map to fixed texts: 1929 and
  // 19772 both give KVI1929A+, and 1933 without plus gives KVI1924S. The maker vendor gives N/A
  // for device 1 but KVI2709+ for device 2 with the same code 40.
  const Case cases[] = {
      {usb, 0x7A11, 0x3071, 1234u | ('K' << 24) | ('A' << 16), false, "KV1234KA"},
      {usb, 0x7A11, 0x3071, 1234u | ('K' << 24), true, "KV1234K"},
      {usb, 0x7A11, 0x3071, 1234u, false, "KV1234"},
      {kvsdk::kWirelessCategories[0], 0, 0, 7, false, "KVI 2752"},
      {pci, 0x1102, 2, 19611, true, "KVI1961A"},
      {pci, 0x1102, 2, 1924, true, "KVI1924 "},
      {pci, 0x1102, 2, 1929, true, "KVI1929A+"},
      {pci, 0x1102, 2, 1933, false, "KVI1924S"},
      {pci, 0x1102, 2, 19772, true, "KVI1929A+"},
      {pci, kvsdk::kMakerPciVendorId, 1, 40, true, "N/A"},
      {pci, kvsdk::kMakerPciVendorId, 2, 40, true, "KVI2709+"},
      {pci, 0x1102, 2, 0, false, "N/A"},
      {pci, 0x1102, 2, 2781, true, "KVI2781"},
      {pci, 0x1102, 2, 4321, true, "KVI4321+"},
  };
  for (const Case& c : cases) {
    char text[260] = {};
    kvsdk::FormatChipName(c.family, c.vendor, c.device, c.chip, c.plus, text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(DriverAccessUtilitiesTest, PciControllerNames) {
  // A known vendor and device give the model text, and a known vendor with an unknown device gives
  // that vendor's generic text. An unknown vendor gives N/A.
  const std::tuple<WORD, WORD, const char*> cases[] = {
      {0x1022, 0x746D, "AMD 8111"},          {0x1022, 0x1234, "AMD Audio Controller"},
      {0x1039, 0x7012, "SIS 7012 Series Audio Controller"},
      {0x10DE, 0x00DA, "nVidia CK8 Audio Controller"}, {0x8086, 0x24C5, "INTEL 82801DB"},
      {0x8086, 0x1111, "INTEL Audio Controller"}, {0x2B61, 9, "Kelvra Audio Controller"}, {0x1234, 1, "N/A"},
  };
  for (const auto& [vendor, device, text] : cases) {
    char out[260] = {};
    kvsdk::FormatPciControllerName(vendor, device, out);
    EXPECT_STREQ(out, text);
  }
}

TEST_F(DriverAccessUtilitiesTest, SdkStringGrowsToFitAndCompares) {
  kvsdk::SdkString text;
  const std::string long250(250, 'q');
  // The 250 characters are formatted in full and compare equal.
  ASSERT_TRUE(text.Format("%s", long250.c_str()));
  EXPECT_EQ(text.Length(), 250u);
  EXPECT_TRUE(text.Equals(long250.c_str()));
  text.Assign("usb\\class_01");
  text.MakeUpper();
  EXPECT_STREQ(text.Text(), "USB\\CLASS_01");
  // Equals compares case-sensitively, so the upper-cased text no longer matches the original.
  EXPECT_FALSE(text.Equals("usb\\class_01"));
  text.Clear();
  EXPECT_STREQ(text.Text(), "");
  EXPECT_TRUE(kvsdk::StartsWithNoCase("Usb\\Vid_1", "USB\\VID_"));
  // A prefix longer than the text never matches.
  EXPECT_FALSE(kvsdk::StartsWithNoCase("USB", "USB\\VID_"));
}

TEST_F(DriverAccessUtilitiesTest, LibraryFileVersionBothForms) {
  const char path[] = "C:\\Program Files\\Kelvra\\Versioned.dll";
  w32sim::ModuleDefinition module;
  module.path = path;
  module.version = w32sim::FileVersion{5, 2, 31, 7, true, {{"FileVersion", "5.2 (build 31)"}}};
  w32sim::RegisterModule(module);
  HMODULE loaded = LoadLibraryA(path);
  char text[64] = {};
  EXPECT_EQ(kvsdk::GetLibraryFileVersion(path, text, kvsdk::LIBRARY_VERSION_STRING), 1);
  EXPECT_STREQ(text, "5.2 (build 31)");
  EXPECT_EQ(kvsdk::GetLibraryFileVersion(path, text, kvsdk::LIBRARY_VERSION_FIXED), 1);
  EXPECT_STREQ(text, "5.2.31.7");
  FreeLibrary(loaded);
  w32sim::UnregisterModule(path);
  // An empty path, a missing file and a folder each return 0.
  EXPECT_EQ(kvsdk::GetLibraryFileVersion("", text, 1), 0);
  EXPECT_EQ(kvsdk::GetLibraryFileVersion("C:\\nowhere\\missing.dll", text, 1), 0);
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, MAX_PATH);
  EXPECT_EQ(kvsdk::GetLibraryFileVersion(windows, text, 1), 0) << "a folder";
}

TEST_F(DriverAccessUtilitiesTest, VolumeAndBalanceRoundTrip) {
  struct Case {
    DWORD volume;
    int balance;
    DWORD left, right;
  };
  // At volume 40000 and balance 75 the left side is scaled by (100-75)/25 * 0.5 = 0.5, giving
  // 20000, while the right keeps 40000. Balance 25 mirrors this. Back from the channels, volume is
  // the louder side, and a volume of 0 gives balance 50.
  const Case cases[] = {{40000, 75, 20000, 40000}, {40000, 50, 40000, 40000}, {40000, 25, 40000, 20000},
                        {65535, 100, 0, 65535},   {65535, 0, 65535, 0},       {0, 50, 0, 0}};
  for (const Case& c : cases) {
    DWORD left = 0, right = 0;
    kvsdk::BalanceToChannels(c.volume, c.balance, &left, &right);
    EXPECT_EQ(left, c.left) << c.balance;
    EXPECT_EQ(right, c.right) << c.balance;
    DWORD volume = 0;
    int balance = -2;
    kvsdk::ChannelsToBalance(left, right, &volume, &balance);
    EXPECT_EQ(volume, c.volume) << c.balance;
    EXPECT_EQ(balance, c.volume == 0 ? 50 : c.balance);
  }
  // Levels 0 through 25 survive the round trip, and 25 maps to 65536.
  for (int value : {0, 1, 12, 24, 25}) EXPECT_EQ(kvsdk::LevelToScale(kvsdk::ScaleToLevel(value)), value);
  EXPECT_EQ(kvsdk::ScaleToLevel(25), 65536u);
}

TEST_F(DriverAccessUtilitiesTest, SoundMapperKeepsThePreferredDevices) {
  // The registry is reset so no Sound Mapper key exists yet. It is reset again at the end.
  ksim::ResetRegistry();
  char text[260] = "Kestrel";
  EXPECT_EQ(kvsdk::AccessSoundMapperDevice(true, true, text), 0) << "no key yet";
  // The audio class keys Windows keeps the count in.
  HKEY key = nullptr;
  DWORD three = 3, five = 5;
  // Counts of 5 and 3 are written under two keys, and the stored count below is the larger one.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}\\0007",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "SetupPreferredAudioDevicesCount", 0, REG_DWORD, reinterpret_cast<BYTE*>(&five), 4);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Control\\MediaResources\\SetupPreferredAudioDevices", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "SetupPreferredAudioDevicesCount", 0, REG_DWORD, reinterpret_cast<BYTE*>(&three), 4);
  RegCloseKey(key);

  // Only a playback name is given, and the empty record name leaves no Record value.
  kvsdk::SetSoundMapperDevices("Speakers (Kestrel)", "");
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Multimedia\\Sound Mapper", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  char stored[64] = {};
  DWORD size = sizeof stored, type = 0, count = 0;
  ASSERT_EQ(RegQueryValueExA(key, "Playback", nullptr, &type, reinterpret_cast<BYTE*>(stored), &size), ERROR_SUCCESS);
  // "Speakers (Kestrel)" has 18 characters, so a size of 18 means no terminator was written.
  EXPECT_EQ(size, 18u) << "stored without its terminator";
  EXPECT_EQ(RegQueryValueExA(key, "Record", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  size = 4;
  ASSERT_EQ(RegQueryValueExA(key, "SetupPreferredAudioDevicesCount", nullptr, &type, reinterpret_cast<BYTE*>(&count),
                             &size),
            ERROR_SUCCESS);
  EXPECT_EQ(count, 5u) << "the largest count";
  size = 4;
  ASSERT_EQ(RegQueryValueExA(key, "PreferredOnly", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(count, 0u);
  RegCloseKey(key);

  // Filling the buffer with 'x' makes a missing terminator fail the STREQ.
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(kvsdk::AccessSoundMapperDevice(false, true, text), 1);
  EXPECT_STREQ(text, "Speakers (Kestrel)");
  std::strcpy(text, "Headset");
  // With the first argument true the text is written, and false reads it back. The second argument
  // picks playback (true) or record (false), so Headset goes to Record and playback keeps
  // Speakers.
  EXPECT_EQ(kvsdk::AccessSoundMapperDevice(true, false, text), 1);
  EXPECT_EQ(kvsdk::AccessSoundMapperDevice(false, false, text), 1);
  EXPECT_STREQ(text, "Headset");
  EXPECT_EQ(kvsdk::AccessSoundMapperDevice(false, true, text), 1);
  EXPECT_STREQ(text, "Speakers (Kestrel)") << "an existing key keeps its other name";
  ksim::ResetRegistry();
}

}  // namespace
