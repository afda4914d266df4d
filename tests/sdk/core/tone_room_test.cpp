// The tone and room interfaces: each method's requests (ids, selectors, the
// order of the record's words), the equalizer and bass boost ending in the
// driver's bands and named values, the family whose equalizer lives in named
// values, the probes that refuse an interface, and an equalizer preset
// measured at the device.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "sdk/core/kv_audio.h"
#include "sdk/core/kv_device_instance.h"
#include "sdk/include/kv_tone_room.h"
#include "sdk/core/property_accessors.h"
#include "sdk/core/request_table.h"
#include "tests/sdk/core/device_sound.h"
#include "tests/sdk/core/feature_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

using sdktest::kSelect;
using sdktest::Expected;
using sdktest::TraceCase;
using sdktest::Words;
using sdktest::WordAt;
using sdktest::Chain;

constexpr uint32_t kNamedValueId = 106;
// Preset 1 as the driver must receive it: trunc(gain x 65536).
constexpr int kPreset1[10] = {734003, 471859, 183500, 0, 0, -367001, -655360, -629145, -104857, -104857};
// Band gains, in the driver's units, that the bass boost writes. Bands reads exactly these after
// SetBassEnable(1), in place of whatever preset was there, and still reads them after
// SetBassEnable(0).
constexpr int kBassCurve[10] = {-786420, 0, 786420, 0, 0, 0, 0, 0, 0, 0};
// The USB family whose equalizer switch and preset are named values.
constexpr GUID kNamedValueFamily = {0x96B15267, 0xAB70, 0x4502, {0x9E, 0x5F, 0xF2, 0x97, 0xED, 0x55, 0xEF, 0x06}};

// Expected requests of a getter that reads item id one selector at a time. For each selector it
// sends a SET carrying only the selector with the kSelect flag, then a GET, in that order. Ten
// selectors therefore give twenty requests, as GetEQMode and GetEQBands make for the ten bands.
std::vector<Expected> SelectedReads(ULONG id, std::initializer_list<uint32_t> selectors) {
  std::vector<Expected> requests;
  for (uint32_t s : selectors) {
    requests.push_back({'S', id, {s | kSelect}});
    requests.push_back({'G', id, {}});
  }
  return requests;
}

// Expected requests of an equalizer write: one SET on item 9 per band, bands 0 to 9 in order, each
// with the words {band, gain}. A negative gain such as -367001 is compared as its two's-complement
// 32-bit word.
std::vector<Expected> BandWrites(const int gains[10]) {
  std::vector<Expected> requests;
  for (uint32_t band = 0; band < 10; ++band) requests.push_back({'S', 9, {band, static_cast<uint32_t>(gains[band])}});
  return requests;
}

class ToneRoomTest : public sdktest::FeatureTest {
 protected:
  // Reads the ten gains through GetEQBands into an array that starts at zero. A failed call is
  // recorded without stopping the test, so the caller still gets ten values to compare.
  std::vector<int> Bands(IKvEqualizer* eq) {
    int gains[10] = {};
    EXPECT_EQ(eq->GetEQBands(gains), S_OK);
    return std::vector<int>(gains, gains + 10);
  }
};

