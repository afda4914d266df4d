// The time check's proof is the stamp XOR the constant the client library and
// the driver share: the driver takes a proof made with the client's constant
// and refuses one made with any other key, a device setting of that name
// changing neither side.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "divo/divo_device.h"
#include "divo/divo_wire.h"
#include "tests/divo/divo_fixture.h"

namespace divotest {
namespace {

class DivoTimeKeyTest : public DivoTest {
 protected:
  void BeforeStart() override {
    // What an earlier build took as the key: read by neither side now.
    const ULONGLONG other = 0x1234;
    std::vector<uint8_t> bytes(sizeof(other));
    std::memcpy(bytes.data(), &other, sizeof(other));
    ASSERT_TRUE(machine_.SetSetting(u"DivoTimeKey", bytes));
  }

  // A time check with a proof made with `key`, as the client library sends it.
  static HRESULT ProveWith(divo::CDivoDevice* device, ULONGLONG key) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG stamp = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const ULONGLONG proof = stamp ^ key;
    divo::PrivateRequestHeader header{divo::kPlaceSystem, 0, 0, divo::kKindSet, 12 + divo::kTimeCheckBody};
    BYTE payload[12 + divo::kTimeCheckBody] = {};
    const ULONG frame[3] = {divo::kSysTimeCheck, divo::kSet, divo::kTimeCheckBody};
    std::memcpy(payload, frame, sizeof(frame));
    std::memcpy(payload + 12, &stamp, sizeof(stamp));
    std::memcpy(payload + 20, &proof, sizeof(proof));
    return device->Send(&header, payload);
  }
};

TEST_F(DivoTimeKeyTest, TheProofIsTheStampXorTheSharedConstant) {
  const std::string path = TopologyPath();
  ASSERT_FALSE(path.empty());
  GUID identity;
  divo::CDivoDevice* device = nullptr;
  ASSERT_EQ(divo::CDivoDevice::Create(path.c_str(), nullptr, nullptr, nullptr, &identity, nullptr, &device), S_OK);
  // S_OK only when the driver answered STATUS_SUCCESS to the proof.
  EXPECT_EQ(device->TimeCheck(), S_OK);
  EXPECT_EQ(ProveWith(device, divo::kTimeKey), S_OK);
  EXPECT_NE(ProveWith(device, 0x1234), S_OK) << "the device's setting is no key";
  device->Release();
}

}  // namespace
}  // namespace divotest
