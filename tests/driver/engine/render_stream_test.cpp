// The render stream's output stage: every output format against a direct
// conversion, the channel order of each speaker configuration, the ring
// write with its wrap, the device-source mix, and the output levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "driver/engine/fx_voice_reader.h"
#include "driver/engine/stereo_source.h"
#include "tests/driver/engine/render_stream_test_support.h"
#include "tests/support/signal_meters.h"

namespace {

using rstest::RenderStreamTest;

// ---- Output formats -----------------------------------------------------------------------

// Reference conversions written from the format definitions, in double precision.
std::vector<UCHAR> Reference(ULONG format, const std::vector<float>& interleaved) {
  std::vector<UCHAR> out;
  auto put = [&out](uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) out.push_back(static_cast<UCHAR>(v >> (8 * b)));
  };
  for (float xf : interleaved) {
    const double x = xf;
    const double v24 = std::clamp(std::trunc(x * 256.0), -8388608.0, 8388607.0);
    switch (format) {
      case 0:  // round half away from zero, saturate
        put(static_cast<uint32_t>(static_cast<int32_t>(std::clamp(std::round(x), -32768.0, 32767.0))), 2);
        break;
      case 1:
        put(static_cast<uint32_t>(static_cast<int32_t>(v24)), 3);
        break;
      case 2:
        put(static_cast<uint32_t>(static_cast<int32_t>(v24)) << 8, 4);
        break;
      case 3:
        put(static_cast<uint32_t>(static_cast<int32_t>(v24)), 4);
        break;
      case 5: {
        const float y = static_cast<float>(std::clamp(x / 32768.0, -1.0, 1.0));
        uint32_t bits;
        std::memcpy(&bits, &y, 4);
        put(bits, 4);
        break;
      }
    }
  }
  return out;
}

TEST(RenderStreamOutputFormat, EveryFormatMatchesDirectConversionIncludingRoundingAndSaturation) {
  // Pairs (left, right): rounding midpoints, both saturation edges, small and large values.
  const std::vector<float> left = {0.0f,     0.4f,      0.5f,      -0.5f, -0.6f,  1.5f,    32766.6f,   32767.0f,
                                   40000.0f, -32768.0f, -32768.5f, -1e6f, 100.3f, -100.7f, 12345.678f, 32767.99f};
  std::vector<float> right(left.size());
  for (size_t i = 0; i < left.size(); ++i) right[i] = -left[left.size() - 1 - i] * 0.75f;
  std::vector<float> interleaved;
  for (size_t i = 0; i < left.size(); ++i) {
    interleaved.push_back(left[i]);
    interleaved.push_back(right[i]);
  }
  float* planes[2] = {const_cast<float*>(left.data()), right.data()};
  for (ULONG format : {0u, 1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(format);
    const ULONG frameBytes = CRenderStream::FrameBytes(format, 2);
    const ULONG frames = static_cast<ULONG>(left.size());
    std::vector<UCHAR> written(frames * frameBytes + 8, 0xA5);
    CRenderStream::WriteFrames(format, planes, 2, 0, frames, written.data());
    const std::vector<UCHAR> expected = Reference(format, interleaved);
    ASSERT_EQ(expected.size(), frames * frameBytes);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), written.begin()));
    // Nothing past the last sample (packed 24-bit stores exactly three bytes).
    for (size_t i = frames * frameBytes; i < written.size(); ++i) EXPECT_EQ(written[i], 0xA5);
  }
  // The edge cases named for the 16-bit format.
  const float edges[2] = {-32768.0f, 32766.6f};
  float* edgePlanes[1] = {const_cast<float*>(edges)};
  UCHAR bytes[4];
  CRenderStream::WriteFrames(0, edgePlanes, 1, 0, 2, bytes);
  EXPECT_EQ(bytes[0] | (bytes[1] << 8), 0x8000);
  EXPECT_EQ(bytes[2] | (bytes[3] << 8), 32767);
}

