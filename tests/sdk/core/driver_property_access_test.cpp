// What the SDK sends the driver: every request's header and record bytes,
// the selected reads, the named values the driver keeps, and the composite
// rules (noise-reduction coupling, speaker configuration, equalizer
// presets), each ending in the driver's state.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "driver/core/wave_miniport.h"
#include "sdk/core/equalizer_presets.h"
#include "sdk/core/property_accessors.h"
#include "tests/sdk/core/feature_fixture.h"
#include "tests/sdk/core/request_trace.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

using sdktest::Words;

using kvsdk::PropertyAddress;
using sdktest::TracedRequest;

// Fixture that records every property request the driver receives. SetUp builds the trace after
// the base fixture, so the adapter device and its driver object already exist. TearDown drops the
// trace first, reversing that order.
class DriverPropertyAccessTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    trace_ = std::make_unique<sdktest::RequestTrace>(machine_.AdapterDevice()->DriverObject);
  }
  void TearDown() override {
    trace_.reset();
    SdkTest::TearDown();
  }
  // Created in SetUp and reset in TearDown, so each test starts with a fresh trace.
  std::unique_ptr<sdktest::RequestTrace> trace_;
};

// One request a call is expected to send. flags are the KS property type flags, 1 for a get and 2
// for a set, as the other tests confirm through IsGet and IsSet.
struct ExpectedAccess {
  ULONG flags;
  ULONG id;
  size_t size;
  // Only the listed offsets are compared, so an empty list checks just the header, the id and the
  // record size.
  std::vector<std::pair<size_t, uint32_t>> words;  // byte offset -> value sent
};

// Each SDK call must send exactly the listed requests, in the listed order, all in the
// device-control category and all succeeding.
TEST_F(DriverPropertyAccessTest, EveryRequestCarriesItsHeaderAndRecord) {
  const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Only the low 32 bits of the handle are compared with the first word of the event record.
  const uint32_t handleLow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
  // Shared by several cases in turn: "named value set" sends 7, "named value get" reads it back,
  // and "miniport state" overwrites it last.
  DWORD value = 7;
  LONG band = 0;
  char text[64];
  struct Case {
    const char* what;
    std::function<int(const PropertyAddress&)> call;
    std::vector<ExpectedAccess> requests;
  };
  // A get is preceded by a set that selects what to read. For example, the band read sends
  // 0x80000003 (band 3 with the top bit set), then reads. The band write of -0x30000, which is
  // -3.0 in 16.16, goes out as the two's-complement word 0xFFFD0000. The event add and remove
  // records differ only in the word at offset 8 (1 and 0). The output rate is read before 96000 is
  // written.
  const Case cases[] = {
      {"probe", [](const PropertyAddress& a) { return kvsdk::KsPropertyProbe(a.set, a.path); }, {{1, 1, 12, {}}}},
      {"named value set",
       [&](const PropertyAddress& a) { return kvsdk::GetSetNamedValue(a, true, "Probe", &value); },
       {{2, 106, 260, {{0, 0x626F7250}, {256, 7}}}}},
      {"named value get",
       [&](const PropertyAddress& a) { return kvsdk::GetSetNamedValue(a, false, "Probe", &value); },
       {{2, 106, 260, {{0, 0x626F7250}, {256, 0xFFFFFFFF}}}, {1, 106, 260, {{0, 0x626F7250}}}}},
      {"version text", [&](const PropertyAddress& a) { return kvsdk::GetDriverInfoString(a, 1, text, sizeof text); },
       {{2, 48, 68, {{0, 1}}}, {1, 48, 68, {{0, 1}}}}},
      {"output rate", [](const PropertyAddress& a) { return kvsdk::SetOutputSampleRate(a, 96000); },
       {{1, 105, 8, {}}, {2, 105, 8, {{0, 96000}}}}},
      {"equalizer band read", [&](const PropertyAddress& a) { return kvsdk::GetEqualizerItem(a, 3, &band); },
       {{2, 9, 8, {{0, 0x80000003}}}, {1, 9, 8, {{0, 0x80000003}}}}},
      {"equalizer band write", [](const PropertyAddress& a) { return kvsdk::SetEqualizerItem(a, 4, -0x30000); },
       {{2, 9, 8, {{0, 4}, {4, 0xFFFD0000}}}}},
      {"event add", [&](const PropertyAddress& a) { return kvsdk::RegisterDriverEvent(a, event, true, 3, 1); },
       {{2, 109, 24, {{0, handleLow}, {4, 0}, {8, 1}, {16, 3}, {20, 1}}}}},
      {"event remove", [&](const PropertyAddress& a) { return kvsdk::RegisterDriverEvent(a, event, false, 3, 1); },
       {{2, 109, 24, {{0, handleLow}, {8, 0}, {16, 3}, {20, 1}}}}},
      {"miniport state", [&](const PropertyAddress& a) { return kvsdk::GetMiniportState(a, &value); },
       {{1, 104, 4, {}}}},
  };
  // Taking before the call discards earlier traffic, so the Take after the call holds only this
  // call's requests.
  for (const Case& c : cases) {
    trace_->Take();
    EXPECT_EQ(c.call(Address()), 1) << c.what;
    const std::vector<TracedRequest> seen = trace_->Take();
    // Asserted, not expected, so the index loop below never reads past the end of either list.
    ASSERT_EQ(seen.size(), c.requests.size()) << c.what;
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].set, KV_CATEGORY_DEVCTRL) << c.what;
      EXPECT_EQ(seen[i].flags, c.requests[i].flags) << c.what << " #" << i;
      EXPECT_EQ(seen[i].id, c.requests[i].id) << c.what << " #" << i;
      EXPECT_EQ(seen[i].sent.size(), c.requests[i].size) << c.what << " #" << i;
      EXPECT_EQ(seen[i].status, STATUS_SUCCESS) << c.what << " #" << i;
      for (const auto& [offset, word] : c.requests[i].words) {
        // SentWord reads the 4-byte word at that byte offset of the record as sent.
        EXPECT_EQ(seen[i].SentWord(offset), word) << c.what << " #" << i << " at " << offset;
      }
    }
  }
  // Set by the last case, which runs after the named-value get has already written 7 into the same
  // variable.
  EXPECT_EQ(value, 3u) << "the miniport state word of a stereo device";
  // Filled by the "version text" case from the 68-byte record it read.
  EXPECT_STREQ(text, "8.0.8.2159");
  CloseHandle(event);
}

