// The render pipes on the simulated bus: the bytes on the wire (packet
// lengths, rate requests, start frames), PCM integrity from CopyTo to what the
// device received in both class variants, positions against the bus frame
// clock, the drift counter when host and device clocks differ, a ten-minute
// run on the stepped clock, the echo reference, the two clients' open, start
// and close rules, and the failed starts that go back to alternate setting 0.
#include <numeric>

#include "tests/driver/usb/pipe_rig.h"

namespace {

using ksim::usb::FaultKind;
using ksim::usb::RequestMatch;


struct Variant {
  const char* name;
  bool class2;
  ULONG rate;
};

class RenderPipeTest : public pipetest::PipeTest {
 protected:
  void StartVariant(const Variant& v, pipetest::ModelOptions options = {}) {
    options.renderClass2 = v.class2;
    options.captureClass2 = v.class2;
    options.clockId = 0x29;
    ASSERT_EQ(StartPipes(options, v.class2 ? pipetest::HighSpeedUac2Profile(0x29) : usbdrv::TestFamily()),
              STATUS_SUCCESS);
    format_ = ktest::PcmFormat{.channels = 2, .rate = v.rate};
    ASSERT_EQ(OpenStream(USB_STREAM_RENDER, format_), STATUS_SUCCESS);
  }
  void Start() {
    ClearTrace();
    ASSERT_EQ(Stream(USB_STREAM_RENDER)->Start(), STATUS_SUCCESS);
    feed_ = std::make_unique<pipetest::RenderFeeder>(Stream(USB_STREAM_RENDER), format_, hostPpm_);
  }
  std::vector<ksim::usb::TraceEntry> Transfers() {
    std::vector<ksim::usb::TraceEntry> out;
    for (const auto& e : bus_->Trace(pdo_)) {
      if (e.kind == ksim::usb::TraceKind::Urb && e.urbFunction == URB_FUNCTION_ISOCH_TRANSFER) out.push_back(e);
    }
    return out;
  }

