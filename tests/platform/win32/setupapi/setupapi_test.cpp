// SetupAPI and the configuration manager on the tests' own audio device,
// without the product driver: the device in the media class with its
// properties, its filters' interfaces by category with their paths, the
// device node, and a pulled device gone from the present lists; the errors
// programs rely on (short buffers, the end of a list, a property the device
// lacks, an unknown interface path).
#include <gtest/gtest.h>
#include <cfgmgr32.h>
#include <ks.h>
#include <ksmedia.h>
#include <pcsim/portcls.h>
#include <setupapi.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/platform/support/test_audio_device_fixture.h"

namespace {

// The media setup class.
DEFINE_GUID(kMediaClass, 0x4D36E96C, 0xE325, 0x11CE, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18);
// The device is root-enumerated, so its node's parent is the root node.
constexpr char kInstanceId[] = "ROOT\\KTEST_AUDIO\\0000";

// Keeps code units below 0x80 and turns every other into '?', so the symbolic links it narrows
// compare faithfully only when they are ASCII.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Goes through unsigned char so tolower gets a valid argument for bytes above 0x7F; the tests
// compare paths without regard to case.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return text;
}

class SetupApiTest : public ktest::TestAudioDeviceTest {
 protected:
  // The interface paths SetupAPI lists for a category (present ones only),
  // each with the instance id of the device it names.
  static std::vector<std::pair<std::string, std::string>> InterfacePaths(const GUID& category) {
    std::vector<std::pair<std::string, std::string>> paths;
    // DIGCF_DEVICEINTERFACE makes category an interface class rather than a setup class;
    // DIGCF_PRESENT leaves out interfaces of devices not present, which the unplug test relies on.
    HDEVINFO set = SetupDiGetClassDevsA(&category, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof data;
    // Enumerates by index until the call fails; the failure is then checked to be the end of the
    // list and not another error.
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &category, i, &data); ++i) {
      DWORD needed = 0;
      // The first call passes no buffer and only learns the size, which covers the path and its
      // terminator and so exceeds the fixed header.
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      EXPECT_GT(needed, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
      std::vector<uint8_t> bytes(needed);
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(bytes.data());
      // cbSize holds the fixed structure's size, not the buffer's, as SetupAPI expects.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      SP_DEVINFO_DATA device = {};
      device.cbSize = sizeof device;
      EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, &device));
      char id[256] = {};
      EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr));
      // Entries keep enumeration order, which the table test compares position by position with
      // registration order.
      paths.emplace_back(detail->DevicePath, id);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return paths;
  }
};

struct CategoryCase {
  const char* name;
  const GUID* category;
  // subdevices[i] is the reference string that ends the i-th path.
  std::vector<std::string> subdevices;  // the filters that carry it, in registration order
};
// Cases show by name in the test list.
void PrintTo(const CategoryCase& c, std::ostream* out) { *out << c.name; }

class InterfaceTable : public SetupApiTest, public ::testing::WithParamInterface<CategoryCase> {};

TEST_P(InterfaceTable, EachFilterIsListedUnderItsCategoriesWithThePathItRegistered) {
  const CategoryCase& c = GetParam();
  const auto paths = InterfacePaths(*c.category);
  ASSERT_EQ(paths.size(), c.subdevices.size()) << c.name;
  const std::vector<pcsim::DeviceInterface> registered = pcsim::DeviceInterfaces(*c.category);
  ASSERT_EQ(registered.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    // The registered symbolic link is UTF-16, so it is narrowed before the case-insensitive
    // comparison.
    EXPECT_EQ(Lower(paths[i].first), Lower(Narrow(registered[i].SymbolicLink))) << c.name;
    // For "Wave" the tail is "\\Wave", five characters, compared against the path's last five
    // characters.
    const std::string tail = "\\" + c.subdevices[i];
    EXPECT_EQ(Lower(paths[i].first.substr(paths[i].first.size() - tail.size())), Lower(tail)) << c.name;
    EXPECT_EQ(paths[i].second, kInstanceId) << c.name;
  }
}

