// The ZEVR wire between the library and the fake receivers: every datagram
// a receiver is told of is there, in the order sent, however many were sent
// before it reads; and the fake receiver's stream is ended only by the
// session that opened it.
#include "outside/zevr_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "outside/fake_receiver.h"
#include "tests/sdk/wireless/message_pump.h"
#include "tests/support/win32_fixture.h"

namespace {

using outside::WireSocket;

class ZevrWireTest : public ktest::Win32Test {};

// A burst from two senders, far more than a host's socket buffer holds,
// sent before the receiver reads one.
TEST_F(ZevrWireTest, EveryDatagramSentArrivesWholeAndInOrder) {
  WireSocket receiver, first, second;
  ASSERT_TRUE(receiver.Open(0));
  ASSERT_TRUE(first.Open(0));
  ASSERT_TRUE(second.Open(0));
  EXPECT_FALSE(WireSocket().Open(receiver.Port())) << "a port in use";
  constexpr int kBurst = 3000;
  std::vector<uint8_t> payload(7000);
  for (uint32_t n = 0; n < kBurst; ++n) {
    std::memcpy(payload.data(), &n, sizeof n);
    WireSocket& from = n % 2 == 0 ? first : second;
    ASSERT_TRUE(from.Send(receiver.Port(), outside::kWireAudio, nullptr, 0, payload.data(), payload.size()));
  }
  static uint8_t datagram[outside::kMaxDatagram];
  for (uint32_t n = 0; n < kBurst; ++n) {
    uint16_t from = 0;
    const size_t got = receiver.Receive(datagram, sizeof datagram, &from, 0);
    ASSERT_EQ(got, sizeof(outside::WireHeader) + payload.size()) << "datagram " << n;
    uint32_t number = 0;
    std::memcpy(&number, datagram + sizeof(outside::WireHeader), sizeof number);
    ASSERT_EQ(number, n);
    ASSERT_EQ(from, n % 2 == 0 ? first.Port() : second.Port()) << "datagram " << n;
  }
  EXPECT_EQ(receiver.Receive(datagram, sizeof datagram, nullptr, 0), 0u) << "nothing more was told";

  // A port nobody has open loses what is sent there.
  const uint16_t closed = second.Port();
  second.Close();
  EXPECT_TRUE(first.Send(closed, outside::kWireAudio, nullptr, 0, payload.data(), payload.size()));
  ASSERT_TRUE(second.Open(closed));
  EXPECT_EQ(second.Receive(datagram, sizeof datagram, nullptr, 0), 0u);
}

// A reconnect: the new stream's connect reaches the receiver before the old
// stream's disconnect (sent from another session); the new stream stays.
TEST_F(ZevrWireTest, OnlyTheSessionThatOpenedTheStreamEndsIt) {
  outside::FakeReceiver receiver(0, {});
  ASSERT_TRUE(receiver.Start());
  WireSocket earlier, later;
  ASSERT_TRUE(earlier.Open(0));
  ASSERT_TRUE(later.Open(0));
  const uint32_t connect[4] = {0x2A01, 16, outside::FakeReceiver::kLinkId, 0};
  ASSERT_TRUE(later.Send(receiver.Port(), outside::kWireConnect, connect, sizeof connect, nullptr, 0));
  ASSERT_TRUE(wirelesstest::PumpMessagesUntil([&] { return receiver.Connected(); }, 100));
  ASSERT_TRUE(earlier.Send(receiver.Port(), outside::kWireDisconnect, nullptr, 0, nullptr, 0));
  wirelesstest::PumpMessages(50);
  EXPECT_TRUE(receiver.Connected()) << "the earlier stream's disconnect ended the new stream";
  ASSERT_TRUE(later.Send(receiver.Port(), outside::kWireDisconnect, nullptr, 0, nullptr, 0));
  EXPECT_TRUE(wirelesstest::PumpMessagesUntil([&] { return !receiver.Connected(); }, 100));
  receiver.Stop();
}

}  // namespace
