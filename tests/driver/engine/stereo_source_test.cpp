// The stereo and device sources: the stereo source's adds measured as levels
// on each render plane (and the centre's integer rule frame by frame), the
// device source's de-interleave per sample width, its gains and its
// saturation at full scale, and the object's life with the engine.
#include "driver/engine/stereo_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "driver/engine/db_to_gain_q10.h"
#include "tests/driver/engine/engine_test_support.h"
#include "tests/support/sample_formats.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

// At 48 kHz a 128-frame block holds 4 cycles of 1500 Hz and 8 cycles of 3000 Hz.
constexpr ULONG kSourceBlock = 128;
constexpr double kSourceRate = 48000;
// Whole cycles per block, so every block the reader hands out is the same.
constexpr double kLeftHz = 1500;
constexpr double kRightHz = 3000;

// A client stream serving a cyclic buffer of interleaved bytes.
class ByteReader : public IVoiceReader {
 public:
  ByteReader(std::vector<uint8_t> bytes, ULONG blockAlign) : data(std::move(bytes)), align(blockAlign) {}
  ~ByteReader() { SetVoice(nullptr); }
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(NTSTATUS) Read(PVOID destination, ULONG frames, ULONG) override {
    auto* out = static_cast<uint8_t*>(destination);
    // The position wraps at the buffer size, so an 8-byte buffer can serve any number of frames.
    for (size_t i = 0; i < static_cast<size_t>(frames) * align; ++i) {
      out[i] = data[position];
      position = (position + 1) % data.size();
    }
    framesRead += frames;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetVoice(IVoiceControl* newVoice) override {
    // The new voice is referenced before the old one is released, so setting the same voice again
    // never drops it to zero in between.
    if (newVoice != nullptr) newVoice->AddRef();
    if (voice != nullptr) voice->Release();
    voice = newVoice;
    return result;
  }

  std::vector<uint8_t> data;
  ULONG align;
  size_t position = 0;
  uint64_t framesRead = 0;
  IVoiceControl* voice = nullptr;
  // SetVoice reports this status after swapping the voice. It defaults to success.
  NTSTATUS result = STATUS_SUCCESS;
};

// A consumer that only has to be told apart from another one.
struct DummySink : IStreamControl {
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// BlockAlign is channels x bits / 8, so 16-bit stereo gives 4 and 24-bit stereo gives 6. At 48000
// Hz, 16-bit stereo gives 4 x 48000 = 192000 bytes per second.
EngineWaveFormat Format(USHORT bits, ULONG rate = 48000, USHORT channels = 2) {
  EngineWaveFormat f{};
  f.FormatTag = kWaveFormatPcm;
  f.Channels = channels;
  f.SamplesPerSec = rate;
  f.BitsPerSample = bits;
  f.BlockAlign = static_cast<USHORT>(channels * bits / 8);
  f.AvgBytesPerSec = f.BlockAlign * rate;
  return f;
}

// Interleaved little-endian samples of the given width (values in that width's range).
std::vector<uint8_t> Pack(const std::vector<int32_t>& left, const std::vector<int32_t>& right, ULONG bits) {
  // Each value is cast through uint32 so negative samples keep their two's-complement bytes. Low
  // bytes come first, so -1 at 24 bits packs as FF FF FF.
  const ULONG bytes = bits / 8;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < left.size(); ++i) {
    for (int32_t v : {left[i], right[i]}) {
      for (ULONG b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
    }
  }
  return out;
}

std::vector<int32_t> ToneSamples(double hz, double amplitude) {
  std::vector<int32_t> out;
  // The sine is rounded to the nearest integer, so every sample is exact in the packed width.
  for (double x : ktest::Sine(hz, kSourceRate, kSourceBlock, amplitude)) out.push_back(static_cast<int32_t>(std::lround(x)));
  return out;
}

class StereoSourceTest : public enginetest::EngineTest {
 protected:
  // Creates a source of the kind on the reader; the test keeps the returned reference.
  CFxStereoSource* Make(ByteReader& reader, LONG kind, const EngineWaveFormat& format) {
    // Init hands back the interface through its first argument. On failure no reference exists, so
    // the object is freed through DeletingDestructor(1).
    auto* source = new CFxStereoSource();
    EXPECT_NE(source, nullptr);
    IVoiceControl* result = nullptr;
    const HRESULT hr = source->Init(&result, &reader, ctx, kind, &format);
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) {
      source->DeletingDestructor(1);
      return nullptr;
    }
    EXPECT_EQ(result, static_cast<IVoiceControl*>(source));
    return source;
  }
  // Drops the test's and the reader's references: the source goes away.
  void Drop(CFxStereoSource* source, ByteReader& reader) {
    // The test's reference is dropped through the IStreamSource interface, and SetVoice(nullptr)
    // drops the reader's. KeepsTheFirstSinkAndRegistersWithEngineAndReader expects the engine
    // entry to be gone after both.
    static_cast<IStreamSource*>(source)->Release();
    reader.SetVoice(nullptr);
  }

