// The engine's feature interfaces and the settings operations of
// IEffectsEngine: one table drives every setter on a fresh engine and checks
// the result, the settings fields, the dirty bits and the consumer masks it
// leaves, out-of-range values included. Separate tests cover the speaker
// geometry against its formulas, DbToGainQ10 against its definition, the
// listeners that voice defaults reach, and the creation path of the objects
// that setters create on first enable.
#include <ksim/debug_log.h>
#include <ksim/pool.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/db_to_gain_q10.h"
#include "tests/driver/engine/engine_test_support.h"

namespace {

using enginetest::EngineTest;

constexpr FLOAT kNaN = std::numeric_limits<FLOAT>::quiet_NaN();
constexpr FLOAT kInf = std::numeric_limits<FLOAT>::infinity();
constexpr LONG kDb = 65536;  // 1 dB in 16.16

// Every interface of one engine.
struct Interfaces {
  IEffectsEngine* main;
  IEngineGlobals* globals;
  IEngineGlobalReverb* reverb;
  IEngineStreamOption* streamOption;
  IEngineSpeakerLayout* layout;
  IEngineEqualizer* eq;
  IEngineKaraoke* karaoke;
  IEngineMatrixDecoder* matrix;
  IEngineHeadphoneVirtualizer* hp;
  IEngineHeadphoneV2* hpV2;
  IEngineVirtualSpeaker* vs;
  IEngineFilterBankUpmixer* filterBank;
  IEngineBassManagement* bass;
  IEngineOutputLevel* output;
  IEngineVoiceDefaults* voice;
  IEngineEffectModules* modules;
  IEngine3DHeadphone* hp3D;
  IEngine3DSpeaker* sp3D;
  IEngineDipole* dipole;
  IEngineSfx* sfx;
};

// Which consumer masks a setter fills.
enum : unsigned {
  kMaskMatrix = 1,
  kMaskFilterBank = 2,
  kMaskUpmix = 4,
  kMaskLayout = 8,
  kMaskOutput = 16,
};

struct SetterCase {
  const char* name;
  std::function<void(CWdmDriverContext&)> prepare = {};  // may be empty
  std::function<HRESULT(Interfaces&)> call;
  HRESULT expected;
  std::function<void(CWdmDriverContext&, CEngineSettings&)> check = {};  // may be empty
  ULONG bassDirty = 0;
  ULONG karaokeDirty = 0;
  ULONG eqDirty = 0;
  unsigned masks = 0;
};

unsigned MasksSet(CEngineSettings& s) {
  unsigned m = 0;
  if (LoadWord(s.MatrixDecoderChanged) == kConsumerMaskAll) m |= kMaskMatrix;
  if (LoadWord(s.FilterBankUpmixerChanged) == kConsumerMaskAll) m |= kMaskFilterBank;
  if (LoadWord(s.UpmixParamsChanged) == kConsumerMaskAll) m |= kMaskUpmix;
  if (LoadWord(s.SpeakerLayoutChanged) == kConsumerMaskAll) m |= kMaskLayout;
  if (LoadWord(s.OutputParamsChanged) == kConsumerMaskAll) m |= kMaskOutput;
  return m;
}

LONG GainDb16(FLOAT gain) { return static_cast<LONG>(std::log10(static_cast<double>(gain)) * 20.0 * 65536.0); }

class EngineFeaturesTest : public EngineTest {
 protected:
  Interfaces All() {
    return {engine,
            Query<IEngineGlobals>(IID_IEngineGlobals),
            Query<IEngineGlobalReverb>(IID_IEngineGlobalReverb),
            Query<IEngineStreamOption>(IID_IEngineStreamOption),
            Query<IEngineSpeakerLayout>(IID_IEngineSpeakerLayout),
            Query<IEngineEqualizer>(IID_IEngineEqualizer),
            Query<IEngineKaraoke>(IID_IEngineKaraoke),
            Query<IEngineMatrixDecoder>(IID_IEngineMatrixDecoder),
            Query<IEngineHeadphoneVirtualizer>(IID_IEngineHeadphoneVirtualizer),
            Query<IEngineHeadphoneV2>(IID_IEngineHeadphoneV2),
            Query<IEngineVirtualSpeaker>(IID_IEngineVirtualSpeaker),
            Query<IEngineFilterBankUpmixer>(IID_IEngineFilterBankUpmixer),
            Query<IEngineBassManagement>(IID_IEngineBassManagement),
            Query<IEngineOutputLevel>(IID_IEngineOutputLevel),
            Query<IEngineVoiceDefaults>(IID_IEngineVoiceDefaults),
            Query<IEngineEffectModules>(IID_IEngineEffectModules),
            Query<IEngine3DHeadphone>(IID_IEngine3DHeadphone),
            Query<IEngine3DSpeaker>(IID_IEngine3DSpeaker),
            Query<IEngineDipole>(IID_IEngineDipole),
            Query<IEngineSfx>(IID_IEngineSfx)};
  }

