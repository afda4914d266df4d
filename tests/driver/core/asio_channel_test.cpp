// An ASIO channel's own request routine, reached directly: what it takes from
// the support object beside the requests a program sends through it.
#include <cstring>
#include <vector>

#include "driver/core/asio_channel.h"
#include "tests/driver/core/parameter_object_doubles.h"
#include "tests/support/kernel_fixture.h"

namespace {

class AsioChannelTest : public ktest::KernelTest {
 protected:
  NTSTATUS Send(CAsioChannel* channel, ULONG op, ULONG subOp, ULONG dataSize, std::vector<UCHAR>* answer = nullptr) {
    std::vector<UCHAR> buffer(sizeof(AsioRequest) + dataSize);
    const AsioRequest request{7, op, subOp, dataSize};
    std::memcpy(buffer.data(), &request, sizeof(request));
    const NTSTATUS status =
        channel->HandleRequest(reinterpret_cast<AsioRequest*>(buffer.data()), static_cast<ULONG>(buffer.size()));
    if (answer != nullptr) answer->assign(buffer.begin() + sizeof(AsioRequest), buffer.end());
    return status;
  }
};

// The support object's open and close reach the channel too: the open keeps
// the id, the close is taken and changes nothing (the support object releases
// the channel itself).
TEST_F(AsioChannelTest, TheSupportObjectsOpenAndCloseAreTakenWithoutEffect) {
  paramtest::CFakeMiniport miniport(nullptr);
  auto* channel = new (NonPagedPool, ASIO_TAG) CAsioRenderChannel(&miniport, FALSE);
  ASSERT_NE(channel, nullptr);
  channel->NonDelegatingAddRef();
  const struct {
    const char* what;
    ULONG op, subOp, dataSize;
    NTSTATUS status;
  } cases[] = {
      {"open", 1, 2, 24, STATUS_SUCCESS},
      {"close", 2, 2, 0, STATUS_SUCCESS},
      {"close with data", 2, 2, 16, STATUS_SUCCESS},
      {"op 6", 6, 1, 16, STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Send(channel, c.op, c.subOp, c.dataSize), c.status) << c.what;
    std::vector<UCHAR> state;
    ASSERT_EQ(Send(channel, 5, 1, 4, &state), STATUS_SUCCESS) << c.what;
    ULONG word = 0;
    std::memcpy(&word, state.data(), 4);
    EXPECT_EQ(word, ULONG{ASIO_STATE_STOPPED}) << c.what;
    std::vector<UCHAR> format;
    ASSERT_EQ(Send(channel, 3, 1, 16, &format), STATUS_SUCCESS) << c.what;
    EXPECT_EQ(format, std::vector<UCHAR>(16, 0)) << c.what << ": still no format";
  }
  channel->NonDelegatingRelease();
  EXPECT_EQ(miniport.refs, 1) << "the channel gave its miniport back";
}

}  // namespace
