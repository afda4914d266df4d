// Feature interfaces ending in the effects engine of the real driver: each
// setter is called through the SDK and the result is read from the engine's
// own state (or the voice processor's, or the voice-effect component's), or
// heard at the device or in the recording. A driver that only mirrored the
// value would pass the request-trace tests but fail these.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/usb_family_profiles.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <pcsim/ks_client.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "driver/core/capture_effects_host.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/engine_settings.h"
#include "driver/engine/voice_effect.h"
#include "driver/engine/wdm_driver_context.h"
#include "driver/voice/voice_processor.h"
#include "sdk/include/kv_spdif_speaker.h"
#include "sdk/include/kv_tone_room.h"
#include "sdk/include/kv_virtualizers.h"
#include "sdk/include/kv_voice_karaoke.h"
#include "tests/sdk/core/device_sound.h"
#include "tests/sdk/core/feature_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/capture_job.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace {

using sdktest::Bits;
// Rate used to build signals and measurement windows. Times in seconds are multiplied by it to get
// sample counts, for example 0.2 s is 9600 samples.
constexpr double kRate = 48000;
// The bass curve in 16.16 dB, as the bass switch writes it over the equalizer.
constexpr LONG kBassCurve[10] = {-786420, 0, 786420, 0, 0, 0, 0, 0, 0, 0};

// A feature test on a chosen device, with the engine's state at hand.
class EngineStateTest : public sdktest::FeatureTest {
 protected:
  // Subclasses choose a device by setting family_ in their constructors. Otherwise the base
  // fixture's device is used.
  const kestrel::sim::FamilyChoice& Family() override { return family_ != nullptr ? *family_ : FeatureTest::Family(); }
  // Reaches the engine context through the miniport's engine interface, so reads see the state the
  // engine runs with.
  CWdmDriverContext* Engine() { return CWdmDriverContext::FromInterface(machine_.Miniport()->Engine()); }
  CEngineSettings& Settings() { return *Engine()->Settings; }

  // Plays a mono signal on both channels of a stereo stream for its length
  // less 50 ms; what reached the device's left slot.
  std::vector<double> PlayAtTheDevice(const std::vector<double>& mono) {
    // The run time is the signal's length less 50 ms. For example, 24000 samples at 48 kHz give
    // 500 ms, so the run is 450 ms. Slot 0 is the left channel.
    const auto runFor = std::chrono::milliseconds(static_cast<int>(mono.size() * 1000 / kRate) - 50);
    return sdktest::Slot(sdktest::PlayAtTheDevice(machine_, 2, sdktest::OnChannels(mono, 2, {0, 1}), runFor), 0);
  }

  // Null unless a subclass sets it.
  const kestrel::sim::FamilyChoice* family_ = nullptr;
};

// ---- On the R307 -------------------------------------------------------------------------------

TEST_F(EngineStateTest, TheBassCurveIsTheEnginesEqualizer) {
  auto* eq = Feature<IKvEqualizer>("IKvEqualizer");
  auto* bass = Feature<IKvBass>("IKvBass");
  ASSERT_TRUE(eq && bass);
  // Disables the equalizer first, so the engine's enable word can only have been turned on by the
  // bass switch.
  ASSERT_EQ(eq->SetEQMode(4), S_OK);
  ASSERT_EQ(eq->SetEQEnable(0), S_OK);
  ASSERT_EQ(bass->SetBassEnable(1), S_OK);
  CEngineSettings& s = Settings();
  EXPECT_EQ(LoadWord(s.EqEnable), 1) << "the bass switch turns the engine's equalizer on";
  // The curve is checked on every equalizer channel, not just the first.
  for (ULONG channel = 0; channel < kEqChannels; ++channel) {
    for (ULONG band = 0; band < kEqBands; ++band) {
      EXPECT_EQ(LoadWord(s.EqBandGains[channel][band]), kBassCurve[band]) << "channel " << channel << " band " << band;
    }
  }
  ASSERT_EQ(bass->SetBassEnable(0), S_OK);
  EXPECT_EQ(LoadWord(s.EqEnable), 0);
  // Band 2 still holds the curve's value after the switch is off.
  EXPECT_EQ(LoadWord(s.EqBandGains[0][2]), kBassCurve[2]) << "off leaves the curve in place";
}

