// End to end on the loopback wire: the virtual ASIO driver's signal goes
// through the capture host, the ring, the stream thread and our ZEVR library
// to the fake receiver, which decodes it (packed frames by its own decoder,
// FLAC by libFLAC); what it recorded must be the signal, bit for bit.
#include <gtest/gtest.h>

#include "outside/virtual_asio.h"
#include "sdk/wireless/asio_capture_host.h"
#include "sdk/wireless/stream_connection.h"
#include "tests/sdk/wireless/wireless_fixture.h"
#include "tools/common/wav_file.h"

namespace {

using kvtest::WirelessTest;

class EndToEndTest : public WirelessTest {
 protected:
  void SetUp() override {
    WirelessTest::SetUp();
    outside::RegisterVirtualAsio();
    ASSERT_EQ(Start(), 0);
    ASSERT_NE(kvwireless::LoadCaptureDriver(nullptr, kvwireless::WriteCaptured, 0), nullptr);
    speaker_ = &AddReceiver();
    speaker_->Announce();
    ASSERT_TRUE(PumpUntil([&] { return speaker_->ServiceAnswers() == 1; }));
    std::memcpy(address_, L().devices[0].address, 6);
  }
  void TearDown() override {
    kvwireless::CDrovel::ShutdownEngine();  // releases the driver first
    outside::UnregisterVirtualAsio();
    WirelessTest::TearDown();
  }

  // A stream opened with `record`, once the capture driver runs.
  void OpenCapturing(kvwireless::StreamFormatRecord record) {
    ASSERT_EQ(kvwireless::OpenStream(address_, &record, 200, 1, 2), 0);
    ASSERT_TRUE(PumpUntil([&] { return outside::VirtualAsioStatus().started; }));
  }

  void Stream(uint16_t channels, uint16_t format, DWORD ms) {
    kvwireless::StreamFormatRecord record;
    record.channels = channels;
    record.format = format;
    ASSERT_EQ(kvwireless::OpenStream(address_, &record, 200, 1, 2), 0);
    ASSERT_TRUE(PumpUntil([&] { return L().devices[0].streaming == 1; }));
    Pump(ms);
    ASSERT_EQ(kvwireless::CDrovel::DisconnectSession(address_), 0);
  }

  // The recording is the signal from some frame on, every sample exact.
  static void ExpectSignal(const std::vector<int16_t>& recording, outside::AsioSignal signal, int channels,
                           size_t minimumFrames) {
    ASSERT_GE(recording.size(), minimumFrames * channels);
    uint64_t start = 0;
    for (; start < 4096; ++start) {
      bool match = true;
      for (int c = 0; c < channels && match; ++c)
        for (uint64_t f = 0; f < 8 && match; ++f)
          match = recording[f * channels + c] == outside::VirtualAsioSample(signal, c, start + f);
      if (match) break;
    }
    ASSERT_LT(start, 4096u) << "the recording does not start on the signal";
    size_t wrong = 0;
    for (size_t i = 0; i < recording.size(); ++i)
      wrong += recording[i] != outside::VirtualAsioSample(signal, static_cast<int>(i % channels), start + i / channels);
    EXPECT_EQ(wrong, 0u) << "of " << recording.size();
  }

  outside::FakeReceiver* speaker_ = nullptr;
  uint8_t address_[6] = {};
};

TEST_F(EndToEndTest, StereoSineArrivesPacked) {
  outside::SetVirtualAsioSignal(outside::AsioSignal::kSine);
  Stream(2, 0, 1000);
  outside::ReceivedStream s = speaker_->Stream();
  EXPECT_GT(s.packedPackets, 60);
  EXPECT_EQ(s.rawPackets, 0);
  EXPECT_EQ(s.badPackets, 0);
  ExpectSignal(speaker_->Recording(), outside::AsioSignal::kSine, 2, 40000);
  ktest::WavAudio wav = ktest::DecodeWav(speaker_->RecordingAsWav());
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.Frames(), speaker_->Recording().size() / 2);
}

TEST_F(EndToEndTest, StereoNoiseArrivesRawWhenPackingDoesNotPay) {
  outside::SetVirtualAsioSignal(outside::AsioSignal::kNoise);
  Stream(2, 0, 500);
  outside::ReceivedStream s = speaker_->Stream();
  EXPECT_GT(s.rawPackets, 30);
  EXPECT_EQ(s.packedPackets, 0);
  ExpectSignal(speaker_->Recording(), outside::AsioSignal::kNoise, 2, 20000);
}