TEST_F(DriverPropertyAccessTest, NamedValuesLiveInTheDriverAndFailuresLeaveTheValue) {
  DWORD value = 1234;
  // A get of a name never stored fails and leaves the caller's value untouched.
  EXPECT_EQ(kvsdk::GetSetNamedValue(Address(), false, "NeverWritten", &value), 0);
  EXPECT_EQ(value, 1234u);
  value = 0x00ABCDEF;
  EXPECT_EQ(kvsdk::GetSetNamedValue(Address(), true, "Shared", &value), 1);
  // NamedValue reads through its own path, so the value was kept by the driver, not by the SDK.
  EXPECT_EQ(NamedValue("Shared"), 0x00ABCDEF) << "read back on a path of its own";
  // A name that does not fit its field is refused before any request.
  const std::string longName(300, 'x');
  // Cleared once here: the final emptiness check covers the long name and both null-path calls.
  trace_->Take();
  // The record is 260 bytes with the value at offset 256, so a 300-character name cannot fit
  // before the value.
  EXPECT_EQ(kvsdk::GetSetNamedValue(Address(), true, longName.c_str(), &value), 0);
  // No device path: nothing is sent.
  EXPECT_EQ(kvsdk::KsPropertyGet(KV_CATEGORY_DEVCTRL, nullptr, 1, &value, 4), 0);
  EXPECT_EQ(kvsdk::GetSetNamedValue({KV_CATEGORY_DEVCTRL, nullptr}, false, "Shared", &value), 0);
  // Neither the refused name nor either null path produced a request.
  EXPECT_TRUE(trace_->Take().empty());
}