TEST_F(EngineStateTest, KaraokeKeyShiftAndVocalCancelReachTheEngine) {
  auto* k = Feature<IKvKaraoke>("IKvKaraoke");
  ASSERT_NE(k, nullptr);
  CEngineSettings& s = Settings();
  ASSERT_EQ(k->SetKaraokeEnable(1), S_OK);
  EXPECT_EQ(LoadWord(s.KaraokeEnable), 1);
  ASSERT_EQ(k->SetKeyShiftEnable(1), S_OK);
  EXPECT_EQ(LoadWord(s.KeyShiftEnable), 1);
  // Covers a negative, a zero and a positive level, each stored in the engine unchanged.
  for (int level : {-5, 0, 7}) {
    ASSERT_EQ(k->SetKeyShiftLevel(level), S_OK);
    EXPECT_EQ(LoadWord(s.KeyShiftLevel), level);
  }
  ASSERT_EQ(k->SetVocalCancelEnable(1), S_OK);
  ASSERT_EQ(k->SetVocalCancelLevel(80), S_OK);
  EXPECT_EQ(LoadWord(s.VocalCancelEnable), 1);
  EXPECT_EQ(LoadWord(s.VocalCancelLevel), 80);
  // The karaoke switch's high byte is not part of the switch.
  ASSERT_EQ(k->SetKaraokeEnable(0x100), S_OK);
  EXPECT_EQ(LoadWord(s.KaraokeEnable), 0);
}

// The speaker configuration is the layout the engine mixes for.
TEST_F(EngineStateTest, SpeakerConfigurationIsTheEnginesLayout) {
  auto* spk = Feature<IKvSpeaker>("IKvSpeaker");
  ASSERT_NE(spk, nullptr);
  // Each configuration must appear in the low byte of both the engine context's layout and its
  // settings.
  for (int configuration : {6, 1, 3, 4}) {
    SCOPED_TRACE(configuration);
    ASSERT_EQ(spk->SetSpkData(configuration), S_OK);
    EXPECT_EQ(Engine()->SpeakerConfig & 0xFF, static_cast<ULONG>(configuration));
    EXPECT_EQ(LoadWord(Settings().SpeakerConfig) & 0xFF, configuration);
  }
}

// Key shift heard at the device: a 400 Hz tone played with karaoke and key
// shift +5 comes out five semitones higher.
TEST_F(EngineStateTest, KeyShiftMovesThePlayedToneAtTheDevice) {
  auto* k = Feature<IKvKaraoke>("IKvKaraoke");
  ASSERT_NE(k, nullptr);
  std::string error;
  // With reverb off, the measured energy stays on the played and shifted frequencies.
  ASSERT_TRUE(kestrel::sim::ApplySettings(machine_, {"reverb=off"}, &error)) << error;
  // Five semitones up from 400 Hz: 400 × 2^(5/12) ≈ 533.9 Hz.
  const double shifted = 400 * std::pow(2.0, 5.0 / 12);
  auto play = [&] {
    // Half a second of 400 Hz at amplitude 0.25, of which 450 ms is run at the device.
    const std::vector<double> left = PlayAtTheDevice(ktest::Sine(400, kRate, static_cast<size_t>(kRate / 2), 0.25));
    // At least 0.4 s must arrive, or the settled window below would run past the end.
    EXPECT_GE(left.size(), static_cast<size_t>(0.4 * kRate));
    if (left.size() < static_cast<size_t>(0.4 * kRate)) return std::pair{0.0, 0.0};
    // The window runs from 0.2 to 0.4 s, 9600 samples starting at sample 9600, after the start of
    // the shift has settled.
    const std::span<const double> settled(left.data() + static_cast<size_t>(0.2 * kRate), static_cast<size_t>(0.2 * kRate));
    return std::pair{ktest::ToneLevelDb(settled, 400, kRate), ktest::ToneLevelDb(settled, shifted, kRate)};
  };
  // The baseline is played before karaoke is on, so it shows the tone at its own pitch.
  const auto [plain, plainShifted] = play();
  ASSERT_EQ(k->SetKaraokeEnable(1), S_OK);
  ASSERT_EQ(k->SetKeyShiftLevel(5), S_OK);
  ASSERT_EQ(k->SetKeyShiftEnable(1), S_OK);
  const auto [tone, toneShifted] = play();
  // Without the shift, the 400 Hz level is more than 40 dB above the 533.9 Hz level.
  EXPECT_GT(plain - plainShifted, 40.0);
  EXPECT_GT(toneShifted - tone, 40.0) << "the tone is five semitones up";
  // The shifted tone is within 3 dB of the level the plain tone had.
  EXPECT_NEAR(toneShifted, plain, 3.0) << "at about the level it was played";
}

