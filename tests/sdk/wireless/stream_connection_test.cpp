// Stream connection against a fake receiver: the connect block's bytes, the
// link protocol around a connect and a disconnect, and a connect that gets
// no link reply.
#include "sdk/wireless/stream_connection.h"

#include "sdk/wireless/asio_capture_host.h"

#include <gtest/gtest.h>

#include "tests/sdk/wireless/wireless_fixture.h"

namespace {

using kvtest::WirelessTest;
using kvwireless::CDrovel;
using kvwireless::StreamFormatRecord;

// Builds a format record where only the channel count must be given; format 0 and 48000 Hz are the
// defaults that the connect-block cases vary against.
StreamFormatRecord Format(uint16_t channels, uint16_t format = 0, uint32_t rate = 48000) {
  StreamFormatRecord f;
  f.channels = channels;
  f.format = format;
  f.rate = rate;
  return f;
}

TEST(ConnectBlockTest, BytesFollowTheStream) {
  // Each case pairs a format, the parameter and the data length passed to BuildConnectBlock with
  // the 20 bytes expected at the front of the block; only those 20 bytes are compared.
  struct Case {
    StreamFormatRecord format;
    int parameter;
    uint16_t dataLength;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {Format(2), 200, 1352,
       {0x80, 4, 0xA0, 0x40, 0x40, 0x40, 0x81, 2, 0x20, 0x20, 0x82, 8, 0x00, 0x00, 0x96, 0x00, 0x05, 0x48, 0, 16}},
      {Format(6), 200, 6912,
       {0x80, 4, 0xA0, 0x10, 0x40, 0x40, 0x81, 2, 0x40, 0x40, 0x82, 8, 0x00, 0x01, 0xC2, 0x00, 0x1B, 0x00, 0, 32}},
      {Format(2, 1), 200, 1200,
       {0x80, 4, 0xA0, 0x40, 0x40, 0x40, 0x81, 2, 0x28, 0x28, 0x82, 8, 0x00, 0x00, 0x96, 0x00, 0x04, 0xB0, 0, 16}},
      {Format(2, 0, 44100), 300, 1352,
       {0x80, 4, 0xA0, 0x40, 0x40, 0x80, 0x81, 2, 0x20, 0x20, 0x82, 8, 0x00, 0x00, 0xCE, 0xB8, 0x05, 0x48, 0, 32}},
      {Format(4), 100, 4608,
       {0x80, 4, 0xA0, 0x20, 0x40, 0x40, 0x81, 2, 0x40, 0x40, 0x82, 8, 0x00, 0x00, 0x96, 0x00, 0x12, 0x00, 0, 32}},
  };
  for (const Case& c : cases) {
    kvwireless::ConnectBlock block = kvwireless::BuildConnectBlock(c.format, c.parameter, c.dataLength);
    // The failure message names channels, rate and parameter, so a failing row can be told apart
    // in the table.
    EXPECT_EQ(std::vector<uint8_t>(block.bytes, block.bytes + 20), c.bytes)
        << c.format.channels << " ch " << c.format.rate << " Hz " << c.parameter << " ms";
  }
  // The format word puts the flag at bit 27, the channel count from bit 23, the 16 from bit 18 and
  // the rate in the low bits; 48000 needs 16 bits, so it stays below bit 18 and does not overlap
  // the 16.
  EXPECT_EQ(kvwireless::StreamFormatWord(true, 2, 16, 48000), (1u << 27) | (2u << 23) | (16u << 18) | 48000u);
}

// Every test starts with the engine running and one fake receiver already answered, so devices[0]
// is that receiver and address_ holds its address.
class StreamConnectionTest : public WirelessTest {
 protected:
  void SetUp() override {
    WirelessTest::SetUp();
    ASSERT_EQ(Start(), 0);
    speaker_ = &AddReceiver();
    speaker_->Announce();
    // Pumping is needed because the receiver's answer is only handled while this thread dispatches
    // its messages.
    ASSERT_TRUE(PumpUntil([&] { return speaker_->ServiceAnswers() == 1; }));
    std::memcpy(address_, L().devices[0].address, 6);
  }
  outside::FakeReceiver* speaker_ = nullptr;
  uint8_t address_[6] = {};
};

TEST_F(StreamConnectionTest, ConnectLinksSendsTheBlockAndDisconnectUnlinks) {
  StreamFormatRecord format = Format(2);
  ASSERT_EQ(kvwireless::OpenStream(address_, &format, 200, 1, 2), 0);
  // The accepted notification can arrive after OpenStream has returned, so the test pumps until it
  // is recorded before checking the receiver and the table.
  ASSERT_TRUE(PumpUntil([&] { return !Notifications(kvwireless::kNotifyStreamAccepted).empty(); }));
  EXPECT_EQ(speaker_->LinkRequests(), 1);
  outside::ReceivedStream stream = speaker_->Stream();
  EXPECT_EQ(stream.connectMode, 16);
  EXPECT_EQ(stream.linkId, outside::FakeReceiver::kLinkId);
  // Two channels at 48000 Hz with parameter 200 and data length 1352 is the first row of the
  // connect-block table, so the receiver must have got exactly those bytes.
  kvwireless::ConnectBlock expected = kvwireless::BuildConnectBlock(format, 200, 1352);
  EXPECT_EQ(stream.connectBlock, std::vector<uint8_t>(expected.bytes, expected.bytes + 20));
  EXPECT_EQ(Notifications(kvwireless::kNotifyStreamAccepted)[0].notice.value, 9999);
  EXPECT_EQ(std::memcmp(Notifications(kvwireless::kNotifyStreamAccepted)[0].notice.address, address_, 6), 0);
  EXPECT_EQ(L().devices[0].connectionId, 1);
  EXPECT_EQ(L().devices[0].streaming, 1);
  EXPECT_STREQ(L().devices[0].owner, "KESTREL-PC");
  EXPECT_EQ(L().dataLength, 1352);

  StreamFormatRecord six = Format(6);
  // A second Connect while the session is open returns 1 and sends no new link request; data
  // length, format, parameter and capture channels stay as the first open set them.
  EXPECT_EQ(CDrovel::Connect(address_, &six, 300, 1), 1) << "a stream session exists";
  EXPECT_EQ(speaker_->LinkRequests(), 1);
  EXPECT_EQ(L().dataLength, 1352) << "the open stream is untouched";
  EXPECT_EQ(L().currentFormat.channels, 2);
  EXPECT_EQ(L().currentParameter, 200);
  EXPECT_EQ(kvwireless::CaptureChannels(), 2);

  // DisconnectSession returns 0 at once; the unlink reaches the receiver and its reply comes back
  // only while pumping, and that reply is what clears linkId and the session fields.
  ASSERT_EQ(CDrovel::DisconnectSession(address_), 0);
  ASSERT_TRUE(PumpUntil([&] { return speaker_->Unlinks() == 1 && !speaker_->Connected(); }));
  EXPECT_TRUE(PumpUntil([&] { return L().devices[0].linkId == 0; })) << "the unlink reply clears it";
  EXPECT_EQ(L().devices[0].streamSession, nullptr);
  EXPECT_EQ(L().devices[0].streaming, 0);
  EXPECT_EQ(L().devices[0].owner[0], '\0');
  EXPECT_EQ(Notifications(kvwireless::kNotifyStreamClosed).size(), 1u);
  EXPECT_EQ(CDrovel::DisconnectSession(address_), 0) << "the device is still known";
  uint8_t unknown[6] = {9, 9, 9, 9, 9, 9};
  // Addresses that are not in the table give 1 from DisconnectSession and 2 from Connect, and a
  // null address also gives 2.
  EXPECT_EQ(CDrovel::DisconnectSession(unknown), 1);
  EXPECT_EQ(CDrovel::Connect(unknown, &format, 200, 1), 2);
  EXPECT_EQ(CDrovel::Connect(nullptr, &format, 200, 1), 2);
}

TEST_F(StreamConnectionTest, LinkRequestWithoutReplyFailsAndLeavesNoSession) {
  // With link replies off, OpenStream blocks through both waits and returns 1; the checks after it
  // show that nothing of the half-made session is left in the layer or the device entry.
  speaker_->SetAnswerLinks(false);
  StreamFormatRecord format = Format(2);
  const DWORD before = GetTickCount();
  EXPECT_EQ(kvwireless::OpenStream(address_, &format, 200, 1, 2), 1);
  EXPECT_GE(GetTickCount() - before, 1000u) << "500 ms for the receive thread, 500 for the reply";
  EXPECT_EQ(L().streamSession, nullptr);
  EXPECT_EQ(L().devices[0].streamSession, nullptr);
  EXPECT_EQ(L().devices[0].connectionId, 0);
  EXPECT_FALSE(speaker_->Connected());
  // Turning replies back on shows that the failed attempt left no state that would block a new
  // open.
  speaker_->SetAnswerLinks(true);
  EXPECT_EQ(kvwireless::OpenStream(address_, &format, 200, 1, 2), 0) << "a later connect works";
}

TEST_F(StreamConnectionTest, StreamClosedByTheDevice) {
  StreamFormatRecord format = Format(2);
  ASSERT_EQ(kvwireless::OpenStream(address_, &format, 200, 1, 2), 0);
  ASSERT_TRUE(PumpUntil([&] { return L().devices[0].streaming == 1; }));
  // After a close with 4 the stream session is gone, yet a new open on the same device succeeds;
  // the close with 5 is then waited on through connectionId dropping to 0.
  speaker_->SendStreamClosed(4);
  ASSERT_TRUE(PumpUntil([&] { return L().devices[0].streaming == 0; }));
  EXPECT_EQ(L().streamSession, nullptr);
  ASSERT_EQ(kvwireless::OpenStream(address_, &format, 200, 1, 2), 0);
  ASSERT_TRUE(PumpUntil([&] { return L().devices[0].streaming == 1; }));
  speaker_->SendStreamClosed(5);
  ASSERT_TRUE(PumpUntil([&] { return L().devices[0].connectionId == 0; }));
  // There are at least two closed notifications, one per close; more may be recorded, so the count
  // is not exact.
  EXPECT_GE(Notifications(kvwireless::kNotifyStreamClosed).size(), 2u);
}

TEST_F(StreamConnectionTest, ReconnectKeepsTheLinkAndTakesTheNewParameter) {
  StreamFormatRecord format = Format(2);
  ASSERT_EQ(kvwireless::OpenStream(address_, &format, 200, 1, 2), 0);
  ASSERT_TRUE(PumpUntil([&] { return L().devices[0].streaming == 1; }));
  ASSERT_EQ(kvwireless::ReconnectStream(300, 3, 4), 0);
  // Reconnect changes the connect mode from 16 to 32 on the same link, which is why link requests
  // stay at 1 and unlinks at 0.
  ASSERT_TRUE(PumpUntil([&] { return L().devices[0].streaming == 1 && speaker_->Stream().connectMode == 32; }));
  EXPECT_EQ(speaker_->LinkRequests(), 1) << "no new link on a reconnect";
  EXPECT_EQ(speaker_->Unlinks(), 0);
  EXPECT_EQ(L().currentParameter, 300);
  EXPECT_TRUE(L().linkFlag);

  // A reconnect whose connect fails (an id the library cannot reach): the
  // next connect links again.
  const int32_t id = L().devices[0].deviceId;
  // An unreachable device id makes the reconnect fail with 1 while linkFlag stays set; restoring
  // the id then shows that the next OpenStream sends a fresh link request.
  L().devices[0].deviceId = 0x7FFF;
  EXPECT_EQ(kvwireless::ReconnectStream(400, 3, 4), 1);
  EXPECT_TRUE(L().linkFlag);
  L().devices[0].deviceId = id;
  ASSERT_EQ(kvwireless::OpenStream(address_, &format, 200, 1, 2), 0);
  EXPECT_EQ(speaker_->LinkRequests(), 2);
}

TEST_F(StreamConnectionTest, PositionReportsGiveTheBufferLevel) {
  StreamFormatRecord format = Format(2);
  ASSERT_EQ(kvwireless::OpenStream(address_, &format, 200, 1, 2), 0);
  ASSERT_TRUE(PumpUntil([&] { return L().devices[0].streaming == 1; }));
  // The 24000 in the report shows up as the session's buffer level; a null session reads as 0.
  speaker_->SendStreamReport(49, 24000);
  ASSERT_TRUE(PumpUntil([&] { return kvwireless::GetStreamBufferLevel(L().streamSession) == 24000; }));
  EXPECT_EQ(kvwireless::GetStreamBufferLevel(nullptr), 0u);
}

TEST_F(StreamConnectionTest, SilentStreamingDeviceIsDisconnectedBeforeItIsRemoved) {
  StreamFormatRecord format = Format(2);
  ASSERT_EQ(kvwireless::OpenStream(address_, &format, 200, 1, 2), 0);
  ASSERT_TRUE(PumpUntil([&] { return L().devices[0].streaming == 1; }));
  // A silent device is only removed as time passes while this thread pumps, so the wait is raised
  // from the default 3000 ms to 21000 ms.
  speaker_->Stop();
  ASSERT_TRUE(PumpUntil([&] { return DeviceCount() == 0; }, 21000));
  // The lock is held while scanning because Record appends to the same vector under this mutex.
  std::lock_guard<std::mutex> guard(Lock());
  int closed = -1, removed = -1;
  // closed keeps the first stream-closed index and removed keeps the last device-removed index;
  // both start at -1, so a missing removal fails the order check.
  for (size_t i = 0; i < Recorded().size(); ++i) {
    if (Recorded()[i].type == kvwireless::kNotifyStreamClosed && closed < 0) closed = static_cast<int>(i);
    if (Recorded()[i].type == kvwireless::kNotifyDeviceRemoved) removed = static_cast<int>(i);
  }
  ASSERT_GE(closed, 0);
  EXPECT_LT(closed, removed);
  EXPECT_EQ(L().streamSession, nullptr);
}

}  // namespace