// The driver keeps one selection for everyone: a second reader that selects
// while the first waits for its answer must wait for the lock, or the first
// reads the second's value.
TEST_F(DriverPropertyAccessTest, TwoReadersSelectionsAreKeptApart) {
  const PropertyAddress address = Address();
  // Stores both names first, so each reader has a different value to get back: 11 and 22.
  for (const auto& [name, value] : {std::pair<const char*, DWORD>{"First", 11}, {"Second", 22}}) {
    DWORD v = value;
    ASSERT_TRUE(kvsdk::GetSetNamedValue(address, true, name, &v));
  }
  // Per-thread result, kept separate so the two threads never write the same variable.
  struct Reader {
    PropertyAddress address;
    const char* name;
    DWORD value = 0;
    int ok = 0;
  };
  // Thread body. It returns 0 always and reports success through Reader::ok.
  auto read = [](LPVOID context) -> DWORD {
    auto* r = static_cast<Reader*>(context);
    r->ok = kvsdk::GetSetNamedValue(r->address, false, r->name, &r->value);
    return 0;
  };
  Reader first{address, "First"}, second{address, "Second"};
  // Holds the first matching get until ReleaseHeld, leaving the first reader stuck between its
  // select and its read.
  trace_->Hold(kvsdk::DEVCTRL_USER_PRESET2, KSPROPERTY_TYPE_GET);  // the first has selected and waits for its answer
  HANDLE one = CreateThread(nullptr, 0, read, &first, 0, nullptr);
  // Gives the first thread time to select and reach the held get before the second thread starts.
  Sleep(100);
  HANDLE two = CreateThread(nullptr, 0, read, &second, 0, nullptr);
  Sleep(500);  // within the lock's wait: the second is kept from selecting
  trace_->ReleaseHeld();
  WaitForSingleObject(one, INFINITE);
  WaitForSingleObject(two, INFINITE);
  CloseHandle(one);
  CloseHandle(two);
  // Each reader got its own name's value. Had the second thread selected in between, the first
  // would have read 22.
  EXPECT_EQ(first.ok, 1);
  EXPECT_EQ(first.value, 11u);
  EXPECT_EQ(second.ok, 1);
  EXPECT_EQ(second.value, 22u);
}