// The karaoke microphone effect in magic-voice mode, heard in the recording:
// a 400 Hz voice comes back five semitones higher (preset 4).
TEST_F(EngineStateTest, MagicVoiceShiftsTheRecordedMicrophone) {
  auto* k = Feature<IKvKaraoke>("IKvKaraoke");
  ASSERT_NE(k, nullptr);
  // The device's capture endpoint produces a 400 Hz tone at amplitude 0.25 in place of a voice.
  machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, ksim::usb::MakeToneSource(400, 0.25));
  const double shifted = 400 * std::pow(2.0, 5.0 / 12);
  auto record = [&] {
    std::string error;
    // Opened afresh for each recording and released before the samples are read.
    auto capture = kestrel::sim::OpenCaptureClient(machine_, 48000, &error);
    EXPECT_TRUE(capture) << error;
    if (!capture) return std::pair{0.0, 0.0};
    auto captured = std::make_shared<std::vector<uint8_t>>();
    capture->SetSink(pcsim::BufferSink(captured));
    EXPECT_EQ(capture->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // Runs the simulated clock for 600 ms, so the window at 0.3..0.5 s is inside the recording.
    ksim::Advance(std::chrono::milliseconds(600));
    capture->SetState(KSSTATE_STOP);
    capture.reset();
    // Decodes 16-bit stereo PCM into interleaved samples.
    const ktest::WavAudio in = kestrel::sim::FromPcm16(*captured, 48000, 2);
    std::vector<double> left;
    // Collects the left channel, at interleaved index 2n, from 0.3 to 0.5 s. It stops early if
    // fewer frames arrived.
    for (size_t n = static_cast<size_t>(0.3 * kRate); n < static_cast<size_t>(0.5 * kRate) && n < in.Frames(); ++n) {
      left.push_back(in.samples[2 * n]);
    }
    EXPECT_GT(left.size(), 0u);
    return std::pair{ktest::ToneLevelDb(left, 400, kRate), ktest::ToneLevelDb(left, shifted, kRate)};
  };
  ASSERT_EQ(k->SetMicEffectEnable(1), S_OK);  // the microphone becomes the recording source
  // Turned off again, so the baseline records the microphone without the effect.
  ASSERT_EQ(k->SetMicEffectEnable(0), S_OK);
  const auto [plain, plainShifted] = record();
  // Mode 1 and magic-voice preset 4 are set before the effect is enabled again.
  ASSERT_EQ(k->SetMicEffectMode(1), S_OK);
  ASSERT_EQ(k->SetMagicVoiceMode(4), S_OK);
  ASSERT_EQ(k->SetMicEffectEnable(1), S_OK);
  const auto [voice, voiceShifted] = record();
  EXPECT_GT(plain - plainShifted, 40.0) << "without the effect the voice keeps its pitch";
  EXPECT_GT(voiceShifted - voice, 40.0) << "with it the voice is five semitones up";
  EXPECT_NEAR(voiceShifted, plain, 3.0) << "at about the level it was spoken";
}

