// The S/PDIF and speaker interfaces: the output-format rules around the
// current-rate code 256 as a table over the device's rate and masks, the
// input format, and the speaker set-up (configuration on the driver,
// loudness, swaps, compensation and delays) with their notices.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/include/kv_spdif_speaker.h"
#include "tests/sdk/core/feature_fixture.h"

namespace {

using sdktest::Expected;
using sdktest::Words;
using sdktest::WordAt;

// Builds a 12-byte digital record with the output code at byte 0, its mask at byte 1, the input
// code at byte 4 and its mask at byte 6.
std::vector<uint8_t> Digital(uint8_t out, uint8_t outMask, uint8_t in, uint8_t inMask) {
  std::vector<uint8_t> record(12, 0);
  record[0] = out;
  record[1] = outMask;
  record[4] = in;
  record[6] = inMask;
  return record;
}

class SpdifSpeakerTest : public sdktest::FeatureTest {};

TEST_F(SpdifSpeakerTest, OutputFormatRulesFollowTheCurrentRate) {
  auto* spdif = Feature<IKvSPDIF>("IKvSPDIF");
  ASSERT_NE(spdif, nullptr);
  struct Case {
    const char* name;
    DWORD rate;  // 0: the rate cannot be read
    uint8_t stored, mask;
    int code;
    HRESULT result;
    uint8_t after;
    HRESULT query;  // IsSpdifOutFormatSupported: 256 is asked as code 1 whatever the rate
  };
  // Code 256 follows the rate: 44100 and 44000 store 2, 48000 stores 1, 96000 stores 64, 192000
  // stores 128, and 32000 is refused; code 2 is refused while the rate is known, yet 64 passes
  // when it is not.
  const Case cases[] = {
      {"current rate at 44100", 44100, 16, 0, 256, S_OK, 2, S_OK},
      {"current rate at 44000", 44000, 16, 0, 256, S_OK, 2, S_OK},
      {"current rate at 48000", 48000, 16, 0, 256, S_OK, 1, S_OK},
      {"current rate at 96000", 96000, 16, 0, 256, S_OK, 64, S_OK},
      {"current rate at 192000", 192000, 16, 0, 256, S_OK, 128, S_OK},
      {"current rate at 32000", 32000, 16, 0, 256, E_FAIL, 16, S_OK},
      {"a PCM rate code while the rate is known", 48000, 16, 0, 2, E_FAIL, 16, E_FAIL},
      {"a PCM rate code while it is not", 0, 16, 0, 64, S_OK, 64, S_OK},
      {"the current-rate code with no rate", 0, 16, 0, 256, E_FAIL, 16, S_OK},
      {"pass-through", 48000, 1, 0, 32, S_OK, 32, S_OK},
      {"a masked code", 48000, 1, 16, 16, E_FAIL, 1, E_FAIL},
      {"the current rate masked", 48000, 16, 1, 256, E_FAIL, 16, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 2-byte record for id 105 makes any rate read of another length fail, which is how "the
    // rate cannot be read" is produced.
    trace_->StandIn(105, c.rate != 0 ? Words({c.rate, 0}, 8) : Words({}, 2));
    trace_->StandIn(2, Digital(c.stored, c.mask, 0, 0));
    // The pending notices are drained first, so the comparison below counts only this set's
    // notices.
    Notices();
    EXPECT_EQ(spdif->SetSpdifStatus(c.code), c.result);
    // On a refusal, byte 0 keeps its stored 16 or 1.
    EXPECT_EQ(trace_->StoodIn(2)[0], c.after);
    EXPECT_EQ(Notices(), c.result == S_OK ? std::vector<WPARAM>{KV_NOTIFY_SPDIF} : std::vector<WPARAM>{});
    EXPECT_EQ(spdif->IsSpdifOutFormatSupported(c.code), c.query);
  }
  const struct {
    DWORD rate;
    uint8_t stored;
    int read;
  } reads[] = {{48000, 64, 256}, {0, 64, 64}, {48000, 16, 16}};
  for (const auto& r : reads) {
    trace_->StandIn(105, r.rate != 0 ? Words({r.rate, 0}, 8) : Words({}, 2));
    trace_->StandIn(2, Digital(r.stored, 0, 0, 0));
    int code = 0;
    ASSERT_EQ(spdif->GetSpdifOutFormat(&code), S_OK);
    EXPECT_EQ(code, r.read) << r.stored << " at " << r.rate;
  }
}

TEST_F(SpdifSpeakerTest, InputFormatAndRawBlock) {
  auto* spdif = Feature<IKvSPDIF>("IKvSPDIF");
  ASSERT_NE(spdif, nullptr);
  trace_->StandIn(2, Digital(1, 0, 2, 4));
  // Byte 6 holds the mask 4, which refuses code 4, while code 8 is accepted.
  EXPECT_EQ(spdif->SetSpdifInFormat(4), E_FAIL) << "masked";
  ASSERT_EQ(spdif->SetSpdifInFormat(8), S_OK);
  EXPECT_EQ(trace_->StoodIn(2), Digital(1, 0, 8, 4)) << "only byte 4 changes";
  int in = 0;
  ASSERT_EQ(spdif->GetSpdifInFormat(&in), S_OK);
  EXPECT_EQ(in, 8);
  // Id 14 gets a 12-byte record, so the raw block makes a full round trip; a null buffer is
  // refused.
  trace_->StandIn(14, Words({}, 12));
  const BYTE block[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(spdif->SetSpdifProperty(block), S_OK);
  BYTE back[12] = {};
  ASSERT_EQ(spdif->GetSpdifProperty(back), S_OK);
  EXPECT_EQ(std::memcmp(block, back, 12), 0);
  EXPECT_EQ(spdif->GetSpdifProperty(nullptr), E_FAIL);
}

TEST_F(SpdifSpeakerTest, SpeakerSetUpRequests) {
  auto* spk = Feature<IKvSpeaker>("IKvSpeaker");
  ASSERT_NE(spk, nullptr);
  // Id 36 is a selector item whose third word, 30, is what the compensation read returns.
  trace_->StandIn(3, Words({}, 40));
  trace_->StandIn(35, std::vector<uint8_t>{1, 9, 9, 0, 1, 0});
  trace_->StandInSelected(36, Words({8, 1, 30, 0}, 16));
  trace_->StandIn(6, Words({}, 12));
  int out = 0;
  const auto loud = KV_NOTIFY_SPEAKER_LOUDNESS;
  // Each row gives a call, its result and its expected requests; SetSpkLoudness(2, -3) sends -3 in
  // 16.16, 0xFFFD0000, in word 2, and speakers 10 and -1 are refused with no request.
  ExpectTraces({
      {"SetSpkLoudness", [&] { return spk->SetSpkLoudness(2, -3); }, S_OK, {{'G', 3, {}}, {'S', 3, {0, 0, 0xFFFD0000}}},
       {loud}},
      {"SetSpkLoudness speaker 10", [&] { return spk->SetSpkLoudness(10, 0); }, E_FAIL, {}},
      {"GetSpkLoudness speaker -1", [&] { return spk->GetSpkLoudness(-1, &out); }, E_FAIL, {}},
      {"SetSpeakerType 4", [&] { return spk->SetSpeakerType(4); }, S_OK, {{'S', 6, {1, 0x00140004, 0}}}},
      {"SetSpeakerType 6", [&] { return spk->SetSpeakerType(6); }, S_OK, {{'S', 6, {1, 6, 0}}}},
      {"SetSwapSideBack", [&] { return spk->SetSwapSideBack(0); }, S_OK, {{'G', 35, {}}, {'S', 35, {0x00090901}}}},
      {"SetHeadphoneMuteRear", [&] { return spk->SetHeadphoneMuteRear(0x101); }, S_OK, {{'G', 35, {}}, {'S', 35, {}}}},
      {"GetSpeakerCompensation", [&] { return spk->GetSpeakerCompensation(0, &out); }, S_OK,
       {{'S', 36, {0x80000008, 1}}, {'G', 36, {}}}},
      {"SetSpeakerDelay", [&] { return spk->SetSpeakerDelay(4, 12); }, S_OK,
       {{'S', 36, {0x80000004, 1}}, {'G', 36, {}}, {'S', 36, {4, 1, 12}}}},
  });
  // 30 is the third word of id 36, read by GetSpeakerCompensation.
  EXPECT_EQ(out, 30);
  // Bytes 0 to 3 are written back as they were read; only bytes 4 and 5 change.
  EXPECT_EQ(trace_->StoodIn(35), (std::vector<uint8_t>{1, 9, 9, 0, 0, 1}));
  // -0x28000 is -2.5 in 16.16, placed in word 2, the word that SetSpkLoudness(2, ...) wrote.
  trace_->StandIn(3, Words({0, 0, static_cast<uint32_t>(-0x28000)}, 40));
  ASSERT_EQ(spk->GetSpkLoudness(2, &out), S_OK);
  EXPECT_EQ(out, -2) << "-2.5 dB read toward zero";
  // Byte 8 of the id 4 record decides the result: 255 fails, while 0 and 1 come back as out.
  for (const auto& [swapByte, result] : {std::pair{255, E_FAIL}, std::pair{0, S_OK}, std::pair{1, S_OK}}) {
    std::vector<uint8_t> config = Words({0, 6, 0}, 12);
    config[8] = static_cast<uint8_t>(swapByte);
    trace_->StandIn(4, config);
    out = -1;
    EXPECT_EQ(spk->GetSwapCenterBass(&out), result) << swapByte;
    if (result == S_OK) {
      EXPECT_EQ(out, swapByte);
    }
  }
}

TEST_F(SpdifSpeakerTest, SpeakerConfigurationEndsInTheDriver) {
  auto* spk = Feature<IKvSpeaker>("IKvSpeaker");
  ASSERT_NE(spk, nullptr);
  // Configuration 0 is refused, and it adds no notice to the three counted below.
  EXPECT_EQ(spk->SetSpkData(0), E_FAIL);
  // No StandIn covers the configuration here, so every value round-trips through the driver
  // itself.
  for (int configuration : {1, 6, 4}) {
    ASSERT_EQ(spk->SetSpkData(configuration), S_OK) << configuration;
    int read = 0;
    ASSERT_EQ(spk->GetSpkData(&read), S_OK);
    EXPECT_EQ(read, configuration);
  }
  EXPECT_EQ(Notices(), std::vector<WPARAM>(3, KV_NOTIFY_SPEAKER_DATA));
}

// This driver serves no raw S/PDIF block: both directions are refused and
// the caller's buffer is left as it was.
TEST_F(SpdifSpeakerTest, ThisDriverRefusesTheRawBlock) {
  auto* spdif = Feature<IKvSPDIF>("IKvSPDIF");
  ASSERT_NE(spdif, nullptr);
  BYTE block[12];
  // The 0x5A pattern shows whether anything was written into the buffer.
  std::memset(block, 0x5A, sizeof block);
  EXPECT_EQ(spdif->GetSpdifProperty(block), E_FAIL);
  EXPECT_EQ(block[0], 0x5A);
  EXPECT_EQ(block[11], 0x5A);
  EXPECT_EQ(spdif->SetSpdifProperty(block), E_FAIL);
}

}  // namespace
