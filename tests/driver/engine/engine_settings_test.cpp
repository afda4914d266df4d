// CEngineSettings: defaults, dirty words, consumer masks, the matrix-decoder
// storing rule, the version record and the render chain's predicates.
#include "driver/engine/engine_settings.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/kernel_fixture.h"

namespace {

class EngineSettingsTest : public ktest::KernelTest {
 protected:
  std::unique_ptr<CEngineSettings> s = std::make_unique<CEngineSettings>(nullptr);
};

template <class T>
double D(T value) {
  return static_cast<double>(value);
}

TEST_F(EngineSettingsTest, ConstructorDefaults) {
  struct Case {
    const char* field;
    double actual;
    double expected;
  };
  const Case cases[] = {
      {"ReverbLevels[0]", D(LoadWord(s->ReverbLevels[0])), D(0)},
      {"Headphone3DEnable", D(LoadWord(s->Headphone3DEnable)), D(0)},
      {"Speaker3DEnable", D(LoadWord(s->Speaker3DEnable)), D(0)},
      {"VoiceGain", D(LoadWord(s->VoiceGain)), D(1.0)},
      {"VoiceDefault3", D(LoadWord(s->VoiceDefault3)), D(60)},
      {"VoiceDefault4", D(LoadWord(s->VoiceDefault4)), D(2000)},
      {"SfxSpeakerMode", D(LoadWord(s->SfxSpeakerMode)), D(1)},
      {"SfxHeadphoneRoom", D(LoadWord(s->SfxHeadphoneRoom)), D(1)},
      {"SfxParam4", D(LoadWord(s->SfxParam4)), D(3)},
      {"SfxParam5", D(LoadWord(s->SfxParam5)), D(3)},
      {"ModuleAParam1", D(LoadWord(s->ModuleAParam1)), D(5)},
      {"ModuleDParam2", D(LoadWord(s->ModuleDParam2)), D(5)},
      {"ModuleBLevel", D(LoadWord(s->ModuleBLevel)), D(100)},
      {"SpeakerConfig", D(LoadWord(s->SpeakerConfig)), D(4)},
      {"SpeakerSizes[0]", D(LoadWord(s->SpeakerSizes[0])), D(1)},
      {"SpeakerSizes[1]", D(LoadWord(s->SpeakerSizes[1])), D(1)},
      {"SpeakerSizes[2]", D(LoadWord(s->SpeakerSizes[2])), D(0)},
      {"BassCrossover", D(LoadWord(s->BassCrossover)), D(100)},
      {"BassDirty", D(LoadWord(s->BassDirty)), D(0x6F)},
      {"MatrixDecoderChanged", D(LoadWord(s->MatrixDecoderChanged)), D(0xFFFFFFFF)},
      {"FilterBankUpmixerChanged", D(LoadWord(s->FilterBankUpmixerChanged)), D(0xFFFFFFFF)},
      {"UpmixParamsChanged", D(LoadWord(s->UpmixParamsChanged)), D(0xFFFFFFFF)},
      {"FilterBankUpmixerEnable", D(LoadWord(s->FilterBankUpmixerEnable)), D(1)},
      {"MatrixDecoderParams[1]", D(LoadWord(s->MatrixDecoderParams[1])), D(2)},
      {"MatrixDecoderParams[2]", D(LoadWord(s->MatrixDecoderParams[2])), D(7)},
      {"MatrixDecoderParams[3]", D(LoadWord(s->MatrixDecoderParams[3])), D(3)},
      {"UpmixParams[0]", D(LoadWord(s->UpmixParams[0])), D(1)},
      {"UpmixParams[1]", D(LoadWord(s->UpmixParams[1])), D(7)},
      {"UpmixParams[2]", D(LoadWord(s->UpmixParams[2])), D(3)},
      {"HeadphoneRoom", D(LoadWord(s->HeadphoneRoom)), D(1)},
      {"VirtualSpeakerMode", D(LoadWord(s->VirtualSpeakerMode)), D(4)},
      {"EqLevels[9]", D(LoadWord(s->EqLevels[9])), D(static_cast<int32_t>(0xFFA00000))},
      {"VoiceEffectsEnable", D(LoadWord(s->VoiceEffectsEnable)), D(1)},
      {"Distance0dB", D(LoadWord(s->Distance0dB)), D(1.0)},
      {"SpeakerAzimuth[2]", D(LoadWord(s->SpeakerAzimuth[2])), D(-135)},
      {"SpeakerAzimuth[5]", D(LoadWord(s->SpeakerAzimuth[5])), D(-165)},
      {"SpeakerAzimuth[7]", D(LoadWord(s->SpeakerAzimuth[7])), D(90)},
      {"SpeakerDistance[3]", D(LoadWord(s->SpeakerDistance[3])), D(1.0)},
      {"SpeakerLayoutChanged", D(LoadWord(s->SpeakerLayoutChanged)), D(0xFFFFFFFF)},
      {"KaraokeDirty", D(LoadWord(s->KaraokeDirty)), D(0x1F)},
      {"KaraokeEnable", D(LoadWord(s->KaraokeEnable)), D(1)},
      {"KaraokeOption", D(LoadWord(s->KaraokeOption)), D(1)},
      {"KeyShiftLevel", D(LoadWord(s->KeyShiftLevel)), D(2)},
      {"MicEchoVolume", D(LoadWord(s->MicEchoVolume)), D(0x7FFF)},
      {"DrcLimit", D(LoadWord(s->DrcLimit)), D(0x8000)},
      {"OutputGains[9]", D(LoadWord(s->OutputGains[9])), D(1.0)},
      {"OutputParamsChanged", D(LoadWord(s->OutputParamsChanged)), D(0xFFFFFFFF)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.field;
  FilterBankUpmixerRecord fb;
  s->GetFilterBankUpmixerParams(&fb, kConsumerEngine);
  EXPECT_EQ(fb.Word0, 0);
  EXPECT_EQ(fb.Word1, 1);
  EXPECT_EQ(fb.Word2, 0.5f);
  EXPECT_EQ(LoadWord(s->Headphone3D), nullptr);
  EXPECT_EQ(LoadWord(s->SfxRoot), nullptr);
}

TEST_F(EngineSettingsTest, BassAccessorsClearOnlyTheirOwnBit) {
  // A fresh record asks the first block to read everything but the positions.
  LONG enable, modeA, modeB;
  s->TakeBassEnables(&enable, &modeA, &modeB);
  EXPECT_EQ(LoadWord(s->BassDirty), 0x6Eu);
  EXPECT_EQ(s->TakeCrossover(), 100);
  EXPECT_EQ(LoadWord(s->BassDirty), 0x6Cu);
  EXPECT_EQ(s->TakeBassGain(), 0.0f);
  LONG sizes[8];
  s->TakeSpeakerSizes(sizes);
  EXPECT_EQ(sizes[0], 1);
  EXPECT_EQ(s->TakeCompensation(), 0);
  LONG c, side, back;
  s->TakeChannelDelays(&c, &side, &back);
  EXPECT_EQ(LoadWord(s->BassDirty), 0u);
  StoreWord(s->SpeakerPosX[3], 2.5f);
  s->MarkBassDirty(kBassDirtyPositions);
  FLOAT x[8], y[8];
  s->TakeSpeakerPositions(x, y);
  EXPECT_EQ(x[3], 2.5f);
  EXPECT_EQ(LoadWord(s->BassDirty), 0u);
}

TEST_F(EngineSettingsTest, EachConsumerSeesAnUpmixChangeOnce) {
  LONG record[3];
  s->GetUpmixParams(record, kConsumerStereoUpmix);
  s->GetUpmixParams(record, kConsumerMultiUpmix);
  EXPECT_FALSE(s->UpmixParamsChangedFor(kConsumerStereoUpmix));
  const LONG update[3] = {0, 5, 2};
  EXPECT_EQ(s->SetUpmixParams(update), 1);
  for (ULONG consumer : {kConsumerStereoUpmix, kConsumerMultiUpmix}) {
    ASSERT_TRUE(s->UpmixParamsChangedFor(consumer));
    EXPECT_EQ(s->GetUpmixParams(record, consumer), 1);
    EXPECT_EQ(record[1], 5);
    EXPECT_FALSE(s->UpmixParamsChangedFor(consumer));
  }
  EXPECT_TRUE(s->UpmixParamsChangedFor(kConsumerRenderStream));
  EXPECT_EQ(s->GetUpmixParams(nullptr, kConsumerEngine), 0);
  EXPECT_EQ(s->SetUpmixParams(nullptr), 0);
  EXPECT_EQ(s->SetMatrixDecoderParams(nullptr), 0);
  EXPECT_EQ(s->SetFilterBankUpmixerParams(nullptr), 0);
}

TEST_F(EngineSettingsTest, OutputParamsStayChangedWhileAnyBitIsSet) {
  LONG params[8];
  // Readers 8 and 1 clear their bits, but the bits nobody reads stay set.
  EXPECT_EQ(s->GetOutputParams(params, kConsumerRenderStream), 1);
  EXPECT_EQ(s->GetOutputParams(params, kConsumerRenderStream), 1);
  EXPECT_EQ(LoadWord(s->OutputParamsChanged), 0xFFFFFFF7u);
  StoreWord(s->OutputParamsChanged, kConsumerRenderStream);
  EXPECT_EQ(s->GetOutputParams(params, kConsumerRenderStream), 1);
  EXPECT_EQ(s->GetOutputParams(params, kConsumerRenderStream), 0);
  const LONG update[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  s->SetOutputParams(update);
  EXPECT_EQ(s->GetOutputParams(params, kConsumerRenderStream), 1);
  EXPECT_EQ(params[7], 8);
}

TEST_F(EngineSettingsTest, MatrixDecoderRecordMarksBit31InTheCallersCopyOnly) {
  LONG record[5] = {1, 3, 7, 3, static_cast<LONG>(0x80000004u)};
  s->SetMatrixDecoderParams(record);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(LoadWord(s->MatrixDecoderParams[i]) & 0x80000000u, 0u) << i;
  EXPECT_EQ(LoadWord(s->MatrixDecoderParams[4]), 4);
  EXPECT_EQ(static_cast<uint32_t>(record[2]), 0x80000007u);
  EXPECT_EQ(static_cast<uint32_t>(record[3]), 0x80000003u);
  EXPECT_EQ(static_cast<uint32_t>(record[4]), 0x80000004u);
  EXPECT_EQ(record[1], 3);

  LONG mode2[5] = {1, 2, static_cast<LONG>(0x80000007u), 3, 0};
  s->SetMatrixDecoderParams(mode2);
  EXPECT_EQ(mode2[2], 7);
  LONG other[5] = {1, 1, static_cast<LONG>(0x80000007u), 3, 0};
  s->SetMatrixDecoderParams(other);
  EXPECT_EQ(static_cast<uint32_t>(other[2]), 0x80000007u);
  EXPECT_EQ(LoadWord(s->MatrixDecoderChanged), 0xFFFFFFFFu);
}

TEST_F(EngineSettingsTest, SpeakerLayoutEnableUsesItsMask) {
  EXPECT_EQ(s->TakeSpeakerLayoutEnable(kConsumerRenderStream), 0);
  EXPECT_EQ(LoadWord(s->SpeakerLayoutChanged), 0xFFFFFFF7u);
  s->SetSpeakerLayoutEnable(1);
  EXPECT_EQ(LoadWord(s->SpeakerLayoutChanged), 0xFFFFFFFFu);
  EXPECT_EQ(s->TakeSpeakerLayoutEnable(kConsumerRenderStream), 1);
}

TEST_F(EngineSettingsTest, VersionRecordBytes) {
  const char* r = s->VersionRecord;
  EXPECT_STREQ(r + 0, "1083.0.0.0");
  EXPECT_GT(std::strlen(r + 20), 0u);
  EXPECT_LT(std::strlen(r + 20), 40u);
  EXPECT_STREQ(r + 60, "x86 32-bit");
  EXPECT_STREQ(r + 80, "1.1.3");
  EXPECT_STREQ(r + 92, "1.1.3");
  EXPECT_STREQ(r + 104, "1.1.4");
  EXPECT_STREQ(r + 116, "1.0.1");
  // Every field is zero after its text.
  for (size_t field : {0u, 20u, 60u, 80u, 92u, 104u, 116u}) {
    size_t size = field == 0 || field == 60 ? 20 : (field == 20 ? 40 : 12);
    for (size_t i = std::strlen(r + field); i < size; ++i) EXPECT_EQ(r[field + i], 0) << field << "+" << i;
  }
}

TEST_F(EngineSettingsTest, VirtualizerPredicates) {
  struct Case {
    LONG config;
    LONG hp, hpV2, hp3D, vs, sp3D, sfx, flags, matrixWord0;
    bool virtualizerConfig, feeds, without, matrixActive;
  };
  const Case cases[] = {
      // config hp v2 h3 vs s3 sfx flags m0 | config feeds without active
      {1, 0, 0, 0, 0, 0, 0, 1, 1, false, false, true, false},
      {1, 1, 0, 0, 0, 0, 0, 1, 1, true, true, false, true},
      {1, 0, 1, 0, 0, 0, 0, 0, 1, true, false, false, true},
      {1, 0, 0, 1, 0, 0, 0, 0, 1, true, false, false, true},
      {1, 0, 0, 0, 1, 0, 0, 0, 1, false, false, false, false},
      {4, 0, 0, 0, 0, 0, 0, 1, 1, false, false, true, false},
      {4, 0, 0, 0, 1, 0, 0, 1, 1, true, true, false, true},
      {4, 0, 0, 0, 0, 1, 0, 0, 1, true, false, false, true},
      {20, 0, 0, 0, 0, 0, 1, 0, 1, true, false, false, true},
      {20, 0, 0, 0, 0, 0, 0, 1, 1, false, false, false, true},
      {6, 0, 0, 0, 0, 0, 0, 1, 1, false, true, false, true},
      {6, 0, 0, 0, 0, 0, 0, 1, 0, false, true, false, false},
      {3, 0, 0, 0, 0, 0, 0, 8, 1, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "config " << c.config << " hp " << c.hp << " v2 " << c.hpV2 << " vs "
                                    << c.vs << " flags " << c.flags);
    StoreWord(s->SpeakerConfig, c.config);
    StoreWord(s->HeadphoneVirtualizerEnable, c.hp);
    StoreWord(s->HeadphoneV2Enable, c.hpV2);
    StoreWord(s->Headphone3DEnable, c.hp3D);
    StoreWord(s->VirtualSpeakerEnable, c.vs);
    StoreWord(s->Speaker3DEnable, c.sp3D);
    StoreWord(s->SfxEnable, c.sfx);
    StoreWord(s->VirtualizerFlags, c.flags);
    StoreWord(s->MatrixDecoderParams[0], c.matrixWord0);
    StoreWord(s->FilterBankUpmixerParams[0], static_cast<uint32_t>(c.matrixWord0));
    EXPECT_EQ(s->IsVirtualizerConfig(), c.virtualizerConfig);
    EXPECT_EQ(s->DecoderFeedsVirtualizer(), c.feeds);
    EXPECT_EQ(s->DecoderWithoutVirtualizer(), c.without);
    EXPECT_EQ(s->IsMatrixDecoderActive(), c.matrixActive);
    EXPECT_EQ(s->IsFilterBankUpmixerActive(), c.matrixActive);
    EXPECT_EQ(s->IsHeadphoneVirtualizerOn(), c.config == 1 && c.hp);
    EXPECT_EQ(s->IsHeadphoneV2On(), c.config == 1 && c.hpV2);
    EXPECT_EQ(s->IsVirtualSpeakerOn(), (c.config == 4 || c.config == 20) && c.vs);
  }
}

TEST_F(EngineSettingsTest, EqualizerNormalisationSubtractsAPositiveTruncatedMean) {
  const LONG gains[10] = {65536 * 6, 65536 * 6, 0, 0, 0, 0, 0, 0, 0, 5};  // mean 78643.7 -> 78643
  for (int b = 0; b < 10; ++b) StoreWord(s->EqBandGains[2][b], gains[b]);
  s->NormalizeEqChannel(2);
  EXPECT_EQ(LoadWord(s->EqBandGainsNormalized[2][0]), 65536 * 6 - 78643);
  EXPECT_EQ(LoadWord(s->EqBandGainsNormalized[2][9]), 5 - 78643);
  // A negative mean leaves the gains as they are.
  for (int b = 0; b < 10; ++b) StoreWord(s->EqBandGains[3][b], -gains[b]);
  s->NormalizeEqChannel(3);
  EXPECT_EQ(LoadWord(s->EqBandGainsNormalized[3][0]), -65536 * 6);
  // Extreme gains do not overflow the sum.
  for (int b = 0; b < 10; ++b) StoreWord(s->EqBandGains[4][b], INT32_MAX);
  s->NormalizeEqChannel(4);
  EXPECT_EQ(LoadWord(s->EqBandGainsNormalized[4][0]), 0);
}

// A reader that clears its bit and then copies never ends on a stale record:
// after the last write it sees the bit again and fetches the final values.
TEST_F(EngineSettingsTest, ConcurrentWriterNeverLeavesAReaderStale) {
  constexpr LONG kLast = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (LONG i = 1; i <= kLast; ++i) {
      const LONG record[3] = {i, i, i};
      s->SetUpmixParams(record);
    }
    done.store(true);
  });
  LONG seen[3] = {0, 0, 0};
  for (;;) {
    bool finished = done.load();
    if (s->UpmixParamsChangedFor(kConsumerStereoUpmix)) s->GetUpmixParams(seen, kConsumerStereoUpmix);
    if (finished && !s->UpmixParamsChangedFor(kConsumerStereoUpmix)) break;
  }
  writer.join();
  EXPECT_EQ(seen[0], kLast);
  EXPECT_EQ(seen[1], kLast);
  EXPECT_EQ(seen[2], kLast);
}

}  // namespace