  // Runs each case on an engine of its own, with every dirty word and mask
  // cleared first so the case shows exactly what its setter raised.
  void RunCases(const std::vector<SetterCase>& cases) {
    for (const SetterCase& c : cases) {
      SCOPED_TRACE(c.name);
      IEffectsEngine* fresh = nullptr;
      ASSERT_EQ(EffectsEngineFactory(&fresh, &host, nullptr), S_OK);
      std::swap(fresh, engine);
      ctx = CWdmDriverContext::FromInterface(engine);
      CEngineSettings& s = *ctx->Settings;
      StoreWord(s.BassDirty, 0u);
      StoreWord(s.KaraokeDirty, 0u);
      StoreWord(s.EqDirtyChannels, 0u);
      StoreWord(s.MatrixDecoderChanged, 0u);
      StoreWord(s.FilterBankUpmixerChanged, 0u);
      StoreWord(s.UpmixParamsChanged, 0u);
      StoreWord(s.SpeakerLayoutChanged, 0u);
      StoreWord(s.OutputParamsChanged, 0u);
      if (c.prepare) c.prepare(*ctx);
      Interfaces i = All();
      EXPECT_EQ(c.call(i), c.expected);
      if (c.check) c.check(*ctx, s);
      EXPECT_EQ(LoadWord(s.BassDirty), c.bassDirty) << "BassDirty";
      EXPECT_EQ(LoadWord(s.KaraokeDirty), c.karaokeDirty) << "KaraokeDirty";
      EXPECT_EQ(LoadWord(s.EqDirtyChannels), c.eqDirty) << "EqDirtyChannels";
      EXPECT_EQ(MasksSet(s), c.masks) << "consumer masks";
      std::swap(fresh, engine);
      EXPECT_EQ(fresh->Release(), 0u);
      ctx = CWdmDriverContext::FromInterface(engine);
    }
  }
};

I3dl2ListenerRecord RoomRecord() {
  return {-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f};
}

TEST_F(EngineFeaturesTest, EverySetterWritesItsFieldsBitsAndMasks) {
  std::vector<SetterCase> cases = {
      // ---- IEngineGlobals, IEngineStreamOption -----------------------------------------
      {"Globals first", {}, [](Interfaces& i) { return i.globals->SetFirstWord(5); }, S_OK,
       [](CWdmDriverContext& e, CEngineSettings&) { EXPECT_EQ(e.GlobalsWords[0].load(), 5); }},
      {"Globals second", {}, [](Interfaces& i) { return i.globals->SetSecondWord(-6); }, S_OK,
       [](CWdmDriverContext& e, CEngineSettings&) { EXPECT_EQ(e.GlobalsWords[1].load(), -6); }},
      {"Globals third", {}, [](Interfaces& i) { return i.globals->SetThirdWord(7); }, S_OK,
       [](CWdmDriverContext& e, CEngineSettings&) { EXPECT_EQ(e.GlobalsWords[2].load(), 7); }},
      {"StreamOption", {}, [](Interfaces& i) { return i.streamOption->SetOption(3); }, S_OK,
       [](CWdmDriverContext& e, CEngineSettings&) { EXPECT_EQ(e.StreamOption.load(), 3); }},

      // ---- IEngineGlobalReverb ------------------------------------------------------------
      {"SetReverb custom, before the graph", {},
       [](Interfaces& i) {
         I3dl2ListenerRecord r = RoomRecord();
         return i.reverb->SetReverb(&r, 3);
       },
       E_NOTIMPL,
       [](CWdmDriverContext& e, CEngineSettings&) {
         EXPECT_EQ(e.ReverbEnable.load(), 1);
         EXPECT_EQ(e.ReverbCustom.load(), 2);
         I3dl2ListenerRecord stored = e.ReverbRecord.Load(), expected = RoomRecord();
         EXPECT_EQ(std::memcmp(&stored, &expected, sizeof(stored)), 0);
       }},
      {"SetReverb default record",
       [](CWdmDriverContext& e) {
         e.ReverbRecord.Store(RoomRecord());
         e.ReverbRecordDefault = 0;
       },
       [](Interfaces& i) {
         I3dl2ListenerRecord r = RoomRecord();
         return i.reverb->SetReverb(&r, 1);
       },
       E_NOTIMPL,
       [](CWdmDriverContext& e, CEngineSettings&) {
         EXPECT_EQ(e.ReverbEnable.load(), 1);
         EXPECT_EQ(e.ReverbCustom.load(), 0);
         EXPECT_EQ(e.ReverbRecordDefault.load(), 1);
         I3dl2ListenerRecord stored = e.ReverbRecord.Load();
         EXPECT_EQ(std::memcmp(&stored, &kI3dl2SilentListener, sizeof(stored)), 0);
       }},
      {"SetReverb custom without a record", {}, [](Interfaces& i) { return i.reverb->SetReverb(nullptr, 2); },
       E_INVALIDARG, [](CWdmDriverContext& e, CEngineSettings&) { EXPECT_EQ(e.ReverbCustom.load(), 0); }},
      {"SetReverb record with NaN", {},
       [](Interfaces& i) {
         I3dl2ListenerRecord r = RoomRecord();
         r.DecayTime = kNaN;
         return i.reverb->SetReverb(&r, 3);
       },
       E_INVALIDARG, [](CWdmDriverContext& e, CEngineSettings&) { EXPECT_EQ(e.ReverbEnable.load(), 0); }},
      {"SetReverbLevel", {}, [](Interfaces& i) { return i.reverb->SetReverbLevel(-100, -200); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.ReverbLevels[0]), -100);
         EXPECT_EQ(LoadWord(s.ReverbLevels[1]), -200);
         EXPECT_EQ(LoadWord(s.ReverbLevelChanged), 1);
       }},