TEST_F(ToneRoomTest, EveryMethodSendsItsRequests) {
  // Items with records of their own stand in, so the words sent back are known.
  trace_->StandIn(32, Words({1, 11, 12, 13, 4}, 20));
  // The stood-in room record keeps the last SET, so each room setter reads what the one before it
  // wrote. SetRoomEnvironment(3) sends {3, 7}, and SetRoomSize(40) then reads that and sends {3,
  // 40}. Disabling puts 28 in the first word; enabling puts 0 there, not the 3 set earlier.
  trace_->StandIn(5, Words({5, 7}, 8));
  // Smart volume's record is a single word, starting off.
  trace_->StandIn(64, Words({0}, 4));
  trace_->StandIn(36, Words({}, 16));  // the R307 has no bass management
  auto* eq = Feature<IKvEqualizer>("IKvEqualizer");
  auto* boost = Feature<IKvBassEnhancement>("IKvBassEnhancement");
  auto* flex = Feature<IKvFlexBass>("IKvFlexBass");
  auto* room = Feature<IKvRoomEffect>("IKvRoomEffect");
  auto* smart = Feature<IKvSmartVolume>("IKvSmartVolume");
  ASSERT_TRUE(eq && boost && flex && room && smart);
  // Every getter below writes into out, so only the last one to write it, GetSmartVolumeEnable,
  // decides the check at the end.
  int out = 0, gains[10] = {};
  // Ten different gains, so each SET's band word can be matched to its gain.
  const int flat[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Each case gives the call, its result, the requests it must make and the notices it must raise.
  // SetEQEnable(0x101) arrives as 1. SetEQMode writes the ten band gains of the preset rather than
  // a mode word. Bass enhancement rewrites only the first or the fifth of its five words and sends
  // the rest back as read. The bass-management getter sends a second, zero word after its
  // selector, unlike SelectedReads. Refused arguments make no request at all.
  ExpectTraces({
      {"GetEQEnable", [&] { return eq->GetEQEnable(&out); }, S_OK, SelectedReads(9, {10})},
      {"SetEQEnable", [&] { return eq->SetEQEnable(0x101); }, S_OK, {{'S', 9, {10, 1}}}, {KV_NOTIFY_EQUALIZER}},
      {"SetEQMode", [&] { return eq->SetEQMode(1); }, S_OK, BandWrites(kPreset1), {KV_NOTIFY_EQUALIZER}},
      {"GetEQMode", [&] { return eq->GetEQMode(&out); }, S_OK, SelectedReads(9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {"SetEQBands", [&] { return eq->SetEQBands(flat); }, S_OK, BandWrites(flat), {KV_NOTIFY_EQUALIZER}},
      {"GetEQBands", [&] { return eq->GetEQBands(gains); }, S_OK, SelectedReads(9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {"GetBassEnhancementEnable", [&] { return boost->GetBassEnhancementEnable(&out); }, S_OK, {{'G', 32, {}}}},
      {"SetBassEnhancementEnable", [&] { return boost->SetBassEnhancementEnable(0); }, S_OK,
       {{'G', 32, {}}, {'S', 32, {0, 11, 12, 13, 4}}}, {KV_NOTIFY_BASS_ENHANCEMENT}},
      {"GetBassEnhancementLevel", [&] { return boost->GetBassEnhancementLevel(&out); }, S_OK, {{'G', 32, {}}}},
      {"SetBassEnhancementLevel", [&] { return boost->SetBassEnhancementLevel(9); }, S_OK,
       {{'G', 32, {}}, {'S', 32, {0, 11, 12, 13, 9}}}, {KV_NOTIFY_BASS_ENHANCEMENT}},
      {"GetBassManagementEnable", [&] { return flex->GetBassManagementEnable(&out); }, S_OK,
       {{'S', 36, {8 | kSelect, 0}}, {'G', 36, {}}}},
      {"SetBassManagementEnable", [&] { return flex->SetBassManagementEnable(1); }, S_OK,
       Chain(SelectedReads(36, {8}), std::vector<Expected>{{'S', 36, {8, 0, 1}}}), {KV_NOTIFY_FLEX_BASS}},
      {"GetBassCornerFrequency", [&] { return flex->GetBassCornerFrequency(&out); }, S_OK, SelectedReads(36, {8})},
      {"SetLargeSpeakers", [&] { return flex->SetLargeSpeakers(2, 1); }, S_OK,
       Chain(SelectedReads(36, {2}), std::vector<Expected>{{'S', 36, {2, 0, 1}}}), {KV_NOTIFY_FLEX_BASS}},
      {"GetLargeSpeakers", [&] { return flex->GetLargeSpeakers(2, &out); }, S_OK, SelectedReads(36, {2})},
      {"GetRoomEffectEnable", [&] { return room->GetRoomEffectEnable(&out); }, S_OK, {{'G', 5, {}}}},
      {"SetRoomEnvironment", [&] { return room->SetRoomEnvironment(3); }, S_OK, {{'G', 5, {}}, {'S', 5, {3, 7}}}, {KV_NOTIFY_ROOM_EFFECT}},
      {"SetRoomSize", [&] { return room->SetRoomSize(40); }, S_OK, {{'G', 5, {}}, {'S', 5, {3, 40}}}, {KV_NOTIFY_ROOM_EFFECT}},
      {"SetRoomSize refused", [&] { return room->SetRoomSize(-1); }, E_FAIL, {}},
      {"SetRoomEnvironment refused", [&] { return room->SetRoomEnvironment(-2); }, E_FAIL, {}},
      {"SetRoomEffectEnable off", [&] { return room->SetRoomEffectEnable(0); }, S_OK, {{'G', 5, {}}, {'S', 5, {28, 40}}}, {KV_NOTIFY_ROOM_EFFECT}},
      {"SetRoomEffectEnable on", [&] { return room->SetRoomEffectEnable(1); }, S_OK, {{'G', 5, {}}, {'S', 5, {0, 40}}}, {KV_NOTIFY_ROOM_EFFECT}},
      {"GetRoomSize", [&] { return room->GetRoomSize(&out); }, S_OK, {{'G', 5, {}}}},
      {"SetSmartVolumeEnable", [&] { return smart->SetSmartVolumeEnable(1); }, S_OK, {{'G', 64, {}}, {'S', 64, {1}}}, {KV_NOTIFY_SMART_VOLUME}},
      {"GetSmartVolumeEnable", [&] { return smart->GetSmartVolumeEnable(&out); }, S_OK, {{'G', 64, {}}}},
      {"SetEQMode outside the table", [&] { return eq->SetEQMode(12); }, E_INVALIDARG, {}},
      {"SetEQMode negative", [&] { return eq->SetEQMode(-1); }, E_INVALIDARG, {}},
  });
  // GetSmartVolumeEnable read back the 1 its setter had just written; the refused SetEQMode calls
  // after it leave out alone.
  EXPECT_EQ(out, 1);
}

TEST_F(ToneRoomTest, EqualizerPresetsEndInTheDriversBands) {
  auto* eq = Feature<IKvEqualizer>("IKvEqualizer");
  ASSERT_NE(eq, nullptr);
  // Preset 1 reaches the driver as kPreset1, read back band by band.
  ASSERT_EQ(eq->SetEQMode(1), S_OK);
  EXPECT_EQ(Bands(eq), std::vector<int>(kPreset1, kPreset1 + 10));
  int preset = -1;
  // GetEQMode works out the preset from the ten band gains it reads, so each preset must be
  // recognised again, up to 11, the highest the table accepts.
  for (int p : {4, 0, 11}) {
    ASSERT_EQ(eq->SetEQMode(p), S_OK);
    ASSERT_EQ(eq->GetEQMode(&preset), S_OK);
    EXPECT_EQ(preset, p);
  }
  std::vector<int> moved = Bands(eq);
  // Moving one band of preset 11 by a single unit matches no preset, and GetEQMode then reports
  // 12, one past the table.
  moved[7] += 1;
  ASSERT_EQ(eq->SetEQBands(moved.data()), S_OK);
  ASSERT_EQ(eq->GetEQMode(&preset), S_OK);
  EXPECT_EQ(preset, 12) << "one unit off every preset";
  // The switch reads back as written, on and then off.
  for (int on : {1, 0}) {
    ASSERT_EQ(eq->SetEQEnable(on), S_OK);
    int read = -1;
    ASSERT_EQ(eq->GetEQEnable(&read), S_OK);
    EXPECT_EQ(read, on);
  }
  // Seven notices: four from SetEQMode, one from SetEQBands and two from SetEQEnable.
  EXPECT_EQ(Notices(), (std::vector<WPARAM>(7, KV_NOTIFY_EQUALIZER))) << "each setter that succeeded";
}

TEST_F(ToneRoomTest, FailedBandsAreReportedAndNotAnnounced) {
  auto* eq = Feature<IKvEqualizer>("IKvEqualizer");
  ASSERT_NE(eq, nullptr);
  trace_->StandIn(9, Words({}, 4));  // every request of the wrong size: each one fails
  int gains[10];
  for (int& g : gains) g = 77;
  EXPECT_EQ(eq->GetEQBands(gains), E_FAIL);
  EXPECT_EQ(std::vector<int>(gains, gains + 10), std::vector<int>(10, 0)) << "each entry cleared before its read";
  EXPECT_EQ(eq->SetEQMode(3), E_FAIL) << "a preset that did not reach the driver";
  EXPECT_EQ(eq->SetEQBands(gains), E_FAIL);
  // Twelve failed requests in all. GetEQBands carries on through all ten bands, making one failed
  // select each with no GET after it, while each setter stops after its first band's SET.
  EXPECT_EQ(trace_->Take(KV_CATEGORY_DEVCTRL).size(), 10u + 1 + 1) << "the writes stop at the first failure";
  // None of the three failures raises a notice.
  EXPECT_TRUE(Notices().empty());
}

TEST_F(ToneRoomTest, BassBoostTakesTheBandsFromTheEqualizer) {
  auto* eq = Feature<IKvEqualizer>("IKvEqualizer");
  auto* bass = Feature<IKvBass>("IKvBass");
  ASSERT_TRUE(eq && bass);
  int on = -1;
  // With no stored value, the getter reports off and stores 0 as the BassEnable named value.
  EXPECT_EQ(bass->GetBassEnable(&on), S_OK);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(NamedValue("BassEnable"), 0) << "stored when it was missing";
  ASSERT_EQ(eq->SetEQMode(2), S_OK);
  // Drains the notice from SetEQMode(2), so the final check sees only what the bass switch raises.
  Notices();
  // Turning bass on overwrites preset 2's bands with kBassCurve and switches the driver's
  // equalizer on, while the EQEnable named value stays 0.
  ASSERT_EQ(bass->SetBassEnable(1), S_OK);
  EXPECT_EQ(Bands(eq), std::vector<int>(kBassCurve, kBassCurve + 10));
  int eqOn = 0;
  ASSERT_EQ(eq->GetEQEnable(&eqOn), S_OK);
  EXPECT_EQ(eqOn, 1) << "the driver's switch follows the bass switch";
  EXPECT_EQ(NamedValue("BassEnable"), 1);
  EXPECT_EQ(NamedValue("EQEnable"), 0);
  // Turning bass off clears the driver's switch again.
  ASSERT_EQ(bass->SetBassEnable(0), S_OK);
  ASSERT_EQ(eq->GetEQEnable(&eqOn), S_OK);
  EXPECT_EQ(eqOn, 0);
  EXPECT_EQ(Bands(eq), std::vector<int>(kBassCurve, kBassCurve + 10)) << "off leaves the bands";
  EXPECT_TRUE(Notices().empty()) << "the bass switch announces nothing";
}

// A family whose equalizer switch and preset are the driver's named values.
TEST_F(ToneRoomTest, NamedValueFamilyKeepsSwitchAndPresetInNamedValues) {
  // Lets the trace serve device-control requests for the named-value family, which the CKvAudio
  // below is built for.
  trace_->ServeSetAs(kNamedValueFamily, KV_CATEGORY_DEVCTRL);
  // Built directly with that family's GUID and the fixture's path record; the AddRef is matched by
  // the Release at the end.
  auto* audio = new kvsdk::CKvAudio(static_cast<kvsdk::CKvDeviceInstance*>(instance_), kNamedValueFamily,
                                    reinterpret_cast<const DevicePathRecord*>(pathRecord_.data()));
  audio->AddRef();
  // Turns the driver's equalizer switch (selector 10) on first, so the check after QueryInterface
  // can show that it went back to off.
  ASSERT_EQ(kvsdk::SetEqualizerItem(Address(), 10, 1), 1);
  IKvEqualizer* eq = nullptr;
  ASSERT_EQ(audio->QueryInterface(kvsdk::kFeatureTable[RowNamed("IKvEqualizer")].iid, reinterpret_cast<void**>(&eq)),
            S_OK);
  EXPECT_EQ(NamedValue("EQEnable"), 0) << "a missing switch is stored as off";
  LONG driverSwitch = -1;
  ASSERT_EQ(kvsdk::GetEqualizerItem(Address(), 10, &driverSwitch), 1);
  EXPECT_EQ(driverSwitch & 0xFF, 0) << "handing the interface out pushed the stored switch";
  int preset = -1;
  // In this family GetEQMode takes the preset from the EQMode named value, and it fails while none
  // is stored.
  EXPECT_EQ(eq->GetEQMode(&preset), E_FAIL) << "no preset stored yet";
  // Stores preset 3 and bass on directly in the named values before the equalizer is enabled.
  DWORD three = 3, bassOn = 1;
  ASSERT_TRUE(kvsdk::GetSetNamedValue(Address(), true, "EQMode", &three));
  ASSERT_TRUE(kvsdk::GetSetNamedValue(Address(), true, "BassEnable", &bassOn));
  // Enabling stores EQEnable 1, clears BassEnable and writes the stored preset 3 to the driver,
  // where FindEqualizerPreset then recognises it.
  ASSERT_EQ(eq->SetEQEnable(1), S_OK);
  EXPECT_EQ(NamedValue("EQEnable"), 1);
  EXPECT_EQ(NamedValue("BassEnable"), 0);
  ASSERT_EQ(kvsdk::FindEqualizerPreset(Address(), &preset), 1);
  EXPECT_EQ(preset, 3) << "the stored preset written";
  // SetEQMode stores the preset as the EQMode named value, which GetEQMode then returns.
  ASSERT_EQ(eq->SetEQMode(5), S_OK);
  EXPECT_EQ(NamedValue("EQMode"), 5);
  ASSERT_EQ(eq->GetEQMode(&preset), S_OK);
  EXPECT_EQ(preset, 5);
  eq->Release();
  audio->Release();
}

TEST_F(ToneRoomTest, ProbesRefuseWhatTheDeviceDoesNotServe) {
  // A record the item refuses (wrong size) stands in for an item not served.
  EXPECT_EQ(Feature<IUnknown>("IKvFlexBass", E_FAIL), nullptr) << "the R307 has no bass management";
  // Room effect (item 5) and smart volume (item 64) are probed when asked for. A two-byte record
  // makes each probe fail, and Feature returns null with E_FAIL.
  for (const auto& [id, name] : {std::pair{5u, "IKvRoomEffect"}, std::pair{64u, "IKvSmartVolume"}}) {
    trace_->StandIn(id, Words({}, 2));
    EXPECT_EQ(Feature<IUnknown>(name, E_FAIL), nullptr) << name;
  }
  // Items 32 and 106 now refuse their requests as well, yet both interfaces below are still handed
  // out.
  trace_->StandIn(32, Words({}, 2));
  trace_->StandIn(106, Words({}, 2));
  EXPECT_NE(Feature<IUnknown>("IKvBassEnhancement"), nullptr) << "no probe";
  EXPECT_NE(Feature<IUnknown>("IKvBass"), nullptr) << "its getter never fails";
}

// Preset 1 lifts the lowest octaves and cuts around 2 kHz: measured at the
// device against the flat preset, with the room effect off.
TEST_F(ToneRoomTest, AnEqualizerPresetShapesTheToneAtTheDevice) {
  auto* eq = Feature<IKvEqualizer>("IKvEqualizer");
  auto* room = Feature<IKvRoomEffect>("IKvRoomEffect");
  ASSERT_TRUE(eq && room);
  // Room effect off, so only the equalizer changes the tones between the two runs.
  ASSERT_EQ(room->SetRoomEffectEnable(0), S_OK);
  ASSERT_EQ(eq->SetEQEnable(1), S_OK);
  constexpr double kRate = 48000;
  // Sets the preset, then plays 60 Hz and 2 kHz at 0.05 each on both channels for half a second
  // (24000 frames). It records 450 ms and measures each tone in the left slot between frames 9600
  // and 19200, away from the start and the end.
  auto levels = [&](int preset) {
    EXPECT_EQ(eq->SetEQMode(preset), S_OK);
    const size_t frames = static_cast<size_t>(kRate / 2);
    const ktest::Signal low = ktest::Sine(60, kRate, frames, 0.05), mid = ktest::Sine(2000, kRate, frames, 0.05);
    std::vector<double> both(frames);
    for (size_t i = 0; i < frames; ++i) both[i] = low[i] + mid[i];
    const ktest::WavAudio out =
        sdktest::PlayAtTheDevice(machine_, 2, sdktest::OnChannels(both, 2, {0, 1}), std::chrono::milliseconds(450));
    const std::vector<double> left =
        sdktest::Slot(out, 0, static_cast<size_t>(0.2 * kRate), static_cast<size_t>(0.4 * kRate));
    return std::pair{ktest::ToneLevelDb(left, 60, kRate), ktest::ToneLevelDb(left, 2000, kRate)};
  };
  const auto [lowFlat, midFlat] = levels(0);
  const auto [lowShaped, midShaped] = levels(1);
  // Each tone's level as played: 20 log10(0.05), about -26.0 dB.
  const double input = 20 * std::log10(0.05);
  EXPECT_NEAR(lowFlat, input, 0.1) << "the flat preset passes the tones as played";
  EXPECT_NEAR(midFlat, input, 0.1);
  // Neighbouring bands overlap, so each tone lands between its band's gain
  // and its neighbours' (60 Hz: +11.2, +7.2, +2.8; 2 kHz: -5.6, -10, -9.6).
  EXPECT_GT(lowShaped - lowFlat, 5.0);
  // The lift stays below +11.2 dB, the 60 Hz band's own gain, because its neighbours lift less.
  EXPECT_LT(lowShaped - lowFlat, 11.2);
  EXPECT_LT(midShaped - midFlat, -5.0);
  // The cut goes no deeper than -10 dB, the largest cut among the three bands listed.
  EXPECT_GT(midShaped - midFlat, -10.0);
}

}  // namespace
