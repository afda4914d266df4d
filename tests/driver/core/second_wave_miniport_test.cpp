// Function B's miniport: the descriptor hand-out, the stereo wave filter, the
// formats it takes and proposes, the one-stream-per-direction rule and the
// private slots start-up, removal and the DIVO count use.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/driver/core/blocking_call.h"
#include "tests/driver/core/second_wave_miniport_fixture.h"

namespace secondtest {
namespace {

// Forwards to the simulator's format builder. The tests below rely on the wave format starting at
// byte 64, right after the 64-byte KSDATAFORMAT header, so plain 16-bit PCM gives an 82-byte block
// (64 + 18).
std::vector<uint8_t> WaveFormatBytes(ULONG channels, ULONG rate, ULONG bits, bool extensible = false) {
  return pcsim::PcmDataFormat(channels, rate, bits, extensible);
}

// The same wave format in the DirectSound form: the wave format 8 bytes later.
std::vector<uint8_t> Dsound(ULONG channels, ULONG rate) {
  // Only the 64-byte header and the 18-byte WAVEFORMATEX are copied, so bytes 64 to 71 stay zero
  // and the block is 72 + 18 = 90 bytes.
  std::vector<uint8_t> plain = WaveFormatBytes(channels, rate, 16);
  std::vector<uint8_t> block(90, 0);
  std::memcpy(block.data(), plain.data(), sizeof(KSDATAFORMAT));
  std::memcpy(block.data() + 72, plain.data() + 64, sizeof(WAVEFORMATEX));
  // The copied header still describes the plain 82-byte form, so its size and specifier are
  // rewritten to match the DirectSound layout.
  auto* header = reinterpret_cast<PKSDATAFORMAT>(block.data());
  header->FormatSize = 90;
  header->Specifier = KSDATAFORMAT_SPECIFIER_DSOUND;
  return block;
}

// Takes the block by value, so the caller's vector is untouched. Only the header's SubFormat
// changes; the wave format inside still carries its PCM tag.
std::vector<uint8_t> WithSubFormat(std::vector<uint8_t> block, const GUID& sub) {
  reinterpret_cast<PKSDATAFORMAT>(block.data())->SubFormat = sub;
  return block;
}

// The client range is wide on channels, minimum bits and minimum rate, so the pin's own limits
// decide the answer; only the maximum rate and maximum bits vary between tests.
KSDATARANGE_AUDIO SecondClientRange(const GUID& specifier, ULONG maxRate, ULONG maxBits) {
  KSDATARANGE_AUDIO r = {};
  r.DataRange.FormatSize = sizeof(r);
  r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  r.DataRange.Specifier = specifier;
  r.MaximumChannels = 8;
  r.MinimumBitsPerSample = 8;
  r.MaximumBitsPerSample = maxBits;
  r.MinimumSampleFrequency = 8000;
  r.MaximumSampleFrequency = maxRate;
  return r;
}

class SecondWaveMiniportTest : public SecondMiniportTest {
 protected:
  void SetUp() override {
    SecondMiniportTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so every test starts from a
    // successful Build.
    ASSERT_EQ(Build({{0, 3}, {0}, {}}), STATUS_SUCCESS);
  }
  // The first data range of the given pin in the wave descriptor; the intersection tests pass it
  // as the pin's own range.
  PKSDATARANGE PinRange(ULONG pin) { return wave_->Pins[pin].KsPinDescriptor.DataRanges[0]; }
};

TEST_F(SecondWaveMiniportTest, DescriptorsGoOutOnceEachWaveFirst) {
  // Build asked the wave side first: it got the stereo filter.
  ASSERT_NE(wave_, topology_);
  // The stereo wave filter has four pins, and the graph checker finds nothing wrong with its nodes
  // and connections.
  EXPECT_EQ(wave_->PinCount, 4u);
  EXPECT_TRUE(wavetest::GraphProblems(*wave_).empty());
  const auto* range = reinterpret_cast<const KSDATARANGE_AUDIO*>(PinRange(SecondPinRender));
  EXPECT_EQ(range->MaximumChannels, 2u);
  // The render pin's range is stereo and spans only 44.1 to 48 kHz.
  EXPECT_EQ(range->MinimumSampleFrequency, 44100u);
  EXPECT_EQ(range->MaximumSampleFrequency, 48000u);
  EXPECT_EQ(wave_->Pins[SecondPinCapture].KsPinDescriptor.DataFlow, KSPIN_DATAFLOW_OUT);
  PPCFILTER_DESCRIPTOR third = nullptr;
  // After both descriptors have been handed out, a third request is refused with a configuration
  // error.
  EXPECT_EQ(Wave()->GetDescription(&third), STATUS_DEVICE_CONFIGURATION_ERROR);
  WCHAR waveName[SECOND_NAME_CHARS] = {}, topologyName[SECOND_NAME_CHARS] = {};
  // Both buffers are SECOND_NAME_CHARS long and are zeroed first, so the names read back as
  // terminated strings.
  ASSERT_EQ(private_->GetSubdeviceNames(waveName, topologyName), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(waveName), u"AB_Wave");
  EXPECT_EQ(std::u16string(topologyName), u"AB_Topology");
}

TEST_F(SecondWaveMiniportTest, OnlySixteenBitStereoFormatsAreTaken) {
  struct Case {
    const char* what;
    std::vector<uint8_t> format;
    NTSTATUS expected;
  };
  // Only 16-bit stereo at 44.1 or 48 kHz is taken, in plain, extensible or DirectSound form. AC-3
  // over S/PDIF is taken only at 48 kHz.
  const Case cases[] = {
      {"48 kHz", WaveFormatBytes(2, 48000, 16), STATUS_SUCCESS},
      {"44.1 kHz extensible", WaveFormatBytes(2, 44100, 16, true), STATUS_SUCCESS},
      {"DirectSound form", Dsound(2, 48000), STATUS_SUCCESS},
      {"AC-3 at 48 kHz", WithSubFormat(WaveFormatBytes(2, 48000, 16), KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF), STATUS_SUCCESS},
      {"AC-3 at 44.1 kHz", WithSubFormat(WaveFormatBytes(2, 44100, 16), KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF),
       STATUS_INVALID_PARAMETER},
      {"96 kHz", WaveFormatBytes(2, 96000, 16), STATUS_INVALID_PARAMETER},
      {"six channels", WaveFormatBytes(6, 48000, 16, true), STATUS_INVALID_PARAMETER},
      {"24 bits", WaveFormatBytes(2, 48000, 24), STATUS_INVALID_PARAMETER},
      {"DirectSound specifier on an 82-byte block", [] {
         // The DirectSound specifier is set on a plain 82-byte block, so the size does not fit the
         // form the specifier names, and the format is refused.
         auto b = WaveFormatBytes(2, 48000, 16);
         reinterpret_cast<PKSDATAFORMAT>(b.data())->Specifier = KSDATAFORMAT_SPECIFIER_DSOUND;
         return b;
       }(),
       STATUS_INVALID_PARAMETER},
      {"block of 86 bytes", [] {
         // Truncated to 86 bytes, with FormatSize agreeing. That is neither the plain nor the
         // DirectSound size, so the format is refused.
         auto b = WaveFormatBytes(2, 48000, 16);
         b.resize(86);
         reinterpret_cast<PKSDATAFORMAT>(b.data())->FormatSize = 86;
         return b;
       }(),
       STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // The case table is const, and ValidateFormat hands back a pointer into the block, so each
    // case works on its own copy.
    std::vector<uint8_t> block = c.format;
    PWAVEFORMATEX wave = nullptr;
    EXPECT_EQ(private_->ValidateFormat(FALSE, reinterpret_cast<PKSDATAFORMAT>(block.data()), &wave), c.expected)
        << c.what;
    if (c.expected == STATUS_SUCCESS) {
      // The wave format sits at byte 72 in the 90-byte DirectSound form and at byte 64 otherwise.
      // The returned pointer must land exactly there, not in a copy.
      const ULONG at = block.size() == 90 ? 72 : 64;
      EXPECT_EQ(reinterpret_cast<uint8_t*>(wave), block.data() + at) << c.what << ": points into the caller's block";
    }
  }
}

TEST_F(SecondWaveMiniportTest, IntersectionProposesStereoAtTheSmallerLimits) {
  // The client allows up to 96 kHz and 24 bits, so the pin's 48 kHz and 16 bits are the smaller
  // limits the answer has to use.
  KSDATARANGE_AUDIO client = SecondClientRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 96000, 24);
  ULONG size = 0;
  // With no buffer and a zero size, the call only reports the size it needs: 104 bytes, the
  // 64-byte header plus a 40-byte WAVEFORMATEXTENSIBLE.
  EXPECT_EQ(Wave()->DataRangeIntersection(SecondPinRender, &client.DataRange, PinRange(SecondPinRender), 0, nullptr,
                                          &size),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 104u);
  // The 0xEE fill shows any byte written past the answer.
  std::vector<uint8_t> out(128, 0xEE);
  // 50 bytes is less than the 104 needed, so the call refuses with STATUS_BUFFER_TOO_SMALL instead
  // of writing part of the answer.
  EXPECT_EQ(Wave()->DataRangeIntersection(SecondPinRender, &client.DataRange, PinRange(SecondPinRender), 50,
                                          out.data(), &size),
            STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(Wave()->DataRangeIntersection(SecondPinRender, &client.DataRange, PinRange(SecondPinRender), 128,
                                          out.data(), &size),
            STATUS_SUCCESS);
  ASSERT_EQ(size, 104u);
  // What it proposes is a format the pin takes.
  PWAVEFORMATEX taken = nullptr;
  // The proposal is fed back through the pin's own check, so intersection and validation must
  // agree.
  ASSERT_EQ(private_->ValidateFormat(FALSE, reinterpret_cast<PKSDATAFORMAT>(out.data()), &taken), STATUS_SUCCESS);
  WAVEFORMATEXTENSIBLE w;
  std::memcpy(&w, out.data() + 64, sizeof(w));
  EXPECT_EQ(w.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(w.Format.nChannels, 2);
  EXPECT_EQ(w.Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(w.Format.wBitsPerSample, 16);
  // Block alignment is 2 channels × 2 bytes = 4, and 48000 × 4 gives 192000 bytes per second.
  EXPECT_EQ(w.Format.nBlockAlign, 4);
  EXPECT_EQ(w.Format.nAvgBytesPerSec, 192000u);
  // 22 is the extensible part beyond the 18-byte WAVEFORMATEX: 40 − 18.
  EXPECT_EQ(w.Format.cbSize, 22);
  EXPECT_EQ(w.Samples.wValidBitsPerSample, 16);
  // A mask of 3 is the front-left and front-right speakers.
  EXPECT_EQ(w.dwChannelMask, 3u);
  EXPECT_TRUE(IsEqualGUID(w.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
  // The header's SampleSize equals the block alignment of one frame.
  EXPECT_EQ(reinterpret_cast<PKSDATAFORMAT>(out.data())->SampleSize, 4u);
  // Byte 104 is the first byte past the answer and must keep its fill.
  EXPECT_EQ(out[104], 0xEE) << "nothing written past the answer";

  // The DirectSound answer is 90 bytes with a plain wave format, and nothing beyond.
  KSDATARANGE_AUDIO ds = SecondClientRange(KSDATAFORMAT_SPECIFIER_DSOUND, 44100, 16);
  // Eight spare bytes after the 90-byte answer act as a guard.
  std::vector<uint8_t> dsOut(90 + 8, 0xEE);
  ASSERT_EQ(Wave()->DataRangeIntersection(SecondPinRender, &ds.DataRange, PinRange(SecondPinRender), 90,
                                          dsOut.data(), &size),
            STATUS_SUCCESS);
  EXPECT_EQ(size, 90u);
  WAVEFORMATEX plain;
  std::memcpy(&plain, dsOut.data() + 72, sizeof(plain));
  EXPECT_EQ(plain.wFormatTag, WAVE_FORMAT_PCM);
  // The DirectSound answer carries a plain PCM WAVEFORMATEX with no extra bytes.
  EXPECT_EQ(plain.cbSize, 0);
  EXPECT_EQ(plain.nSamplesPerSec, 44100u);
  EXPECT_EQ(std::vector<uint8_t>(dsOut.begin() + 90, dsOut.end()), std::vector<uint8_t>(8, 0xEE));
  ASSERT_EQ(private_->ValidateFormat(FALSE, reinterpret_cast<PKSDATAFORMAT>(dsOut.data()), &taken), STATUS_SUCCESS);

  // An analog subformat is refused as an invalid parameter, not treated as a range that fails to
  // overlap.
  KSDATARANGE_AUDIO analog = client;
  analog.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
  EXPECT_EQ(Wave()->DataRangeIntersection(SecondPinRender, &analog.DataRange, PinRange(SecondPinRender), 128,
                                          out.data(), &size),
            STATUS_INVALID_PARAMETER);
  // The client's 8-bit ceiling lies below the pin's 16 bits, so there is no overlap and the call
  // answers STATUS_NO_MATCH.
  KSDATARANGE_AUDIO eightBit = SecondClientRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 48000, 8);
  EXPECT_EQ(Wave()->DataRangeIntersection(SecondPinRender, &eightBit.DataRange, PinRange(SecondPinRender), 128,
                                          out.data(), &size),
            STATUS_NO_MATCH);
}

TEST_F(SecondWaveMiniportTest, OneStreamPerDirectionOnFunctionBsDeviceStreams) {
  // The refused 96 kHz open comes first; the next open succeeding shows it kept no render slot.
  EXPECT_EQ(Open(FALSE, WaveFormatBytes(2, 96000, 16)), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(Open(FALSE, WaveFormatBytes(2, 48000, 16)), STATUS_SUCCESS) << "a refused format keeps no slot";
  // A second render stream is refused whatever its format, because the render slot is already
  // taken.
  EXPECT_EQ(Open(FALSE, WaveFormatBytes(2, 44100, 16)), STATUS_INVALID_DEVICE_REQUEST);
  ASSERT_EQ(Open(TRUE, WaveFormatBytes(2, 44100, 16)), STATUS_SUCCESS);
  // Only the two successful opens reached the adapter, and each one names function index 1.
  ASSERT_EQ(adapter_->requests.size(), 2u);
  for (const UsbStreamRequest& r : adapter_->requests) EXPECT_EQ(r.FunctionIndex, 1u);
  EXPECT_TRUE(adapter_->requests[1].Capture);
  // The 9s show whether every output was overwritten.
  ULONG counts[3] = {9, 9, 9};
  ASSERT_EQ(private_->GetStreamStatus(&counts[0], &counts[1], &counts[2]), STATUS_SUCCESS);
  // This is the triple reported with one render and one capture stream open.
  EXPECT_EQ(std::vector<ULONG>(counts, counts + 3), (std::vector<ULONG>{0, 1, 0}));
  // A null middle pointer makes the whole call fail.
  EXPECT_EQ(private_->GetStreamStatus(&counts[0], nullptr, &counts[2]), STATUS_INVALID_PARAMETER);

  KSDATARANGE_AUDIO client = SecondClientRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 48000, 16);
  std::vector<uint8_t> out(104);
  ULONG size = 0;
  // The range matches, but the capture direction is already held, so the intersection finds no
  // match.
  EXPECT_EQ(Wave()->DataRangeIntersection(SecondPinCapture, &client.DataRange, PinRange(SecondPinCapture), 104,
                                          out.data(), &size),
            STATUS_NO_MATCH)
      << "the capture pin is taken";
  ULONG framing = 0;
  // The stream keeps a fixed 10 ms period whatever is asked. At 48 kHz with 4-byte frames that is
  // 48000 × 4 × 10 / 1000 = 1920 bytes of framing.
  EXPECT_EQ(streams_[0]->SetNotificationFreq(20, &framing), 10u);
  EXPECT_EQ(framing, 1920u);
  // WaitForIdle returns once the last stream has closed, however long that takes.
  ktest::BlockingCall wait([this] { return private_->WaitForIdle(); });
  ksim::Advance(std::chrono::seconds(10));
  EXPECT_FALSE(wait.Returned()) << "both directions are open";
  // Closes the oldest open stream with its DMA channel and service group, then erases them so
  // index 0 moves to the next oldest. The order runs: render at 48 kHz, then capture, then the
  // reopened render.
  auto closeFirst = [this] {
    streams_[0]->Release();
    dmas_[0]->Release();
    groups_[0]->Release();
    streams_.erase(streams_.begin());
    dmas_.erase(dmas_.begin());
    groups_.erase(groups_.begin());
  };

  // Closing gives the direction back.
  closeFirst();
  // Once the first render stream is closed, a new render stream at another rate is taken.
  EXPECT_EQ(Open(FALSE, WaveFormatBytes(2, 44100, 16)), STATUS_SUCCESS);
  closeFirst();
  EXPECT_FALSE(wait.Returned()) << "the render stream is still open";
  closeFirst();
  EXPECT_TRUE(wait.Returned()) << "the last stream to close signals idle";
  EXPECT_EQ(wait.Status(), STATUS_SUCCESS);
  Drop();
}

TEST_F(SecondWaveMiniportTest, PowerNoticesKeepTheDeviceStatesOneToFour) {
  PVOID p = nullptr;
  ASSERT_EQ(private_->QueryInterface(IID_IPowerNotify, &p), STATUS_SUCCESS);
  auto* notify = static_cast<PPOWERNOTIFY>(p);
  // The miniport starts in D0.
  EXPECT_EQ(miniport_->PowerState(), static_cast<ULONG>(PowerDeviceD0));
  const struct {
    LONG state;
    ULONG kept;
  } cases[] = {{0, 1}, {5, 1}, {PowerDeviceD3, 4}, {PowerDeviceD2, 3}, {PowerDeviceD0, 1}};
  for (const auto& c : cases) {
    POWER_STATE state = {};
    state.DeviceState = static_cast<DEVICE_POWER_STATE>(c.state);
    notify->PowerChangeNotify(state);
    EXPECT_EQ(miniport_->PowerState(), c.kept) << c.state;
  }
  // Balances the reference QueryInterface added.
  notify->Release();
}

TEST_F(SecondWaveMiniportTest, DacNodeKeepsTheSpeakerValues) {
  const PCPROPERTY_ITEM* config = &kSecondDacItems[0];
  LONG value = 0;
  PCPROPERTY_REQUEST request = {};
  request.MajorTarget = Wave();
  request.Node = SECOND_NODE_DAC;
  request.PropertyItem = config;
  request.Verb = KSPROPERTY_TYPE_GET;
  request.Value = &value;
  request.ValueSize = sizeof(value);
  ASSERT_EQ(config->Handler(&request), STATUS_SUCCESS);
  // The first DAC item reads back 3 before anything has been set.
  EXPECT_EQ(value, 3);
  value = 0x33;
  request.Verb = KSPROPERTY_TYPE_SET;
  ASSERT_EQ(config->Handler(&request), STATUS_SUCCESS);
  // The set changes only the channel configuration; the speaker geometry stays 0.
  EXPECT_EQ(miniport_->m_ChannelConfig, 0x33);
  EXPECT_EQ(miniport_->m_SpeakerGeometry, 0);
  // Two bytes is smaller than a LONG, so the set is refused.
  request.ValueSize = 2;
  EXPECT_EQ(config->Handler(&request), STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace secondtest