      // ---- IEngineSpeakerLayout -----------------------------------------------------------
      {"Layout Enable", {}, [](Interfaces& i) { return i.layout->Enable(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SpeakerLayoutEnable), 1); }, 0, 0, 0,
       kMaskLayout},
      {"Layout position index 8", {}, [](Interfaces& i) { return i.layout->SetSpeakerPosition(8, 0, 0, 1); },
       E_INVALIDARG},
      {"Layout position NaN", {}, [](Interfaces& i) { return i.layout->SetSpeakerPosition(1, kNaN, 0, 1); },
       E_INVALIDARG, [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SpeakerAzimuth[1]), 45.0f); }},
      {"Layout position infinite", {}, [](Interfaces& i) { return i.layout->SetSpeakerPosition(1, 0, kInf, 1); },
       E_INVALIDARG},
      {"Layout Distance0dB 0", {}, [](Interfaces& i) { return i.layout->SetDistance0dB(0.0f); }, E_INVALIDARG,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.Distance0dB), 1.0f);
         EXPECT_EQ(LoadWord(s.SpeakerGain[0]), 1.0f);
       }},
      {"Layout Distance0dB 2^-23", {}, [](Interfaces& i) { return i.layout->SetDistance0dB(1.1920929e-7f); },
       E_INVALIDARG},
      {"Layout Distance0dB NaN", {}, [](Interfaces& i) { return i.layout->SetDistance0dB(kNaN); }, E_INVALIDARG},
      {"Layout GetSpeakerGain index 8", {},
       [](Interfaces& i) {
         LONG g;
         return i.layout->GetSpeakerGain(8, &g);
       },
       E_INVALIDARG},
      {"Layout GetSpeakerGain null", {}, [](Interfaces& i) { return i.layout->GetSpeakerGain(0, nullptr); },
       E_INVALIDARG},
      {"Layout reserved operations", {},
       [](Interfaces& i) {
         HRESULT a = i.layout->SetSpeakerFlag(3, 1);
         HRESULT b = i.layout->SetHeadphonesAsRear(1);
         return a == S_OK && b == S_OK ? S_OK : E_FAIL;
       },
       S_OK},

      // ---- IEngineEqualizer -----------------------------------------------------------------
      {"Eq SetEnable", {}, [](Interfaces& i) { return i.eq->SetEnable(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.EqEnable), 1); }},
      {"Eq all channels, stereo speakers", {}, [](Interfaces& i) { return i.eq->SetBandAllChannels(3, 6 * kDb); },
       S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         const LONG mean = 6 * kDb / 10;  // 39321, truncated
         for (int ch = 0; ch < 8; ++ch) {
           EXPECT_EQ(LoadWord(s.EqBandGains[ch][3]), 6 * kDb);
           EXPECT_EQ(LoadWord(s.EqBandGainsNormalized[ch][3]), 6 * kDb - mean);
           EXPECT_EQ(LoadWord(s.EqBandGainsNormalized[ch][0]), -mean);
         }
       },
       0, 0, 0x03},
      {"Eq all channels, config 20", [](CWdmDriverContext& e) { StoreWord(e.Settings->SpeakerConfig, 20); },
       [](Interfaces& i) { return i.eq->SetBandAllChannels(0, kDb); }, S_OK, {}, 0, 0, 0x03},
      {"Eq all channels, config 3", [](CWdmDriverContext& e) { StoreWord(e.Settings->SpeakerConfig, 3); },
       [](Interfaces& i) { return i.eq->SetBandAllChannels(0, kDb); }, S_OK, {}, 0, 0, 0x0F},
      {"Eq all channels, config 19", [](CWdmDriverContext& e) { StoreWord(e.Settings->SpeakerConfig, 19); },
       [](Interfaces& i) { return i.eq->SetBandAllChannels(0, kDb); }, S_OK, {}, 0, 0, 0x0F},
      {"Eq all channels, config 6", [](CWdmDriverContext& e) { StoreWord(e.Settings->SpeakerConfig, 6); },
       [](Interfaces& i) { return i.eq->SetBandAllChannels(0, kDb); }, S_OK, {}, 0, 0, 0x3F},
      {"Eq all channels, config 7", [](CWdmDriverContext& e) { StoreWord(e.Settings->SpeakerConfig, 7); },
       [](Interfaces& i) { return i.eq->SetBandAllChannels(0, kDb); }, S_OK, {}, 0, 0, 0xFF},
      {"Eq all channels, band 10", {}, [](Interfaces& i) { return i.eq->SetBandAllChannels(10, kDb); }, E_INVALIDARG},
      {"Eq one band, negative mean", {}, [](Interfaces& i) { return i.eq->SetBandGain(5, 9, -3 * kDb); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.EqBandGains[5][9]), -3 * kDb);
         EXPECT_EQ(LoadWord(s.EqBandGainsNormalized[5][9]), -3 * kDb);
         EXPECT_EQ(LoadWord(s.EqBandGains[4][9]), 0);
       },
       0, 0, 0x20},
      {"Eq one band keeps other pending channels",
       [](CWdmDriverContext& e) { StoreWord(e.Settings->EqDirtyChannels, 0x01u); },
       [](Interfaces& i) { return i.eq->SetBandGain(2, 0, kDb); }, S_OK, {}, 0, 0, 0x05},
      {"Eq one band, channel 8", {}, [](Interfaces& i) { return i.eq->SetBandGain(8, 0, kDb); }, E_INVALIDARG},
      {"Eq one band, band 10", {}, [](Interfaces& i) { return i.eq->SetBandGain(0, 10, kDb); }, E_INVALIDARG},
      {"Eq one band, negative channel", {}, [](Interfaces& i) { return i.eq->SetBandGain(static_cast<ULONG>(-1), 0, kDb); },
       E_INVALIDARG},

      // ---- IEngineKaraoke -----------------------------------------------------------------
      {"EnableKaraoke", {}, [](Interfaces& i) { return i.karaoke->EnableKaraoke(0); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.KaraokeEnable), 0); }, 0, 0x01},
      {"EnableKeyShift", {}, [](Interfaces& i) { return i.karaoke->EnableKeyShift(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.KeyShiftEnable), 1); }, 0, 0x02},
      {"SetKeyShiftLevel", {}, [](Interfaces& i) { return i.karaoke->SetKeyShiftLevel(-4); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.KeyShiftLevel), -4); }, 0, 0x04},
      {"EnableVocalCancel", {}, [](Interfaces& i) { return i.karaoke->EnableVocalCancel(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.VocalCancelEnable), 1); }, 0, 0x08},
      {"SetVocalCancelLevel", {}, [](Interfaces& i) { return i.karaoke->SetVocalCancelLevel(80); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.VocalCancelLevel), 80); }, 0, 0x10},

      // ---- IEngineMatrixDecoder, IEngineFilterBankUpmixer --------------------------------------
      {"Matrix SetParams", {},
       [](Interfaces& i) {
         LONG r[5] = {1, 3, 7, 3, 2};
         HRESULT hr = i.matrix->SetParams(r);
         EXPECT_EQ(static_cast<uint32_t>(r[3]), 0x80000003u);
         return hr;
       },
       S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.MatrixDecoderParams[0]), 1);
         EXPECT_EQ(LoadWord(s.MatrixDecoderParams[3]), 3);
       },
       0, 0, 0, kMaskMatrix},
      {"Matrix SetParams null", {}, [](Interfaces& i) { return i.matrix->SetParams(nullptr); }, E_INVALIDARG},
      {"Matrix GetParams", {},
       [](Interfaces& i) {
         LONG r[5] = {};
         HRESULT hr = i.matrix->GetParams(r);
         EXPECT_EQ(r[1], 2);
         EXPECT_EQ(r[2], 7);
         return hr;
       },
       S_OK},
      {"Matrix GetParams null", {}, [](Interfaces& i) { return i.matrix->GetParams(nullptr); }, E_INVALIDARG},
      {"Matrix reserved", {}, [](Interfaces& i) { return i.matrix->Reserved(); }, S_OK},
      {"FilterBank SetParams", {},
       [](Interfaces& i) {
         FilterBankUpmixerRecord r = {1, 2, 0.25f, 9};
         return i.filterBank->SetParams(&r);
       },
       S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         FilterBankUpmixerRecord r;
         s.GetFilterBankUpmixerParams(&r, kConsumerEngine);
         EXPECT_EQ(r.Word0, 1);
         EXPECT_EQ(r.Word2, 0.25f);
         EXPECT_EQ(r.Word3, 9);
       },
       0, 0, 0, 0},  // the check's own read cleared the engine's bit
      {"FilterBank SetParams mask", {},
       [](Interfaces& i) {
         FilterBankUpmixerRecord r = {1, 2, 0.25f, 9};
         return i.filterBank->SetParams(&r);
       },
       S_OK, {}, 0, 0, 0, kMaskFilterBank},
      {"FilterBank SetParams null", {}, [](Interfaces& i) { return i.filterBank->SetParams(nullptr); }, E_INVALIDARG},
      {"FilterBank SetEnable", {}, [](Interfaces& i) { return i.filterBank->SetEnable(0); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.FilterBankUpmixerEnable), 0); }},

      // ---- Virtualizers of the render stream (no render stream yet) --------------------------
      {"Headphone virtualizer Enable", {}, [](Interfaces& i) { return i.hp->Enable(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.HeadphoneVirtualizerEnable), 1); }},
      {"Headphone virtualizer SetRoom", {}, [](Interfaces& i) { return i.hp->SetRoom(2); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.HeadphoneRoom), 2); }},
      {"HeadphoneV2 Enable", {}, [](Interfaces& i) { return i.hpV2->Enable(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.HeadphoneV2Enable), 1); }},
      {"Virtual speaker Enable", {}, [](Interfaces& i) { return i.vs->Enable(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.VirtualSpeakerEnable), 1); }},
      {"Virtual speaker SetMode", {}, [](Interfaces& i) { return i.vs->SetMode(5); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.VirtualSpeakerMode), 5); }},

      // ---- IEngineBassManagement ----------------------------------------------------------
      {"Bass SetEnable mode 1", {}, [](Interfaces& i) { return i.bass->SetEnable(1, 1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.BassEnable), 1);
         EXPECT_EQ(LoadWord(s.BassModeA), 1);
         EXPECT_EQ(LoadWord(s.BassModeB), 0);
       },
       0x01},
      {"Bass SetEnable mode 2",
       [](CWdmDriverContext& e) { StoreWord(e.Settings->BassModeA, 1); },
       [](Interfaces& i) { return i.bass->SetEnable(1, 2); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.BassModeA), 0);
         EXPECT_EQ(LoadWord(s.BassModeB), 1);
       },
       0x01},
      {"Bass SetEnable other mode leaves both",
       [](CWdmDriverContext& e) {
         StoreWord(e.Settings->BassModeA, 1);
         StoreWord(e.Settings->BassModeB, 1);
       },
       [](Interfaces& i) { return i.bass->SetEnable(0, 7); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.BassEnable), 0);
         EXPECT_EQ(LoadWord(s.BassModeA), 1);
         EXPECT_EQ(LoadWord(s.BassModeB), 1);
       },
       0x01},
      {"Bass SetCrossover", {}, [](Interfaces& i) { return i.bass->SetCrossover(80); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.BassCrossover), 80); }, 0x02},
      {"Bass SetBassGain -12", {}, [](Interfaces& i) { return i.bass->SetBassGain(-12.0f); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.BassGain), -12.0f); }, 0x04},
      {"Bass SetBassGain 12.5", {}, [](Interfaces& i) { return i.bass->SetBassGain(12.5f); }, E_INVALIDARG,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.BassGain), 0.0f); }},
      {"Bass SetBassGain NaN", {}, [](Interfaces& i) { return i.bass->SetBassGain(kNaN); }, E_INVALIDARG},
      {"Bass SetSpeakerSize slot 7", {}, [](Interfaces& i) { return i.bass->SetSpeakerSize(7, 1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SpeakerSizes[7]), 1); }, 0x08},
      {"Bass SetSpeakerSize slot 8", {}, [](Interfaces& i) { return i.bass->SetSpeakerSize(8, 1); }, E_INVALIDARG},
      {"Bass SetCompensation", {}, [](Interfaces& i) { return i.bass->SetCompensation(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SpeakerCompensation), 1); }, 0x20},
      {"Bass SetSpeakerPosition maps the index", {},
       [](Interfaces& i) { return i.bass->SetSpeakerPosition(2, 1.5f, -2.0f); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.SpeakerPosX[4]), 1.5f);  // C lives in slot 4
         EXPECT_EQ(LoadWord(s.SpeakerPosY[4]), -2.0f);
         EXPECT_EQ(LoadWord(s.SpeakerPosX[2]), 0.0f);
       },
       0x10},
      {"Bass SetSpeakerPosition index 8", {}, [](Interfaces& i) { return i.bass->SetSpeakerPosition(8, 0, 0); },
       E_INVALIDARG},
      {"Bass SetSpeakerPosition NaN", {}, [](Interfaces& i) { return i.bass->SetSpeakerPosition(0, 0, kNaN); },
       E_INVALIDARG},
      {"Bass SetDelays", {}, [](Interfaces& i) { return i.bass->SetDelays(3, 5, 20); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.CenterDelay), 3);
         EXPECT_EQ(LoadWord(s.SideDelay), 5);
         EXPECT_EQ(LoadWord(s.BackDelay), 20);
       },
       0x40},
      {"Bass SetDelays beyond the delay line", {}, [](Interfaces& i) { return i.bass->SetDelays(0, 21, 0); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SideDelay), 21); }, 0x40},
      {"Bass SetDelays negative", {}, [](Interfaces& i) { return i.bass->SetDelays(-1, 0, 0); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.CenterDelay), -1); }, 0x40},

      // ---- IEngineOutputLevel --------------------------------------------------------------
      {"Output SetSmartMode", {}, [](Interfaces& i) { return i.output->SetSmartMode(2); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SmartVolumeMode), 2); }},
      {"Output SetLevel", {}, [](Interfaces& i) { return i.output->SetLevel(7); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.OutputLevel), 7); }, 0, 0, 0, kMaskOutput},

      // ---- IEngineVoiceDefaults -------------------------------------------------------------
      {"Voice SetVoiceGain", {}, [](Interfaces& i) { return i.voice->SetVoiceGain(0.5f); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.VoiceGain), 0.5f); }},
      {"Voice SetVoiceGain NaN", {}, [](Interfaces& i) { return i.voice->SetVoiceGain(kNaN); }, E_INVALIDARG,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.VoiceGain), 1.0f); }},
      {"Voice SetDefault1", {}, [](Interfaces& i) { return i.voice->SetDefault1(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.VoiceDefault1), 1); }},
      {"Voice SetDefault2", {}, [](Interfaces& i) { return i.voice->SetDefault2(2); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.VoiceDefault2), 2); }},
      {"Voice SetDefault3", {}, [](Interfaces& i) { return i.voice->SetDefault3(90); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.VoiceDefault3), 90); }},
      {"Voice SetDefault4", {}, [](Interfaces& i) { return i.voice->SetDefault4(1000); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.VoiceDefault4), 1000); }},
      {"Voice SetDefault5", {}, [](Interfaces& i) { return i.voice->SetDefault5(-30); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.VoiceDefault5), -30); }},

      // ---- IEngineEffectModules ----------------------------------------------------------
      {"Module A enable", {}, [](Interfaces& i) { return i.modules->SetModuleAEnable(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.ModuleAEnable), 1); }},
      {"Module A param 1", {}, [](Interfaces& i) { return i.modules->SetModuleAParam1(9); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.ModuleAParam1), 9); }},
      {"Module A param 2", {}, [](Interfaces& i) { return i.modules->SetModuleAParam2(4); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.ModuleAParam2), 4); }},
      {"Module D switched on restarts its warm-up",
       [](CWdmDriverContext& e) { StoreWord(e.Settings->ModuleDWarmup, 9); },
       [](Interfaces& i) { return i.modules->SetModuleDEnable(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.ModuleDEnable), 1);
         EXPECT_EQ(LoadWord(s.ModuleDWarmup), 0);
       }},
      {"Module D already on keeps its warm-up",
       [](CWdmDriverContext& e) {
         StoreWord(e.Settings->ModuleDEnable, 1);
         StoreWord(e.Settings->ModuleDWarmup, 9);
       },
       [](Interfaces& i) { return i.modules->SetModuleDEnable(2); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.ModuleDEnable), 2);
         EXPECT_EQ(LoadWord(s.ModuleDWarmup), 9);
       }},
      {"Module D params", {},
       [](Interfaces& i) {
         i.modules->SetModuleDParam1(1);
         i.modules->SetModuleDParam2(2);
         return i.modules->SetModuleDParam3(3);
       },
       S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.ModuleDParam1), 1);
         EXPECT_EQ(LoadWord(s.ModuleDParam2), 2);
         EXPECT_EQ(LoadWord(s.ModuleDParam3), 3);
       }},
      {"Module C", {},
       [](Interfaces& i) {
         i.modules->SetModuleCEnable(1);
         return i.modules->SetModuleCParam(6);
       },
       S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.ModuleCEnable), 1);
         EXPECT_EQ(LoadWord(s.ModuleCParam), 6);
       }},
      {"Module B switched on restarts its warm-up",
       [](CWdmDriverContext& e) { StoreWord(e.Settings->ModuleBWarmup, 12); },
       [](Interfaces& i) { return i.modules->SetModuleBEnable(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.ModuleBWarmup), 0); }},
      {"Module B switched off keeps its warm-up",
       [](CWdmDriverContext& e) {
         StoreWord(e.Settings->ModuleBEnable, 1);
         StoreWord(e.Settings->ModuleBWarmup, 12);
       },
       [](Interfaces& i) { return i.modules->SetModuleBEnable(0); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.ModuleBWarmup), 12); }},
      {"Module B level and mode", {},
       [](Interfaces& i) {
         i.modules->SetModuleBLevel(70);
         return i.modules->SetModuleBMode(2);
       },
       S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.ModuleBLevel), 70);
         EXPECT_EQ(LoadWord(s.ModuleBMode), 2);
       }},

      // ---- IEngine3DHeadphone, IEngine3DSpeaker ----------------------------------------------
      {"3D headphone Enable creates the object", {}, [](Interfaces& i) { return i.hp3D->Enable(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.Headphone3DEnable), 1);
         EXPECT_NE(LoadWord(s.Headphone3D), nullptr);
       }},
      {"3D headphone off", [](CWdmDriverContext& e) { StoreWord(e.Settings->Headphone3DEnable, 1); },
       [](Interfaces& i) { return i.hp3D->Enable(0); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.Headphone3DEnable), 0); }},
      {"3D headphone params", {},
       [](Interfaces& i) {
         i.hp3D->SetParam1(1);
         i.hp3D->SetParam2(0.5f);
         i.hp3D->SetParam3(1);
         return i.hp3D->SetParam4(2.5f);
       },
       S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.Headphone3DParam1), 1);
         EXPECT_EQ(LoadWord(s.Headphone3DParam2), 0.5f);
         EXPECT_EQ(LoadWord(s.Headphone3DParam3), 1);
         EXPECT_EQ(LoadWord(s.Headphone3DParam4), 2.5f);
       }},
      {"3D headphone float param NaN", {}, [](Interfaces& i) { return i.hp3D->SetParam2(kNaN); }, E_INVALIDARG},
      {"3D speaker Enable creates the object", {}, [](Interfaces& i) { return i.sp3D->Enable(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.Speaker3DEnable), 1);
         EXPECT_NE(LoadWord(s.Speaker3D), nullptr);
       }},
      {"3D speaker spread 10", {}, [](Interfaces& i) { return i.sp3D->SetParam1(10.0f); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.Speaker3DParam1), 10.0f); }},
      {"3D speaker spread -0.5", {}, [](Interfaces& i) { return i.sp3D->SetParam1(-0.5f); }, E_INVALIDARG,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.Speaker3DParam1), 0.0f); }},
      {"3D speaker spread 10.5", {}, [](Interfaces& i) { return i.sp3D->SetParam1(10.5f); }, E_INVALIDARG},
      {"3D speaker spread NaN", {}, [](Interfaces& i) { return i.sp3D->SetParam1(kNaN); }, E_INVALIDARG},
      {"3D speaker params", {},
       [](Interfaces& i) {
         i.sp3D->SetParam2(1);
         i.sp3D->SetParam3(0.75f);
         i.sp3D->SetParam4(1);
         return i.sp3D->SetParam5(1.25f);
       },
       S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.Speaker3DParam2), 1);
         EXPECT_EQ(LoadWord(s.Speaker3DParam3), 0.75f);
         EXPECT_EQ(LoadWord(s.Speaker3DParam4), 1);
         EXPECT_EQ(LoadWord(s.Speaker3DParam5), 1.25f);
       }},

      // ---- IEngineDipole --------------------------------------------------------------------
      {"Dipole", {},
       [](Interfaces& i) {
         i.dipole->SetEnable(1);
         return i.dipole->SetMode(2);
       },
       S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.DipoleEnable), 1);
         EXPECT_EQ(LoadWord(s.DipoleMode), 2);
       }},

      // ---- IEngineSfx ------------------------------------------------------------------------
      {"Sfx Enable makes the root", {}, [](Interfaces& i) { return i.sfx->Enable(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.SfxEnable), 1);
         EXPECT_NE(s.SfxRoot.load(), nullptr);
       }},
      {"Sfx off", [](CWdmDriverContext& e) { StoreWord(e.Settings->SfxEnable, 1); },
       [](Interfaces& i) { return i.sfx->Enable(0); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SfxEnable), 0); }},
      {"Sfx headphone output 1", {}, [](Interfaces& i) { return i.sfx->SetHeadphoneOutput(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SfxHeadphoneOutput), 1); }},
      {"Sfx headphone output 2", {}, [](Interfaces& i) { return i.sfx->SetHeadphoneOutput(2); }, E_INVALIDARG},
      {"Sfx speaker mode 3 stored as 2", {}, [](Interfaces& i) { return i.sfx->SetSpeakerMode(3); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SfxSpeakerMode), 2); }},
      {"Sfx speaker mode 0", {}, [](Interfaces& i) { return i.sfx->SetSpeakerMode(0); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SfxSpeakerMode), 0); }},
      {"Sfx speaker mode 4", {}, [](Interfaces& i) { return i.sfx->SetSpeakerMode(4); }, E_INVALIDARG,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SfxSpeakerMode), 1); }},
      {"Sfx speaker mode -1", {}, [](Interfaces& i) { return i.sfx->SetSpeakerMode(static_cast<ULONG>(-1)); },
       E_INVALIDARG},
      {"Sfx headphone room 2", {}, [](Interfaces& i) { return i.sfx->SetSFXHpRoom(2); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SfxHeadphoneRoom), 2); }},
      {"Sfx headphone room 3", {}, [](Interfaces& i) { return i.sfx->SetSFXHpRoom(3); }, E_INVALIDARG,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SfxHeadphoneRoom), 1); }},
      {"Sfx param 4 = 4", {}, [](Interfaces& i) { return i.sfx->SetParam4(4); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SfxParam4), 4); }},
      {"Sfx param 4 = 5", {}, [](Interfaces& i) { return i.sfx->SetParam4(5); }, E_INVALIDARG,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SfxParam4), 3); }},
      {"Sfx param 5 = 0", {}, [](Interfaces& i) { return i.sfx->SetParam5(0); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.SfxParam5), 0); }},
      {"Sfx param 5 = 4", {}, [](Interfaces& i) { return i.sfx->SetParam5(4); }, E_INVALIDARG},

      // ---- IEffectsEngine settings operations --------------------------------------------------
      {"SetOutputParams", {}, [](Interfaces& i) { return i.main->SetOutputParams(1, 2, 3, 4, 5, 6, 7, 8); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.OutputParams[0]), 1);
         EXPECT_EQ(LoadWord(s.OutputParams[7]), 8);
       },
       0, 0, 0, kMaskOutput},
      {"SetChannelMap", {},
       [](Interfaces& i) {
         const LONG map[8] = {1, 0, 2, 3, 4, 5, 7, 6};
         return i.main->SetChannelMap(map);
       },
       S_OK,
       [](CWdmDriverContext& e, CEngineSettings&) {
         EXPECT_EQ(e.ChannelMap[0], 1);
         EXPECT_EQ(e.ChannelMap[7], 6);
       }},
      {"SetChannelMap plane 8", {},
       [](Interfaces& i) {
         const LONG map[8] = {0, 1, 2, 3, 4, 5, 6, 8};
         return i.main->SetChannelMap(map);
       },
       E_INVALIDARG, [](CWdmDriverContext& e, CEngineSettings&) { EXPECT_EQ(e.ChannelMap[7], 7); }},
      {"SetChannelMap null", {}, [](Interfaces& i) { return i.main->SetChannelMap(nullptr); }, E_INVALIDARG},
      {"SetBassEnable", {}, [](Interfaces& i) { return i.main->SetBassEnable(1, 2); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.BassModeB), 1); }, 0x01},
      {"SetCrossover", {}, [](Interfaces& i) { return i.main->SetCrossover(120); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.BassCrossover), 120); }, 0x02},
      {"Reserved operations", {},
       [](Interfaces& i) { return i.main->Reserved12() == S_OK && i.main->SetLowPass(1) == S_OK ? S_OK : E_FAIL; },
       S_OK},
      {"GetOutputLevels without a stream", {},
       [](Interfaces& i) {
         SHORT levels[8] = {1, 1, 1, 1, 1, 1, 1, 1};
         HRESULT hr = i.main->GetOutputLevels(levels, 6);
         for (int k = 0; k < 6; ++k) EXPECT_EQ(levels[k], 0);
         EXPECT_EQ(levels[6], 1);
         return hr;
       },
       S_OK},
      {"GetOutputLevels null", {}, [](Interfaces& i) { return i.main->GetOutputLevels(nullptr, 2); }, E_INVALIDARG},
      {"SetOutputChannels 6", {}, [](Interfaces& i) { return i.main->SetOutputChannels(6); }, S_OK,
       [](CWdmDriverContext& e, CEngineSettings&) { EXPECT_EQ(e.OutputChannels, 6u); }},
      {"SetOutputChannels 9", {}, [](Interfaces& i) { return i.main->SetOutputChannels(9); }, E_INVALIDARG,
       [](CWdmDriverContext& e, CEngineSettings&) { EXPECT_EQ(e.OutputChannels, 8u); }},
      {"SetOutputChannels while initialised", [](CWdmDriverContext& e) { e.Initialized = 1; },
       [](Interfaces& i) {
         HRESULT hr = i.main->SetOutputChannels(6);
         CWdmDriverContext::FromInterface(i.main)->Initialized = 0;
         return hr;
       },
       E_NOTIMPL, [](CWdmDriverContext& e, CEngineSettings&) { EXPECT_EQ(e.OutputChannels, 8u); }},
      {"SetUpmixEnable 0", [](CWdmDriverContext& e) { e.Config.OptionFlags = 0x81; },
       [](Interfaces& i) { return i.main->SetUpmixEnable(0); }, S_OK,
       [](CWdmDriverContext& e, CEngineSettings& s) {
         EXPECT_EQ(e.Config.OptionFlags, 0x01u);
         EXPECT_EQ(LoadWord(s.UpmixParams[0]), 0);
         EXPECT_EQ(LoadWord(s.UpmixParams[1]), 7);
       },
       0, 0, 0, kMaskUpmix},
      {"SetUpmixEnable 1", {}, [](Interfaces& i) { return i.main->SetUpmixEnable(1); }, S_OK,
       [](CWdmDriverContext& e, CEngineSettings& s) {
         EXPECT_EQ(e.Config.OptionFlags, 0x80u);
         EXPECT_EQ(LoadWord(s.UpmixParams[0]), 1);
       },
       0, 0, 0, kMaskUpmix},
      {"SetUpmixParams", {},
       [](Interfaces& i) {
         const LONG p[3] = {0, 4, 2};
         return i.main->SetUpmixParams(p);
       },
       S_OK, [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.UpmixParams[1]), 4); }, 0, 0, 0,
       kMaskUpmix},
      {"SetUpmixParams null", {}, [](Interfaces& i) { return i.main->SetUpmixParams(nullptr); }, E_INVALIDARG},
      {"SetRenderOption", {}, [](Interfaces& i) { return i.main->SetRenderOption(5); }, S_OK,
       [](CWdmDriverContext& e, CEngineSettings&) { EXPECT_EQ(e.RenderOption.load(), 5u); }},
      {"SetOutputSampleFormat 5", {}, [](Interfaces& i) { return i.main->SetOutputSampleFormat(5); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.OutputSampleFormat), 5); }},
      {"SetOutputSampleFormat 6", {}, [](Interfaces& i) { return i.main->SetOutputSampleFormat(6); }, E_INVALIDARG,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.OutputSampleFormat), 0); }},
      {"SetEqMetering", {}, [](Interfaces& i) { return i.main->SetEqMetering(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.EqMetering), 1); }},
      {"GetEqLevels with metering off", {},
       [](Interfaces& i) {
         LONG levels[10];
         return i.main->GetEqLevels(levels);
       },
       E_FAIL},
      {"GetEqLevels without a stream",
       [](CWdmDriverContext& e) {
         StoreWord(e.Settings->EqMetering, 1);
         StoreWord(e.Settings->EqLevels[4], 77);
       },
       [](Interfaces& i) {
         LONG levels[10] = {};
         HRESULT hr = i.main->GetEqLevels(levels);
         for (LONG l : levels) EXPECT_EQ(static_cast<uint32_t>(l), 0xFFA00000u);
         return hr;
       },
       S_OK},
      {"GetEqLevels null", [](CWdmDriverContext& e) { StoreWord(e.Settings->EqMetering, 1); },
       [](Interfaces& i) { return i.main->GetEqLevels(nullptr); }, E_INVALIDARG},
      {"SetLfeOff and bypass", {},
       [](Interfaces& i) {
         i.main->SetLfeOff(1);
         return i.main->SetBassManagerBypass(1);
       },
       S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.LfeOff), 1);
         EXPECT_EQ(LoadWord(s.BassManagerBypass), 1);
       }},
      {"SetDither", {}, [](Interfaces& i) { return i.main->SetDither(1); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.DitherEnable), 1); }},
      {"SetDither while initialised", [](CWdmDriverContext& e) { e.Initialized = 1; },
       [](Interfaces& i) {
         HRESULT hr = i.main->SetDither(1);
         CWdmDriverContext::FromInterface(i.main)->Initialized = 0;
         return hr;
       },
       E_FAIL, [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.DitherEnable), 0); }},
      {"GetVersionInfo", {},
       [](Interfaces& i) {
         char record[128];
         std::memset(record, 0x55, sizeof(record));
         HRESULT hr = i.main->GetVersionInfo(record);
         EXPECT_STREQ(record, "1083.0.0.0");
         EXPECT_STREQ(record + 104, "1.1.4");
         EXPECT_EQ(record[127], 0);
         return hr;
       },
       S_OK},
      {"GetVersionInfo null", {}, [](Interfaces& i) { return i.main->GetVersionInfo(nullptr); }, E_INVALIDARG},
      {"Output options", {},
       [](Interfaces& i) {
         i.main->SetDecoderBoost(1);
         i.main->SetDownmix(1);
         i.main->SetVirtualizerFlags(8);
         return i.main->SetHighRateVoicePath(1);
       },
       S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) {
         EXPECT_EQ(LoadWord(s.DecoderBoost), 1);
         EXPECT_EQ(LoadWord(s.Downmix), 1);
         EXPECT_EQ(LoadWord(s.VirtualizerFlags), 8);
         EXPECT_EQ(LoadWord(s.HighRateVoicePath), 1);
       }},
      {"IEffectsEngine SetVoiceGain", {}, [](Interfaces& i) { return i.main->SetVoiceGain(2.0f); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.VoiceGain), 2.0f); }},
      {"SetDrcLimit 0 dB", {}, [](Interfaces& i) { return i.main->SetDrcLimit(0); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.DrcLimit), 0x8000); }},
      {"SetDrcLimit -100 dB", {}, [](Interfaces& i) { return i.main->SetDrcLimit(-100 * kDb); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.DrcLimit), 0); }},
      {"SetDrcLimit +30 dB", {}, [](Interfaces& i) { return i.main->SetDrcLimit(30 * kDb); }, S_OK,
       [](CWdmDriverContext&, CEngineSettings& s) { EXPECT_EQ(LoadWord(s.DrcLimit), 14464 * 32); }},
  };
  RunCases(cases);
}