  double Level(const std::vector<float>& plane, double hz) {
    return ktest::MeasureTone(ktest::ToDouble(plane), hz, kSourceRate).amplitude;
  }
};

// The left tone is 12000 at 1500 Hz and the right is 6000 at 3000 Hz. For 5.1 the centre carries
// half of each (6000 and 3000) and the LFE plane gets nothing. For 7.1 the side and back planes
// carry the front levels times kBackLevel.
TEST_F(StereoSourceTest, StereoSourceSpreadsOverTheOutputWidth) {
  const std::vector<int32_t> x = ToneSamples(kLeftHz, 12000);
  const std::vector<int32_t> y = ToneSamples(kRightHz, 6000);
  ByteReader reader(Pack(x, y, 16), 4);
  CFxStereoSource* source = Make(reader, CFxStereoSource::kStereoSource, Format(16));
  ASSERT_NE(source, nullptr);
  // The same flags array is passed for every plane pair of every width.
  ULONG flags[8] = {1, 0, 1, 0, 1, 0, 1, 0};

  // Render order L, R, Ls, Rs, C, LFE, Lb, Rb; each operation adds into what is there.
  struct Expect {
    double left, right;  // level of the left and of the right tone on the plane
  };
  struct Case {
    const char* name;
    ULONG outputs;
    std::vector<Expect> planes;
  };
  const double back = CFxStereoSource::kBackLevel;
  const std::vector<Case> cases = {
      {"stereo", 2, {{12000, 0}, {0, 6000}}},
      {"quad", 4, {{12000, 0}, {0, 6000}, {12000, 0}, {0, 6000}}},
      {"5.1", 6, {{12000, 0}, {0, 6000}, {12000, 0}, {0, 6000}, {6000, 3000}, {0, 0}}},
      {"7.1", 8,
       {{12000, 0}, {0, 6000}, {12000 * back, 0}, {0, 6000 * back}, {6000, 3000}, {0, 0}, {12000 * back, 0},
        {0, 6000 * back}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The planes start from zero in every case, so each measured level comes from a single add.
    std::vector<std::vector<float>> planes(8, std::vector<float>(kSourceBlock, 0.0f));
    float* p[8];
    for (ULONG k = 0; k < 8; ++k) p[k] = planes[k].data();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    switch (c.outputs) {
      // One source serves all four cases. Each call reads a fresh block, and because of the whole
      // cycles it matches the x and y samples.
      case 2: status = source->AddStereo(p[0], p[1], flags, kSourceBlock, 0); break;
      case 4: status = source->AddQuad(p[0], p[1], flags, p[2], p[3], flags, kSourceBlock, 0); break;
      case 6: status = source->AddSix(p[0], p[1], flags, p[2], p[3], flags, p[4], p[5], flags, kSourceBlock, 0); break;
      default:
        status = source->AddEight(p[0], p[1], flags, p[2], p[3], flags, p[4], p[5], flags, p[6], p[7], flags, kSourceBlock, 0);
    }
    ASSERT_EQ(status, STATUS_SUCCESS);
    for (ULONG k = 0; k < c.planes.size(); ++k) {
      EXPECT_NEAR(Level(planes[k], kLeftHz), c.planes[k].left, 2.0) << "plane " << k;
      EXPECT_NEAR(Level(planes[k], kRightHz), c.planes[k].right, 2.0) << "plane " << k;
    }
    if (c.outputs >= 6) {
      // The centre is the integer mean, shifted right arithmetically, frame by frame.
      for (ULONG i = 0; i < kSourceBlock; ++i) ASSERT_EQ(planes[4][i], static_cast<float>((x[i] + y[i]) >> 1)) << i;
    }
  }
  Drop(source, reader);
}

// The planes start at 10, so each expectation shows an add, not a store. In frame 1 the sum 32767
// + 32767 = 65534 overflows 16 bits, yet the centre gets 32767, so the mean is taken in a wider
// integer. In frame 2, -65536 >> 1 gives -32768.
TEST_F(StereoSourceTest, CentreTakesTheArithmeticShiftAndAddsToWhatIsThere) {
  std::vector<int32_t> left(kSourceBlock, -3), right(kSourceBlock, 0);
  left[1] = 32767;
  right[1] = 32767;
  left[2] = -32768;
  right[2] = -32768;
  ByteReader reader(Pack(left, right, 16), 4);
  CFxStereoSource* source = Make(reader, CFxStereoSource::kStereoSource, Format(16, 44100));
  ASSERT_NE(source, nullptr);
  std::vector<std::vector<float>> planes(6, std::vector<float>(kSourceBlock, 10.0f));
  ULONG flags = 0;
  ASSERT_EQ(source->AddSix(planes[0].data(), planes[1].data(), &flags, planes[2].data(), planes[3].data(), &flags,
                           planes[4].data(), planes[5].data(), &flags, kSourceBlock, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(planes[4][0], 10.0f - 2.0f);  // (-3 + 0) >> 1 = -2
  // The left plane gets the raw -3 with no shift.
  EXPECT_EQ(planes[0][0], 10.0f - 3.0f);
  EXPECT_EQ(planes[4][1], 10.0f + 32767.0f);
  EXPECT_EQ(planes[4][2], 10.0f - 32768.0f);
  EXPECT_EQ(planes[5][0], 10.0f);  // LFE untouched
  Drop(source, reader);
}

// 16-bit frames go to int16 buffers and wider ones to int32 buffers. A 24-bit sample comes out
// scaled by 256, so 8388607 becomes 2147483392. The outputs are preset to 99 to catch writes past
// n.
TEST_F(StereoSourceTest, DeviceSourceDeinterleavesEveryWidthExactly) {
  struct Case {
    ULONG bits;
    std::vector<int32_t> left, right;
  };
  const std::vector<Case> cases = {
      {16, {0, 1, -1, 32767, -32768, 1234}, {-5, 32767, -32768, 0, 77, -1}},
      {24, {0, 1, -1, 8388607, -8388608, 123456}, {-5, 8388607, -8388608, 0, 77, -1}},
      {32, {0, 1, -1, 2147483647, std::numeric_limits<int32_t>::min(), 123456789}, {-5, 2147483647, -7, 0, 77, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits");
    // The block align is two samples wide: 4, 6 or 8 bytes.
    ByteReader reader(Pack(c.left, c.right, c.bits), 2 * c.bits / 8);
    CFxStereoSource* source = Make(reader, CFxStereoSource::kDeviceSource, Format(static_cast<USHORT>(c.bits)));
    ASSERT_NE(source, nullptr);
    const ULONG n = static_cast<ULONG>(c.left.size());
    std::vector<int32_t> outL(512, 99), outR(512, 99);
    std::vector<int16_t> shortL(512, 99), shortR(512, 99);
    void* l = c.bits == 16 ? static_cast<void*>(shortL.data()) : outL.data();
    void* r = c.bits == 16 ? static_cast<void*>(shortR.data()) : outR.data();
    EXPECT_EQ(source->PullDevice(l, r, n), n);
    for (ULONG i = 0; i < n; ++i) {
      // 24-bit samples come in the upper three bytes of a 32-bit word.
      const int64_t scale = c.bits == 24 ? 256 : 1;
      const int64_t gotL = c.bits == 16 ? shortL[i] : outL[i];
      const int64_t gotR = c.bits == 16 ? shortR[i] : outR[i];
      EXPECT_EQ(gotL, static_cast<int64_t>(c.left[i]) * scale) << "frame " << i;
      EXPECT_EQ(gotR, static_cast<int64_t>(c.right[i]) * scale) << "frame " << i;
    }
    EXPECT_EQ(c.bits == 16 ? shortL[n] : outL[n], 99);  // nothing past the frames asked for
    // The wider adds read 16-bit pairs: a 16-bit device source has them, wider frames do not.
    std::vector<float> quad(4 * 8, 0.0f);
    ULONG flags = 0;
    // Eight frames are added into four planes. Only the 16-bit case may succeed.
    EXPECT_EQ(source->AddQuad(&quad[0], &quad[8], &flags, &quad[16], &quad[24], &flags, 8, 0),
              c.bits == 16 ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED);
    Drop(source, reader);
  }
}

// The left gain is 32768 / 65535, about 0.50001, and results truncate toward zero. For example,
// -1001 x 0.50001 = -500.51 becomes -500. The right gain of just under 2 pushes the full-scale
// samples past the range, and they must clip.
TEST_F(StereoSourceTest, DeviceGainsScaleAndSaturateInsteadOfWrapping) {
  // Left: channel gain 0.5 at 0 dB; right: unit channel gain at +6 dB
  // (the output parameter reaches the device source too).
  struct Case {
    ULONG bits;
    int32_t loud;  // full scale of the width, as the device buffer holds it
    int32_t low;
  };
  for (const Case& c : {Case{16, 32767, -32768}, Case{24, 8388607, -8388608},
                        Case{32, 2147483647, std::numeric_limits<int32_t>::min()}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits");
    const std::vector<int32_t> left = {1000, c.loud, c.low, -1001};
    const std::vector<int32_t> right = {1000, c.loud, c.low, 3};
    ByteReader reader(Pack(left, right, c.bits), 2 * c.bits / 8);
    CFxStereoSource* source = Make(reader, CFxStereoSource::kDeviceSource, Format(static_cast<USHORT>(c.bits)));
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->SetChannelVolume(0, 32768), S_OK);
    ASSERT_EQ(source->SetChannelVolume(1, 65535), S_OK);
    EXPECT_EQ(source->RightGain(), 1.0);
    // This setting is shared engine state. Each case resets it to 0 at its end so it does not leak
    // into later cases or tests.
    StoreWord(settings->OutputParams[1], 6 << 16);
    const double gl = 32768.0 / 65535.0;
    const double gr = DbToGainQ10(6 << 16) / 1024.0;
    ASSERT_GT(gr, 1.99);

    std::vector<int32_t> outL(8), outR(8);
    std::vector<int16_t> shortL(8), shortR(8);
    void* l = c.bits == 16 ? static_cast<void*>(shortL.data()) : outL.data();
    void* r = c.bits == 16 ? static_cast<void*>(shortR.data()) : outR.data();
    ASSERT_EQ(source->PullDevice(l, r, 4), 4u);
    const double scale = c.bits == 24 ? 256.0 : 1.0;
    // The 24-bit samples sit in the upper bytes of a 32-bit word, so they clip at the 32-bit
    // limits.
    const double high = c.bits == 16 ? 32767.0 : 2147483647.0;
    const double lowest = c.bits == 16 ? -32768.0 : -2147483648.0;
    for (ULONG i = 0; i < 4; ++i) {
      const double wantL = std::trunc(left[i] * scale * gl);
      double wantR = std::trunc(right[i] * scale * gr);
      wantR = wantR > high ? high : (wantR < lowest ? lowest : wantR);
      EXPECT_EQ(c.bits == 16 ? shortL[i] : outL[i], wantL) << "frame " << i;
      EXPECT_EQ(c.bits == 16 ? shortR[i] : outR[i], wantR) << "frame " << i;
    }
    // The full-scale samples doubled stay at full scale with their sign.
    EXPECT_EQ(c.bits == 16 ? shortR[1] : outR[1], high);
    EXPECT_EQ(c.bits == 16 ? shortR[2] : outR[2], lowest);
    StoreWord(settings->OutputParams[1], 0);
    Drop(source, reader);
  }
}

TEST_F(StereoSourceTest, ReadsNeverMoreThanOneBlock) {
  ByteReader reader(std::vector<uint8_t>(4 * 1000, 1), 4);
  CFxStereoSource* source = Make(reader, CFxStereoSource::kStereoSource, Format(16));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->BlockFrames(), 128u);
  std::vector<float> l(600, 0.0f), r(600, 0.0f);
  ULONG flags = 1;
  // Only 128 of the 600 frames are read. The bytes 01 01 make the little-endian sample 257, and
  // frame 128 keeps its 0.
  ASSERT_EQ(source->AddStereo(l.data(), r.data(), &flags, 600, 0), STATUS_SUCCESS);
  EXPECT_EQ(reader.framesRead, 128u);
  EXPECT_EQ(l[127], 257.0f);  // bytes 01 01
  EXPECT_EQ(l[128], 0.0f);
  Drop(source, reader);

  // Longer blocks at higher rates: 256 at 96 kHz, 512 above.
  for (auto [rate, frames] : {std::pair{96000u, 256u}, std::pair{192000u, 512u}}) {
    ByteReader device(std::vector<uint8_t>(8, 0), 4);
    CFxStereoSource* high = Make(device, CFxStereoSource::kDeviceSource, Format(16, rate));
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(high->BlockFrames(), frames);
    Drop(high, device);
  }
}

// Init registers the source in the engine context and as the reader's voice. IStreamControl is not
// offered through QueryInterface.
TEST_F(StereoSourceTest, KeepsTheFirstSinkAndRegistersWithEngineAndReader) {
  ByteReader reader(std::vector<uint8_t>(16, 0), 4);
  CFxStereoSource* source = Make(reader, CFxStereoSource::kStereoSource, Format(16));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(ctx->StereoSource, static_cast<CFxRefCounted*>(source));
  EXPECT_EQ(reader.voice, static_cast<IVoiceControl*>(source));
  void* control = nullptr;
  EXPECT_EQ(source->QueryInterface(IID_IStreamControl, &control), E_NOINTERFACE);

  DummySink a, b;
  IStreamControl* first = &a;
  IStreamControl* second = &b;
  // Only the first non-null sink is kept: a second attach reports success but changes nothing.
  // Attaching nullptr clears the sink, and after that a new sink is taken.
  EXPECT_EQ(source->AttachSink(first), STATUS_SUCCESS);
  EXPECT_EQ(source->AttachSink(second), STATUS_SUCCESS);
  EXPECT_EQ(source->Sink(), first);
  EXPECT_EQ(source->AttachSink(nullptr), STATUS_SUCCESS);
  EXPECT_EQ(source->Sink(), nullptr);
  EXPECT_EQ(source->AttachSink(second), STATUS_SUCCESS);
  EXPECT_EQ(source->Sink(), second);
  source->AttachSink(nullptr);

  Drop(source, reader);
  EXPECT_EQ(ctx->StereoSource, nullptr);  // the engine's entry goes with the source
}

// Init refuses a 24-bit or mono stereo source, an 8-bit device source, a block align the reader
// would copy wrongly, an unknown kind 5, and a missing engine context. The result is preset to
// non-null to show that a refusal clears it.
TEST_F(StereoSourceTest, InitRefusesWhatItCannotRead) {
  ByteReader reader(std::vector<uint8_t>(16, 0), 4);
  struct Case {
    LONG kind;
    EngineWaveFormat format;
  };
  EngineWaveFormat badAlign = Format(16);
  badAlign.BlockAlign = 64;  // the reader would copy 64 bytes per frame
  const std::vector<Case> cases = {
      {CFxStereoSource::kStereoSource, Format(24)},
      {CFxStereoSource::kStereoSource, Format(16, 48000, 1)},
      {CFxStereoSource::kDeviceSource, Format(8)},
      {CFxStereoSource::kDeviceSource, badAlign},
      {5, Format(16)},
  };
  for (const Case& c : cases) {
    auto* source = new CFxStereoSource();
    IVoiceControl* result = reinterpret_cast<IVoiceControl*>(&reader);
    EXPECT_EQ(source->Init(&result, &reader, ctx, c.kind, &c.format), E_INVALIDARG);
    EXPECT_EQ(result, nullptr);
    source->DeletingDestructor(1);
  }
  auto* source = new CFxStereoSource();
  IVoiceControl* result = nullptr;
  const EngineWaveFormat format = Format(16);
  EXPECT_EQ(source->Init(&result, &reader, nullptr, CFxStereoSource::kStereoSource, &format), E_INVALIDARG);
  source->DeletingDestructor(1);
  // None of the refused Inits left a registration with the engine or the reader.
  EXPECT_EQ(ctx->StereoSource, nullptr);
  EXPECT_EQ(reader.voice, nullptr);
}

}  // namespace
