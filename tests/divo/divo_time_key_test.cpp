// The time check's proof key: the driver and a client of the same device
// agree on it whatever the device's "DivoTimeKey" setting holds, the client
// reading the setting through the device's driver key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "divo/divo_device.h"
#include "divo/divo_time_key.h"
#include "divo/divo_wire.h"
#include "tests/divo/divo_fixture.h"

namespace divotest {
namespace {

std::vector<uint8_t> KeyBytes(ULONGLONG key, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  std::memcpy(bytes.data(), &key, std::min(size, sizeof(key)));
  return bytes;
}

struct TimeKeyCase {
  const char* name;
  bool stored;
  std::vector<uint8_t> setting;
  ULONGLONG clientKey;  // the key the client must prove with
};

void PrintTo(const TimeKeyCase& c, std::ostream* os) { *os << c.name; }

class DivoTimeKeyTest : public DivoTest, public ::testing::WithParamInterface<TimeKeyCase> {
 protected:
  void BeforeStart() override {
    if (GetParam().stored) {
      ASSERT_TRUE(machine_.SetSetting(u"DivoTimeKey", GetParam().setting));
    }
  }
};

TEST_P(DivoTimeKeyTest, ClientOfTheDeviceProvesWithTheDriversKey) {
  const std::string path = TopologyPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(divo::DeviceTimeKey(path.c_str()), GetParam().clientKey);
  GUID identity;
  divo::CDivoDevice* device = nullptr;
  ASSERT_EQ(divo::CDivoDevice::Create(path.c_str(), nullptr, nullptr, nullptr, &identity, nullptr, &device), S_OK);
  // S_OK only when the driver answered STATUS_SUCCESS to the proof.
  EXPECT_EQ(device->TimeCheck(), S_OK);
  device->Release();
}

// Only a whole 8-byte value replaces the key; anything else leaves the default on both sides.
INSTANTIATE_TEST_SUITE_P(Settings, DivoTimeKeyTest,
                         ::testing::Values(TimeKeyCase{"absent", false, {}, divo::kTimeKey},
                                           TimeKeyCase{"eight_bytes", true, KeyBytes(0x1234, 8), 0x1234},
                                           TimeKeyCase{"four_bytes", true, KeyBytes(0x1234, 4), divo::kTimeKey},
                                           TimeKeyCase{"sixteen_bytes", true, KeyBytes(0x1234, 16), divo::kTimeKey}),
                         [](const ::testing::TestParamInfo<TimeKeyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace divotest