// A 100 ms burst and what follows it at the device: the room effect leaves a
// tail after the burst, off leaves silence.
TEST_F(EngineStateTest, TheRoomEffectLeavesATailAtTheDevice) {
  auto* room = Feature<IKvRoomEffect>("IKvRoomEffect");
  ASSERT_NE(room, nullptr);
  auto tail = [&] {
    std::vector<double> burst = ktest::Sine(1000, kRate, static_cast<size_t>(0.1 * kRate), 0.5);
    // 100 ms of 1 kHz at amplitude 0.5, padded with silence to 0.8 s so a tail has room to be
    // heard.
    burst.resize(static_cast<size_t>(0.8 * kRate), 0.0);
    const std::vector<double> left = PlayAtTheDevice(burst);
    // Where the burst ends at the device, then 50..250 ms after it.
    size_t last = 0;
    // The last sample above 0.25, half the burst's amplitude, marks where the burst ends at the
    // device.
    for (size_t n = 0; n < left.size(); ++n) {
      if (std::fabs(left[n]) > 0.25) last = n;
    }
    // The window starts 50 ms (2400 samples) after the burst and runs 200 ms (9600 samples).
    const size_t from = last + static_cast<size_t>(0.05 * kRate), length = static_cast<size_t>(0.2 * kRate);
    EXPECT_GT(last, 0u) << "the burst reached the device";
    EXPECT_GE(left.size(), from + length) << "the whole window was heard";
    if (last == 0 || left.size() < from + length) return 0.0;
    return ktest::AmplitudeToDb(ktest::Rms(std::span<const double>(left.data() + from, length)));
  };
  // The environment is chosen before the effect is enabled.
  ASSERT_EQ(room->SetRoomEnvironment(5), S_OK);
  ASSERT_EQ(room->SetRoomEffectEnable(1), S_OK);
  const double on = tail();
  ASSERT_EQ(room->SetRoomEffectEnable(0), S_OK);
  int enabled = -1;
  // Reads the switch back through the interface, to check it agrees with what was set.
  ASSERT_EQ(room->GetRoomEffectEnable(&enabled), S_OK);
  EXPECT_EQ(enabled, 0);
  const double off = tail();
  // Each window is measured as RMS in dB: above -60 dB with the effect, below -90 dB without it.
  EXPECT_GT(on, -60.0) << "the room's tail";
  EXPECT_LT(off, -90.0) << "nothing after the burst";
}

// ---- On the R307B with the virtualizers and decoders -------------------------------------------

class SurroundEngineTest : public EngineStateTest {
 protected:
  // Sets the device before the fixture plugs it.
  SurroundEngineTest() { family_ = &sdktest::R307BWithVirtualizers(); }
  // Installs the filter sets before the device is plugged.
  void BeforePlug() override { sdktest::InstallFilterSets(); }
};

TEST_F(SurroundEngineTest, HeadphoneVirtualizerAndDecoderModesReachTheEngine) {
  auto* dh = Feature<IKvDolbyHeadphone>("IKvDolbyHeadphone");
  auto* plx = Feature<IKvPrologicIIx>("IKvPrologicIIx");
  ASSERT_TRUE(dh && plx);
  CEngineSettings& s = Settings();
  ASSERT_EQ(dh->SetDolbyHeadphoneEnable(1), S_OK);
  ASSERT_EQ(dh->SetDolbyHeadphoneRoomType(2), S_OK);
  EXPECT_EQ(LoadWord(s.HeadphoneVirtualizerEnable), 1);
  EXPECT_EQ(LoadWord(s.HeadphoneRoom), 2);
  ASSERT_EQ(dh->SetDolbyHeadphoneEnable(0), S_OK);
  EXPECT_EQ(LoadWord(s.HeadphoneVirtualizerEnable), 0);
  // Turning the virtualizer off keeps the room value.
  EXPECT_EQ(LoadWord(s.HeadphoneRoom), 2) << "the room stays";

  // The decoder's record in the engine: enable, mode, dimension, centre width, panorama.
  ASSERT_EQ(plx->SetPrologicIIxEnable(1), S_OK);
  // Mode 2 is set last, so the record's mode word below expects 2.
  for (int mode : {3, 2}) {
    ASSERT_EQ(plx->SetPrologicIIxMode(mode), S_OK);
    EXPECT_EQ(LoadWord(s.MatrixDecoderParams[1]), mode);
  }
  ASSERT_EQ(plx->SetDimension(5), S_OK);
  ASSERT_EQ(plx->SetCenterWidth(4), S_OK);
  ASSERT_EQ(plx->SetPanorama(1), S_OK);
  // Word order: enable, mode, dimension, centre width, panorama. The values are 1, the last mode
  // 2, then 5, 4 and 1 as set above.
  const LONG expected[kMatrixDecoderWords] = {1, 2, 5, 4, 1};
  for (ULONG i = 0; i < kMatrixDecoderWords; ++i) EXPECT_EQ(LoadWord(s.MatrixDecoderParams[i]), expected[i]) << "word " << i;
  ASSERT_EQ(plx->SetPrologicIIxEnable(0), S_OK);
  // Turning the decoder off clears its enable word.
  EXPECT_EQ(LoadWord(s.MatrixDecoderParams[0]), 0);
}