TEST_F(EndToEndTest, PassThroughFormatArrivesRaw) {
  outside::SetVirtualAsioSignal(outside::AsioSignal::kSine);
  Stream(2, 1, 500);
  outside::ReceivedStream s = speaker_->Stream();
  EXPECT_EQ(s.connectBlock[8], 0x28);
  EXPECT_GT(s.rawPackets, 30);
  EXPECT_EQ(s.packedPackets + s.flacPackets, 0);
  ExpectSignal(speaker_->Recording(), outside::AsioSignal::kSine, 2, 20000);
}

TEST_F(EndToEndTest, SixChannelsArriveFlacCoded) {
  outside::SetVirtualAsioSignal(outside::AsioSignal::kSine);
  Stream(6, 0, 1000);
  outside::ReceivedStream s = speaker_->Stream();
  EXPECT_EQ(s.connectMode, 32);
  EXPECT_GT(s.flacPackets, 60);
  EXPECT_EQ(s.badPackets, 0);
  ExpectSignal(speaker_->Recording(), outside::AsioSignal::kSine, 6, 40000);
}

TEST_F(EndToEndTest, StreamResumesAfterTheReceiverRestarts) {
  outside::SetVirtualAsioSignal(outside::AsioSignal::kSine);
  kvwireless::StreamFormatRecord record;
  ASSERT_EQ(kvwireless::OpenStream(address_, &record, 200, 1, 2), 0);
  ASSERT_TRUE(PumpUntil([&] { return L().devices[0].streaming == 1; }));
  Pump(200);
  speaker_->Stop();
  ASSERT_TRUE(speaker_->Start());
  speaker_->RaiseEvent(5);  // the library tells the layer its peer came back
  ASSERT_TRUE(PumpUntil([&] { return speaker_->Connected() && speaker_->Stream().packedPackets > 20; }, 5000));
  EXPECT_EQ(L().devices[0].streaming, 1);
  ExpectSignal(speaker_->Recording(), outside::AsioSignal::kSine, 2, 5000);
}

TEST_F(EndToEndTest, CompressedFormatReportReachesTheEngineOnce) {
  OpenCapturing({});
  EXPECT_EQ(outside::VirtualAsioReportFormat(146, 2), 1);
  EXPECT_EQ(outside::VirtualAsioReportFormat(146, 2), 0);
  ASSERT_EQ(Notifications(kvwireless::kNotifyFormatChanged).size(), 1u);
  kvwireless::StreamFormatRecord reported = Notifications(kvwireless::kNotifyFormatChanged)[0].format;
  EXPECT_EQ(reported.format, 1);
  EXPECT_EQ(reported.channels, 2);
  EXPECT_EQ(reported.bitsPerSample, 16u);
  EXPECT_EQ(reported.rate, 48000u);
}

// The stream's format flag is the capture driver's last report, not the
// connecting record's: with the driver back on PCM, a compressed record
// connects as PCM, and another PCM report changes nothing and raises no notice.
TEST_F(EndToEndTest, StreamFormatFlagFollowsTheDriversLastReport) {
  OpenCapturing({});
  EXPECT_EQ(outside::VirtualAsioReportFormat(146, 2), 1);
  EXPECT_EQ(outside::VirtualAsioReportFormat(1, 2), 1);
  ASSERT_EQ(kvwireless::CDrovel::DisconnectSession(address_), 0);
  ASSERT_TRUE(PumpUntil([&] { return L().devices[0].streaming == 0 && !speaker_->Connected(); }));
  kvwireless::StreamFormatRecord compressed;
  compressed.format = 1;
  OpenCapturing(compressed);
  EXPECT_EQ(L().formatFlag, 0u);
  const size_t before = Notifications(kvwireless::kNotifyFormatChanged).size();
  EXPECT_EQ(outside::VirtualAsioReportFormat(5, 2), 1) << "another PCM code reaches the layer";
  EXPECT_EQ(Notifications(kvwireless::kNotifyFormatChanged).size(), before);
}

}  // namespace
