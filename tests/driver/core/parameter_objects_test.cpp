// The registry-backed parameter objects against a recording engine: what
// they load and push into the engine at creation, their records, pending
// queries and refusals, and what they store under "Settings".
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/registry.h>
#include <pcsim/pnp.h>
#include <pcsim/portcls.h>

#include <cstring>
#include <optional>

#include "driver/core/bass_management_param.h"
#include "driver/core/channel_volume_param.h"
#include "driver/core/neo_param.h"
#include "driver/core/mic_effect_param.h"
#include "driver/core/smart_volume_param.h"
#include "driver/core/voice_effect_param.h"
#include "tests/driver/core/parameter_object_doubles.h"
#include "tests/driver/core/wave_miniport_doubles.h"
#include "tests/support/machine_fixture.h"

namespace {

using paramtest::CFakeEngine;
using paramtest::CFakeMiniport;
using ParameterCalls = std::vector<std::string>;

// Driver key name given to the simulated device in SetUp; kParameterSettings appends it to the
// class path, and Store, Stored and StoredWord read and write that Settings key directly, which is
// where the objects load and save their values.
const std::u16string kParameterDriverKey = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0009";
const std::u16string kParameterSettings =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\" + kParameterDriverKey + u"\\Settings";
using wavetest::Db;

// Each test gets a reset registry, a reset port-class simulation and one physical device; one
// CFakeEngine records engine calls and counts references across every object a test creates
// through Make.
class ParameterObjectTest : public ktest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The registry is cleared before the device exists, so no value left by an earlier test can
    // reach an object as it loads.
    ksim::ResetRegistry();
    pcsim::ResetPortCls();
    pcsim::PhysicalDeviceOptions options;
    options.DriverKeyName = kParameterDriverKey;
    device_ = pcsim::CreatePhysicalDevice(options);
  }
  void TearDown() override {
    // The object is released before the miniport double is destroyed, so every engine interface
    // either of them took is handed back before the reference count is checked; refs back at 1
    // means each AddRef was matched.
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
    miniport_.reset();
    EXPECT_EQ(engine_.refs, 1) << "every engine interface was released";
    pcsim::DeletePhysicalDevice(device_);
    pcsim::ResetPortCls();
    MachineTest::TearDown();
  }
  void Store(const std::u16string& name, const void* data, ULONG size) {
    // ASSERT inside a void helper only leaves this helper on failure; the calling test goes on
    // running.
    ASSERT_TRUE(ksim::SetRegistryValue(kParameterSettings, name, REG_BINARY, data, size));
  }
  std::optional<std::vector<uint8_t>> Stored(const std::u16string& name) {
    // Gives the raw bytes, or nullopt when the value is absent, so a test can check both presence
    // and exact size, such as the 16 bytes NeoParam stores.
    auto value = ksim::GetRegistryValue(kParameterSettings, name);
    if (!value) return std::nullopt;
    return value->data;
  }
  std::optional<ULONG> StoredWord(const std::u16string& name) {
    auto bytes = Stored(name);
    // A missing value and a value of any size other than 4 both give nullopt, so an expectation of
    // nullopt cannot tell the two apart.
    if (!bytes || bytes->size() != 4) return std::nullopt;
    ULONG v;
    std::memcpy(&v, bytes->data(), 4);
    return v;
  }
  template <class Create, class... Extra>
  void Make(Create create, Extra... extra) {
    // Each Make builds a new miniport double on the same engine and drops the previous one, so
    // tests that call Make more than once release object_ first.
    miniport_ = std::make_unique<CFakeMiniport>(&engine_);
    // Extra arguments follow the device unchanged; the channel-volume tests pass their two mode
    // words this way.
    ASSERT_EQ(create(&object_, miniport_.get(), device_, extra...), STATUS_SUCCESS);
    ASSERT_NE(object_, nullptr);
  }
  template <size_t N>
  NTSTATUS SetWords(const LONG (&words)[N]) {
    // Sends the whole array with its exact size, e.g. four LONGs as 16 bytes; the const_cast
    // exists only because Set takes a non-const pointer.
    return object_->Set(const_cast<LONG*>(words), sizeof(words));
  }

  CFakeEngine engine_;
  std::unique_ptr<CFakeMiniport> miniport_;
  PDEVICE_OBJECT device_ = nullptr;
  // Null when no object is alive; TearDown releases it only if it is set.
  IParameterBlock* object_ = nullptr;
};