// ---- Speaker geometry ------------------------------------------------------------------

class SpeakerGeometryTest : public EngineTest {
 protected:
  IEngineSpeakerLayout* layout() { return Query<IEngineSpeakerLayout>(IID_IEngineSpeakerLayout); }
};

TEST_F(SpeakerGeometryTest, CentreStraightAheadIsUnitGainInSlot4) {
  ASSERT_EQ(layout()->SetSpeakerPosition(2, 0.0f, 0.0f, 1.0f), S_OK);
  EXPECT_EQ(LoadWord(settings->SpeakerAzimuth[4]), 0.0f);
  EXPECT_EQ(LoadWord(settings->SpeakerElevation[4]), 0.0f);
  EXPECT_EQ(LoadWord(settings->SpeakerDistance[4]), 1.0f);
  EXPECT_EQ(LoadWord(settings->SpeakerGain[4]), 1.0f);
  EXPECT_EQ(LoadWord(settings->SpeakerGainDb[4]), 0);
  LONG db = 1;
  ASSERT_EQ(layout()->GetSpeakerGain(2, &db), S_OK);
  EXPECT_EQ(db, 0);
}

TEST_F(SpeakerGeometryTest, PositionBehindOnEveryAxisIsPulledToTheFront) {
  ASSERT_EQ(layout()->SetSpeakerPosition(0, -1.0f, -1.0f, -1.0f), S_OK);
  const float eps = 1.1920929e-7f;
  EXPECT_FLOAT_EQ(LoadWord(settings->SpeakerAzimuth[0]), std::atan2(-1.0f, eps) * 180.0f / 3.1415927f);
  EXPECT_NEAR(LoadWord(settings->SpeakerAzimuth[0]), -89.99999, 1e-4);
  EXPECT_NEAR(LoadWord(settings->SpeakerElevation[0]), -45.0, 1e-4);
  EXPECT_FLOAT_EQ(LoadWord(settings->SpeakerDistance[0]), std::sqrt(2.0f));
}

