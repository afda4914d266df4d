// Chip family R584 on its simulated high-speed USB Audio Class 2.0 device:
// the RANGE probes, the clock requests and alternate settings on the wire,
// 8-channel 24-bit 192 kHz render bit-exact, whole frames in every
// microframe at 44.1 kHz, and 16-bit and 24-in-32 capture.
#include <cstring>

#include "driver/usb/families/device_model_r584.h"
#include "tests/driver/usb/vendor_family_rig.h"

namespace {

using familytest::SetCur;
using usbdrv::Db;

// Builds the trace line of a class-interface RANGE request (a1 02) for selector 2, channel 1 of
// `unit`, asking for `length` bytes. For example, Range(16, 14) ends in "1000 000e".
std::string Range(uint8_t unit, uint16_t length) {
  char text[64];
  std::snprintf(text, sizeof text, "CLASS_INTERFACE a1 02 0201 %02x00 %04x", unit, length);
  return text;
}
// Builds the trace line of a four-byte SET_CUR on selector 1 of clock entity `clock`, with the
// rate written least significant byte first. For example, 96000 is 0x17700, so the bytes read "00
// 77 01 00".
std::string ClockRate(uint8_t clock, uint32_t rate) {
  char text[80];
  std::snprintf(text, sizeof text, "CLASS_INTERFACE 21 01 0100 %02x00 0004 %02x %02x %02x %02x", clock, rate & 0xFF,
                (rate >> 8) & 0xFF, (rate >> 16) & 0xFF, rate >> 24);
  return text;
}

// Feeds a 24- or 16-bit counter pattern the way the render host does, every 2 ms.
class WideFeeder {
 public:
  // start_ holds the simulated time at construction, so Run counts frames due from this moment on.
  WideFeeder(CUsbStream* stream, const WAVEFORMATEX& format) : stream_(stream), format_(format), start_(ksim::Now()) {
    pattern_.channels = format.nChannels;
    pattern_.bits = format.wBitsPerSample;
  }
  void Write(uint64_t frames) {
    ktest::CounterPattern p = pattern_;
    // Starting the pattern at the frame count already written keeps the counter running on across
    // separate writes.
    p.firstFrame = static_cast<uint32_t>(written_);
    const std::vector<int32_t> samples = ktest::MakeCounterFrames(p, frames);
    const uint32_t bytes = format_.wBitsPerSample / 8;
    std::vector<uint8_t> data;
    for (int32_t v : samples) {
      // Each sample is stored little-endian in bits/8 bytes, so a 24-bit sample takes three bytes
      // and keeps its low 24 bits.
      for (uint32_t b = 0; b < bytes; ++b) data.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    auto* buffer = static_cast<uint8_t*>(stream_->SystemAddress());
    const uint32_t frameBytes = format_.nBlockAlign;
    // The usable ring is cut down to a whole number of frames, so offset_ always wraps back to
    // zero at a frame boundary.
    const uint32_t size = stream_->AllocatedBufferSize() - stream_->AllocatedBufferSize() % frameBytes;
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    for (size_t done = 0; done < data.size();) {
      // Each copy stops at the end of the ring. The rest of the block goes to the start on the
      // next pass of the loop.
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(data.size() - done, size - offset_));
      stream_->CopyTo(buffer + offset_, data.data() + done, n);
      offset_ = (offset_ + n) % size;
      done += n;
    }
    written_ += frames;
  }
  void Run(int ms) {
    for (int t = 0; t < ms; t += 2) {
      ksim::Advance(ktest::milliseconds(2));
      const double seconds = std::chrono::duration<double>(ksim::Now() - start_).count();
      // Frames due are elapsed time times the rate (truncated) plus the prefill. At 44.1 kHz with
      // a prefill of 882, the first 2 ms tick gives 88 + 882 = 970 frames due, 882 already
      // written, so 88 are written.
      const auto due = static_cast<uint64_t>(seconds * format_.nSamplesPerSec) + prefill_;
      if (due > written_) Write(due - written_);
    }
  }
  // Call this before Run. Run adds prefill_ to every due count, so the ring stays that many frames
  // ahead of real time.
  void Prefill(uint64_t frames) {
    prefill_ = frames;
    Write(frames);
  }
  const ktest::CounterPattern& Pattern() const { return pattern_; }

