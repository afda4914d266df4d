// Chip family 9126 on its simulated device: the model from the option byte,
// the register restore, the boost and offset codes, speaker configuration
// and channel map, and render at every channel count on the alternate
// setting of that width, and stereo capture end to end.
#include "driver/usb/families/device_model_9126.h"
#include "tests/driver/usb/vendor_family_rig.h"

namespace {

using familytest::HidReport;
using familytest::SetCur;
using ksim::usb::FaultKind;
using ksim::usb::RequestMatch;
using usbdrv::Db;

class Chip9126Test : public familytest::VendorChipTest {
 protected:
  CUsbStream* FamilyStream(ULONG index) override { return family_ && DeviceModel() ? Model()->Stream(index) : nullptr; }
  CDeviceModel9126* Model() { return As<CDeviceModel9126>(); }
  // Option byte 0x62 is the default profile. The trace is cleared after the start, so each test
  // sees only the requests it causes itself.
  void Start(uint8_t option = 0x62) {
    ASSERT_EQ(StartDevice(std::make_shared<ksim::usb::SimDevice>(ksim::usb::Chip9126Profile(option))), STATUS_SUCCESS);
    bus_->ClearTrace();
  }
  // A node's Set as another node's notice carries it (the id tells the source).
  NTSTATUS Notify(ULONG node, LONG value, ULONG from) {
    UsbControlRef ref = {};
    // Looks the node up on function 0 and passes the value with from as the source id; if the
    // lookup fails, its status comes back unchanged and nothing is set.
    NTSTATUS status = Functions()->FindControl(0, node, &ref);
    return NT_SUCCESS(status) ? ref.Control->SetValues(&value, nullptr, from) : status;
  }
};

TEST_F(Chip9126Test, OptionByteGivesTheModelAndRegistersAreRestored) {
  struct Case {
    uint8_t option;
    ULONG model;
  };
  // Each case starts a fresh device with one option byte; option 0x00 yields model 0.
  // ReleaseFamily ends each case so the next Start builds a new adapter.
  for (const Case& c : {Case{0x62, 3634}, Case{0x00, 0}, Case{0x21, 3624}, Case{0x9F, 3619}}) {
    SCOPED_TRACE(int(c.option));
    Start(c.option);
    EXPECT_EQ(Capability(), c.model);
    ReleaseFamily();
  }
  // A device that does not answer is taken as option byte 3.
  Plug(ksim::usb::Chip9126Profile(0x62));
  // Only the first control request matching 0xC3/0x81 stalls. The expected model, 3619, is the
  // same one option 0x9F gives in the table above.
  ksim::usb::Fault once{FaultKind::Stall, RequestMatch::Control(0xC3, 0x81)};
  once.count = 1;
  bus_->InjectFault(pdo_, once);
  // The adapter is built and initialised by hand rather than through Start, so the stall is
  // already on the bus when Init sends its first request.
  family_ = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CUsbAudioAdapter(nullptr);
  static_cast<IAdapterCommonUsb*>(family_)->AddRef();
  ASSERT_EQ(family_->Init(nullptr, fdo_, &ids_), STATUS_SUCCESS);
  EXPECT_EQ(Capability(), 3619u);
  const std::vector<std::string> t = Trace();
  const std::vector<std::string> restore = {HidReport(0, 0x2004), HidReport(1, 0x3002), HidReport(2, 0xF004),
                                            HidReport(3, 0x143F), HidReport(5, 0x3000)};
  // std::search asks for all five reports as one contiguous run, in this order, anywhere in the
  // trace.
  EXPECT_NE(std::search(t.begin(), t.end(), restore.begin(), restore.end()), t.end());
  EXPECT_EQ(Count(t, HidReport(4, 0)), 0) << "register 4 is never restored";
  const DeviceFunctionInfo info = Record();
  EXPECT_EQ(info.Words[0], 3u);
  EXPECT_EQ(info.Words[1], 255u);
}

TEST_F(Chip9126Test, LevelsReachTheDeviceAsBoostAndStepCodes) {
  Start();
  // The steps run in order and each expects exactly its listed requests. Later codes depend on
  // earlier state: the boost step re-sends the mic at the +6 dB it was just given, and the
  // minimum-level step runs with boost on.
  const familytest::ActionStep steps[] = {
      {"master 0 dB moves mic, line and CD", [&] { return SetNode(8, Db(0), Db(0)); },
       {SetCur(14, 2, 1, 2, 0), SetCur(14, 2, 2, 2, 0), SetCur(9, 2, 1, 2, 0), SetCur(9, 2, 2, 2, 0),
        SetCur(11, 2, 1, 2, 0), SetCur(11, 2, 2, 2, 0)}},
      {"mic +6 dB", [&] { return SetNode(4, Db(6)); }, {SetCur(9, 2, 1, 2, 0x0200)}},
      // Node 14 passes each channel on its own: each notice re-sends both mic channels.
      {"boost on re-sends the mic", [&] { return SetNode(14, 1); },
       {SetCur(9, 2, 1, 2, 0x0580), SetCur(9, 2, 2, 2, 0x0380), SetCur(9, 2, 1, 2, 0x0580), SetCur(9, 2, 2, 2, 0x0380)}},
      {"capture with boost at 0 dB", [&] { return Notify(26, 1, 14); },
       {SetCur(8, 2, 1, 2, 0x0380), SetCur(8, 2, 2, 2, 0x0380)}},
      // The mic keeps its own level: its minimum is a level (with boost -24.5 dB, step 7), not silence.
      {"mic at its minimum", [&] { return SetNode(4, Db(-36)); }, {SetCur(9, 2, 1, 2, 0xEF00)}},
      {"line gain +3 dB", [&] { return SetNode(23, Db(3)); }, {SetCur(15, 2, 1, 2, 0x0100)}},
      {"line gain at its minimum", [&] { return SetNode(23, Db(-96)); }, {SetCur(15, 2, 1, 2, 0)}},
      {"input CD", [&] { return SetNode(22, 3); }, {SetCur(7, 0, 0, 1, 3)}},
      {"input line", [&] { return SetNode(22, 1); }, {SetCur(7, 0, 0, 1, 4)}},
      {"input 7 has no pin", [&] { return SetNode(22, 7) == STATUS_UNSUCCESSFUL ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL; }, {}},
  };
  RunSteps(steps);
  // Node 31's levels become the Q12 gains the capture copy hands on.
  ASSERT_EQ(SetNode(31, Db(-6), Db(-6)), STATUS_SUCCESS);
  EXPECT_NEAR(*Model()->Capture()->Mix().Gain(0), 4096 / 1.9953, 2);
  EXPECT_EQ(*Model()->Capture()->Mix().Gain(1), *Model()->Capture()->Mix().Gain(0));
}

TEST_F(Chip9126Test, SpeakerConfigurationAndChannelMap) {
  Start();
  struct Case {
    USHORT config;
    NTSTATUS status;
    std::vector<std::string> wire;
  };
  // Configurations 6 and 1 each write register 3 once with different values. Configuration 2 is
  // refused and sends nothing.
  const Case cases[] = {
      {6, STATUS_SUCCESS, {HidReport(3, 0x1439)}},
      {1, STATUS_SUCCESS, {HidReport(3, 0x1421)}},
      {2, STATUS_UNSUCCESSFUL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // Cleared per case, so each case's expected list is the whole of what it sent.
    bus_->ClearTrace();
    // The command reads its configuration through a pointer to a one-ULONG record.
    ULONG record = c.config;
    EXPECT_EQ(Functions()->SendPrivateCommand(10, &record), c.status);
    EXPECT_EQ(Trace(), c.wire);
  }
  // Private command 14 fills eight entries. The expected map is the identity except that positions
  // 2–3 hold 4 and 5, positions 4–5 hold 6 and 7, and positions 6–7 hold 2 and 3.
  ULONG map[8] = {};
  ASSERT_EQ(Functions()->SendPrivateCommand(14, map), STATUS_SUCCESS);
  EXPECT_EQ(std::vector<ULONG>(map, map + 8), (std::vector<ULONG>{0, 1, 4, 5, 6, 7, 2, 3}));
}

TEST_F(Chip9126Test, EachChannelCountPlaysOnItsOwnSettingBitExact) {
  Start();
  struct Case {
    USHORT channels;
    uint8_t alternate;
  };
  // Channel count to alternate setting of interface 1: 2→2, 4→3, 6→4, 8→1.
  for (const Case& c : {Case{2, 2}, Case{4, 3}, Case{6, 4}, Case{8, 1}}) {
    SCOPED_TRACE(c.channels);
    const WAVEFORMATEX f = ktest::PcmFormat{.channels = c.channels, .rate = 48000};
    // Clears endpoint 0x01's record, so each case checks only its own packets.
    device_->ClearOut(0x01);
    ASSERT_EQ(OpenFamilyStream(USB_STREAM_RENDER, f), STATUS_SUCCESS);
    ktest::CounterPattern pattern;
    CUsbStream* s = FamilyStream(USB_STREAM_RENDER);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    EXPECT_EQ(device_->AlternateSetting(1), c.alternate);
    pipetest::RenderFeeder feed(s, f);
    // Prefills nSamplesPerSec / 50 = 960 frames (20 ms at 48 kHz) before running the feeder.
    feed.Prefill(f.nSamplesPerSec / 50);
    feed.Run(150);
    ASSERT_EQ(s->Stop(), STATUS_SUCCESS);
    // The pattern is read after Stop, so it covers every frame the feeder wrote.
    pattern = feed.Pattern();
    const ksim::usb::OutRecord out = device_->Out(0x01);
    // The device records one slot per channel, so the slot count must equal the client channel
    // count.
    ASSERT_EQ(out.slots.size(), c.channels);
    const std::vector<int16_t> interleaved = familytest::InterleaveSlots<int16_t>(out);
    const ktest::CounterCheckOptions options = familytest::StreamCheckOptions();
    const ktest::CounterCheck check = ktest::CheckCounterFrames16(interleaved, pattern, options);
    EXPECT_TRUE(check.ok) << check.Describe();
    // 80 × 48 = 3840 frames, which is 80 ms at 48 frames per millisecond.
    EXPECT_GE(check.framesChecked, 80u * 48);
    s->Close();
  }
}


TEST_F(Chip9126Test, RecordsStereoEndToEnd) {
  Start();
  // Endpoint 0x82 delivers a counter starting at 0, which the default CounterPattern expects.
  device_->SetInSource(0x82, ksim::usb::MakeCounterSource(0));
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 44100}), STATUS_SUCCESS);
  CUsbStream* s = FamilyStream(USB_STREAM_CAPTURE);
  ASSERT_EQ(s->Start(), STATUS_SUCCESS);
  // Capture runs on interface 2, alternate setting 1.
  EXPECT_EQ(device_->AlternateSetting(2), 1);
  ULONG offset = 0;
  std::vector<int16_t> captured;
  // Drain appends captured samples and advances offset through the capture ring.
  Drain(200, offset, captured);
  s->Stop();
  const ktest::CounterCheckOptions options = familytest::StreamCheckOptions();
  const ktest::CounterCheck check = ktest::CheckCounterFrames16(captured, ktest::CounterPattern{}, options);
  EXPECT_TRUE(check.ok) << check.Describe();
  // 150 × 44 frames is 150 ms at 44.1 kHz, rounded down to 44 frames per millisecond.
  EXPECT_GE(check.framesChecked, 150u * 44);
}

}  // namespace