TEST_F(SpeakerGeometryTest, GainFollowsTheInverseSquareLawUpToItsCap) {
  struct Case {
    ULONG speaker, slot;
    FLOAT x, y, z;
  };
  const Case cases[] = {
      {5, 3, 1.0f, 1.0f, 0.0f},   // Rs: 90 degrees right, 45 up, distance sqrt(2)
      {6, 5, -2.0f, 0.5f, -2.0f}, // Lb: behind on the left, a little up
      {3, 7, 0.0f, 0.0f, 0.01f},  // LFE close to the head: capped at 2.37
      {7, 6, 0.0f, 3.0f, 4.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speaker);
    ASSERT_EQ(layout()->SetSpeakerPosition(c.speaker, c.x, c.y, c.z), S_OK);
    FLOAT r = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    FLOAT gain = std::min((1.0f / r) * (1.0f / r), 2.37f);
    EXPECT_FLOAT_EQ(LoadWord(settings->SpeakerDistance[c.slot]), r);
    EXPECT_FLOAT_EQ(LoadWord(settings->SpeakerAzimuth[c.slot]), std::atan2(c.x, c.z) * 180.0f / 3.1415927f);
    EXPECT_FLOAT_EQ(LoadWord(settings->SpeakerElevation[c.slot]), std::asin(c.y / r) * 180.0f / 3.1415927f);
    EXPECT_FLOAT_EQ(LoadWord(settings->SpeakerGain[c.slot]), gain);
    EXPECT_EQ(LoadWord(settings->SpeakerGainDb[c.slot]), GainDb16(gain));
  }
  EXPECT_EQ(LoadWord(settings->SpeakerGain[7]), 2.37f);
}