TEST_F(SurroundEngineTest, NeoPCRecordReachesTheUpmixerOnlyInItsGatedMode) {
  auto* neo = Feature<IKvDTSNeoPC>("IKvDTSNeoPC");
  ASSERT_NE(neo, nullptr);
  CEngineSettings& s = Settings();
  ASSERT_EQ(neo->SetNeoPCEnable(1), S_OK);
  ASSERT_EQ(neo->SetNeoPCMode(1), S_OK);
  // Refused in mode 1. The same call succeeds once the mode is 2.
  EXPECT_EQ(neo->SetNeoPCParam(3), E_FAIL) << "the parameter exists in mode 2 only";
  ASSERT_EQ(neo->SetNeoPCMode(2), S_OK);
  ASSERT_EQ(neo->SetNeoPCCenterGain(0.25f), S_OK);
  ASSERT_EQ(neo->SetNeoPCParam(3), S_OK);
  // The upmixer record is enable, mode, centre gain as the float's raw bits, and parameter.
  const uint32_t expected[4] = {1, 2, Bits(0.25f), 3};
  for (ULONG i = 0; i < 4; ++i) EXPECT_EQ(LoadWord(s.FilterBankUpmixerParams[i]), expected[i]) << "word " << i;
}

// The headphone virtualizer heard at the device: on headphones, a tone on
// the left channel only reaches the right ear once it is on.
TEST_F(SurroundEngineTest, TheHeadphoneVirtualizerBringsTheLeftToTheRightEar) {
  auto* dh = Feature<IKvDolbyHeadphone>("IKvDolbyHeadphone");
  ASSERT_NE(dh, nullptr);
  std::string error;
  // Reverb off and speakers=1 through the sim settings, so only the virtualizer can bring sound to
  // the other ear.
  ASSERT_TRUE(kestrel::sim::ApplySettings(machine_, {"reverb=off", "speakers=1"}, &error)) << error;
  auto play = [&] {
    // A 1 kHz tone on channel 0 only, run for 450 ms.
    const ktest::WavAudio out = sdktest::PlayAtTheDevice(
        machine_, 2, sdktest::OnChannels(ktest::Sine(1000, kRate, static_cast<size_t>(kRate / 2), 0.25), 2, {0}),
        std::chrono::milliseconds(450));
    // Both ears are measured over 0.2..0.4 s.
    const auto from = static_cast<size_t>(0.2 * kRate), to = static_cast<size_t>(0.4 * kRate);
    const std::vector<double> ear[2] = {sdktest::Slot(out, 0, from, to), sdktest::Slot(out, 1, from, to)};
    EXPECT_FALSE(ear[0].empty());
    if (ear[0].empty()) return std::pair{0.0, 0.0};
    return std::pair{ktest::ToneLevelDb(ear[0], 1000, kRate), ktest::ToneLevelDb(ear[1], 1000, kRate)};
  };
  ASSERT_EQ(dh->SetDolbyHeadphoneEnable(0), S_OK);
  const auto [leftOff, rightOff] = play();
  ASSERT_EQ(dh->SetDolbyHeadphoneEnable(1), S_OK);
  const auto [leftOn, rightOn] = play();
  EXPECT_GT(leftOff, -20.0);
  EXPECT_LT(rightOff, -90.0) << "without it the right ear hears nothing";
  EXPECT_GT(rightOn, -40.0) << "with it the left source reaches the right ear";
  // The right ear hears the tone, but quieter than the left.
  EXPECT_GT(leftOn, rightOn) << "and stays louder on its own side";
}

// ---- The 9133 with smart volume and the extended virtualizers -----------------------------

const kestrel::sim::FamilyChoice k9133Extended{"9133", "", [] { return ksim::usb::Chip9133Profile(0x10); }};

class ExtendedEngineTest : public EngineStateTest {
 protected:
  // Uses the 9133 profile built with 0x10 in place of the default device.
  ExtendedEngineTest() { family_ = &k9133Extended; }
};

TEST_F(ExtendedEngineTest, TheSwitchIsTheEnginesSmartMode) {
  auto* smart = Feature<IKvSmartVolume>("IKvSmartVolume");
  ASSERT_NE(smart, nullptr);
  CEngineSettings& s = Settings();
  // Goes on, off and on again, so both directions are checked in the engine and on read-back.
  for (int on : {1, 0, 1}) {
    ASSERT_EQ(smart->SetSmartVolumeEnable(on), S_OK);
    EXPECT_EQ(LoadWord(s.SmartVolumeMode), on);
    int read = -1;
    ASSERT_EQ(smart->GetSmartVolumeEnable(&read), S_OK);
    EXPECT_EQ(read, on);
  }
}

