// The capture pipes on the simulated bus: what the device sends arrives in
// CopyFrom byte-exact in both class variants, the position follows the frame
// clock only as far as data has come, transfers without data keep capture
// going, and a refused rate request fails the start only where the endpoint
// has a rate control.
#include "tests/driver/usb/pipe_rig.h"

namespace {

using ksim::usb::Fault;
using ksim::usb::FaultKind;
using ksim::usb::RequestMatch;

// Each case starts its pipes through StartCapture, which leaves a capture stream already running
// and the read state empty. Drain then reads the ring as the host would, and the tests check what
// arrived against the device side's counters.
class CapturePipeTest : public pipetest::PipeTest {
 protected:
  // Any ASSERT failure here returns only from this helper, and the calling test goes on with
  // whatever was set up.
  void StartCapture(bool class2, ULONG rate, ksim::usb::DeviceProfile profile) {
    pipetest::ModelOptions options;
    options.captureClass2 = class2;
    options.renderClass2 = class2;
    // The clock id matches the one passed to HighSpeedUac2Profile, so in the class 2.0 case the
    // rate request is sent to that clock.
    options.clockId = 0x29;
    ASSERT_EQ(StartPipes(options, std::move(profile)), STATUS_SUCCESS);
    // A counter pattern starting at 0 on endpoint 0x82 is what CheckCounterFrames16 later matches
    // against a fresh CounterPattern.
    device_->SetInSource(0x82, ksim::usb::MakeCounterSource(0));
    format_ = ktest::PcmFormat{.channels = 2, .rate = rate};
    ASSERT_EQ(OpenStream(USB_STREAM_CAPTURE, format_), STATUS_SUCCESS);
    // The trace is cleared before Start, so it holds exactly the requests that Start sends, which
    // the first test searches.
    ClearTrace();
    ASSERT_EQ(Stream(USB_STREAM_CAPTURE)->Start(), STATUS_SUCCESS);
    // Reading starts at ring offset 0 with nothing captured, because each case reuses the fixture.
    offset_ = 0;
    captured_.clear();
  }

  // The capture host's 2 ms tick: everything the position says has arrived.
  void Drain(int ms) {
    CUsbStream* s = Stream(USB_STREAM_CAPTURE);
    auto* buffer = static_cast<uint8_t*>(s->SystemAddress());
    const ULONG size = s->BufferSize();
    for (int t = 0; t < ms; t += 2) {
      ksim::Advance(ktest::milliseconds(2));
      const ULONG position = s->GetPosition();
      // Bytes between the last read and the position, modulo the ring size. For example, with size
      // 1000, offset 900 and position 100 this gives 200, copied as 100 up to the end and then 100
      // from the start. A position equal to the offset reads as nothing new.
      ULONG bytes = (position + size - offset_) % size;
      // Every CopyFrom call of this tick runs at DISPATCH_LEVEL, since the object lives until the
      // end of the loop body.
      ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
      while (bytes > 0) {
        const ULONG n = std::min(bytes, size - offset_);
        // n/2 samples of 16 bits each.
        std::vector<int16_t> block(n / 2);
        s->CopyFrom(block.data(), buffer + offset_, n);
        captured_.insert(captured_.end(), block.begin(), block.end());
        offset_ = (offset_ + n) % size;
        bytes -= n;
      }
      // A fatal failure here ends only Drain; the test then goes on to its own checks.
      ASSERT_LE(captured_.size() * 2, CapturePipe()->GetCapturedBytes()) << "read beyond what the device sent";
    }
  }

