// The voice and karaoke interfaces: the request trace of every method, the
// noise-reduction coupling and its notices to the own window, karaoke and
// vocal effects ending in the driver's state, the microphone made the
// recording source, and the vocal-effects entry checks.
#include <gtest/gtest.h>

#include "sdk/include/kv_voice_karaoke.h"
#include "sdk/core/wave_mixer.h"
#include "tests/sdk/core/feature_fixture.h"

namespace {

using sdktest::kSelect;
using sdktest::Chain;
using sdktest::Expected;
using sdktest::TraceCase;
using sdktest::Words;
using sdktest::WordAt;

// Builds the expected trace of a selected read: a SET whose first word is the selector with
// kSelect added and whose second word is 0, then a GET that carries the bare selector. For
// example, Selected(112, 3) expects S {3|kSelect, 0} and then G {3}.
std::vector<Expected> Selected(ULONG id, uint32_t selector) {
  return {{'S', id, {selector | kSelect, 0}}, {'G', id, {selector}}};
}

// Karaoke (16) and microphone effects (24): the GET carries the selecting record unchanged.
std::vector<Expected> SelectedAsSent(ULONG id, uint32_t selector) {
  return {{'S', id, {selector | kSelect, 0}}, {'G', id, {selector | kSelect}}};
}

class VoiceKaraokeTest : public sdktest::FeatureTest {
 protected:
  // The voice-effects record answers a selected read with its entry.
  void StandInVoiceEffects(uint32_t answered, uint32_t value, uint32_t value2) {
    // Makes record 112 answer with four words in 16 bytes: the entry number the read reports back,
    // followed by two values. The cases use it to make the answered entry match the requested
    // selector, or not match it.
    trace_->StandInSelected(112, Words({answered, value, value2, 0}, 16));
  }
};

TEST_F(VoiceKaraokeTest, KaraokeMethodsSendTheirRequests) {
  // Records 16 and 24 get answers of 8 and 56 bytes, so the karaoke reads and the
  // read-before-write calls have something to read.
  trace_->StandIn(16, Words({}, 8));
  trace_->StandIn(24, Words({}, 56));
  auto* k = Feature<IKvKaraoke>("IKvKaraoke");
  ASSERT_NE(k, nullptr);
  int out = 0;
  const auto kar = KV_NOTIFY_KARAOKE;
  // Each case gives a name, the call, the expected result, the expected trace and, where listed,
  // the notices sent to the window. SetKaraokeEnable(256) is expected to send 0 to record 24 and
  // then to record 16. SetKeyShiftEnable(0x301) is expected to send 1.
  ExpectTraces({
      {"SetKaraokeEnable 256", [&] { return k->SetKaraokeEnable(256); }, S_OK, {{'S', 24, {0, 0}}, {'S', 16, {0, 0}}},
       {kar}},
      {"GetKaraokeEnable", [&] { return k->GetKaraokeEnable(&out); }, S_OK, SelectedAsSent(16, 0)},
      {"SetKeyShiftEnable", [&] { return k->SetKeyShiftEnable(0x301); }, S_OK, {{'S', 16, {1, 1}}}, {kar}},
      {"SetKeyShiftLevel", [&] { return k->SetKeyShiftLevel(-3); }, S_OK, {{'S', 16, {2, static_cast<uint32_t>(-3)}}},
       {kar}},
      {"GetKeyShiftLevel", [&] { return k->GetKeyShiftLevel(&out); }, S_OK, SelectedAsSent(16, 2)},
      {"SetVocalCancelEnable", [&] { return k->SetVocalCancelEnable(1); }, S_OK, {{'S', 16, {3, 1}}}, {kar}},
      {"SetVocalCancelLevel", [&] { return k->SetVocalCancelLevel(80); }, S_OK, {{'S', 16, {4, 80}}}, {kar}},
      {"GetVocalCancelLevel", [&] { return k->GetVocalCancelLevel(&out); }, S_OK, SelectedAsSent(16, 4)},
      {"SetMicEffectMode", [&] { return k->SetMicEffectMode(1); }, S_OK, {{'S', 24, {1, 1}}}, {kar}},
      {"SetMagicVoiceMode", [&] { return k->SetMagicVoiceMode(2); }, S_OK, {{'S', 24, {4, 2}}}, {kar}},
      {"GetMagicVoiceMode", [&] { return k->GetMagicVoiceMode(&out); }, S_OK, SelectedAsSent(24, 4)},
      {"SetMicEffectEnable 0", [&] { return k->SetMicEffectEnable(0); }, S_OK,
       {{'S', 24, {0, 0}}, {'S', 24, {2, 0}}, {'S', 24, {5, 0}}}, {kar}},
      {"GetMicEffectEnable copies echo to magic voice", [&] { return k->GetMicEffectEnable(&out); }, S_OK,
       Chain(SelectedAsSent(24, 2), {{'S', 24, {5, 0}}})},
      // The echo gain: unchanged sends nothing; a new one goes as 16.16.
      {"SetMicEchoGain new", [&] {
         // The stored gain is 196607, one below 3 in 16.16 (3 × 65536 = 196608). The new value
         // differs, so the selected read is followed by a SET of {3, 196608}.
         trace_->StandInSelected(24, Words({3, 196607}, 56));
         return k->SetMicEchoGain(3);
       }, S_OK, Chain(SelectedAsSent(24, 3), {{'S', 24, {3, 196608}}}), {kar}},
      {"SetMicEchoGain unchanged", [&] {
         // The stored 196608 already equals 3 in 16.16, so the trace holds only the selected read
         // and no notice is sent.
         trace_->StandInSelected(24, Words({3, 196608}, 56));
         return k->SetMicEchoGain(3);
       }, S_OK, SelectedAsSent(24, 3)},
      {"GetMicEchoGain", [&] { return k->GetMicEchoGain(&out); }, S_OK, SelectedAsSent(24, 3)},
  });
  // GetMicEchoGain reads the last stood-in 196608 and divides it by 65535: 196608 / 65535 is
  // 3.00005, which truncates to 3.
  EXPECT_EQ(out, 3) << "196608 / 65535";
}

TEST_F(VoiceKaraokeTest, VocalEffectsWriteTheSelectedEntry) {
  StandInVoiceEffects(1, 0, 0);
  auto* c = Feature<IKvCadrelle>("IKvCadrelle");
  ASSERT_NE(c, nullptr);
  int out = 0;
  ExpectTraces({
      {"SetChatExMode", [&] {
         // Entry 3 matches SetChatExMode's selector 3. The write keeps the entry's first value, 1,
         // and puts the new mode 2 in place of 4, giving {3, 1, 2, 0}.
         StandInVoiceEffects(3, 1, 4);
         return c->SetChatExMode(2);
       }, S_OK, Chain(Selected(112, 3), {{'S', 112, {3, 1, 2, 0}}})},
      {"SetMicEchoGain", [&] {
         // Entry 5 answers the echo-gain selector. The stored 1 stays, and 9 replaces 4.
         StandInVoiceEffects(5, 1, 4);
         return c->SetMicEchoGain(9);
       }, S_OK, Chain(Selected(112, 5), {{'S', 112, {5, 1, 9, 0}}})},
      {"SetLocalVoiceExEnable", [&] {
         // Entry 2 answers with zeros, and the new enable 1 lands in the first value slot.
         StandInVoiceEffects(2, 0, 0);
         return c->SetLocalVoiceExEnable(1);
       }, S_OK, Chain(Selected(112, 2), {{'S', 112, {2, 1, 0, 0}}})},
      {"SetChatExMode answered by entry 1", [&] {
         // Entry 1 does not match selector 3. The call fails after the selected read and sends no
         // write.
         StandInVoiceEffects(1, 0, 0);
         return c->SetChatExMode(2);
       }, E_FAIL, Selected(112, 3)},
      {"GetChatExMode answered by entry 2", [&] {
         // A read answered by the wrong entry fails the same way and leaves out at 0.
         StandInVoiceEffects(2, 1, 6);
         return c->GetChatExMode(&out);
       }, E_FAIL, Selected(112, 3)},
      {"GetMicMagicVoiceMode", [&] {
         // Entry 4 matches, so out takes the second value, 6. This is what the check after the
         // list relies on.
         StandInVoiceEffects(4, 1, 6);
         return c->GetMicMagicVoiceMode(&out);
       }, S_OK, Selected(112, 4)},
      {"selecting SET refused", [&] {
         // With a 4-byte record for 112, the selecting SET is refused. The trace holds only that
         // SET, with no words, and no GET follows.
         trace_->StandIn(112, Words({}, 4));
         return c->SetVoiceExEnable(1);
       }, E_FAIL, {{'S', 112, {}}}},
  });
  EXPECT_EQ(out, 6);
}

TEST_F(VoiceKaraokeTest, EchoCancellationAndTheArrayCarryNoiseReduction) {
  // Records 100 (echo cancellation, 40 bytes), 103 (array) and 111 (noise reduction) are stood in,
  // so the coupled reads and writes succeed.
  trace_->StandIn(100, Words({}, 40));
  trace_->StandIn(103, Words({0}, 4));
  trace_->StandIn(111, Words({0}, 4));
  auto* aec = Feature<IKvAEC>("IKvAEC");
  auto* array = Feature<IKvMicrophoneArray>("IKvMicrophoneArray");
  auto* nr = Feature<IKvNoiseReduction>("IKvNoiseReduction");
  ASSERT_TRUE(aec && array && nr);
  // Turning echo cancellation on reads record 100, writes its switch into word 2, and then sets
  // noise reduction to 1. Turning the array on writes 5 to both 103 and 111. The noise-reduction
  // setter alone writes only 111 and sends no notice.
  ExpectTraces({
      {"SetAECEnable 1", [&] { return aec->SetAECEnable(1); }, S_OK,
       {{'G', 100, {}}, {'S', 100, {0, 0, 1, 0}}, {'S', 111, {1}}}, {KV_NOTIFY_AEC}},
      {"SetMicrophoneArrayEnable 5", [&] { return array->SetMicrophoneArrayEnable(5); }, S_OK,
       {{'S', 103, {5}}, {'S', 111, {5}}}, {KV_NOTIFY_MIC_ARRAY}},
      {"SetNoiseReductionEnable", [&] { return nr->SetNoiseReductionEnable(0); }, S_OK, {{'S', 111, {0}}}},
  });
  // Before each case, noise reduction holds 7. noiseReductionAfter is the word expected in record
  // 111 after SetAECEnable(0).
  struct Case {
    const char* name;
    std::vector<uint8_t> array;  // the array's record (a wrong size fails its read)
    uint32_t aecSwitch;
    bool aecReadable;
    uint32_t noiseReductionAfter;
  };
  // "array on" keeps 7, because the array still asks for noise reduction. "both off" clears it to
  // 0. "neither readable" uses 2-byte records that the reads refuse.
  const Case cases[] = {
      {"array on", Words({1}, 4), 0, true, 7},
      {"both off", Words({0}, 4), 0, true, 0},
      {"neither readable", Words({}, 2), 0, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace_->StandIn(103, c.array);
    trace_->StandIn(111, Words({7}, 4));
    // The echo-cancellation switch is word 2 of a 40-byte record. A 2-byte record makes the read
    // fail.
    trace_->StandIn(100, c.aecReadable ? Words({0, 0, c.aecSwitch}, 40) : Words({}, 2));
    const HRESULT hr = aec->SetAECEnable(0);
    // When its own record cannot be read, the call fails before touching noise reduction, so
    // record 111 keeps 7.
    if (!c.aecReadable) {
      EXPECT_EQ(hr, E_FAIL) << "its own record refused";
      EXPECT_EQ(WordAt(trace_->StoodIn(111), 0), 7u);
      continue;
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(WordAt(trace_->StoodIn(111), 0), c.noiseReductionAfter);
  }
  // With the array off and the echo record unreadable, the array setter still succeeds. The
  // unreadable switch counts as off, so noise reduction is cleared.
  trace_->StandIn(103, Words({0}, 4));
  trace_->StandIn(111, Words({7}, 4));
  trace_->StandIn(100, Words({}, 2));
  ASSERT_EQ(array->SetMicrophoneArrayEnable(0), S_OK);
  EXPECT_EQ(WordAt(trace_->StoodIn(111), 0), 0u) << "the array off, the echo switch unreadable, the array read 0";
}

TEST_F(VoiceKaraokeTest, KaraokeSwitchesEndInTheDriver) {
  auto* k = Feature<IKvKaraoke>("IKvKaraoke");
  ASSERT_NE(k, nullptr);
  // Nothing is stood in here, so each set and get round-trips through the driver's own state.
  ASSERT_EQ(k->SetKaraokeEnable(1), S_OK);
  for (int level : {-4, 0, 5}) {
    ASSERT_EQ(k->SetKeyShiftLevel(level), S_OK);
    // The value 99 catches a GetKeyShiftLevel that succeeds without writing, which matters most
    // for level 0.
    int read = 99;
    ASSERT_EQ(k->GetKeyShiftLevel(&read), S_OK);
    EXPECT_EQ(read, level);
  }
  ASSERT_EQ(k->SetVocalCancelEnable(1), S_OK);
  int on = 0;
  ASSERT_EQ(k->GetVocalCancelEnable(&on), S_OK);
  EXPECT_EQ(on, 1);
  ASSERT_EQ(k->SetMicEchoGain(3), S_OK);
  int gain = 0;
  ASSERT_EQ(k->GetMicEchoGain(&gain), S_OK);
  EXPECT_EQ(gain, 3);
  // The R307 has no voice processor objects: the three voice switches are refused.
  for (const char* name : {"IKvAEC", "IKvNoiseReduction", "IKvMicrophoneArray"}) {
    EXPECT_EQ(Feature<IUnknown>(name, E_FAIL), nullptr) << name;
  }
}

TEST_F(VoiceKaraokeTest, MicEffectOnMakesTheMicrophoneTheRecordingSource) {
  trace_->StandIn(16, Words({}, 8));
  trace_->StandIn(24, Words({}, 56));
  auto* k = Feature<IKvKaraoke>("IKvKaraoke");
  ASSERT_NE(k, nullptr);
  HMIXER mixer = nullptr;
  // Opens the system mixer by name with no names given. A result of 1 means success.
  ASSERT_EQ(kvsdk::MixerOpenByName(&mixer, nullptr, nullptr), 1);
  const DWORD line = MIXERLINE_COMPONENTTYPE_SRC_LINE, mic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  // Each pass first selects line-in. Disabling the mic effect leaves line-in selected; enabling it
  // switches recording to the microphone.
  for (const auto& [enable, after] : {std::pair{0, line}, std::pair{1, mic}}) {
    ASSERT_EQ(kvsdk::SelectRecordingSourceType(mixer, line), 1);
    ASSERT_EQ(k->SetMicEffectEnable(enable), S_OK);
    DWORD source = 0;
    ASSERT_EQ(kvsdk::GetRecordingSourceType(mixer, &source), 1);
    EXPECT_EQ(source, after) << enable;
  }
  kvsdk::MixerClose(&mixer);
}

}  // namespace