// The combined surround switch: the extended speaker virtualizer and the
// extended decoder on together, with the mode and shape they run with.
TEST_F(ExtendedEngineTest, TheSurroundSwitchSetsBothEngineRecords) {
  auto* surround = Feature<IKv3DSurround>("IKv3DSurround");
  ASSERT_NE(surround, nullptr);
  CEngineSettings& s = Settings();
  ASSERT_EQ(surround->Set3DSurroundEnable(1), S_OK);
  EXPECT_EQ(LoadWord(s.VirtualSpeakerEnable), 1);
  // Enabling the surround switch sets the virtual speaker mode to 6.
  EXPECT_EQ(LoadWord(s.VirtualSpeakerMode), 6);
  // Same word order as the decoder record: enable 1, mode 2, dimension 3, centre width 1, panorama
  // 0.
  const LONG on[kMatrixDecoderWords] = {1, 2, 3, 1, 0};
  for (ULONG i = 0; i < kMatrixDecoderWords; ++i) EXPECT_EQ(LoadWord(s.MatrixDecoderParams[i]), on[i]) << "word " << i;
  ASSERT_EQ(surround->Set3DSurroundEnable(0), S_OK);
  EXPECT_EQ(LoadWord(s.VirtualSpeakerEnable), 0);
  EXPECT_EQ(LoadWord(s.MatrixDecoderParams[0]), 0);
  // Turning the switch off clears both enables and keeps the virtual speaker mode.
  EXPECT_EQ(LoadWord(s.VirtualSpeakerMode), 6) << "off keeps the mode";
}

// ---- The voice processor of the R307B basic variant ----------------------------------------

const kestrel::sim::FamilyChoice kR307BVoice{"r307b", "", [] { return ksim::usb::R307BProfile(0x22, 0x80); }};