TEST_F(SpeakerGeometryTest, Distance0dBRescalesEverySlot) {
  ASSERT_EQ(layout()->SetSpeakerPosition(4, -2.0f, 0.0f, 0.0f), S_OK);  // Ls at distance 2, slot 2
  ASSERT_EQ(layout()->SetDistance0dB(0.5f), S_OK);
  EXPECT_EQ(LoadWord(settings->Distance0dB), 0.5f);
  EXPECT_FLOAT_EQ(LoadWord(settings->SpeakerGain[2]), 0.0625f);
  EXPECT_EQ(LoadWord(settings->SpeakerGainDb[2]), GainDb16(0.0625f));
  EXPECT_FLOAT_EQ(LoadWord(settings->SpeakerGain[0]), 0.25f);
  ASSERT_EQ(layout()->SetDistance0dB(3.0f), S_OK);
  EXPECT_EQ(LoadWord(settings->SpeakerGain[0]), 2.37f);
  EXPECT_FLOAT_EQ(LoadWord(settings->SpeakerGain[2]), 2.25f);
  // A huge distance gives a gain that underflows to 0: the dB value saturates instead of being undefined.
  ASSERT_EQ(layout()->SetSpeakerPosition(0, 3.0e38f, 0.0f, 0.0f), S_OK);
  EXPECT_EQ(LoadWord(settings->SpeakerGainDb[0]), INT32_MIN);
}

