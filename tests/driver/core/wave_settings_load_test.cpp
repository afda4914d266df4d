// The wave miniport's settings load against a recording engine: what the
// engine hears from an empty "Settings" key and from a populated one, the
// reverb preset records, and the setters' storage rules.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/core/private_property_set.h"
#include "driver/core/reverb_preset_tables.h"
#include "driver/core/wave_miniport_settings.h"
#include "tests/driver/core/recording_engine.h"
#include "tests/driver/core/wave_miniport_fixture.h"

namespace loadtest {
std::vector<std::string>& EngineCalls() {
  static std::vector<std::string> calls;
  return calls;
}
}  // namespace loadtest

namespace {

using loadtest::EngineCalls;
using LoadCalls = std::vector<std::string>;

loadtest::CRecordingEngine* g_Engine = nullptr;
HRESULT CreateRecordingEngine(IEffectsEngine** engine, IEngineHost*, IUnknown*) {
  g_Engine->AddRef();
  *engine = g_Engine;
  return S_OK;
}

// The calls of one group, in order.
LoadCalls Of(const std::string& group) {
  LoadCalls out;
  for (const std::string& c : EngineCalls()) {
    if (c.rfind(group, 0) == 0) out.push_back(c);
  }
  return out;
}
bool Has(const std::string& call) {
  return std::find(EngineCalls().begin(), EngineCalls().end(), call) != EngineCalls().end();
}

class WaveSettingsLoadTest : public wavetest::WaveMiniportTest {
 protected:
  void SetUp() override {
    WaveMiniportTest::SetUp();
    engine_ = std::make_unique<loadtest::CRecordingEngine>();
    g_Engine = engine_.get();
    EngineCalls().clear();
    g_WaveMiniportComponents.LoadSettings = LoadWaveSettings;
    g_WaveMiniportComponents.CreateEffectsEngine = CreateRecordingEngine;
    // Render with dipole; matrix decoder, headphone and speaker virtualizers in their second variants too.
    function_.Words[0] = FUNCTION_FLAG_RENDER | 0x800;
    function_.Words[6] = 0x2 | 0x8 | 0x4 | 0x100 | 0x200 | 0x400;
    function_.Features = {9, 10};
  }
  void TearDown() override {
    WaveMiniportTest::TearDown();
    EXPECT_EQ(engine_->refs, 1) << "every engine interface was released";
    g_Engine = nullptr;
  }
  void Bytes(const std::u16string& name, const void* data, ULONG size) {
    ASSERT_TRUE(ksim::SetRegistryValue(wavetest::kSettingsPath, name, REG_BINARY, data, size));
  }
  std::unique_ptr<loadtest::CRecordingEngine> engine_;
  wavetest::FakeFunction function_;
};

TEST_F(WaveSettingsLoadTest, AnEmptyRegistryGivesTheDefaults) {
  Setting(u"KaraokeSupport", 1);
  ASSERT_EQ(Build(function_), STATUS_SUCCESS);
  EXPECT_EQ(Of("GlobalReverb"), (LoadCalls{"GlobalReverb.SetReverb(*,2)", "GlobalReverb.SetReverbLevel(0,0)"}));
  EXPECT_EQ(Of("Equalizer.SetEnable"), LoadCalls{"Equalizer.SetEnable(0)"});
  EXPECT_EQ(Of("Equalizer.SetBandGain").size(), 70u) << "seven rows have an engine channel, ten bands each";
  // The default speakers, relative to a head at the origin, in load order.
  EXPECT_EQ(Of("SpeakerLayout.SetDistance0dB"), LoadCalls{"SpeakerLayout.SetDistance0dB(0.4286)"});
  EXPECT_EQ(Of("SpeakerLayout.SetSpeakerPosition"),
            (LoadCalls{"SpeakerLayout.SetSpeakerPosition(0,-0.303,0.05,0.303)",
                   "SpeakerLayout.SetSpeakerPosition(1,0.303,0.05,0.303)",
                   "SpeakerLayout.SetSpeakerPosition(4,-0.303,0.05,-0.303)",
                   "SpeakerLayout.SetSpeakerPosition(5,0.303,0.05,-0.303)",
                   "SpeakerLayout.SetSpeakerPosition(2,0,0.05,0.4286)",
                   "SpeakerLayout.SetSpeakerPosition(3,0.4286,0.05,0)",
                   "SpeakerLayout.SetSpeakerPosition(6,-0.111,0.05,-0.414)",
                   "SpeakerLayout.SetSpeakerPosition(7,0.111,0.05,-0.414)"}));
  EXPECT_TRUE(Has("SpeakerLayout.Enable(0)"));
  EXPECT_EQ(Of("Karaoke"), (LoadCalls{"Karaoke.EnableKaraoke(0)", "Karaoke.SetKeyShiftLevel(0)", "Karaoke.EnableKeyShift(0)",
                                  "Karaoke.SetVocalCancelLevel(50)", "Karaoke.EnableVocalCancel(0)"}));
  EXPECT_TRUE(Has("MatrixDecoder.SetParams(*)"));
  EXPECT_TRUE(Has("VirtualSpeaker.SetMode(5)"));
  EXPECT_TRUE(Has("HeadphoneVirtualizer.SetRoom(1)"));
  EXPECT_TRUE(Has("Engine.SetCrossover(120)"));
  EXPECT_TRUE(Has("Engine.SetBassEnable(0,0)"));
  EXPECT_FALSE(Has("Engine.SetLowPass(1)"));
  // Listener mode 1, speaker code 4: stereo at the configured rate.
  EXPECT_EQ(miniport_->m_ListenerMode, 1u);
  EXPECT_EQ(miniport_->m_SpeakerConfig, 4u);
  EXPECT_EQ(Of("Engine.SetSampleRate").back(), "Engine.SetSampleRate(4,48000)");
  // The load stores nothing of the speaker or reverb groups.
  EXPECT_EQ(Stored(u"SpeakerConfig"), std::nullopt);
  EXPECT_EQ(Stored(u"GlobalReverb"), std::nullopt);
}

TEST_F(WaveSettingsLoadTest, StoredValuesReachTheEngine) {
  LONG gains[8][10] = {};
  gains[4][2] = wavetest::Db(-5);  // per-channel row 4 is the left surround: engine plane 2
  Bytes(u"EqGain", gains, sizeof(gains));
  const ULONG reverb[2] = {28, 2};
  Bytes(u"GlobalReverb", reverb, sizeof(reverb));
  const FLOAT head[4] = {0.0f, 0.0f, 0.1f, 0.0f};
  Bytes(u"HeadPos", head, sizeof(head));
  Setting(u"SpeakerConfig", 6);
  Setting(u"BassCornerFrequency", 80);
  Setting(u"EnableLP", 1);
  Setting(u"3DVSMode", 2);
  Setting(u"DipoleMode", 3);
  Setting(u"SideRearXchg", 1);
  ASSERT_EQ(Build(function_), STATUS_SUCCESS);
  EXPECT_TRUE(Has("Equalizer.SetBandGain(2,2," + std::to_string(wavetest::Db(-5)) + ")"));
  EXPECT_EQ(Of("GlobalReverb.SetReverb("), LoadCalls{}) << "preset 28 over the preset 28 it starts with: the engine's reverb stays off";
  EXPECT_TRUE(Has("SpeakerLayout.SetSpeakerPosition(0,-0.303,0.05,0.203)")) << "relative to the head";
  EXPECT_EQ(Of("Engine.SetSampleRate").back(), "Engine.SetSampleRate(6,48000)");
  EXPECT_TRUE(Has("Engine.SetCrossover(80)"));
  EXPECT_TRUE(Has("Engine.SetLowPass(1)"));
  EXPECT_EQ(Of("VirtualSpeaker.SetMode"), (LoadCalls{"VirtualSpeaker.SetMode(5)", "VirtualSpeaker.SetMode(2)"}))
      << "the second variant overrides the first";
  EXPECT_TRUE(Has("Dipole.SetMode(3)"));
  EXPECT_EQ(Of("Engine.SetChannelMap").back(), "Engine.SetChannelMap(0,1,4,5,6,7,2,3)") << "side and rear exchanged";
}

// The engine renders 24-bit samples for a 24-bit device, encoded output in
// 32-bit containers, and 16-bit samples otherwise, a 32-bit device included.
TEST_F(WaveSettingsLoadTest, TheOutputSampleFormatFollowsTheDevicesWidth) {
  const struct {
    ULONG widths;  // function word 7
    ULONG mode;
    const char* call;
  } cases[] = {{0, 0, "Engine.SetOutputSampleFormat(0)"},
               {0x4, 0, "Engine.SetOutputSampleFormat(1)"},
               {0x8, 0, "Engine.SetOutputSampleFormat(0)"},
               {0x8, DIGITAL_MODE_AC3, "Engine.SetOutputSampleFormat(2)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widths);
    function_.Words[FUNCTION_WORD_OUTPUT_WIDTHS] = c.widths;
    ASSERT_EQ(Build(function_), STATUS_SUCCESS);
    miniport_->m_DigitalMode = c.mode;
    miniport_->m_UnavailableModes[0] = 0;
    EngineCalls().clear();
    ASSERT_EQ(miniport_->ApplyOutputFormat(), STATUS_SUCCESS);
    EXPECT_EQ(Of("Engine.SetOutputSampleFormat"), LoadCalls{c.call});
  }
}

TEST_F(WaveSettingsLoadTest, ReverbPresetsAreTheTablesRecords) {
  I3dl2ListenerRecord r;
  ASSERT_TRUE(ReverbPresetRecord(1, 10, &r));  // medium room, preset 10
  const I3dl2ListenerRecord expected = {-1000, -600, 0.0f, 7.24f, 0.5f, -250, 0.1f, 60, 0.05f, 60.0f, 100.0f, 5000.0f};
  EXPECT_EQ(std::memcmp(&r, &expected, sizeof(r)), 0);
  ASSERT_TRUE(ReverbPresetRecord(2, 0, &r));
  EXPECT_EQ(r.Room, -10000);
  EXPECT_EQ(r.Reverb, -10000);
  ASSERT_TRUE(ReverbPresetRecord(0, 27, &r));
  EXPECT_EQ(r.Reflections, -709);
  EXPECT_FLOAT_EQ(r.ReverbDelay, 0.006f);
  EXPECT_FALSE(ReverbPresetRecord(3, 1, &r));
  EXPECT_FALSE(ReverbPresetRecord(0, 28, &r));
  for (ULONG size = 0; size < 3; ++size) {
    for (ULONG preset = 1; preset < 28; ++preset) {
      ASSERT_TRUE(ReverbPresetRecord(size, preset, &r));
      EXPECT_EQ(r.Room, -1000);
      EXPECT_EQ(r.RoomRolloffFactor, 0.0f);
      EXPECT_EQ(r.HFReference, 5000.0f);
    }
  }
}

TEST_F(WaveSettingsLoadTest, SettersKeepTheirStorageRules) {
  ASSERT_EQ(Build(function_), STATUS_SUCCESS);
  // Preset 28 twice: the room size is stored, the engine hears nothing.
  ULONG preset = 28, room = 0;
  ASSERT_EQ(ReverbSetter(miniport_, SETTING_APPLY, &preset, &room), STATUS_SUCCESS);
  EngineCalls().clear();
  room = 2;
  ASSERT_EQ(ReverbSetter(miniport_, SETTING_APPLY, &preset, &room), STATUS_SUCCESS);
  EXPECT_EQ(Of("GlobalReverb"), LoadCalls{});
  EXPECT_EQ(Stored(u"RoomSize"), 2);
  // Listener mode 0 stores front/rear exchange 0 whatever the caller sent.
  SpeakerSettings speakers = {0, 4, 0, 1, 0};
  ASSERT_EQ(SpeakerSetter(miniport_, SETTING_APPLY, &speakers), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"FrontRearXchg"), 0);
  EXPECT_EQ(Stored(u"ListenerMode"), 0);
  // Bass management off sends level 0 on while "BassBasedBLevel" keeps the level.
  ULONG on = 1, corner = 120, level = 7;
  ASSERT_EQ(BassSetter(miniport_, SETTING_APPLY, &on, &corner, &level), STATUS_SUCCESS);
  on = 0;
  ASSERT_EQ(BassSetter(miniport_, SETTING_APPLY, &on, &corner, &level), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"BassBasedBLevel"), 7);
  EXPECT_EQ(Stored(u"BassManagement"), 0);
  // A mode that does not exist changes nothing.
  EXPECT_EQ(SetDigitalOutputMode(miniport_, 3, FALSE), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Stored(u"SpDigitalOut"), 0) << "the load's own store of the default";
}

}  // namespace