 private:
  CUsbStream* stream_;
  WAVEFORMATEX format_;
  ksim::Interval start_;
  ktest::CounterPattern pattern_;
  uint64_t written_ = 0, prefill_ = 0;
  uint32_t offset_ = 0;
};

class R584Test : public familytest::VendorChipTest {
 protected:
  // Returns null until an adapter exists and has made its device model.
  CUsbStream* FamilyStream(ULONG index) override { return family_ && DeviceModel() ? Model()->Stream(index) : nullptr; }
  CDeviceModelR584* Model() { return As<CDeviceModelR584>(); }
  void Start(ksim::usb::DeviceProfile profile = ksim::usb::R584Profile()) {
    ASSERT_EQ(StartDevice(std::make_shared<ksim::usb::SimDevice>(std::move(profile))), STATUS_SUCCESS);
  }
  // What the device received, interleaved and right-justified.
  ktest::CounterCheck PlayPattern(const WAVEFORMATEX& f, int ms, ksim::usb::OutRecord* out) {
    // Clearing endpoint 0x01's record first means the check sees only this stream's data.
    device_->ClearOut(0x01);
    EXPECT_EQ(OpenFamilyStream(USB_STREAM_RENDER, f), STATUS_SUCCESS);
    CUsbStream* s = FamilyStream(USB_STREAM_RENDER);
    EXPECT_EQ(s->Start(), STATUS_SUCCESS);
    WideFeeder feed(s, f);
    // The prefill is 20 ms of frames (rate / 50).
    feed.Prefill(f.nSamplesPerSec / 50);
    feed.Run(ms);
    EXPECT_EQ(s->Stop(), STATUS_SUCCESS);
    s->Close();
    *out = device_->Out(0x01);
    const ktest::CounterCheckOptions options = familytest::StreamCheckOptions();
    // The device's per-slot samples are put back into frame order before they are compared with
    // the pattern fed.
    return ktest::CheckCounterFrames(familytest::InterleaveSlots<int32_t>(*out), feed.Pattern(), options);
  }
};

TEST_F(R584Test, StartProbesEveryUnitsRangeAndBuildsTheFunction) {
  Start();
  const std::vector<std::string> t = Trace();
  std::vector<std::string> ranges;
  for (const std::string& line : t) {
    // Keeps only the RANGE requests, matched by their prefix.
    if (line.rfind("CLASS_INTERFACE a1 02", 0) == 0) ranges.push_back(line);
  }
  // Eight bytes first, then the whole answer (unit 16 has two subranges).
  EXPECT_EQ(ranges, (std::vector<std::string>{Range(11, 8), Range(11, 8), Range(16, 8), Range(16, 14), Range(17, 8),
                                              Range(17, 8), Range(13, 8), Range(13, 8), Range(14, 8), Range(14, 8),
                                              Range(18, 8), Range(18, 8)}));
  // These values are compared as they stand; their meaning comes from the model.
  EXPECT_EQ(Capability(), 7352u);
  const DeviceFunctionInfo info = Record();
  EXPECT_EQ(info.Words[0], 3u);
  EXPECT_EQ(info.Words[2], 224u);
  EXPECT_EQ(info.Words[7], 7u);
  // Eighty packets per transfer at 125 us each make 10 ms per transfer.
  EXPECT_EQ(Model()->Render()->GetPacketsPerUrb(), 80u);
  ULONG map[8] = {};
  ASSERT_EQ(Functions()->SendPrivateCommand(14, map), STATUS_SUCCESS);
  EXPECT_EQ(map[2], 4u);
  ULONG speakers = 2;
  EXPECT_EQ(Functions()->SendPrivateCommand(10, &speakers), STATUS_SUCCESS);

  // Node 4 follows node 8: at node 8's minimum it is silent.
  bus_->ClearTrace();
  ASSERT_EQ(SetNode(8, Db(-46.5), Db(-46.5)), STATUS_SUCCESS);
  const std::vector<std::string> silenced = Trace();
  // 0x8000 is the USB Audio 2.0 volume value for silence. Each channel gets it exactly once.
  EXPECT_EQ(Count(silenced, SetCur(16, 2, 1, 2, 0x8000)), 1);
  EXPECT_EQ(Count(silenced, SetCur(17, 2, 2, 2, 0x8000)), 1);
  bus_->ClearTrace();
  ASSERT_EQ(SetNode(8, Db(0), Db(0)), STATUS_SUCCESS);
  ASSERT_EQ(SetNode(4, Db(4)), STATUS_SUCCESS);
  EXPECT_EQ(Trace().back(), SetCur(16, 2, 1, 2, 0x0100)) << "+4 dB: step 26, two 0.5 dB units";
  bus_->ClearTrace();
  // Setting node 22 makes exactly one request: a one-byte SET_CUR to unit 10. The capture pipe's
  // mix mode is checked afterwards.
  ASSERT_EQ(SetNode(22, 9), STATUS_SUCCESS);
  EXPECT_EQ(Trace(), (std::vector<std::string>{SetCur(10, 0, 0, 1, 4)}));
  EXPECT_EQ(Model()->Capture()->Mix().Mode(), 2u);
  // The adapter is released before each restart, so every Start in this test builds a fresh one.
  ReleaseFamily();

  // On the old-OS path the adapter cannot tell high speed; the family's
  // pipes still run eighty 125 us packets per transfer.
  usbdrv::SetOsLevel(3);
  Start();
  EXPECT_EQ(Model()->Render()->GetPacketsPerUrb(), 80u);
  EXPECT_EQ(Model()->Capture()->GetPacketsPerUrb(), 80u);
  ReleaseFamily();
  // Level 1 is set again before the third start.
  usbdrv::SetOsLevel(1);

  // A device that claims 65535 subranges is read for at most 64 of them.
  ksim::usb::DeviceProfile boastful = ksim::usb::R584Profile();
  for (ksim::usb::ExtraControl& x : boastful.extraControls) {
    // The first two range bytes form the subrange count, least significant byte first, so 0xFFFF =
    // 65535. The six bytes after them form one subrange.
    if (x.entity == 18) x.range = {0xFF, 0xFF, 0, 0x80, 0, 0, 0x40, 0};
  }
  Start(boastful);
  // Capped at 64 subranges, the read is 2 + 6 × 64 = 386 bytes.
  EXPECT_EQ(Count(Trace(), Range(18, 2 + 6 * 64)), 1);
}

TEST_F(R584Test, ClockAndAlternateSettingFollowTheFormat) {
  Start();
  struct Case {
    bool capture;
    USHORT channels, bits;
    ULONG rate;
    uint8_t alternate;
  };
  const Case cases[] = {
      {false, 6, 24, 96000, 6}, {false, 2, 16, 44100, 3}, {false, 4, 24, 48000, 8}, {false, 8, 16, 192000, 1},
      {true, 2, 16, 48000, 1},  {true, 2, 32, 192000, 2},
  };
  // Each case is stopped and closed before the next one opens.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.bits << " bits " << c.rate);
    const ULONG index = c.capture ? USB_STREAM_CAPTURE : USB_STREAM_RENDER;
    ASSERT_EQ(OpenFamilyStream(index, ktest::PcmFormat{.channels = c.channels, .rate = c.rate, .bits = c.bits}), STATUS_SUCCESS);
    CUsbStream* s = FamilyStream(index);
    bus_->ClearTrace();
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    const uint8_t interfaceNumber = c.capture ? 3 : 1;
    EXPECT_EQ(device_->AlternateSetting(interfaceNumber), c.alternate);
    const std::vector<std::string> t = Trace();
    // The clock is set exactly once per start. For example, capture at 192000 = 0x2EE00 sends "00
    // ee 02 00" to clock 23.
    EXPECT_EQ(Count(t, ClockRate(c.capture ? 23 : 21, c.rate)), 1);
    EXPECT_EQ(device_->SampleRate(c.capture ? 0x83 : 0x01), c.rate);
    s->Stop();
    s->Close();
  }
}