// The lambda names each instance by its case, e.g.
// Categories/InterfaceTable.EachFilterIsListedUnderItsCategoriesWithThePathItRegistered/render.
INSTANTIATE_TEST_SUITE_P(Categories, InterfaceTable,
                         ::testing::Values(CategoryCase{"audio", &KSCATEGORY_AUDIO, {"Topology", "Wave"}},
                                           CategoryCase{"render", &KSCATEGORY_RENDER, {"Wave"}},
                                           CategoryCase{"capture", &KSCATEGORY_CAPTURE, {"Wave"}},
                                           CategoryCase{"topology", &KSCATEGORY_TOPOLOGY, {"Topology"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupApiTest, TheMediaClassListsTheDeviceWithItsProperties) {
  // Without DIGCF_DEVICEINTERFACE the GUID is taken as a setup class; only present devices are
  // listed.
  HDEVINFO set = SetupDiGetClassDevsA(&kMediaClass, nullptr, nullptr, DIGCF_PRESENT);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof device;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
  EXPECT_TRUE(IsEqualGUID(device.ClassGuid, kMediaClass));
  SP_DEVINFO_DATA past = {};
  past.cbSize = sizeof past;
  // Index 1 failing with ERROR_NO_MORE_ITEMS shows the class holds exactly one device.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &past));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  char id[256] = {};
  ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr));
  EXPECT_STREQ(id, kInstanceId);

  // Lengths count terminators: "Test Audio Device" is 17 characters plus one; the multi-string
  // hardware id is 16 characters, its terminator and the list's terminator, 18; "KTestAudio" 11;
  // "MEDIA" 6.
  struct {
    DWORD property;
    DWORD type;
    std::string bytes;  // with its terminators
  } const kProperties[] = {
      {SPDRP_FRIENDLYNAME, REG_SZ, std::string("Test Audio Device", 18)},
      {SPDRP_DEVICEDESC, REG_SZ, std::string("Test Audio Device", 18)},
      {SPDRP_HARDWAREID, REG_MULTI_SZ, std::string("ROOT\\KTEST_AUDIO\0", 18)},
      {SPDRP_SERVICE, REG_SZ, std::string("KTestAudio", 11)},
      {SPDRP_CLASS, REG_SZ, std::string("MEDIA", 6)},
  };
  for (const auto& p : kProperties) {
    DWORD needed = 0;
    DWORD type = 0;
    // With no buffer the call only reports the size, so the second call gets a buffer of exactly
    // that size.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &device, p.property, &type, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << "property " << p.property;
    std::vector<uint8_t> value(needed);
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &device, p.property, &type, value.data(), needed, &needed))
        << "property " << p.property;
    EXPECT_EQ(type, p.type) << "property " << p.property;
    // Compares the leading bytes, terminators included, so a value cut short or missing a
    // terminator fails.
    EXPECT_EQ(std::string(value.begin(), value.begin() + needed).substr(0, p.bytes.size()), p.bytes)
        << "property " << p.property;
  }
  // The device has no manufacturer.
  BYTE value[64];
  // A property the device lacks fails with ERROR_INVALID_DATA even though the buffer is large
  // enough.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_MFG, nullptr, value, sizeof value, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SetupApiTest, AnInterfacePathOpensItsDeviceAndAnUnknownOneIsRefused) {
  const auto paths = InterfacePaths(KSCATEGORY_RENDER);
  ASSERT_EQ(paths.size(), 1u);
  // An empty list with no class; opening an interface adds its device, so index 0 is the device
  // that path names.
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiOpenDeviceInterfaceA(set, paths[0].first.c_str(), 0, &data));
  EXPECT_TRUE(IsEqualGUID(data.InterfaceClassGuid, KSCATEGORY_RENDER));
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof device;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
  char id[256] = {};
  ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr));
  EXPECT_STREQ(id, kInstanceId);
  // Keeps the real path's prefix and swaps only its last component, so just the reference string
  // is unknown.
  const std::string unknown = paths[0].first.substr(0, paths[0].first.rfind('\\')) + "\\NoSuchFilter";
  EXPECT_FALSE(SetupDiOpenDeviceInterfaceA(set, unknown.c_str(), 0, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVICE_INTERFACE));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SetupApiTest, TheConfigurationManagerFindsTheNodeUnderTheRoot) {
  DEVINST node = 0;
  // DEVINSTID_A is a non-const pointer type, hence the cast.
  ASSERT_EQ(CM_Locate_DevNodeA(&node, const_cast<DEVINSTID_A>(kInstanceId), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  char id[256] = {};
  ASSERT_EQ(CM_Get_Device_IDA(node, id, sizeof id, 0), CR_SUCCESS);
  EXPECT_STREQ(id, kInstanceId);
  char name[64] = {};
  ULONG size = sizeof name;
  ULONG type = 0;
  // size is the buffer's length in bytes on entry; 64 fits the name and its terminator.
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_FRIENDLYNAME, &type, name, &size, 0), CR_SUCCESS);
  EXPECT_STREQ(name, "Test Audio Device");
  DEVINST parent = 0;
  ASSERT_EQ(CM_Get_Parent(&parent, node, 0), CR_SUCCESS);
  DEVINST root = 0;
  // A null instance id locates the root node.
  ASSERT_EQ(CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  EXPECT_EQ(parent, root);
}

TEST_F(SetupApiTest, APulledDeviceLeavesThePresentListsButStaysAKnownDevice) {
  // RunUntilIdle lets work queued by the unplug finish before the lists are read.
  ASSERT_EQ(device_.Unplug(), STATUS_SUCCESS);
  ksim::RunUntilIdle();
  for (const GUID* category : {&KSCATEGORY_AUDIO, &KSCATEGORY_RENDER, &KSCATEGORY_CAPTURE, &KSCATEGORY_TOPOLOGY}) {
    EXPECT_TRUE(InterfacePaths(*category).empty());
  }
  // With DIGCF_PRESENT the class must be empty; with no flags the pulled device is still listed.
  for (DWORD flags : {DWORD{DIGCF_PRESENT}, DWORD{0}}) {
    HDEVINFO set = SetupDiGetClassDevsA(&kMediaClass, nullptr, nullptr, flags);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    // The BOOL is turned into a bool so it can be compared with flags == 0.
    EXPECT_EQ(SetupDiEnumDeviceInfo(set, 0, &device) != FALSE, flags == 0)
        << (flags == 0 ? "a device not present is still a device of its class" : "not present");
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  }
}

}  // namespace