TEST(RenderStreamOutputFormat, NonFiniteSamplesBecomeSilenceOrFullScale) {
  const float values[3] = {std::nanf(""), INFINITY, -INFINITY};
  float* planes[1] = {const_cast<float*>(values)};
  UCHAR out[12];
  CRenderStream::WriteFrames(0, planes, 1, 0, 3, out);
  EXPECT_EQ(out[0] | (out[1] << 8), 0);
  EXPECT_EQ(out[2] | (out[3] << 8), 0x7FFF);
  EXPECT_EQ(out[4] | (out[5] << 8), 0x8000);
}

// ---- Channel order and level per speaker configuration ---------------------------------------

struct OrderCase {
  ULONG code;
  ULONG plane;               // the one input plane carrying the tone
  std::vector<double> gain;  // expected tone gain in each output slot
};

constexpr double kMinus3Db = 0.70795;

class RenderStreamOrder : public RenderStreamTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(RenderStreamOrder, ToneOfOnePlaneArrivesInItsSlotsAtItsLevel) {
  const OrderCase& c = GetParam();
  StoreWord(settings->BassManagerBypass, 1);
  std::vector<double> amplitude(8, 0.0);
  amplitude[c.plane] = 8000.0;
  node.signal = rstest::Tones(amplitude, 1000.0, 48000.0);
  MakeStream(c.code);
  ASSERT_EQ(stream->OutputChannels(), c.gain.size());
  const auto out = Render(12);
  for (size_t k = 0; k < c.gain.size(); ++k) {
    const std::vector<double> tail(out[k].begin() + 512, out[k].end());
    const double measured = ktest::MeasureTone(tail, 1000.0, 48000.0).amplitude;
    EXPECT_NEAR(measured, c.gain[k] * 8000.0, 8000.0 * 0.002 + 2.0) << "slot " << k;
  }
}

// Planes: 0 L, 1 R, 2 Ls, 3 Rs, 4 C, 5 LFE, 6 Lb, 7 Rb. Device order of the
// slots with the default channel map: L, R, C, LFE, Ls, Rs, Lb, Rb.
INSTANTIATE_TEST_SUITE_P(
    Configurations, RenderStreamOrder,
    ::testing::Values(
        // Headphones and stereo speakers: everything folds into L and R.
        OrderCase{1, 0, {1, 0}}, OrderCase{1, 1, {0, 1}}, OrderCase{1, 4, {kMinus3Db, kMinus3Db}}, OrderCase{1, 2, {1, 0}},
        OrderCase{2, 1, {0, 1}}, OrderCase{2, 7, {0, 1}}, OrderCase{4, 5, {kMinus3Db, kMinus3Db}}, OrderCase{4, 3, {0, 1}},
        // Four channels: L, R, Ls, Rs; the centre folds into the front pair, the back into the side pair.
        OrderCase{3, 0, {1, 0, 0, 0}}, OrderCase{3, 2, {0, 0, 1, 0}}, OrderCase{3, 4, {kMinus3Db, kMinus3Db, 0, 0}},
        OrderCase{5, 3, {0, 0, 0, 1}}, OrderCase{5, 6, {0, 0, 1, 0}},
        // 5.1: L, R, C, LFE, Ls, Rs with the back pair in the side pair.
        OrderCase{6, 4, {0, 0, 1, 0, 0, 0}}, OrderCase{6, 5, {0, 0, 0, 1, 0, 0}}, OrderCase{6, 2, {0, 0, 0, 0, 1, 0}},
        OrderCase{6, 7, {0, 0, 0, 0, 0, 1}},
        // 7.1: every plane in its own slot.
        OrderCase{7, 0, {1, 0, 0, 0, 0, 0, 0, 0}}, OrderCase{7, 4, {0, 0, 1, 0, 0, 0, 0, 0}},
        OrderCase{7, 5, {0, 0, 0, 1, 0, 0, 0, 0}}, OrderCase{7, 2, {0, 0, 0, 0, 1, 0, 0, 0}},
        OrderCase{7, 3, {0, 0, 0, 0, 0, 1, 0, 0}}, OrderCase{7, 6, {0, 0, 0, 0, 0, 0, 1, 0}},
        OrderCase{7, 7, {0, 0, 0, 0, 0, 0, 0, 1}},
        // Six channels, four main speakers: the centre goes to the front pair, its slot stays silent.
        OrderCase{19, 4, {kMinus3Db, kMinus3Db, 0, 0, 0, 0}}, OrderCase{19, 5, {0, 0, 0, 1, 0, 0}},
        OrderCase{19, 3, {0, 0, 0, 0, 0, 1}},
        // Six channels, two main speakers and LFE: only L, R and LFE carry sound.
        OrderCase{20, 2, {1, 0, 0, 0, 0, 0}}, OrderCase{20, 4, {kMinus3Db, kMinus3Db, 0, 0, 0, 0}},
        OrderCase{20, 5, {0, 0, 0, 1, 0, 0}}));