// Only the noise item is checked against the rule. The changed item must hold its new value, and
// an untouched noise item shows as the 99 seeded below.
TEST_F(DriverPropertyAccessTest, NoiseReductionFollowsTheEchoCancellerAndTheArray) {
  // The R307 serves none of the three voice items: they stand in here.
  struct Case {
    const char* what;
    bool changeArray;  // else the echo canceller
    DWORD value;
    DWORD otherOn;         // the other one's state before
    DWORD expectedNoise;   // 99: left as it was
  };
  const Case cases[] = {
      {"array on", true, 1, 0, 1},         {"aec on", false, 1, 0, 1},
      {"array off, aec on", true, 0, 1, 99}, {"aec off, array on", false, 0, 1, 99},
      {"array off, aec off", true, 0, 0, 0}, {"aec off, array off", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The echo-canceller record is 40 bytes, with its state in the word at offset 8. When the
    // array is changed, it starts at otherOn. When the canceller itself is changed, it starts at
    // the opposite of the new value, so the write is a real change.
    trace_->StandIn(100, Words({0, 0, c.changeArray ? c.otherOn : 1 - c.value}, 40));
    // The array record is one word: otherOn when the canceller is changed, otherwise the opposite
    // of the new value.
    trace_->StandIn(103, Words({c.changeArray ? 1 - c.value : c.otherOn}, 4));
    // Seeds noise reduction with 99 so that "left as it was" can be told apart from 0 and 1.
    trace_->StandIn(111, Words({99}, 4));
    const int done = c.changeArray ? kvsdk::SetMicArrayEnable(Address(), c.value)
                                   : kvsdk::SetAecEnable(Address(), c.value);
    EXPECT_EQ(done, 1) << c.what;
    uint32_t noise = 0, array = 0, aec = 0;
    std::memcpy(&noise, trace_->StoodIn(111).data(), 4);
    std::memcpy(&array, trace_->StoodIn(103).data(), 4);
    // The echo canceller's state is the third word of its 40-byte record, at byte offset 8.
    std::memcpy(&aec, trace_->StoodIn(100).data() + 8, 4);
    EXPECT_EQ(noise, c.expectedNoise) << c.what;
    // For example, "array off, aec on" writes 0 to the array, finds the canceller still on, and
    // leaves noise at 99.
    EXPECT_EQ(c.changeArray ? array : aec, c.value) << c.what;
  }
  // The driver refusing the change: the rule does not run.
  trace_->StandIn(111, Words({99}, 4));
  // Re-seeded with an 8-byte record, so the array write below fails.
  trace_->StandIn(103, Words({0}, 8));  // a record size the stand-in refuses
  EXPECT_EQ(kvsdk::SetMicArrayEnable(Address(), 1), 0);
  uint32_t noise = 0;
  std::memcpy(&noise, trace_->StoodIn(111).data(), 4);
  // The refused write stops the coupling, so noise keeps the seeded 99.
  EXPECT_EQ(noise, 99u);
}

TEST_F(DriverPropertyAccessTest, SpeakerConfigurationIsWrittenOnlyWhenItDiffers) {
  DWORD stored = 0;
  // Reads the starting state, so the first case can expect no write.
  ASSERT_EQ(kvsdk::GetSpeakerConfiguration(Address(), &stored), 1);
  ASSERT_EQ(stored, 4u) << "the R307 starts as stereo";
  struct Case {
    DWORD configuration;
    uint32_t testWord;    // the configuration id 6 carries
    size_t requests;      // 2: already stored, 3: written
  };
  // The order gives each outcome twice: 4 is already stored (2 requests), 1 is new (3), 1 again
  // (2), and back to 4 (3).
  const Case cases[] = {{4, 0x140004, 2}, {1, 1, 3}, {1, 1, 2}, {4, 0x140004, 3}};
  for (const Case& c : cases) {
    trace_->Take();
    EXPECT_EQ(kvsdk::SetSpeakerConfiguration(Address(), c.configuration, "Kestrel"), 1);
    // Only device-control requests are counted, so traffic in other categories does not change the
    // count.
    const auto seen = trace_->Take(KV_CATEGORY_DEVCTRL);
    ASSERT_EQ(seen.size(), c.requests) << c.configuration;
    // Every call starts with a 12-byte set of id 6. Its middle word depends on the configuration,
    // as testWord lists.
    EXPECT_TRUE(seen[0].IsSet() && seen[0].id == 6 && seen[0].sent.size() == 12);
    EXPECT_EQ(seen[0].SentWord(0), 1u);
    EXPECT_EQ(seen[0].SentWord(4), c.testWord);
    EXPECT_EQ(seen[0].SentWord(8), 0u);
    // Then the stored configuration is read, and the write happens only if it differs.
    EXPECT_TRUE(seen[1].IsGet() && seen[1].id == 4);
    if (c.requests == 3) {
      // The written configuration is the record's second word, at offset 4.
      EXPECT_TRUE(seen[2].IsSet() && seen[2].id == 4 && seen[2].SentWord(4) == c.configuration);
    }
    ASSERT_EQ(kvsdk::GetSpeakerConfiguration(Address(), &stored), 1);
    EXPECT_EQ(stored, c.configuration);
  }
  trace_->Take();
  // Configuration 0 and a null path are both refused before anything is sent.
  EXPECT_EQ(kvsdk::SetSpeakerConfiguration(Address(), 0, "Kestrel"), 0);
  EXPECT_EQ(kvsdk::SetSpeakerConfiguration({KV_CATEGORY_DEVCTRL, nullptr}, 1, "Kestrel"), 0);
  EXPECT_TRUE(trace_->Take().empty());
}

TEST_F(DriverPropertyAccessTest, EqualizerPresetsAreAppliedAndRecognised) {
  // Includes both ends of the table, 0 and 11, and moves in a non-monotonic order, so each check
  // starts from a different curve.
  for (int preset : {3, 0, 11, 7}) {
    ASSERT_EQ(kvsdk::ApplyEqualizerPreset(Address(), preset), 1);
    for (int band = 0; band < kvsdk::kEqualizerBands; ++band) {
      LONG gain = 0;
      ASSERT_EQ(kvsdk::GetEqualizerItem(Address(), band, &gain), 1);
      // The table holds gains in dB as floats, and the driver holds them in 16.16. For example,
      // 2.5 dB becomes 163840.
      EXPECT_EQ(gain, static_cast<LONG>(kvsdk::kEqualizerPresetGains[preset][band] * 65536.0f))
          << "preset " << preset << " band " << band;
    }
    int found = -1;
    ASSERT_EQ(kvsdk::FindEqualizerPreset(Address(), &found), 1);
    EXPECT_EQ(found, preset);
  }
  LONG gain = 0;
  ASSERT_EQ(kvsdk::GetEqualizerItem(Address(), 5, &gain), 1);
  // One step of 1/65536 dB on one band is enough to stop the curve from matching any preset.
  ASSERT_EQ(kvsdk::SetEqualizerItem(Address(), 5, gain + 1), 1);
  int found = -1;
  ASSERT_EQ(kvsdk::FindEqualizerPreset(Address(), &found), 1);
  EXPECT_EQ(found, kvsdk::kCustomEqualizerPreset);
  // Outside the table: refused without a request; a refused band fails the preset.
  trace_->Take();
  // 12 and -1 lie outside the table's indices 0..11 and are refused without sending a request.
  EXPECT_EQ(kvsdk::ApplyEqualizerPreset(Address(), 12), 0);
  EXPECT_EQ(kvsdk::ApplyEqualizerPreset(Address(), -1), 0);
  EXPECT_TRUE(trace_->Take().empty());
  // Replaces the band item with an empty 4-byte record, which makes the driver refuse band writes.
  trace_->StandIn(9, Words({}, 4));
  EXPECT_EQ(kvsdk::ApplyEqualizerPreset(Address(), 2), 0);
  // The first band's request is refused, and no later band is sent.
  EXPECT_EQ(trace_->Take().size(), 1u) << "stops at the first refused band";
}

TEST_F(DriverPropertyAccessTest, SampleRateRequestsAndTheOutputCode) {
  IKvDevice* device = CreateDevice();
  IKvDeviceCategory* category = DevCtrlCategory(device);
  IKvDeviceInstance* instance = FirstInstance(category);
  IKvAudio* audio = AudioOf(instance);
  int mask = 0;
  EXPECT_EQ(audio->GetSupportedSampleRates(&mask), S_OK);
  // The supported rates are read from the device, not from a fixed list.
  EXPECT_EQ(mask, KV_RATE_44100 | KV_RATE_48000) << "the R307 marks 96 and 192 kHz unavailable";
  // A compressed output code (16) stays when the rate changes.
  trace_->StandIn(2, {16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  trace_->Take();
  EXPECT_EQ(audio->SetSampleRate(KV_RATE_48000), S_OK);
  // A code of 16 is left in place by a rate change.
  EXPECT_EQ(trace_->StoodIn(2)[0], 16);
  // The rate is also applied in the miniport's output format.
  EXPECT_EQ(machine_.Miniport()->m_OutputFormat, 48000u);
  // A PCM code follows the rate; with the record allowing it.
  trace_->StandIn(2, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(audio->SetSampleRate(KV_RATE_96000), S_OK);
  // A PCM code of 1 is replaced by the code for the new rate: 64 for 96 kHz.
  EXPECT_EQ(trace_->StoodIn(2)[0], 64);
  EXPECT_EQ(audio->GetSupportedSampleRates(&mask), S_OK);
  EXPECT_EQ(mask, 0x3C);
  // Rates the driver stores, as codes.
  for (const auto& [rate, code, hr] : {std::tuple{44000u, 4, S_OK}, std::tuple{88200u, 0, E_FAIL},
                                       std::tuple{192000u, 32, S_OK}}) {
    trace_->StandIn(105, Words({rate}, 8));
    int read = 0;
    EXPECT_EQ(audio->GetSampleRate(&read), hr) << rate;
    if (hr == S_OK) {
      EXPECT_EQ(read, code) << rate;
    }
  }
  // A rate the driver reads but refuses to write is reported.
  trace_->StandInReadOnly(105, Words({48000}, 8));
  EXPECT_EQ(audio->SetSampleRate(KV_RATE_44100), E_FAIL);
  // Released in the reverse order of acquisition.
  audio->Release();
  instance->Release();
  category->Release();
  device->Release();
}

}  // namespace