  WAVEFORMATEX format_ = {};
  ULONG offset_ = 0;
  std::vector<int16_t> captured_;
};

TEST_F(CapturePipeTest, WhatTheDeviceSendsArrivesInCopyFromByteExact) {
  struct Case {
    const char* name;
    bool class2;
    ULONG rate;
    std::string rateRequest;
  };
  const Case cases[] = {
      {"class 1.0, 44.1 kHz", false, 44100, "CLASS_ENDPOINT 22 01 0100 0082 0003 44 ac 00"},
      {"class 1.0, 48 kHz", false, 48000, "CLASS_ENDPOINT 22 01 0100 0082 0003 80 bb 00"},
      {"class 2.0 high speed, 44.1 kHz", true, 44100, "CLASS_INTERFACE 21 01 0100 2900 0004 44 ac 00 00"},
      {"class 2.0 high speed, 48 kHz", true, 48000, "CLASS_INTERFACE 21 01 0100 2900 0004 80 bb 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The class 2.0 cases need the high-speed UAC2 profile; the class 1.0 cases use the driver's
    // test family.
    StartCapture(c.class2, c.rate, c.class2 ? pipetest::HighSpeedUac2Profile(0x29) : usbdrv::TestFamily());
    // Start's requests: the case's rate request and a reset of pipe 0x82 must both be among them.
    const std::vector<std::string> setup = Joined(0, false);
    EXPECT_NE(std::find(setup.begin(), setup.end(), c.rateRequest), setup.end());
    EXPECT_NE(std::find(setup.begin(), setup.end(), "RESET_PIPE 82"), setup.end());
    Drain(500);
    ASSERT_EQ(Stream(USB_STREAM_CAPTURE)->Stop(), STATUS_SUCCESS);
    EXPECT_EQ(device_->SampleRate(0x82), c.rate);
    ktest::CounterPattern pattern;
    const ktest::CounterCheck check = ktest::CheckCounterFrames16(captured_, pattern);
    EXPECT_TRUE(check.ok) << check.Describe();
    // All but the transfer on the bus and the position's lag of at most one transfer.
    EXPECT_GE(check.framesChecked, 470 * c.rate / 1000);
    // Released in each case so the next StartCapture builds its pipes from scratch.
    ReleasePipes();
  }
}

TEST_F(CapturePipeTest, ThePositionMovesWithTheFrameClockOnlyAsFarAsDataHasCome) {
  StartCapture(false, 48000, usbdrv::TestFamily());
  CUsbStream* s = Stream(USB_STREAM_CAPTURE);
  // The bus frame counter at start is the base for the clock comparison at the end.
  const uint32_t started = bus_->CurrentFrame();
  // Nothing has come before the first transfer completes.
  ksim::Advance(ktest::milliseconds(8));
  EXPECT_EQ(s->GetPosition(), 0u);
  uint64_t unwrapped = 0;
  ULONG last = 0;
  for (int ms = 0; ms < 300; ++ms) {
    ksim::Advance(ktest::milliseconds(1));
    const ULONG position = s->GetPosition();
    // This unwraps the ring position by summing each 1 ms step modulo the buffer size, so it stays
    // correct only while the position moves less than one buffer per millisecond.
    unwrapped += (position + s->BufferSize() - last) % s->BufferSize();
    last = position;
    // At no step may the position claim bytes the pipe has not yet received.
    ASSERT_LE(unwrapped, CapturePipe()->GetCapturedBytes());
  }
  // It trails the frame clock by no more than the transfer on the bus and the ASAP lead.
  const uint64_t clockBytes = (bus_->CurrentFrame() - started) * 192ull;
  EXPECT_LE(unwrapped, clockBytes);
  // 13 frames of slack: 13 × 192 = 2496 bytes.
  EXPECT_GE(unwrapped + 13 * 192, clockBytes);
}

TEST_F(CapturePipeTest, TransfersWithoutDataAreSentAgainAndCaptureGoesOn) {
  StartCapture(false, 48000, usbdrv::TestFamily());
  Drain(40);
  // A muted input: three transfers' worth of empty packets.
  bus_->InjectFault(pdo_, {FaultKind::ZeroLengthIn, RequestMatch::Endpoint(0x82), 0, 30});
  Drain(100);
  // At least two transfers must have completed empty, which the pipe counts rather than treating
  // as an error.
  EXPECT_GE(CapturePipe()->GetEmptyTransfers(), 2u);
  // Three transfers still pending means each empty one was sent again.
  EXPECT_EQ(bus_->PendingTransfers(pdo_), 3u);
  const ULONGLONG before = CapturePipe()->GetCapturedBytes();
  Drain(100);
  // 90 × 192 = 17280 bytes, which is 90 ms of 48 kHz stereo out of the 100 ms drained.
  EXPECT_GE(CapturePipe()->GetCapturedBytes(), before + 90 * 192) << "data flows again";
  const std::vector<std::string> trace = Joined(0, false);
  // Silence must not lead to a port status query.
  EXPECT_EQ(std::find(trace.begin(), trace.end(), "GET_PORT_STATUS"), trace.end()) << "no recovery for silence";
}

TEST_F(CapturePipeTest, ARefusedRateFailsTheStartOnlyWhereTheEndpointHasARateControl) {
  struct Case {
    const char* name;
    bool rateControl;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"endpoint with a sampling-frequency control", true, STATUS_UNSUCCESSFUL},
      {"fixed-rate endpoint", false, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ksim::usb::DeviceProfile profile = usbdrv::TestFamily();
    // Interface 2 has alternate settings 0 and 1, and only setting 1 carries the isochronous IN
    // endpoint 0x82. The case decides whether its audio endpoint descriptor declares a rate
    // control.
    profile.configuration = ksim::usb::ConfigurationBuilder()
                                .Interface(0, 0, 0, 1, 1)
                                .AcHeader({2})
                                .Interface(2, 0, 0, 1, 2)
                                .Interface(2, 1, 1, 1, 2)
                                .AsGeneral(6)
                                .FormatTypeI(2, 2, 16, {48000})
                                .IsoEndpoint(0x82, 196, 1)
                                .AudioEndpoint(c.rateControl)
                                .Build();
    pipetest::ModelOptions options;
    // A capture-only model, so the only SET_CUR on the endpoint is the capture rate.
    options.render = false;
    options.functionWord0 = FUNCTION_FLAG_CAPTURE;
    ASSERT_EQ(StartPipes(options, profile), STATUS_SUCCESS);
    ASSERT_EQ(OpenStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000}), STATUS_SUCCESS);
    // Request type 0x22 is the class-endpoint type used by the rate requests in the first test;
    // only the first such SET_CUR is stalled.
    bus_->InjectFault(pdo_, {FaultKind::Stall, RequestMatch::Control(0x22, USB_AUDIO_SET_CUR), 0, 1});
    EXPECT_EQ(Stream(USB_STREAM_CAPTURE)->Start(), c.status);
    EXPECT_EQ(Stream(USB_STREAM_CAPTURE)->IsRunning(), NT_SUCCESS(c.status));
    // A failed start must leave interface 2 back at alternate setting 0; a successful one keeps
    // setting 1.
    EXPECT_EQ(device_->AlternateSetting(2), NT_SUCCESS(c.status) ? 1 : 0);
    ReleasePipes();
  }
}

}  // namespace