namespace {

// The effect items the devices on the bus do not offer (their feature bits),
// on a function that has them: each reaches its engine interface and stores
// under the names of its variant.
class EffectItemTest : public WaveSettingsLoadTest {
 protected:
  NTSTATUS Send(ULONG id, ULONG verb, void* value, ULONG size, ULONG* returned = nullptr) {
    PCPROPERTY_ITEM item = {&KSPROPSETID_DevCtrl, id, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, PrivatePropertyHandler};
    PCPROPERTY_REQUEST request = {};
    request.MajorTarget = private_;
    request.Node = KSFILTER_NODE;
    request.PropertyItem = &item;
    request.Verb = verb;
    request.Value = value;
    request.ValueSize = size;
    const NTSTATUS status = PrivatePropertyHandler(&request);
    if (returned != nullptr) *returned = request.ValueSize;
    return status;
  }
};

TEST_F(EffectItemTest, EachEffectItemReachesItsInterfaceAndStoresItsVariantsNames) {
  Setting(u"KaraokeSupport", 1);
  ASSERT_EQ(Build(function_), STATUS_SUCCESS);
  struct Case {
    ULONG id;
    std::vector<ULONG> record;
    LoadCalls calls;
    std::vector<std::pair<std::u16string, LONG>> stored;
  };
  const Case cases[] = {
      {29, {1, 2, 3, 4, 5}, {"MatrixDecoder.SetParams(*)"}, {}},
      {30, {1, 2}, {"HeadphoneVirtualizer.Enable(1)", "HeadphoneVirtualizer.SetRoom(2)"}, {{u"DHEnable", 1}, {u"DHRoom", 2}}},
      {1030, {0x101, 3}, {"HeadphoneVirtualizer.Enable(1)", "HeadphoneVirtualizer.SetRoom(3)"},
       {{u"3DHeadphoneEnable", 1}, {u"3DHeadphoneRoom", 3}}},
      {31, {1, 4}, {"VirtualSpeaker.Enable(1)", "VirtualSpeaker.SetMode(4)"}, {{u"DVSEnable", 1}, {u"DVSMode", 4}}},
      {1031, {0, 2}, {"VirtualSpeaker.Enable(0)", "VirtualSpeaker.SetMode(2)"}, {{u"3DVSEnable", 0}, {u"3DVSMode", 2}}},
      {113, {1, 2}, {"Dipole.SetEnable(1)", "Dipole.SetMode(2)"}, {{u"DipoleEnable", 1}, {u"DipoleMode", 2}}},
      {16, {2, 5}, {"Karaoke.SetKeyShiftLevel(5)"}, {{u"KeyShiftLevel", 5}}},
      {10, {8, 3, 1, 0, 0}, {"SpeakerLayout.Enable(1)"}, {{u"EnableVexaro3D", 1}}},
  };
  for (const Case& c : cases) {
    EngineCalls().clear();
    std::vector<ULONG> record = c.record;
    ASSERT_EQ(Send(c.id, KSPROPERTY_TYPE_SET, record.data(), static_cast<ULONG>(record.size() * 4)), STATUS_SUCCESS)
        << c.id;
    EXPECT_EQ(EngineCalls(), c.calls) << c.id;
    for (const auto& [name, value] : c.stored) EXPECT_EQ(Stored(name), value) << c.id;
  }
  // The two variants of the decoder share the record and differ in the value they store.
  ULONG answer[5] = {};
  ULONG returned = 0;
  ASSERT_EQ(Send(1029, KSPROPERTY_TYPE_GET, answer, sizeof(answer), &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 20u);
  EXPECT_EQ(answer[4], 5u);
  EXPECT_TRUE(ksim::GetRegistryValue(wavetest::kSettingsPath, u"Pl2xParam").has_value());
  EXPECT_FALSE(ksim::GetRegistryValue(wavetest::kSettingsPath, u"3DExtenderParam").has_value());
  // The second headphone virtualizer needs feature bit 0x800, which this function lacks.
  ULONG v2[2] = {1, 0};
  EXPECT_EQ(Send(39, KSPROPERTY_TYPE_SET, v2, sizeof(v2)), STATUS_NOT_SUPPORTED);
  // Speaker positions only in listener mode 1, relative to the head.
  struct {
    LONG selector;
    ULONG sub;
    FLOAT x, y, z;
  } position = {2, 0, 0.5f, 0.0f, 1.0f};
  EngineCalls().clear();
  ASSERT_EQ(Send(10, KSPROPERTY_TYPE_SET, &position, sizeof(position)), STATUS_SUCCESS);
  EXPECT_EQ(EngineCalls(), LoadCalls{"SpeakerLayout.SetSpeakerPosition(2,0.5,0,1)"});
  ASSERT_TRUE(ksim::GetRegistryValue(wavetest::kSettingsPath, u"VSpeakerPos").has_value());
  EXPECT_EQ(ksim::GetRegistryValue(wavetest::kSettingsPath, u"VSpeakerPos")->data.size(), 128u);
  miniport_->m_ListenerMode = 0;
  EXPECT_EQ(Send(10, KSPROPERTY_TYPE_SET, &position, sizeof(position)), STATUS_INVALID_PARAMETER);
}

}  // namespace
