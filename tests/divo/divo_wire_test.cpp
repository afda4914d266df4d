// The client's request catalogue against the driver's own: the same header
// layout, places, commands, typed requests, identify tag and ring layout.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "divo/divo_wire.h"
#include "driver/core/divo_requests.h"
#include "driver/core/private_control_codes.h"

namespace {

TEST(DivoWireTest, ClientAndDriverNameTheSameBytes) {
  static_assert(sizeof(divo::PrivateRequestHeader) == sizeof(PrivateRequestHeader));
  static_assert(offsetof(divo::PrivateRequestHeader, Handle) == offsetof(PrivateRequestHeader, Handle));
  static_assert(offsetof(divo::PrivateRequestHeader, Kind) == offsetof(PrivateRequestHeader, Kind));
  static_assert(offsetof(divo::PrivateRequestHeader, PayloadLength) ==
                offsetof(PrivateRequestHeader, PayloadLength));
  struct Pair {
    const char* what;
    unsigned long long client, driver;
  };
  const Pair pairs[] = {
      {"control code", divo::kDivoControlCode, IOCTL_KESTREL_DIVO_REQUEST},
      {"get", divo::kKindGet, PRIVATE_REQUEST_GET},
      {"set", divo::kKindSet, PRIVATE_REQUEST_SET},
      {"system place", divo::kPlaceSystem, DIVO_PLACE_SYSTEM},
      {"hook place", divo::kPlaceHook, DIVO_PLACE_HOOK_1},
      {"identify", divo::kSysIdentify, DIVO_SYS_IDENTIFY},
      {"time check", divo::kSysTimeCheck, DIVO_SYS_TIME_CHECK},
      {"identify body", divo::kIdentifyBody, DIVO_IDENTIFY_BODY},
      {"time check body", divo::kTimeCheckBody, DIVO_TIME_CHECK_BODY},
      {"time key", divo::kTimeKey, DIVO_TIME_KEY_DEFAULT},
      {"request", divo::kCmdRequest, DIVO_CMD_REQUEST},
      {"open", divo::kCmdOpen, DIVO_CMD_OPEN},
      {"close", divo::kCmdClose, DIVO_CMD_CLOSE},
      {"named open", divo::kCmdOpenNamed, DIVO_CMD_OPEN_NAMED},
      {"connection query", divo::kCmdConnQuery, DIVO_CMD_CONN_QUERY},
      {"ring set-up", divo::kCmdDmaSetup, DIVO_CMD_DMA_SETUP},
      {"ring release", divo::kCmdDmaRelease, DIVO_CMD_DMA_RELEASE},
      {"ring query", divo::kCmdDmaQuery, DIVO_CMD_DMA_QUERY},
      {"ring state", divo::kCmdDmaState, DIVO_CMD_DMA_STATE},
      {"typed get", divo::kGet, DIVO_GET},
      {"typed set", divo::kSet, DIVO_SET},
      {"hook switch", divo::kReqHookSwitch, DIVO_REQ_HOOK_SWITCH},
      {"ring data offset", divo::kRingDataOffset, DIVO_RING_DATA_OFFSET},
  };
  for (const Pair& p : pairs) EXPECT_EQ(p.client, p.driver) << p.what;
  EXPECT_EQ(std::memcmp(divo::kIdentifyTag, DIVO_IDENTIFY_TAG, 4), 0);
}

}  // namespace