// ---- DbToGainQ10 -----------------------------------------------------------------------

TEST(DbToGainQ10Test, InterpolatesTheWholeDecibelTable) {
  auto table = [](LONG db) -> double {
    return db <= -100 ? 0.0 : std::floor(262144.0 * std::pow(10.0, db / 20.0) + 0.5);
  };
  EXPECT_EQ(DbToGainQ10(0), 1024u);
  EXPECT_EQ(DbToGainQ10(-100 * kDb), 0u);
  EXPECT_EQ(DbToGainQ10(-120 * kDb), 0u);
  EXPECT_EQ(DbToGainQ10(23 * kDb), 14464u);
  EXPECT_EQ(DbToGainQ10(INT32_MAX), 14464u);
  for (LONG value = -100 * kDb + 1; value < 23 * kDb; value += 4099) {
    LONG whole = static_cast<LONG>(std::floor(value / 65536.0));
    double fraction = std::floor((value - whole * 65536.0) / 256.0);
    double expected = std::floor((table(whole) * (256 - fraction) + table(whole + 1) * fraction) / 65536.0);
    ASSERT_EQ(DbToGainQ10(value), static_cast<ULONG>(expected)) << value;
    // And the result is the linear gain within the table's resolution.
    // Linear interpolation between whole decibels stays within 0.2 % of the true gain.
    double linear = 1024.0 * std::pow(10.0, value / 65536.0 / 20.0);
    EXPECT_NEAR(DbToGainQ10(value), linear, 1.0 + 0.002 * linear);
  }
}

// ---- Voice defaults reach the listeners ----------------------------------------------------

TEST_F(EngineTest, VoiceDefaultsAreCopiedIntoEveryListenerAndCommitted) {
  auto* open = new CFxListener(ctx, 1);
  auto* batched = new CFxListener(ctx, 2);
  ctx->Listeners.PushHead(&open->Link);
  ctx->Listeners.PushHead(&batched->Link);
  batched->Batch = 1;
  EXPECT_EQ(open->Focus[2], 60);  // taken from the settings when built
  EXPECT_EQ(open->RolloffScale, 1.0f);

  auto* voice = Query<IEngineVoiceDefaults>(IID_IEngineVoiceDefaults);
  ASSERT_EQ(voice->SetDefault4(1500), S_OK);
  ASSERT_EQ(voice->SetVoiceGain(0.25f), S_OK);
  for (CFxListener* l : {open, batched}) {
    EXPECT_EQ(l->Focus[3], 1500);
    EXPECT_EQ(l->RolloffScale, 0.25f);
  }
  // A committed listener has taken the values; one inside a batch waits for it to close.
  EXPECT_EQ(open->AppliedFocus[3], 1500);
  EXPECT_EQ(open->AppliedRolloffScale, 0.25f);
  EXPECT_EQ(open->ChangeFlags, 0u);
  EXPECT_EQ(batched->AppliedFocus[3], 2000);
  // The embedded default listener is not in the list and keeps focus off.
  EXPECT_EQ(ctx->DefaultListener.Focus[3], 0);
  EXPECT_EQ(ctx->DefaultListener.RolloffScale, 1.0f);
}

// ---- Objects created on first enable -------------------------------------------------------

// Stand-ins for the render effects subsystem's objects: real pool blocks, so
// the leak check sees whether the settings record frees them.
struct FakeEffectObjects {
  static inline int created3D = 0;
  static inline int destroyed3D = 0;
  static inline int destroyedRoots = 0;
  static inline bool failCreation = false;
  static inline std::vector<std::string> sfxCalls;
  static inline EngineWaveFormatExtensible lastFormat;