  WAVEFORMATEX format_ = {};
  double hostPpm_ = 0;
  std::unique_ptr<pipetest::RenderFeeder> feed_;
};

TEST_F(RenderPipeTest, EveryTransferCarriesTheNominalTenMillisecondsInWholeFrames) {
  struct Case {
    Variant variant;
    std::vector<std::string> setup;  // what the start sends
    uint32_t packets;                 // per transfer
    std::vector<uint32_t> lengths;    // the packet lengths of one transfer, when fixed
  };
  const Case cases[] = {
      {{"class 1.0, 44.1 kHz", false, 44100},
       {"SELECT_INTERFACE 1 1", "CLASS_ENDPOINT 22 01 0100 0001 0003 44 ac 00", "RESET_PIPE 01"},
       10,
       {176, 176, 176, 176, 176, 176, 176, 176, 176, 180}},
      {{"class 1.0, 48 kHz", false, 48000},
       {"SELECT_INTERFACE 1 1", "CLASS_ENDPOINT 22 01 0100 0001 0003 80 bb 00", "RESET_PIPE 01"},
       10,
       std::vector<uint32_t>(10, 192)},
      {{"class 2.0 high speed, 48 kHz", true, 48000},
       {"CLASS_INTERFACE 21 01 0100 2900 0004 80 bb 00 00", "SELECT_INTERFACE 1 1", "RESET_PIPE 01"},
       80,
       std::vector<uint32_t>(80, 24)},
      {{"class 2.0 high speed, 44.1 kHz", true, 44100},
       {"CLASS_INTERFACE 21 01 0100 2900 0004 44 ac 00 00", "SELECT_INTERFACE 1 1", "RESET_PIPE 01"},
       80,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant.name);
    StartVariant(c.variant);
    Start();
    EXPECT_EQ(Joined(0, false), [&] {
      std::vector<std::string> t = {"render 0->4"};
      t.insert(t.end(), c.setup.begin(), c.setup.end());
      t.push_back("render 4->5");
      return t;
    }());
    feed_->Run(200);
    const uint32_t urbBytes = c.variant.rate / 100 * 4;
    for (const auto& t : Transfers()) {
      EXPECT_EQ(t.packets, c.packets);
      EXPECT_EQ(t.transferLength, urbBytes);
      EXPECT_TRUE(t.asap);
    }
    const ksim::usb::OutRecord out = device_->Out(0x01);
    EXPECT_EQ(out.sampleRate, c.variant.rate);
    ASSERT_GE(out.packetLengths.size(), 10u * c.packets);
    for (size_t first = 0; first + c.packets <= out.packetLengths.size(); first += c.packets) {
      const std::vector<uint32_t> urb(out.packetLengths.begin() + static_cast<ptrdiff_t>(first),
                                      out.packetLengths.begin() + static_cast<ptrdiff_t>(first + c.packets));
      if (!c.lengths.empty()) {
        ASSERT_EQ(urb, c.lengths) << "transfer starting at packet " << first;
      }
      EXPECT_EQ(std::accumulate(urb.begin(), urb.end(), 0u), urbBytes);
      for (uint32_t length : urb) ASSERT_EQ(length % 4, 0u) << "a sample frame split across packets";
    }
    ReleasePipes();
  }
}

TEST_F(RenderPipeTest, WithoutTransferAsapEachTransferStartsTenFramesAfterTheLast) {
  usbdrv::SetSetting(u"TransferAsap", 0);
  usbdrv::SetSetting(u"StartFrameOffset", 7);
  StartVariant({"class 1.0", false, 48000});
  Start();
  feed_->Run(100);
  const std::vector<ksim::usb::TraceEntry> trace = bus_->Trace(pdo_);
  uint32_t started = 0;  // the frame at which the interface started: that of its pipe reset
  for (const auto& e : trace) {
    if (e.urbFunction == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL) started = e.frame;
  }
  const std::vector<ksim::usb::TraceEntry> transfers = Transfers();
  ASSERT_GE(transfers.size(), 10u);
  for (size_t i = 0; i < transfers.size(); ++i) {
    EXPECT_FALSE(transfers[i].asap);
    EXPECT_EQ(transfers[i].startFrame, started + 7 + 10 * i) << "transfer " << i;
    EXPECT_TRUE(!transfers[i].completed || NT_SUCCESS(transfers[i].status)) << "transfer " << i;
  }
  EXPECT_EQ(device_->Out(0x01).firstFrame, started + 7);
}

TEST_F(RenderPipeTest, PcmGivenToCopyToArrivesAtTheDeviceByteExact) {
  const Variant variants[] = {{"class 1.0, 44.1 kHz", false, 44100},
                              {"class 1.0, 48 kHz", false, 48000},
                              {"class 2.0 high speed, 44.1 kHz", true, 44100},
                              {"class 2.0 high speed, 48 kHz", true, 48000}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    StartVariant(v);
    Start();
    feed_->Prefill(v.rate / 50);  // 20 ms ahead, as the render host keeps it
    feed_->Run(500);
    ASSERT_EQ(Stream(USB_STREAM_RENDER)->Stop(), STATUS_SUCCESS);
    const std::vector<int16_t> received = pipetest::Received16(device_->Out(0x01));
    ktest::CounterCheckOptions options;
    options.skipLeadingSilence = true;
    const ktest::CounterCheck check = ktest::CheckCounterFrames16(received, feed_->Pattern(), options);
    EXPECT_TRUE(check.ok) << check.Describe();
    // The three transfers sent at the start carry the 30 ms of silence the ring starts with.
    EXPECT_EQ(check.leadingSilentFrames, 3 * v.rate / 100);
    EXPECT_GE(check.framesChecked, 450 * v.rate / 1000);
    EXPECT_EQ(RenderPipe()->GetRingFlags(), 0u) << "no resynchronisation at the nominal rate";
    ReleasePipes();
  }
}

TEST_F(RenderPipeTest, ThePositionFollowsTheBusFrameClock) {
  for (ULONG rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    StartVariant({"class 1.0", false, rate});
    Start();
    const uint32_t started = bus_->CurrentFrame();
    const ULONG bufferSize = Stream(USB_STREAM_RENDER)->BufferSize();
    ULONG last = Stream(USB_STREAM_RENDER)->GetPosition();
    uint64_t unwrapped = last;
    for (int ms = 1; ms <= 1000; ++ms) {
      feed_->Run(1, 1);
      const ULONG position = Stream(USB_STREAM_RENDER)->GetPosition();
      unwrapped += (position + bufferSize - last) % bufferSize;
      last = position;
      // Packets of whole milliseconds, the remainder in every tenth.
      const uint64_t frames = bus_->CurrentFrame() - started;
      const uint64_t perMs = rate / 1000 * 4, per10Ms = rate / 100 * 4;
      ASSERT_EQ(unwrapped, per10Ms * (frames / 10) + perMs * (frames % 10)) << "after " << ms << " ms";
    }
    EXPECT_EQ(unwrapped, uint64_t{rate} * 4) << "one second of bytes in one second";
    ReleasePipes();
  }
}

TEST_F(RenderPipeTest, TheDriftCounterTakesTheSignOfTheClockDifference) {
  struct Case {
    const char* name;
    double hostPpm;  // the host runs this much fast against the device (negative: slow)
    int sign;
  };
  const Case cases[] = {
      {"device clock fast (host slow)", -50000, +1},
      {"device clock slow (host fast)", +50000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostPpm_ = c.hostPpm;
    StartVariant({"class 1.0", false, 48000});
    Start();
    feed_->Prefill(960);
    feed_->Run(1000);
    const LONG drift = RenderPipe()->GetDriftCounter();
    EXPECT_GT(drift * c.sign, 20) << "drift " << drift;
    // The device still gets exactly 10 ms in every transfer.
    const ksim::usb::OutRecord out = device_->Out(0x01);
    EXPECT_TRUE(std::all_of(out.packetLengths.begin(), out.packetLengths.end(), [](uint32_t n) { return n == 192; }));
    ReleasePipes();
  }
  // At the nominal rate the counter only holds how late the first transfer came back.
  hostPpm_ = 0;
  StartVariant({"class 1.0", false, 48000});
  Start();
  feed_->Prefill(960);
  feed_->Run(1000);
  EXPECT_LE(std::abs(RenderPipe()->GetDriftCounter()), 2);
}

TEST_F(RenderPipeTest, TenMinutesAt48kHzNeitherDriftNorDropAPacket) {
  StartVariant({"class 1.0", false, 48000});
  Start();
  feed_->Prefill(960);
  feed_->Run(20, 10);
  const LONG driftAtStart = RenderPipe()->GetDriftCounter();
  uint64_t packets = 0;
  uint64_t frames = 0;
  ktest::CounterPattern pattern = feed_->Pattern();
  bool leading = true;
  for (int second = 0; second < 600; second += 10) {
    feed_->Run(10000, 10);
    const ksim::usb::OutRecord out = device_->Out(0x01);
    device_->ClearOut(0x01);
    packets += out.packetLengths.size();
    ASSERT_TRUE(std::all_of(out.packetLengths.begin(), out.packetLengths.end(), [](uint32_t n) { return n == 192; }));
    std::vector<int16_t> received = pipetest::Received16(out);
    ktest::CounterCheckOptions options;
    options.skipLeadingSilence = leading;
    pattern.firstFrame = static_cast<uint32_t>(frames);
    const ktest::CounterCheck check = ktest::CheckCounterFrames16(received, pattern, options);
    ASSERT_TRUE(check.ok) << "at " << second << " s: " << check.Describe();
    frames += check.framesChecked;
    leading = false;
    ASSERT_EQ(RenderPipe()->GetDriftCounter(), driftAtStart) << "at " << second << " s";
  }
  // One packet a millisecond, none lost, and every one but the start-up silence full of data.
  EXPECT_NEAR(static_cast<double>(packets), 600000.0, 20.0);
  EXPECT_EQ(frames, packets * 48 - 3 * 480);
}

TEST_F(RenderPipeTest, TheEchoReferenceHandsThePlayedSignalToTheCaptureSide10msLater) {
  struct Case {
    const char* name;
    bool class2;
    ULONG word0;
    bool echo;
  };
  const Case cases[] = {
      {"class 1.0, bit 0x08", false, FUNCTION_FLAG_RENDER | 0x08, true},
      {"class 1.0, bit 0x20", false, FUNCTION_FLAG_RENDER | 0x20, true},
      {"class 1.0, no echo bit", false, FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE, false},
      {"class 2.0, bit 0x04", true, FUNCTION_FLAG_RENDER | 0x04, true},
      {"class 2.0, bit 0x08", true, FUNCTION_FLAG_RENDER | 0x08, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipetest::ModelOptions options;
    options.functionWord0 = c.word0;
    StartVariant({c.name, c.class2, 48000}, options);
    EXPECT_EQ(RenderPipe()->HasEchoReference(), c.echo);
    EXPECT_EQ(CapturePipe()->GetShadowRing() != nullptr, c.echo) << "the capture pipe's stream processor";
    ReleasePipes();
  }

  pipetest::ModelOptions options;
  options.functionWord0 = FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE | 0x04;
  StartVariant({"class 1.0", false, 48000}, options);
  PVOID p = nullptr;
  ASSERT_EQ(RenderPipe()->NonDelegatingQueryInterface(IID_IEchoReferenceReader, &p), STATUS_SUCCESS);
  auto* reader = static_cast<IEchoReferenceReader*>(p);
  WAVEFORMATEX captureFormat = ktest::PcmFormat{.channels = 2, .rate = 48000};
  ASSERT_EQ(reader->SetFormat(&captureFormat), STATUS_SUCCESS);
  Start();
  feed_->Prefill(960);
  feed_->Run(200);
  // Read as the capture side does right after a render transfer came back:
  // the reference then holds everything up to this frame.
  uint32_t frame = 0;
  for (const auto& t : Transfers()) {
    if (t.completed) frame = std::max(frame, t.completionFrame);
  }
  std::vector<int16_t> echo(2 * 480);
  ASSERT_EQ(reader->Read(frame, ECHO_READ_STEREO, 480 * 4, echo.data(), nullptr, nullptr), STATUS_SUCCESS);
  reader->Release();
  // What the device played in the 10 ms that began 10 ms before `frame`.
  const ksim::usb::OutRecord out = device_->Out(0x01);
  const size_t first = static_cast<size_t>(frame - 10 - out.firstFrame) * 48;
  ASSERT_LE(first + 480, out.slots[0].size());
  for (size_t i = 0; i < 480; ++i) {
    ASSERT_EQ(echo[2 * i], out.slots[0][first + i]) << "frame " << i;
    ASSERT_EQ(echo[2 * i + 1], out.slots[1][first + i]) << "frame " << i;
  }
}

TEST_F(RenderPipeTest, ClientZeroStartsWithItsOwnFormatAfterClientTwoClosed) {
  StartVariant({"class 1.0", false, 48000});
  // A second render source opens with another format and closes again while client 0 waits.
  ASSERT_EQ(OpenStream(USB_STREAM_SECOND_RENDER, ktest::PcmFormat{.channels = 2, .rate = 44100}), STATUS_SUCCESS);
  ASSERT_EQ(Stream(USB_STREAM_SECOND_RENDER)->Close(), STATUS_SUCCESS);
  Start();
  EXPECT_EQ(Joined(0, false)[2], "CLASS_ENDPOINT 22 01 0100 0001 0003 80 bb 00");
  feed_->Run(100);
  EXPECT_EQ(device_->Out(0x01).packetLengths.back(), 192u);
}

// A second source whose format the pipe cannot lay out stays closed and
// leaves client 0 its own layout: client 0 starts streaming itself (not
// waiting on a stream that never runs), and a playing client 0 plays on.
TEST_F(RenderPipeTest, ARefusedSecondFormatLeavesClientTwoClosed) {
  const WAVEFORMATEX refused = ktest::PcmFormat{.channels = 8, .rate = 192000, .bits = 24};
  StartVariant({"class 1.0", false, 48000});
  EXPECT_FALSE(NT_SUCCESS(OpenStream(USB_STREAM_SECOND_RENDER, refused)));
  Start();
  feed_->Run(50);
  EXPECT_FALSE(Transfers().empty());
  EXPECT_FALSE(NT_SUCCESS(OpenStream(USB_STREAM_SECOND_RENDER, refused)));
  ClearTrace();
  feed_->Run(50);
  EXPECT_FALSE(Transfers().empty()) << "client 0 still streams";
  EXPECT_EQ(device_->Out(0x01).packetLengths.back(), 192u);
}

// Client 0 restarted while client 2 owns the pipe counts its position from
// the new start, not from its first one.
TEST_F(RenderPipeTest, ClientZeroRestartedUnderClientTwoStartsAtPositionZero) {
  StartVariant({"class 1.0", false, 48000});
  ASSERT_EQ(OpenStream(USB_STREAM_SECOND_RENDER, format_), STATUS_SUCCESS);
  CUsbStream* s = Stream(USB_STREAM_RENDER);
  ASSERT_EQ(s->Start(), STATUS_SUCCESS);
  RunMs(100);
  EXPECT_GT(RenderPipe()->GetPosition(USB_STREAM_RENDER), 0u);
  ASSERT_EQ(s->Stop(), STATUS_SUCCESS);
  ASSERT_EQ(s->Start(), STATUS_SUCCESS);
  EXPECT_EQ(RenderPipe()->GetPosition(USB_STREAM_RENDER), 0u);
}

// When client 2 closes while client 0 plays, the pipe restarts as client 0's:
// its data is written three transfers into the ring, as at its own start
// (client 2's restart would leave four).
TEST_F(RenderPipeTest, ClosingClientTwoRestartsThePipeForClientZero) {
  StartVariant({"class 1.0", false, 48000});
  ASSERT_EQ(OpenStream(USB_STREAM_SECOND_RENDER, ktest::PcmFormat{.channels = 2, .rate = 44100}), STATUS_SUCCESS);
  ASSERT_EQ(Stream(USB_STREAM_SECOND_RENDER)->Start(), STATUS_SUCCESS);
  ASSERT_EQ(Stream(USB_STREAM_RENDER)->Start(), STATUS_SUCCESS);
  RunMs(50);
  ASSERT_EQ(Stream(USB_STREAM_SECOND_RENDER)->Close(), STATUS_SUCCESS);
  const PipeFormatParameters& active = RenderPipe()->GetActiveParameters();
  EXPECT_EQ(active.BytesPer10Ms, 1920u) << "client 0's own format";
  EXPECT_EQ(RenderPipe()->GetWritePosition(), 3 * active.UrbBytes % active.RingBytes);
}

// A streaming setting without an OUT endpoint fails the start in both class
// variants (no rate or reset-pipe request goes to a pipe that is not there)
// and leaves the interface at alternate setting 0.
TEST_F(RenderPipeTest, ASettingWithoutAnOutEndpointFailsTheStart) {
  ksim::usb::DeviceProfile class1 = usbdrv::TestFamily();
  class1.configuration = ksim::usb::ConfigurationBuilder()
                             .Interface(0, 0, 0, 1, 1)
                             .AcHeader({1})
                             .Interface(1, 0, 0, 1, 2)
                             .Interface(1, 1, 0, 1, 2)
                             .AsGeneral(1)
                             .FormatTypeI(2, 2, 16, {48000})
                             .Build();
  for (const bool class2 : {false, true}) {
    SCOPED_TRACE(class2 ? "class 2.0" : "class 1.0");
    pipetest::ModelOptions options;
    options.capture = false;
    options.functionWord0 = FUNCTION_FLAG_RENDER;
    options.renderClass2 = class2;
    options.clockId = 0x29;
    ASSERT_EQ(StartPipes(options, class2 ? pipetest::HighSpeedUac2Profile(0x29, false) : class1), STATUS_SUCCESS);
    ASSERT_EQ(OpenStream(USB_STREAM_RENDER, ktest::PcmFormat{.channels = 2, .rate = 48000}), STATUS_SUCCESS);
    ClearTrace();
    EXPECT_EQ(Stream(USB_STREAM_RENDER)->Start(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(device_->AlternateSetting(1), 0);
    for (const auto& e : bus_->Trace(pdo_)) {
      EXPECT_NE(e.urbFunction, URB_FUNCTION_RESET_PIPE) << "no pipe to reset";
      EXPECT_NE(e.urbFunction, URB_FUNCTION_CLASS_ENDPOINT) << "no endpoint to set a rate on";
    }
    ReleasePipes();
  }
}

// A start that fails after the streaming setting was selected goes back to
// alternate setting 0, a device that answered "gone" included.
TEST_F(RenderPipeTest, AFailedStartSelectsAlternateZeroWhateverTheFailure) {
  for (const Variant& v : {Variant{"class 1.0", false, 48000}, Variant{"class 2.0", true, 48000}}) {
    SCOPED_TRACE(v.name);
    StartVariant(v);
    bus_->InjectFault(pdo_, {FaultKind::DeviceGone, RequestMatch::Endpoint(0x01), 0, 1});
    EXPECT_EQ(Stream(USB_STREAM_RENDER)->Start(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(Stream(USB_STREAM_RENDER)->IsRunning());
    EXPECT_EQ(device_->AlternateSetting(1), 0);
    ReleasePipes();
  }
}

}  // namespace