TEST_F(RenderStreamTest, SixMixChannelsOnEightOutputsFeedTheBackPairFromTheSidesAt0707) {
  StoreWord(settings->BassManagerBypass, 1);
  node.signal = rstest::Tones({0, 0, 8000, 4000, 0, 0}, 1000.0, 48000.0);
  MakeStream(7, 48000, 48000, 6);
  EXPECT_EQ(node.lastChannels, 0u);
  const auto out = Render(8);
  EXPECT_EQ(node.lastChannels, 6u);
  auto level = [&](int slot) {
    return ktest::MeasureTone(std::vector<double>(out[slot].begin() + 512, out[slot].end()), 1000.0, 48000.0).amplitude;
  };
  EXPECT_NEAR(level(4), 8000 * 0.707, 15);  // Ls
  EXPECT_NEAR(level(6), 8000 * 0.707, 15);  // Lb
  EXPECT_NEAR(level(5), 4000 * 0.707, 10);  // Rs
  EXPECT_NEAR(level(7), 4000 * 0.707, 10);  // Rb
}

TEST_F(RenderStreamTest, ChannelMapReroutesSlotsAndIgnoresWordsNamingNoOutputPlane) {
  MakeStream(6);
  // Default map: device order L, R, C, LFE, Ls, Rs.
  const ULONG defaults[6] = {0, 1, 4, 5, 2, 3};
  for (ULONG k = 0; k < 6; ++k) EXPECT_EQ(stream->Routing(k), defaults[k]);
  const LONG swapped[8] = {1, 0, 7, 2, 3, 99, 4, 5};
  stream->SetChannelMap(swapped);
  // Words 7 and 99 name no plane of a 6-channel output and are skipped.
  const ULONG expected[6] = {1, 0, 2, 3, 4, 5};
  for (ULONG k = 0; k < 6; ++k) EXPECT_EQ(stream->Routing(k), expected[k]) << k;
  // Too few usable words: the slots the scan cannot fill keep their entries.
  const LONG sparse[8] = {5, 4, -1, 6, 7, 8, 6, 7};
  stream->SetChannelMap(sparse);
  const ULONG kept[6] = {5, 4, 2, 3, 4, 5};
  for (ULONG k = 0; k < 6; ++k) EXPECT_EQ(stream->Routing(k), kept[k]) << k;
}

// ---- Ring write ---------------------------------------------------------------------------