  static C3DHeadphoneVirtualizer* CreateHeadphone3D(CWdmDriverContext*) {
    if (failCreation) return nullptr;
    ++created3D;
    return static_cast<C3DHeadphoneVirtualizer*>(AlignedPoolAlloc(64));
  }
  static C3DSpeakerVirtualizer* CreateSpeaker3D(CWdmDriverContext*) {
    if (failCreation) return nullptr;
    ++created3D;
    return static_cast<C3DSpeakerVirtualizer*>(AlignedPoolAlloc(64));
  }
  static void DestroyHeadphone3D(C3DHeadphoneVirtualizer* o) {
    ++destroyed3D;
    AlignedPoolFree(o);
  }
  static void DestroySpeaker3D(C3DSpeakerVirtualizer* o) {
    ++destroyed3D;
    AlignedPoolFree(o);
  }
  static CSfxRoot* CreateSfxRoot() {
    if (failCreation) return nullptr;
    sfxCalls.push_back("create");
    return static_cast<CSfxRoot*>(AlignedPoolAlloc(32));
  }
  static void DestroySfxRoot(CSfxRoot* root) {
    ++destroyedRoots;
    AlignedPoolFree(root);
  }
  static void SetEnable(CSfxRoot*, LONG v) { sfxCalls.push_back("enable " + std::to_string(v)); }
  static void SetSpeakerOutput(CSfxRoot*, LONG v) { sfxCalls.push_back("speaker output " + std::to_string(v)); }
  static void Configure(CSfxRoot*, const EngineWaveFormatExtensible* f) {
    lastFormat = *f;
    sfxCalls.push_back("configure");
  }
  static void SetSpeakerMode(CSfxRoot*, LONG v) { sfxCalls.push_back("speaker mode " + std::to_string(v)); }
  static void SetHeadphoneRoom(CSfxRoot*, LONG v) { sfxCalls.push_back("headphone room " + std::to_string(v)); }

  static constexpr EngineEffectObjects kTable = {CreateHeadphone3D, CreateSpeaker3D, DestroyHeadphone3D,
                                                 DestroySpeaker3D,  CreateSfxRoot,   DestroySfxRoot,
                                                 SetEnable,         SetSpeakerOutput, Configure,
                                                 SetSpeakerMode,    SetHeadphoneRoom};
  static void Reset() {
    created3D = destroyed3D = destroyedRoots = 0;
    failCreation = false;
    sfxCalls.clear();
  }
};

class FirstEnableTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FakeEffectObjects::Reset();
    ctx->UseEffectObjects(&FakeEffectObjects::kTable);
  }
};

TEST_F(FirstEnableTest, VirtualizerObjectsAreMadeOnceKeptWhenOffAndFreedWithTheSettings) {
  auto* hp3D = Query<IEngine3DHeadphone>(IID_IEngine3DHeadphone);
  auto* sp3D = Query<IEngine3DSpeaker>(IID_IEngine3DSpeaker);
  ASSERT_EQ(hp3D->Enable(1), S_OK);
  C3DHeadphoneVirtualizer* object = LoadWord(settings->Headphone3D);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(LoadWord(settings->Headphone3DEnable), 1);
  ASSERT_EQ(hp3D->Enable(0), S_OK);
  EXPECT_EQ(LoadWord(settings->Headphone3DEnable), 0);
  EXPECT_EQ(LoadWord(settings->Headphone3D), object) << "the object stays when the switch goes off";
  ASSERT_EQ(hp3D->Enable(1), S_OK);
  EXPECT_EQ(LoadWord(settings->Headphone3D), object);
  ASSERT_EQ(sp3D->Enable(1), S_OK);
  EXPECT_EQ(LoadWord(settings->Speaker3DEnable), 1);
  EXPECT_EQ(FakeEffectObjects::created3D, 2);

  EXPECT_EQ(engine->Release(), 0u);
  engine = nullptr;
  EXPECT_EQ(FakeEffectObjects::destroyed3D, 2);
}

TEST_F(FirstEnableTest, FailedCreationLeavesTheFeatureOff) {
  FakeEffectObjects::failCreation = true;
  auto* sp3D = Query<IEngine3DSpeaker>(IID_IEngine3DSpeaker);
  auto* sfx = Query<IEngineSfx>(IID_IEngineSfx);
  EXPECT_EQ(sp3D->Enable(1), E_OUTOFMEMORY);
  EXPECT_EQ(LoadWord(settings->Speaker3DEnable), 0);
  EXPECT_EQ(sfx->Enable(1), E_OUTOFMEMORY);
  EXPECT_EQ(LoadWord(settings->SfxEnable), 0);
  FakeEffectObjects::failCreation = false;
  EXPECT_EQ(sp3D->Enable(1), S_OK);
}

TEST_F(FirstEnableTest, SfxEnableConfiguresTheRootForItsOutput) {
  auto* sfx = Query<IEngineSfx>(IID_IEngineSfx);
  ctx->EngineRate = 48000;
  StoreWord(settings->SfxReset, 1);
  ASSERT_EQ(sfx->SetSpeakerMode(3), S_OK);
  ASSERT_EQ(sfx->Enable(1), S_OK);
  EXPECT_EQ(LoadWord(settings->SfxEnable), 1);
  EXPECT_EQ(LoadWord(settings->SfxReset), 0);
  std::vector<std::string> speakers = {"create", "enable 1", "speaker output 1", "configure", "speaker mode 2"};
  EXPECT_EQ(FakeEffectObjects::sfxCalls, speakers);
  const EngineWaveFormatExtensible& f = FakeEffectObjects::lastFormat;
  EXPECT_EQ(f.Format.FormatTag, 0xFFFE);
  EXPECT_EQ(f.Format.Channels, 8);
  EXPECT_EQ(f.Format.SamplesPerSec, 48000u);
  EXPECT_EQ(f.Format.AvgBytesPerSec, 48000u * 16);
  EXPECT_EQ(f.Format.BlockAlign, 16);
  EXPECT_EQ(f.Format.BitsPerSample, 16);
  EXPECT_EQ(f.Format.ExtraSize, 22);
  EXPECT_EQ(f.ChannelMask, 0x63Fu);

  // Headphone output: the same root, the room instead of the speaker mode.
  FakeEffectObjects::sfxCalls.clear();
  ASSERT_EQ(sfx->SetHeadphoneOutput(1), S_OK);
  ASSERT_EQ(sfx->SetSFXHpRoom(0), S_OK);
  ASSERT_EQ(sfx->Enable(0), S_OK);
  ASSERT_EQ(sfx->Enable(1), S_OK);
  std::vector<std::string> headphones = {"enable 1", "speaker output 0", "configure", "headphone room 0"};
  EXPECT_EQ(FakeEffectObjects::sfxCalls, headphones);

  EXPECT_EQ(engine->Release(), 0u);
  engine = nullptr;
  EXPECT_EQ(FakeEffectObjects::destroyedRoots, 1);
}

TEST_F(EngineTest, SfxHeadphoneRoomIsLogged) {
  ksim::ClearDebugOutput();
  auto* sfx = Query<IEngineSfx>(IID_IEngineSfx);
  ASSERT_EQ(sfx->SetSFXHpRoom(2), S_OK);
  EXPECT_TRUE(ksim::DebugOutputContains(":0$\tCWdmDriverContext::SetSFXHpRoom(2)\r\n"));
}

}  // namespace