TEST_F(R584Test, EightChannels24BitAt192kHzArriveBitExact) {
  Start();
  ksim::usb::OutRecord out;
  const ktest::CounterCheck check = PlayPattern(ktest::PcmFormat{.channels = 8, .rate = 192000, .bits = 24}, 100, &out);
  EXPECT_TRUE(check.ok) << check.Describe();
  // Of 100 ms played, at least 60 ms of frames (60 × 192 = 11520) must check out after the leading
  // silence is passed over.
  EXPECT_GE(check.framesChecked, 60u * 192);
  EXPECT_EQ(out.bits, 24u);
  EXPECT_EQ(out.channels, 8u);
  EXPECT_EQ(out.sampleRate, 192000u);
}

TEST_F(R584Test, MicroframesCarryWholeFramesAt44100) {
  Start();
  // 24-bit stereo frames are 6 bytes and eight-channel frames are 24, so packets are 30 or 36
  // bytes, or 120 or 144 bytes.
  for (USHORT channels : {2, 8}) {
    SCOPED_TRACE(channels);
    const WAVEFORMATEX f = ktest::PcmFormat{.channels = channels, .rate = 44100, .bits = 24};
    ksim::usb::OutRecord out;
    const ktest::CounterCheck check = PlayPattern(f, 100, &out);
    EXPECT_TRUE(check.ok) << check.Describe();
    // 400 microframes are 50 ms of the 100 ms played.
    ASSERT_GE(out.packetLengths.size(), 400u);
    // Each microframe whole frames (5 or 6), and every 80 of them the nominal 10 ms.
    uint64_t sum = 0;
    for (size_t i = 0; i < out.packetLengths.size(); ++i) {
      const uint32_t n = out.packetLengths[i];
      EXPECT_EQ(n % f.nBlockAlign, 0u) << "microframe " << i;
      EXPECT_TRUE(n == 5u * f.nBlockAlign || n == 6u * f.nBlockAlign) << "microframe " << i << ": " << n;
      sum += n;
      // 44100 / 8000 = 5.5125 frames per microframe. Eighty microframes carry 441 = 80 × 5 + 41
      // frames, so 41 of every 80 packets carry six frames.
      if (i % 80 == 79) {
        EXPECT_EQ(sum, 441u * f.nBlockAlign);
        sum = 0;
      }
    }
  }
}