TEST_F(RenderStreamTest, BlocksWrapAroundTheRingAndEndingAtTheEndLeavesOffsetZero) {
  StoreWord(settings->BassManagerBypass, 1);
  // A ramp that names its own frame: L = n mod 1000, R = -(n mod 1000).
  node.signal = [](ULONG plane, ULONG64 n) {
    const float v = static_cast<float>(n % 1000);
    return plane == 0 ? v : (plane == 1 ? -v : 0.0f);
  };
  MakeStream(4);
  const ULONG ringFrames = 300;
  std::vector<int16_t> ring(ringFrames * 2, 0x1234);
  const ULONG bytes = ringFrames * 4;
  ULONG offset = 0;
  std::vector<ULONG> offsets;
  for (int b = 0; b < 7; ++b) {
    ASSERT_EQ(stream->RenderBlock(ring.data(), bytes, &offset), STATUS_SUCCESS);
    offsets.push_back(offset / 4);
  }
  EXPECT_EQ(offsets, (std::vector<ULONG>{128, 256, 84, 212, 40, 168, 296}));
  // Frames 596..895 were the last written: frame n sits at n mod 300.
  for (ULONG n = 896 - ringFrames; n < 896; ++n) {
    EXPECT_EQ(ring[(n % ringFrames) * 2], static_cast<int16_t>(n % 1000)) << n;
    EXPECT_EQ(ring[(n % ringFrames) * 2 + 1], -static_cast<int16_t>(n % 1000)) << n;
  }
  // A ring of exactly two blocks: the second block ends at its end, offset 0,
  // one wrap; the first ends inside, no wrap.
  std::vector<int16_t> two(256 * 2);
  offset = 128 * 4;
  ASSERT_EQ(stream->RenderBlock(two.data(), 256 * 4, &offset), STATUS_SUCCESS);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(stream->RunEffectChain(two.data(), 256 * 4, &offset), 0u);
  EXPECT_EQ(offset, 128u * 4);
  EXPECT_EQ(stream->RunEffectChain(two.data(), 256 * 4, &offset), 1u);
  EXPECT_EQ(offset, 0u);
}

