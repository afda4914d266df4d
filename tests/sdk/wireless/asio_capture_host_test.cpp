// The ASIO capture host against the virtual driver: loading by CLSID from
// the registered server, the capability record and information block, the
// private format reports, and rate following.
#include "sdk/wireless/asio_capture_host.h"

#include <gtest/gtest.h>

#include "outside/virtual_asio.h"
#include "sdk/wireless/asio_driver.h"
#include "sdk/wireless/stream_connection.h"
#include "tests/sdk/wireless/wireless_fixture.h"

namespace {

using kvtest::WirelessTest;

// Each test has the virtual driver registered. TearDown shuts the engine down, which releases the
// driver, before the registration is removed.
class AsioCaptureHostTest : public WirelessTest {
 protected:
  void SetUp() override {
    WirelessTest::SetUp();
    outside::RegisterVirtualAsio();
  }
  void TearDown() override {
    kvwireless::CDrovel::ShutdownEngine();  // releases the driver first
    outside::UnregisterVirtualAsio();
    WirelessTest::TearDown();
  }
  // The order matters: the engine is started, then the driver loaded, then the model words set,
  // and only then does StartCapture pass the hardware and DSP words on to the driver.
  static void StartDriver() {
    ASSERT_EQ(Start(), 0);
    ASSERT_NE(kvwireless::LoadCaptureDriver(nullptr, kvwireless::WriteCaptured, 0), nullptr);
    // Set before StartCapture, after which the test below finds both words in the driver's state.
    kvwireless::SetCaptureModelWords(0xAAAA0001, 0xBBBB0002);
    ASSERT_EQ(kvwireless::StartCapture(nullptr, 0x2021003, 0x44), 0);
  }
};

TEST_F(AsioCaptureHostTest, DriverStartsWithTheCapabilityRecordAndReadsTheInformationBlock) {
  StartDriver();
  outside::VirtualAsioState state = outside::VirtualAsioStatus();
  EXPECT_TRUE(state.started);
  EXPECT_EQ(state.hardwareWord, 0x2021003u);
  EXPECT_EQ(state.dspWord, 0x44u);
  EXPECT_EQ(state.modelWord1, 0xAAAA0001u) << "byte 20 of the information block";
  EXPECT_EQ(state.modelWord2, 0xBBBB0002u) << "byte 24";
  EXPECT_EQ(state.sampleRate, 48000.0);
  // Asked again after the start, the loader still hands back the driver's information record.
  const kvwireless::AsioDriverInfo* info = kvwireless::LoadCaptureDriver(nullptr, kvwireless::WriteCaptured, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->name, "Kestrel Virtual Capture");
  EXPECT_EQ(info->driverVersion, 1);
  Pump(20);
  // During the pump the running driver must have switched buffers at least nine times.
  EXPECT_GE(outside::VirtualAsioStatus().bufferSwitches, 9);
  // A second StartCapture returns 0 without restarting anything.
  EXPECT_EQ(kvwireless::StartCapture(nullptr, 0, 0), 0) << "already started";
  kvwireless::StopCapture();
  EXPECT_FALSE(outside::VirtualAsioStatus().alive) << "released on stop";
}

// Two failures give the same -1000 from StartCapture: no registered driver, so the load returns
// null, or a driver that loads but has no channels and is never started. The engine is shut down
// in between so the second Start begins fresh.
TEST_F(AsioCaptureHostTest, MissingOrChannelLessDriverLeavesCaptureUninitialised) {
  outside::UnregisterVirtualAsio();
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(kvwireless::LoadCaptureDriver(nullptr, kvwireless::WriteCaptured, 0), nullptr);
  EXPECT_EQ(kvwireless::StartCapture(nullptr, 0, 0), -1000);
  kvwireless::CDrovel::ShutdownEngine();

  outside::RegisterVirtualAsio(/*noChannels=*/true);
  ASSERT_EQ(Start(), 0);
  EXPECT_NE(kvwireless::LoadCaptureDriver(nullptr, kvwireless::WriteCaptured, 0), nullptr);
  EXPECT_EQ(kvwireless::StartCapture(nullptr, 0, 0), -1000);
  EXPECT_FALSE(outside::VirtualAsioStatus().started);
}

TEST_F(AsioCaptureHostTest, FormatReportsReconfigureOnlyOnChange) {
  StartDriver();
  // A report returns 1 when it reconfigured the capture and 0 when it matched the current format.
  EXPECT_EQ(outside::VirtualAsioReportFormat(146, 2), 1);
  EXPECT_EQ(outside::VirtualAsioReportFormat(146, 2), 0) << "the same report again";
  EXPECT_EQ(outside::VirtualAsioReportFormat(146, 6), 1);
  EXPECT_EQ(kvwireless::CaptureChannels(), 6);
  // A change in the first value alone also reconfigures, and the channel count follows the second
  // value.
  EXPECT_EQ(outside::VirtualAsioReportFormat(1, 2), 1);
  EXPECT_EQ(kvwireless::CaptureChannels(), 2);
}

TEST_F(AsioCaptureHostTest, DeviceRateIsAdoptedOnlyStrictlyInsideTheWindow) {
  StartDriver();
  struct Case {
    double rate;
    bool adopted;
  } cases[] = {{47990, true}, {47000, false}, {47000.5, true}, {48499, true}, {48500, false}, {48600, false},
               {46000, false}};
  for (const Case& c : cases) {
    // Reset first so each case is judged against 48000, not against the rate the previous case
    // adopted.
    kvwireless::ApplyDeviceRate(48000);
    kvwireless::ApplyDeviceRate(c.rate);
    EXPECT_EQ(outside::VirtualAsioStatus().sampleRate, c.adopted ? c.rate : 48000.0) << c.rate;
  }
}

TEST_F(AsioCaptureHostTest, BufferSyncReportsMeasureTheDeviceRate) {
  StartDriver();
  auto sync = [](uint32_t position) {
    uint8_t message[16] = {};
    // The sync report carries the stream position in bytes 12 to 15 of the 16-byte message.
    std::memcpy(message + 12, &position, 4);
    kvwireless::HandleStreamReport(kvwireless::ControlHeader{8, 48}, message, sizeof message);
  };
  // Nominal 2 ch 16-bit 48 kHz: 192000 bytes per second.
  struct Case {
    int offset;  // bytes per second off the nominal
    double adopted;
  } cases[] = {{-40, 47990.0}, {200, 48000.0}, {100, 48025.0}, {-101, 48000.0}};
  uint32_t position = 1000;
  for (const Case& c : cases) {
    kvwireless::ApplyDeviceRate(48000);
    sync(position);
    Pump(10000);
    sync(position + 7);  // inside 20 s: the reference stays
    Pump(15000);
    // After 25 s the position has moved 25 seconds' worth of bytes at the skewed rate. The
    // measured rate is that rate over 4 bytes per frame: -40 gives 191960 / 4 = 47990, which is
    // adopted; 200 gives 48050 and -101 gives 47974.75, and both leave 48000.
    position += static_cast<uint32_t>((192000 + c.offset) * 25);
    sync(position);
    EXPECT_EQ(outside::VirtualAsioStatus().sampleRate, c.adopted) << c.offset;
  }
}

// A receiver that offers no services is never asked for them, so the stream opens with
// kDefaultHardwareWord and a DSP word of 0.
TEST_F(AsioCaptureHostTest, DeviceWithoutServiceResponseGetsTheDefaultCapabilityWords) {
  ASSERT_EQ(Start(), 0);
  outside::ReceiverIdentity identity;
  identity.services = {};  // never asked for service 2: no link-table entry
  identity.hardwareWord = 0x1111;
  outside::FakeReceiver& speaker = AddReceiver(identity);
  speaker.Announce();
  ASSERT_TRUE(PumpUntil([&] { return DeviceCount() == 1; }));
  uint8_t address[6];
  std::memcpy(address, L().devices[0].address, 6);
  kvwireless::StreamFormatRecord format;
  ASSERT_EQ(kvwireless::OpenStream(address, &format, 200, 1, 2), 0);
  ASSERT_TRUE(PumpUntil([&] { return outside::VirtualAsioStatus().started; }));
  EXPECT_EQ(speaker.ServiceRequests(), 0);
  EXPECT_EQ(outside::VirtualAsioStatus().hardwareWord, kvwireless::kDefaultHardwareWord);
  EXPECT_EQ(outside::VirtualAsioStatus().dspWord, 0u);
}

}  // namespace