TEST_F(R584Test, CaptureDeliversSixteenBitAndTwentyFourInThirtyTwo) {
  Start();
  // A transfer of one 288-byte packet (48 frames of 24-bit stereo) puts 384 bytes into the ring.
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 32}), STATUS_SUCCESS);
  CCapturePipeR584* pipe = Model()->Capture();
  // Resynchronising first gives the pipe a defined starting write position for the hand-made
  // completion below.
  pipe->Resync(USB_STREAM_CAPTURE);
  std::vector<uint8_t> buffer(pipe->GetActiveParameters().UrbBytes * 2, 0);
  // The URB is sized for 80 packets, but it declares just one.
  std::vector<uint8_t> urb(GET_ISO_URB_SIZE(80), 0);
  auto* u = reinterpret_cast<PURB>(urb.data());
  u->UrbIsochronousTransfer.NumberOfPackets = 1;
  u->UrbIsochronousTransfer.TransferBufferLength = static_cast<ULONG>(buffer.size() / 2);
  u->UrbIsochronousTransfer.IsoPacket[0].Length = 288;
  // Filling the packet with its own byte offsets shows where each byte lands in the ring.
  for (size_t i = 0; i < 288; ++i) buffer[i] = static_cast<uint8_t>(i);
  IsochIrpRecord record = {};
  record.Urb = u;
  record.Buffer = buffer.data();
  EXPECT_EQ(pipe->ProcessCompletion(&record), STATUS_SUCCESS);
  EXPECT_EQ(pipe->GetCapturedBytes(), 384u);
  EXPECT_EQ(pipe->GetWritePosition(), 384u);
  // Each three-byte sample goes into the top of a four-byte slot with a zero low byte. So bytes
  // 0,1,2 become 00 00 01 02, and 288 / 3 = 96 samples fill 96 × 4 = 384 bytes.
  const uint8_t first[8] = {0, 0, 1, 2, 0, 3, 4, 5};
  EXPECT_EQ(std::memcmp(pipe->GetRing(), first, 8), 0);
  FamilyStream(USB_STREAM_CAPTURE)->Close();

  for (USHORT bits : {16, 32}) {
    SCOPED_TRACE(bits);
    // A new counter source is set on endpoint 0x83 each round, so both formats start from the same
    // count.
    device_->SetInSource(0x83, ksim::usb::MakeCounterSource(0));
    ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 96000, .bits = bits}), STATUS_SUCCESS);
    CUsbStream* s = FamilyStream(USB_STREAM_CAPTURE);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    auto* ring = static_cast<uint8_t*>(s->SystemAddress());
    const ULONG size = s->BufferSize();
    ULONG offset = 0;
    std::vector<int32_t> captured;
    for (int t = 0; t < 100; t += 2) {
      ksim::Advance(ktest::milliseconds(2));
      // The bytes that arrived since the last read are counted modulo the ring size. For example,
      // with a 1000-byte ring, offset 900 and position 100, that is 200 bytes, copied as 100 up to
      // the end and 100 from the start.
      ULONG bytes = (s->GetPosition() + size - offset) % size;
      ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
      while (bytes > 0) {
        const ULONG n = std::min(bytes, size - offset);
        std::vector<uint8_t> block(n);
        s->CopyFrom(block.data(), ring + offset, n);
        // Only whole samples of bits/8 bytes are decoded from each block.
        for (ULONG i = 0; i + bits / 8 <= n; i += bits / 8) {
          int32_t v = 0;
          std::memcpy(&v, &block[i], bits / 8);
          // 16-bit samples sign-extended; 32-bit ones carry the device's 24 bits on top.
          captured.push_back(bits == 16 ? static_cast<int16_t>(v) : (v >> 8));
        }
        offset = (offset + n) % size;
        bytes -= n;
      }
    }
    s->Stop();
    s->Close();
    ktest::CounterPattern pattern;
    // The 32-bit samples were shifted down to their top 24 bits above, so they are checked as a
    // 24-bit pattern.
    pattern.bits = bits == 16 ? 16 : 24;
    const ktest::CounterCheckOptions options = familytest::StreamCheckOptions();
    const ktest::CounterCheck check = ktest::CheckCounterFrames(captured, pattern, options);
    EXPECT_TRUE(check.ok) << check.Describe();
    // At least 60 ms at 96 kHz must check out, that is 5760 frames.
    EXPECT_GE(check.framesChecked, 60u * 96);
  }
}

}  // namespace