TEST_F(RenderStreamTest, MixerFailureAndBadRingsLeaveBufferAndOffsetUntouched) {
  MakeStream(4);
  std::vector<int16_t> ring(512 * 2, 7);
  ULONG offset = 64;
  node.failStatus = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(stream->RenderBlock(ring.data(), 512 * 4, &offset), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(offset, 64u);
  EXPECT_TRUE(std::all_of(ring.begin(), ring.end(), [](int16_t v) { return v == 7; }));
  node.failStatus = STATUS_SUCCESS;
  const ULONG pulls = node.pulls;
  struct Bad {
    ULONG bytes;
    ULONG offset;
  };
  // Smaller than a block, not whole frames, offset past the end or inside a frame.
  for (const Bad& bad : {Bad{100 * 4, 0}, Bad{512 * 4 + 2, 0}, Bad{512 * 4, 512 * 4}, Bad{512 * 4, 6}}) {
    offset = bad.offset;
    EXPECT_EQ(stream->RenderBlock(ring.data(), bad.bytes, &offset), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(offset, bad.offset);
  }
  EXPECT_EQ(node.pulls, pulls);
  EXPECT_TRUE(std::all_of(ring.begin(), ring.end(), [](int16_t v) { return v == 7; }));
}

TEST_F(RenderStreamTest, EveryFormatCarriesTheToneAtItsLevelAndFormatFourWritesNothing) {
  StoreWord(settings->BassManagerBypass, 1);
  node.signal = rstest::Tones({10000, 5000}, 1000.0, 48000.0);
  for (ULONG format : {0u, 1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(format);
    StoreWord(settings->OutputSampleFormat, format);
    MakeStream(4);
    const auto out = Render(8);
    for (int k = 0; k < 2; ++k) {
      const double measured =
          ktest::MeasureTone(std::vector<double>(out[k].begin() + 256, out[k].end()), 1000.0, 48000.0).amplitude;
      EXPECT_NEAR(measured, k == 0 ? 10000 : 5000, 10);
    }
  }
  StoreWord(settings->OutputSampleFormat, 4);
  MakeStream(4);
  std::vector<UCHAR> ring(512 * 8, 0x5A);
  ULONG offset = 0;
  ASSERT_EQ(stream->RenderBlock(ring.data(), static_cast<ULONG>(ring.size()), &offset), STATUS_SUCCESS);
  EXPECT_EQ(offset, 128u * 8);
  EXPECT_TRUE(std::all_of(ring.begin(), ring.end(), [](UCHAR v) { return v == 0x5A; }));
}

// ---- Levels -------------------------------------------------------------------------------

TEST_F(RenderStreamTest, OutputLevelsComeInTheOutputOrderOfTheChannelCount) {
  StoreWord(settings->BassManagerBypass, 1);
  // Planes L, R, Ls, Rs, C, LFE at distinct peaks.
  const std::vector<double> peaks = {1000, 2000, 3000, 4000, 5000, 6000};
  node.signal = rstest::Tones(peaks, 1000.0, 48000.0);
  MakeStream(3);
  Render(6);
  SHORT quad[4];
  EXPECT_EQ(stream->GetOutputLevels(quad, 2), E_INVALIDARG);
  ASSERT_EQ(stream->GetOutputLevels(quad, 4), S_OK);
  // L, R, Ls, Rs; the centre and LFE are folded into the front pair at -3 dB.
  const double front = 0.70795 * (5000 + 6000);
  const double expected4[4] = {1000 + front, 2000 + front, 3000, 4000};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(quad[i], expected4[i], expected4[i] * 0.01) << i;

  MakeStream(6, 48000, 48000, 6);
  Render(6);
  SHORT six[6];
  ASSERT_EQ(stream->GetOutputLevels(six, 6), S_OK);
  // L, R, C, LFE, Ls, Rs.
  const double expected6[6] = {1000, 2000, 5000, 6000, 3000, 4000};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(six[i], expected6[i], expected6[i] * 0.01) << i;
}

// ---- Device source ------------------------------------------------------------------------

// Delivers integers of the output width: 16-bit words for a 16-bit output,
// else 32-bit words.
class FakeDeviceSource : public IStreamSource {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, IID_IStreamSource) || IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<IStreamSource*>(this);
      ++refs;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP_(NTSTATUS) AttachSink(IStreamControl* s) override {
    sink = s;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) AddStereo(FLOAT* l, FLOAT* r, PULONG, ULONG frames, ULONG) override {
    for (ULONG i = 0; i < frames; ++i) {
      if (wide) {
        reinterpret_cast<LONG*>(l)[i] = left;
        reinterpret_cast<LONG*>(r)[i] = right;
      } else {
        reinterpret_cast<SHORT*>(l)[i] = static_cast<SHORT>(left);
        reinterpret_cast<SHORT*>(r)[i] = static_cast<SHORT>(right);
      }
    }
    delivered += frames;
    return STATUS_SUCCESS;
  }
  ULONG refs = 1;
  IStreamControl* sink = nullptr;
  bool wide = false;
  LONG left = 0;
  LONG right = 0;
  ULONG delivered = 0;
};

TEST_F(RenderStreamTest, DeviceSourceIsAddedIntoTheFrontPairWithSaturationAcrossTheWrap) {
  StoreWord(settings->BassManagerBypass, 1);
  node.signal = [](ULONG plane, ULONG64) { return plane < 2 ? 30000.0f : 0.0f; };
  struct Case {
    ULONG format;
    LONG left, right;                // device values at the source's width
    double expectLeft, expectRight;  // at 16-bit scale
  };
  // 30000 + 5000 saturates; 30000 - 1000 does not; wider formats take 24-bit x 256 words.
  for (const Case& c :
       {Case{0, 5000, -1000, 32767, 29000}, Case{1, 5000 * 256 * 256, -1000 * 256 * 256, 32767.99609375, 29000},
        Case{3, 5000 * 256 * 256, -1000 * 256 * 256, 32767.99609375, 29000},
        Case{2, 5000 * 65536, -1000 * 65536, 32767.99998474, 29000},
        Case{5, 5000 * 65536, -1000 * 65536, 32768, 29000},
        Case{4, 5000, -1000, 0, 0}}) {  // silent output: the source is read, nothing is written
    SCOPED_TRACE(c.format);
    StoreWord(settings->OutputSampleFormat, c.format);
    MakeStream(7);
    FakeDeviceSource device;
    device.wide = c.format != 0;
    device.left = c.left;
    device.right = c.right;
    device.AddRef();  // the reference the stream takes over
    ASSERT_EQ(stream->AttachDeviceSource(&device), S_OK);
    EXPECT_EQ(device.refs, 2u);
    FakeDeviceSource other;
    EXPECT_EQ(stream->AttachDeviceSource(&other), E_FAIL);  // one at a time
    EXPECT_EQ(other.refs, 1u);
    EXPECT_EQ(other.sink, nullptr);
    EXPECT_NE(device.sink, nullptr);
    const ULONG frameBytes = CRenderStream::FrameBytes(c.format, 8);
    std::vector<UCHAR> ring(frameBytes * 200);
    ULONG offset = frameBytes * 150;  // the block wraps after 50 frames
    ASSERT_EQ(stream->RenderBlock(ring.data(), static_cast<ULONG>(ring.size()), &offset), STATUS_SUCCESS);
    EXPECT_EQ(offset, frameBytes * 78);
    EXPECT_EQ(device.delivered, 128u);
    if (c.format == kRenderFormatSilent) {
      EXPECT_TRUE(std::all_of(ring.begin(), ring.end(), [](UCHAR b) { return b == 0; }));
    }
    const ULONG sampleBytes = frameBytes / 8;
    for (ULONG frame : {0u, 77u, 150u, 199u}) {
      const UCHAR* p = &ring[frame * frameBytes];
      EXPECT_NEAR(rstest::DecodeSample(c.format, p), c.expectLeft, 0.01) << frame;
      EXPECT_NEAR(rstest::DecodeSample(c.format, p + sampleBytes), c.expectRight, 1.0) << frame;
      EXPECT_NEAR(rstest::DecodeSample(c.format, p + 2 * sampleBytes), 0.0, 1.0) << frame;  // C untouched
    }
    stream->DetachDeviceSource();
    EXPECT_EQ(device.sink, nullptr);
    EXPECT_EQ(device.refs, 1u);  // released with the detach
  }
}

// ---- Stream control -------------------------------------------------------------------------

class StreamRecordingSink : public IStreamControl {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP_(NTSTATUS) Play() override { return ++plays, 0x11; }
  STDMETHODIMP_(NTSTATUS) Stop() override { return 0x22; }
  STDMETHODIMP_(NTSTATUS) SetLead(ULONG frames) override { return static_cast<NTSTATUS>(frames); }
  STDMETHODIMP_(BOOL) IsConnected(ULONG frames) override { return frames < 100; }
  ULONG refs = 1;
  int plays = 0;
};

TEST_F(RenderStreamTest, ControlCallsGoToTheAttachedSinkWhichTheStreamReferences) {
  MakeStream(6);
  EXPECT_EQ(stream->Play(), STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(stream->IsConnected(10));
  StreamRecordingSink sink;
  ASSERT_EQ(stream->AttachSink(&sink), STATUS_SUCCESS);
  EXPECT_EQ(sink.refs, 2u);
  EXPECT_EQ(stream->Play(), 0x11);
  EXPECT_EQ(stream->Stop(), 0x22);
  EXPECT_EQ(stream->SetLead(77), 77);
  EXPECT_TRUE(stream->IsConnected(10));
  EXPECT_FALSE(stream->IsConnected(200));
  EXPECT_EQ(stream->EndBlock(), STATUS_SUCCESS);
  EXPECT_EQ(stream->SetFrequency(1), E_NOTIMPL);
  ASSERT_EQ(stream->AttachSink(nullptr), STATUS_SUCCESS);
  EXPECT_EQ(sink.refs, 1u);
  // The stream answers its three interfaces and holds the mixer node as its sink.
  IStreamSource* source = nullptr;
  ASSERT_EQ(stream->QueryInterface(IID_IStreamSource, reinterpret_cast<void**>(&source)), S_OK);
  EXPECT_EQ(source, static_cast<IStreamSource*>(stream));
  source->Release();
  EXPECT_EQ(node.sink, static_cast<IStreamControl*>(stream));
  void* other = nullptr;
  EXPECT_EQ(stream->QueryInterface(IID_IVoiceControl, &other), E_NOINTERFACE);
}

TEST_F(RenderStreamTest, SetupRefusesUnknownConfigurationsAndChannelCounts) {
  for (auto [code, mix] : {std::pair<ULONG, ULONG>{8, 8}, {0, 8}, {6, 7}, {6, 2}}) {
    CRenderStream* s = CRenderStream::Create();
    ASSERT_NE(s, nullptr);
    s->AddRef();
    EXPECT_EQ(s->Setup(ctx, &node, code, 48000, 48000, mix), E_INVALIDARG);
    s->Close();
    EXPECT_EQ(s->Release(), 0u);
  }
  EXPECT_EQ(node.refs, 1u);
}

}  // namespace

// ---- Stereo source ---------------------------------------------------------------------------

namespace {

// A client stream of 16-bit stereo: left 10000 and right 5000 at 1 kHz, 48 kHz.
class ToneReader : public IVoiceReader {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(NTSTATUS) Read(PVOID destination, ULONG frames, ULONG) override {
    auto* out = static_cast<int16_t*>(destination);
    for (ULONG i = 0; i < frames; ++i, ++position) {
      const double s = std::sin(2 * M_PI * 1000.0 * static_cast<double>(position) / 48000.0);
      out[2 * i] = static_cast<int16_t>(std::lround(10000 * s));
      out[2 * i + 1] = static_cast<int16_t>(std::lround(5000 * s));
    }
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetVoice(IVoiceControl*) override { return STATUS_SUCCESS; }
  ULONG64 position = 0;
};

}  // namespace

TEST_F(RenderStreamTest, StereoSourceToneComesOutInEveryFormatAndSpreadsOverSevenOne) {
  StoreWord(settings->BassManagerBypass, 1);
  const EngineWaveFormat format = {kWaveFormatPcm, 2, 48000, 192000, 4, 16, 0};
  auto attach = [&](ToneReader* reader) {
    CFxStereoSource* object = new CFxStereoSource();
    ASSERT_NE(object, nullptr);
    IVoiceControl* source = nullptr;
    ASSERT_EQ(object->Init(&source, reader, ctx, CFxStereoSource::kStereoSource, &format), S_OK);
    ASSERT_EQ(source, static_cast<IVoiceControl*>(object));
    ASSERT_EQ(stream->AttachStereoSource(static_cast<IStreamSource*>(object)), S_OK);  // takes the reference Init handed out
  };
  auto level = [](const std::vector<double>& x) {
    return ktest::MeasureTone(std::vector<double>(x.begin() + 256, x.end()), 1000.0, 48000.0).amplitude;
  };
  for (ULONG fmt : {0u, 1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(fmt);
    StoreWord(settings->OutputSampleFormat, fmt);
    ToneReader reader;
    MakeStream(4);
    attach(&reader);
    const auto out = Render(8);
    EXPECT_NEAR(level(out[0]), 10000, 10);
    EXPECT_NEAR(level(out[1]), 5000, 10);
  }
  // Spread over 7.1 (UpmixParams word 0 set): fronts at 1, sides and backs at
  // 0.7079, the centre the mean, no LFE.
  StoreWord(settings->OutputSampleFormat, 0);
  const LONG upmix[3] = {1, 0, 0};
  settings->SetUpmixParams(upmix);
  ToneReader reader;
  MakeStream(7);
  attach(&reader);
  const auto out = Render(8);
  const double expected[8] = {10000, 5000, 7500, 0, 7079, 3539.5, 7079, 3539.5};
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(level(out[k]), expected[k], 10) << k;
}