TEST_F(ParameterObjectTest, NeoParamReadsItsValueOverTheDefaults) {
  struct Case {
    std::vector<LONG> stored;
    const char* loaded;
  };
  // A shorter value replaces the leading fields; a longer one is refused and the defaults stay.
  const Case cases[] = {{{}, "SetParams(0,1,0.500000,7)"},
                        {{1, 3}, "SetParams(1,3,0.500000,7)"},
                        {{1, 3, 0, 9, 5}, "SetParams(0,1,0.500000,7)"}};
  // Each case starts from an empty registry and an empty call log, so the single recorded
  // SetParams is what creation loaded. Defaults are (0,1,0.5,7): the 8-byte value {1,3} replaces
  // the first two fields to give (1,3,0.5,7), while 20 bytes exceed the 16-byte record and are
  // ignored.
  for (const Case& c : cases) {
    ksim::ResetRegistry();
    if (!c.stored.empty()) Store(u"NeoParam", c.stored.data(), static_cast<ULONG>(c.stored.size() * 4));
    engine_.calls.clear();
    Make(CreateNeoParam);
    EXPECT_EQ(engine_.calls, ParameterCalls{c.loaded});
    object_->Release();
    object_ = nullptr;
  }
  ksim::ResetRegistry();
  Make(CreateNeoParam);
  EXPECT_EQ(miniport_->registered.size(), 1u);
  // Registration keys are doubled; odd ones name items and even ones node keys, as the 19*2 and
  // 8*2 node keys of the channel-volume test show. This one is 77.
  EXPECT_EQ(miniport_->registered[0].first, 38u * 2 + 1) << "item 38";
  FilterBankUpmixerRecord record = {1, 2, 0.25f, 14};
  // Fifteen bytes is one short of the 16-byte record, so the size check refuses it before the
  // engine is asked.
  EXPECT_EQ(object_->Set(&record, 15), STATUS_UNSUCCESSFUL);
  // Arms the fake engine to fail SetParams; the refused Set must leave nothing in the registry, so
  // values are stored only after the engine accepts them.
  engine_.refuse["SetParams"] = 1;
  EXPECT_EQ(object_->Set(&record, sizeof(record)), STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(Stored(u"NeoParam")) << "nothing stored after a refusal";
  engine_.refuse.clear();
  EXPECT_EQ(object_->Set(&record, sizeof(record)), STATUS_SUCCESS);
  ASSERT_TRUE(Stored(u"NeoParam"));
  EXPECT_EQ(Stored(u"NeoParam")->size(), 16u);
  FilterBankUpmixerRecord back = {};
  EXPECT_EQ(object_->Get(&back, sizeof(back)), STATUS_SUCCESS);
  // Get returns the accepted record byte for byte, including its float field.
  EXPECT_EQ(std::memcmp(&back, &record, sizeof(record)), 0);
}

TEST_F(ParameterObjectTest, BassManagementLoadsTheGroupInOrder) {
  // Bits 0, 4 and 5 are set. In the expected calls below, channels 0, 2 and 3 are large, and
  // channel 5 gets no SetSpeakerSize call at all.
  const ULONG sizes = 0x31;  // L, Ls, Rs large
  Store(u"SpeakerSize", &sizes, 4);
  Make(CreateBassManagementParam);
  // Creation pushes the whole group in one fixed order: enable, crossover, bass gain, seven
  // speaker sizes, compensation, and then the three delays.
  EXPECT_EQ(engine_.calls,
            (ParameterCalls{"SetEnable(1,0)", "SetCrossover(100)", "SetBassGain(0)", "SetSpeakerSize(0,1)", "SetSpeakerSize(1,0)",
                   "SetSpeakerSize(4,0)", "SetSpeakerSize(2,1)", "SetSpeakerSize(3,1)", "SetSpeakerSize(6,0)",
                   "SetSpeakerSize(7,0)", "SetCompensation(0)", "SetDelays(5,15,15)"}));
}

TEST_F(ParameterObjectTest, BassManagementAnswersOnePrimedQueryAndReportsRefusals) {
  Make(CreateBassManagementParam);
  LONG answer[4] = {};
  // Get has nothing to answer until a Set with the high bit set has primed a query.
  EXPECT_EQ(object_->Get(answer, sizeof(answer)), STATUS_UNSUCCESSFUL) << "no query primed";
  EXPECT_EQ(SetWords({5, 1, 12, 0}), STATUS_SUCCESS);  // right surround delay 12
  EXPECT_EQ(StoredWord(u"LsRsDelay"), 12u);
  // The high bit marks a query and the low bits select what is asked. The answer echoes the
  // selector with the bit cleared, carries the stored value in word 2, and is consumed by the next
  // Get.
  EXPECT_EQ(SetWords({static_cast<LONG>(0x80000004), 1, 0, 0}), STATUS_SUCCESS);
  EXPECT_EQ(object_->Get(answer, sizeof(answer)), STATUS_SUCCESS);
  EXPECT_EQ(answer[0], 4);
  EXPECT_EQ(answer[2], 12);
  EXPECT_EQ(object_->Get(answer, sizeof(answer)), STATUS_UNSUCCESSFUL) << "a query answers once";

  struct Case {
    LONG words[4];
    const char* refused;  // engine call that fails, or null
    NTSTATUS status;
  };
  const Case cases[] = {
      {{3, 0, 1, 0}, nullptr, STATUS_INVALID_PARAMETER},         // the LFE has no size
      {{9, 0, 1, 0}, nullptr, STATUS_INVALID_PARAMETER},
      {{8, 0, 0, 80}, "SetEnable", STATUS_UNSUCCESSFUL},          // a refusal is reported...
      {{3, 1, 7, 0}, nullptr, STATUS_INVALID_PARAMETER},
      {{2, 1, 30, 0}, "SetDelays", STATUS_UNSUCCESSFUL},
      {{0, 5, 0, 0}, nullptr, STATUS_INVALID_PARAMETER},
  };
  // Refusals are reset before every case, so each case arms at most one failing engine call.
  for (const Case& c : cases) {
    engine_.refuse.clear();
    if (c.refused != nullptr) engine_.refuse[c.refused] = 1;
    EXPECT_EQ(SetWords(c.words), c.status) << c.words[0] << "/" << c.words[1];
  }
  // ...and keeps what the engine did not take: mode and centre delay unchanged, the crossover taken.
  EXPECT_EQ(StoredWord(u"BassManagement"), std::nullopt);
  EXPECT_EQ(StoredWord(u"BassCornerFrequency"), 80u);
  // Five is the centre delay pushed at creation (SetDelays(5,15,15)); the refused 30 was never
  // written.
  EXPECT_EQ(StoredWord(u"CenterDelay"), 5u);
  engine_.refuse.clear();
  EXPECT_EQ(SetWords({static_cast<LONG>(0x80000002), 1, 0, 0}), STATUS_SUCCESS);
  EXPECT_EQ(object_->Get(answer, sizeof(answer)), STATUS_SUCCESS);
  EXPECT_EQ(answer[2], 5) << "the refused centre delay did not stick";
}

TEST_F(ParameterObjectTest, ChannelVolumesFollowTheMastersTheirModeBitsName) {
  // The loaded gain is clamped: slot 2 starts at Db(12) while the registry keeps Db(14), which the
  // record read further down returns.
  const LONG rear = Db(14);  // stored above the +12 dB limit
  Store(u"RearVolL", &rear, 4);
  // Bits: every channel follows; bit 31 lets the mutes count.
  Make(CreateChannelVolumeParam, 0x800000FFu, 0x80u);
  EXPECT_EQ(miniport_->registered.size(), 3u) << "item 3, then node keys 19 and 8";
  EXPECT_EQ(miniport_->registered[1].first, 19u * 2);
  EXPECT_EQ(miniport_->registered[2].first, 8u * 2);
  // Order: FL, FR, RL, RR, C, LFE, SL, SR.
  EXPECT_EQ(engine_.outputParams, (std::vector<LONG>{0, 0, Db(12), 0, 0, 0, 0, 0}));

  // Masters add to each stored gain: rear-left is Db(12) + Db(-10) = Db(2). Left channels take the
  // left master and right channels the right one, while centre and LFE take the louder master,
  // Db(-4).
  LONG left = Db(-10), right = Db(-4);
  ASSERT_EQ(object_->SetValues(&left, &right, 8), STATUS_SUCCESS);
  EXPECT_EQ(engine_.outputParams, (std::vector<LONG>{Db(-10), Db(-4), Db(2), Db(-4), Db(-4), Db(-4), Db(-10), Db(-4)}));
  EXPECT_EQ(engine_.outputLevel, Db(-4)) << "the louder master";
  LONG mute = 1;
  // Node key 19 is the mute; a null right pointer leaves the right side alone, so only the three
  // left channels go silent.
  ASSERT_EQ(object_->SetValues(&mute, nullptr, 19), STATUS_SUCCESS);
  EXPECT_EQ(engine_.outputParams, (std::vector<LONG>{CHANNEL_VOLUME_SILENCE, Db(-4), CHANNEL_VOLUME_SILENCE, Db(-4), Db(-4), Db(-4), CHANNEL_VOLUME_SILENCE, Db(-4)}));
  EXPECT_EQ(engine_.outputLevel, Db(-4));
  // Node key 22 was never registered by this object, so a value for it is refused.
  EXPECT_EQ(object_->SetValues(&mute, nullptr, 22), STATUS_UNSUCCESSFUL);

  // A 4-byte SET is the LFE offset only; 32 bytes is no record.
  LONG offset = Db(-3);
  // The offset adds to the LFE's master: Db(-4) + Db(-3) = Db(-7).
  ASSERT_EQ(object_->Set(&offset, 4), STATUS_SUCCESS);
  EXPECT_EQ(engine_.outputParams[5], Db(-7));
  LONG record[10] = {};
  EXPECT_EQ(object_->Set(record, 32), STATUS_UNSUCCESSFUL);
  // The full record is ten LONGs (40 bytes). Slot 4 returns the stored, unclamped Db(14), not the
  // Db(12) pushed to the engine.
  EXPECT_EQ(object_->Get(record, sizeof(record)), STATUS_SUCCESS);
  EXPECT_EQ(record[4], Db(14)) << "the stored gain stays as it was";
  record[2] = Db(-6);
  // Only slot 2 differs, so only CentreVol is written; unchanged gains such as WaveOutVolL stay
  // out of the registry.
  ASSERT_EQ(object_->Set(record, sizeof(record)), STATUS_SUCCESS);
  EXPECT_EQ(StoredWord(u"CentreVol"), static_cast<ULONG>(Db(-6)));
  EXPECT_FALSE(Stored(u"WaveOutVolL")) << "only changed gains are written";
}

TEST_F(ParameterObjectTest, ChannelVolumesIgnoreTheMutesWithoutModeBit31) {
  Make(CreateChannelVolumeParam, 0x000000FFu, 0u);
  LONG mute = 1, level = Db(-6);
  // Without bit 31 the mute at key 19 is ignored. Every stored gain is 0 and both masters are
  // Db(-6), so all eight channels end at Db(-6).
  object_->SetValues(&level, &level, 8);
  object_->SetValues(&mute, &mute, 19);
  EXPECT_EQ(engine_.outputParams, std::vector<LONG>(8, Db(-6)));
}

TEST_F(ParameterObjectTest, SmartVolumeRefusesTheValueItHolds) {
  const LONG stored = 2;
  Store(u"SmartVolumeParams", &stored, 4);
  Make(CreateSmartVolumeParam);
  EXPECT_EQ(engine_.calls, ParameterCalls{"SetSmartMode(2)"});
  LONG mode = 2;
  // Setting the mode it already holds (2, loaded at creation) is refused; a different mode is
  // pushed, stored and read back.
  EXPECT_EQ(object_->Set(&mode, 4), STATUS_UNSUCCESSFUL);
  mode = 3;
  EXPECT_EQ(object_->Set(&mode, 4), STATUS_SUCCESS);
  EXPECT_EQ(StoredWord(u"SmartVolumeParams"), 3u);
  LONG back = 0;
  EXPECT_EQ(object_->Get(&back, 4), STATUS_SUCCESS);
  EXPECT_EQ(back, 3);
}

TEST_F(ParameterObjectTest, WithoutTheirEngineInterfaceSetsFailAndGetsAnswer) {
  // With no interfaces on offer the object is still created and registered. Sets fail because
  // there is no engine to push to, and Get answers with the held value, 0 here.
  engine_.offers.clear();
  Make(CreateSmartVolumeParam);
  LONG mode = 1;
  EXPECT_EQ(object_->Set(&mode, 4), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(object_->Get(&mode, 4), STATUS_SUCCESS);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(miniport_->registered.size(), 1u) << "registered all the same";
}

// The microphone loop-back as the mic-effect object drives it.
class CFakeLoopback final : public ICaptureMonitor {
 public:
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP_(NTSTATUS) Start(PWAVEFORMATEX format) override {
    // Success is returned for any format, but running becomes true only for 48000 Hz stereo, so
    // tests read running to see whether the object started the loop with that format.
    running = format != nullptr && format->nSamplesPerSec == 48000 && format->nChannels == 2;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Stop() override {
    running = false;
    return STATUS_SUCCESS;
  }
  bool running = false;
  // Starts at 1 for the test's own reference; a count back at 1 after release means the object's
  // references were balanced.
  int refs = 1;
};

TEST_F(ParameterObjectTest, MicEffectsNeedKaraokeSupportAndKeepTheirSwitches) {
  miniport_ = std::make_unique<CFakeMiniport>(&engine_);
  // Creation fails without KaraokeSupport set to 1 in Settings.
  EXPECT_EQ(CreateMicEffectParam(&object_, miniport_.get(), device_, nullptr, nullptr), STATUS_NOT_SUPPORTED);
  const ULONG on = 1;
  Store(u"KaraokeSupport", &on, 4);
  Store(u"MicEffectMode", &on, 4);  // magic voice, but the device has no support for it
  ASSERT_EQ(CreateMicEffectParam(&object_, miniport_.get(), device_, nullptr, nullptr), STATUS_SUCCESS);
  // Calls go to the engine's component. The stored magic-voice mode is not loaded because the
  // device lacks support, so preset mode 0 is pushed.
  EXPECT_EQ(engine_.componentCalls,
            (ParameterCalls{"SetPresetMode(0)", "SetPreset(0)", "SetEchoLevel(0)", "SetEchoEnvironment(-1219)", "Enable(0)"}));
  EXPECT_EQ(SetWords({1, 1}), STATUS_INVALID_PARAMETER) << "no magic voice without support";
  EXPECT_EQ(SetWords({2, 1}), STATUS_SUCCESS);
  engine_.componentCalls.clear();
  // Only the low byte of the switch counts: 0x101 enables and 0x100 disables. The value is saved
  // as a single byte.
  EXPECT_EQ(SetWords({0, 0x101}), STATUS_SUCCESS) << "the low byte counts";
  EXPECT_EQ(engine_.componentCalls, ParameterCalls{"Enable(1)"});
  EXPECT_EQ(Stored(u"EnableMicEffect"), std::vector<uint8_t>{1}) << "a 1-byte value";
  EXPECT_EQ(SetWords({0, 0x100}), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"EnableMicEffect"), std::vector<uint8_t>{0});
  // Primes a query for selector 2; the answer carries the selector and its switch, 1, which was
  // set earlier.
  LONG query[2] = {static_cast<LONG>(0x80000002), 0};
  ASSERT_EQ(object_->Set(query, sizeof(query)), STATUS_SUCCESS);
  LONG answer[2] = {};
  ASSERT_EQ(object_->Get(answer, sizeof(answer)), STATUS_SUCCESS);
  EXPECT_EQ(answer[0], 2);
  EXPECT_EQ(answer[1], 1);
  // With the primed query used up, Get takes its selector from the caller's first word: 5 is
  // refused for lack of magic-voice support, and 9 is unknown.
  answer[0] = 5;
  EXPECT_EQ(object_->Get(answer, sizeof(answer)), STATUS_UNSUCCESSFUL) << "magic voice without support";
  answer[0] = 9;
  EXPECT_EQ(object_->Get(answer, sizeof(answer)), STATUS_INVALID_PARAMETER);
  short block[8] = {};
  engine_.componentCalls.clear();
  // 16 bytes of 16-bit stereo are 4 frames; the second argument is the channel or frame grouping
  // the object passes through.
  EXPECT_EQ(object_->Process(block, sizeof(block)), STATUS_SUCCESS);
  EXPECT_EQ(engine_.componentCalls, ParameterCalls{"ProcessInterleaved16(4,1)"}) << "frames of 16-bit stereo";
}

TEST_F(ParameterObjectTest, MicEffectsRunTheLoopWhileOnAndTheMicrophoneIsRecorded) {
  const ULONG on = 1;
  Store(u"KaraokeSupport", &on, 4);
  CFakeLoopback loop;
  miniport_ = std::make_unique<CFakeMiniport>(&engine_);
  ASSERT_EQ(CreateMicEffectParam(&object_, miniport_.get(), device_, &loop, nullptr), STATUS_SUCCESS);
  // Only the item is registered at creation; the node listener follows after a 20 ms timer, so the
  // simulated clock is advanced past it.
  EXPECT_EQ(miniport_->registered.size(), 1u) << "the selector registration waits 20 ms";
  ksim::Advance(std::chrono::milliseconds(25));
  ASSERT_EQ(miniport_->registered.size(), 2u);
  EXPECT_EQ(miniport_->registered[1].first, 22u * 2) << "node key 22, as a listener";
  LONG input = 4;
  // Input value 4 is accepted, but the loop stays stopped while the effect is off.
  EXPECT_EQ(object_->SetValues(&input, nullptr, 22), STATUS_SUCCESS);
  EXPECT_FALSE(loop.running) << "the effect is off";
  ASSERT_EQ(SetWords({2, 1}), STATUS_SUCCESS);
  // Echo on, then the effect on: with the microphone still the source, the loop starts with 48 kHz
  // stereo.
  ASSERT_EQ(SetWords({0, 1}), STATUS_SUCCESS);
  EXPECT_TRUE(loop.running);
  input = 1;
  EXPECT_EQ(object_->SetValues(&input, nullptr, 22), STATUS_SUCCESS);
  EXPECT_FALSE(loop.running) << "another recording source";
  // Node key 15 is not one the object listens to.
  EXPECT_EQ(object_->SetValues(&input, nullptr, 15), STATUS_UNSUCCESSFUL);
  object_->Release();
  object_ = nullptr;
  // Releasing the object and then the miniport must hand back the loop-back reference taken at
  // creation.
  miniport_.reset();
  EXPECT_EQ(loop.refs, 1) << "the loop-back was released with the object";
}

TEST_F(ParameterObjectTest, VoiceEffectsServeTheirRecordAndApplicationNotices) {
  const ULONG words[8] = {1, 0, 1, 3, 0, 0, 1, 7};
  // Eight words (32 bytes) form the whole record; creation pushes it to the component in the order
  // below.
  Store(u"CadrelleParam", words, sizeof(words));
  miniport_ = std::make_unique<CFakeMiniport>(&engine_);
  ASSERT_EQ(CreateVoiceEffectParam(&object_, miniport_.get(), device_, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(engine_.componentCalls,
            (ParameterCalls{"SetReverbSwitch(1)", "SetMagicSwitch(1)", "SetEnvironmentIndex(3)", "SetPitchSwitch(0)",
                   "SetPitchIndex(0)", "SetEchoSwitch(1)", "SetEchoLevel(7)"}));
  ASSERT_EQ(miniport_->registered.size(), 2u);
  EXPECT_EQ(miniport_->registered[1].first, 22u * 2) << "listens to the record selector";
  // Selector 4 with values 1 and 5; a Get whose first word is 4 returns them, and the whole
  // 32-byte record is written back.
  EXPECT_EQ(SetWords({4, 1, 5, 0}), STATUS_SUCCESS);
  LONG answer[4] = {4, 0, 0, 0};
  ASSERT_EQ(object_->Get(answer, sizeof(answer)), STATUS_SUCCESS);
  EXPECT_EQ(answer[1], 1);
  EXPECT_EQ(answer[2], 5);
  ASSERT_TRUE(Stored(u"CadrelleParam"));
  EXPECT_EQ(Stored(u"CadrelleParam")->size(), 32u);
  EXPECT_EQ(SetWords({7, 0, 0, 0}), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SetWords({1, 0, 0}), STATUS_UNSUCCESSFUL) << "12 bytes is no record";

  // Ten applications hold the focus; an eleventh changes nothing.
  for (LONG app = 1; app <= 11; ++app) EXPECT_EQ(SetWords({6, 0, app, 0}), STATUS_SUCCESS);
  engine_.componentCalls.clear();
  const size_t monitorCalls = miniport_->monitorModes.size();
  // Selector 6 reports applications. The eleven calls above already filled the list, so a twelfth
  // application reaches neither the component nor the miniport's monitor.
  EXPECT_EQ(SetWords({6, 0, 12, 0}), STATUS_SUCCESS);
  EXPECT_EQ(engine_.componentCalls, ParameterCalls{});
  EXPECT_EQ(miniport_->monitorModes.size(), monitorCalls) << "the monitor is left as it is";
  // Removing an id nobody holds changes nothing.
  EXPECT_EQ(SetWords({6, 3, 99, 0}), STATUS_SUCCESS) << "an id nobody holds";
  EXPECT_EQ(miniport_->monitorModes.size(), monitorCalls);
  // The first one leaves: no chat at its place, so the effect goes back to idle.
  EXPECT_EQ(SetWords({6, 3, 1, 0}), STATUS_SUCCESS);
  EXPECT_EQ(engine_.componentCalls, ParameterCalls{"SetMode(3)"});
  EXPECT_EQ(miniport_->monitorModes.back(), 2u);
}

}  // namespace