class VoiceProcessorEngineTest : public EngineStateTest {
 protected:
  // Uses the R307B profile built with 0x22 and 0x80.
  VoiceProcessorEngineTest() { family_ = &kR307BVoice; }
  // Reaches the voice processor through the miniport's capture host. It returns null when there is
  // no host.
  CVoiceProcessor* Processor() {
    auto* host = static_cast<CCaptureEffectsHost*>(static_cast<ICaptureHost*>(machine_.Miniport()->CaptureHost()));
    return host != nullptr ? static_cast<CVoiceProcessor*>(host->VoiceProcessor()) : nullptr;
  }
  // The switches take effect at the processor's next block: record a little.
  LONG ModeAfterABlock() {
    std::string error;
    auto capture = kestrel::sim::OpenCaptureClient(machine_, 48000, &error);
    EXPECT_TRUE(capture) << error;
    if (!capture) return -1;
    auto captured = std::make_shared<std::vector<uint8_t>>();
    capture->SetSink(pcsim::BufferSink(captured));
    EXPECT_EQ(capture->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ksim::Advance(std::chrono::milliseconds(40));
    capture->SetState(KSSTATE_STOP);
    capture.reset();
    return Processor()->Mode();
  }
};

TEST_F(VoiceProcessorEngineTest, EchoCancellationCarriesNoiseReductionIntoTheProcessor) {
  ASSERT_NE(Processor(), nullptr) << "the basic variant has echo cancellation and noise reduction";
  // Asking for the array interface with E_FAIL expected must return null.
  EXPECT_EQ(Feature<IUnknown>("IKvMicrophoneArray", E_FAIL), nullptr) << "no array on this variant";
  auto* aec = Feature<IKvAEC>("IKvAEC");
  auto* nr = Feature<IKvNoiseReduction>("IKvNoiseReduction");
  ASSERT_TRUE(aec && nr);
  struct Step {
    const char* name;
    std::function<HRESULT()> call;
    LONG mode;
    VoiceCoreKind core;
  };
  // Order matters: turning echo cancellation off also turns noise reduction off, and the next step
  // then turns noise reduction on alone.
  const Step steps[] = {
      {"echo cancellation on", [&] { return aec->SetAECEnable(1); }, VOICE_MODE_ECHO, VoiceCoreKind::EchoCanceller},
      {"echo cancellation off takes noise reduction with it", [&] { return aec->SetAECEnable(0); }, VOICE_MODE_NONE,
       VoiceCoreKind::None},
      {"noise reduction alone", [&] { return nr->SetNoiseReductionEnable(1); }, VOICE_MODE_NOISE,
       VoiceCoreKind::NoiseReducer},
      {"noise reduction off", [&] { return nr->SetNoiseReductionEnable(0); }, VOICE_MODE_NONE, VoiceCoreKind::None},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_EQ(step.call(), S_OK);
    EXPECT_EQ(ModeAfterABlock(), step.mode);
    // The core kind is checked only for steps that leave a core running.
    if (step.core != VoiceCoreKind::None) {
      EXPECT_EQ(Processor()->CoreKind(), step.core);
    }
  }
}

class ArrayProcessorEngineTest : public VoiceProcessorEngineTest {
 protected:
  // Stores the setting before the device is plugged, which gives the array variant in place of the
  // echo-cancellation one.
  void BeforePlug() override { ASSERT_TRUE(machine_.SetSetting(u"SollanFeature", 2)); }
};

TEST_F(ArrayProcessorEngineTest, TheArrayCarriesNoiseReductionIntoTheProcessor) {
  ASSERT_NE(Processor(), nullptr);
  EXPECT_EQ(Feature<IUnknown>("IKvAEC", E_FAIL), nullptr) << "the array variant has no echo cancellation";
  auto* array = Feature<IKvMicrophoneArray>("IKvMicrophoneArray");
  auto* nr = Feature<IKvNoiseReduction>("IKvNoiseReduction");
  ASSERT_TRUE(array && nr);
  ASSERT_EQ(array->SetMicrophoneArrayEnable(1), S_OK);
  EXPECT_EQ(ModeAfterABlock(), VOICE_MODE_ARRAY);
  int noise = 0;
  // Turning the array on also turned noise reduction on.
  ASSERT_EQ(nr->GetNoiseReductionEnable(&noise), S_OK);
  EXPECT_EQ(noise, 1) << "noise reduction follows the array";
  ASSERT_EQ(array->SetMicrophoneArrayEnable(0), S_OK);
  EXPECT_EQ(ModeAfterABlock(), VOICE_MODE_NONE) << "and leaves with it";
}

// ---- Vocal effects on the 9112 product that carries them ----------------------------------

const kestrel::sim::FamilyChoice k9112VocalEffects{"9112", "", [] {
  ksim::usb::Chip9112Options options;
  options.variant = 0x05;
  options.productId = 0x2C5A;
  return ksim::usb::Chip9112Profile(options);
}};

class VocalEffectsEngineTest : public EngineStateTest {
 protected:
  VocalEffectsEngineTest() { family_ = &k9112VocalEffects; }
  // Gets the engine's voice-effect object through its control interface. It returns null when the
  // engine has none or the query fails.
  CVoiceEffect* Component() {
    IVoiceEffectControl* control = nullptr;
    if (Engine()->VoiceEffectReverb == nullptr ||
        FAILED(Engine()->VoiceEffectReverb->QueryInterface(IID_IVoiceEffectControl, reinterpret_cast<void**>(&control)))) {
      return nullptr;
    }
    // Releasing right away leaves the count as it was, so the pointer stays valid only while the
    // engine holds its reference.
    control->Release();  // the engine keeps its own reference
    return static_cast<CVoiceEffect*>(control);
  }
};

TEST_F(VocalEffectsEngineTest, MicrophoneEchoReachesTheVoiceEffectComponent) {
  ASSERT_NE(machine_.Miniport()->VoiceEffectsObject(), nullptr) << "the device has the vocal effects";
  CVoiceEffect* component = Component();
  ASSERT_NE(component, nullptr);
  auto* c = Feature<IKvCadrelle>("IKvCadrelle");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->SetMicEchoEnable(1), S_OK);
  EXPECT_EQ(component->EchoActive(), 1u);
  // -6 × 65536 = -393216, that is -6.0 in 16.16, compared below with a gain of 0.
  ASSERT_EQ(c->SetMicEchoGain(-6 * 65536), S_OK);
  const LONG quiet = component->EchoVolume();
  ASSERT_EQ(c->SetMicEchoGain(0), S_OK);
  const LONG loud = component->EchoVolume();
  // The component's echo volume rises with the gain.
  EXPECT_LT(quiet, loud) << "a lower echo gain is a lower echo volume";
  ASSERT_EQ(c->SetMicEchoEnable(0), S_OK);
  // Turning the switch off clears the component's echo flag.
  EXPECT_EQ(component->EchoActive(), 0u);
}

}  // namespace
