// The registry names Windows keeps for the device: its wave-mixer name under
// the device's class key, and the topology interface's friendly name under
// the interface's "Device Parameters" key.
#include <gtest/gtest.h>

#include <string>

#include "sdk/core/device_registry_names.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

// Creates the key path under HKEY_LOCAL_MACHINE if it is absent, and writes the text as REG_SZ
// with its terminator counted in the size.
void WriteText(const std::string& key, const char* name, const std::string& text) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(handle);
}

class DeviceRegistryNamesTest : public sdktest::SdkTest {};

TEST_F(DeviceRegistryNamesTest, MixerDescriptionOfTheDevicesClassKey) {
  char text[kvsdk::kRegistryNameBytes] = "unchanged";
  // A return of 0 leaves the caller's buffer as it was, which the "unchanged" prefill checks. A
  // return of 1 means text was copied.
  EXPECT_EQ(kvsdk::GetMixerDescription("VID_7A11&PID_3071", text), 0) << "no description yet";
  EXPECT_STREQ(text, "unchanged");
  // The Description written under instance 0000 of the media class key is what lets the same
  // VID/PID lookup succeed next.
  WriteText("System\\CurrentControlSet\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}\\0000\\Drivers\\"
            "Mixer\\wdmaud.drv",
            "Description", "Kestrel USB Audio");
  EXPECT_EQ(kvsdk::GetMixerDescription("VID_7A11&PID_3071", text), 1);
  EXPECT_STREQ(text, "Kestrel USB Audio");
  // Returns 0 even though a Description now exists, because no device matches this ID.
  EXPECT_EQ(kvsdk::GetMixerDescription("VID_FFFF", text), 0) << "no such device";
}

TEST_F(DeviceRegistryNamesTest, FriendlyNameOfTheTopologyInterface) {
  EXPECT_EQ(kvsdk::InterfaceRegistryForm("\\\\?\\usb#vid_1&pid_2#0#{dda54a40-1e4c-11d1-a050-405705c10000}\\topology"),
            "##?#usb#vid_1&pid_2#0#{dda54a40-1e4c-11d1-a050-405705c10000}\\#topology\\Device Parameters");
  EXPECT_EQ(kvsdk::InterfaceRegistryForm("\\\\?"), "");
  // pathRecord_ is the fixture's device path record. The key is built from its path the same way
  // the lookup must build it.
  const auto* path = reinterpret_cast<const DevicePathRecord*>(pathRecord_.data());
  const std::string key = "System\\CurrentControlSet\\Control\\DeviceClasses\\{dda54a40-1e4c-11d1-a050-405705c10000}\\" +
                          kvsdk::InterfaceRegistryForm(path->path);
  char text[kvsdk::kRegistryNameBytes] = {};
  EXPECT_EQ(kvsdk::GetInterfaceFriendlyName(path, text), 0);
  WriteText(key, "FriendlyName", "Kestrel Topology");
  EXPECT_EQ(kvsdk::GetInterfaceFriendlyName(path, text), 1);
  EXPECT_STREQ(text, "Kestrel Topology");
  // 300 characters exceed kRegistryNameBytes, so the call returns 0 and the earlier text stays.
  WriteText(key, "FriendlyName", std::string(300, 'n'));
  EXPECT_EQ(kvsdk::GetInterfaceFriendlyName(path, text), 0) << "longer than its field";
  EXPECT_STREQ(text, "Kestrel Topology");
}

}  // namespace
