// The composite rules that reach past the driver: the speaker configuration
// also set through DirectSound on the device found by its description, and a
// microphone effect making the microphone the system mixer's recording
// source. Each ends in the state of the driver, DirectSound or the mixer.
#include <gtest/gtest.h>
#include <w32sim/entry_tables.h>

#include <dsound.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "sdk/core/property_accessors.h"
#include "sdk/core/request_table.h"
#include "sdk/core/wave_mixer.h"
#include "tests/sdk/core/request_trace.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

// What the SDK asked of DirectSound, recorded by a proxy of the real object.
struct DirectSoundCalls {
  int created = 0;
  // True when DirectSoundCreate got a null device GUID, so DirectSound chose its default device.
  // The device field is written only for a non-null GUID, so after a default creation it keeps its
  // zero value.
  bool defaultDevice = false;
  GUID device = {};
  HWND window = nullptr;
  DWORD level = 0;
  DWORD speakers = 0;
  // Starts as E_FAIL, so a step that never reaches SetSpeakerConfig reads as a failure rather than
  // DS_OK.
  HRESULT speakerResult = E_FAIL;
};
// A global, because RecordingCreate is a plain function pointer with no context to carry. SetUp
// and the test steps reset it with {} so each step reads only its own calls.
DirectSoundCalls g_calls;

// Forwards every method to the real object and records only SetCooperativeLevel and
// SetSpeakerConfig. It holds the one reference RecordingCreate obtained on the real object.
class RecordingDirectSound final : public IDirectSound {
 public:
  explicit RecordingDirectSound(IDirectSound* real) : real_(real) {}
  // Forwarded as is, so any interface obtained this way is the real object's and bypasses the
  // recording.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override { return real_->QueryInterface(iid, object); }
  // Counts only the proxy's own references. The real object keeps the single reference taken at
  // creation.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    // The last release gives back the real object's reference and then deletes the proxy. The
    // count is read into left before delete, so the return value does not touch freed memory.
    if (left == 0) {
      real_->Release();
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC d, IDirectSoundBuffer** b, LPUNKNOWN o) override {
    return real_->CreateSoundBuffer(d, b, o);
  }
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS caps) override { return real_->GetCaps(caps); }
  HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(IDirectSoundBuffer* a, IDirectSoundBuffer** b) override {
    return real_->DuplicateSoundBuffer(a, b);
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD level) override {
    g_calls.window = window;
    g_calls.level = level;
    return real_->SetCooperativeLevel(window, level);
  }
  HRESULT STDMETHODCALLTYPE Compact() override { return real_->Compact(); }
  HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) override { return real_->GetSpeakerConfig(config); }
  HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD config) override {
    g_calls.speakers = config;
    DWORD back = 0;
    g_calls.speakerResult = real_->SetSpeakerConfig(config);
    // A reported success counts only if reading back gives the same value; otherwise the result
    // becomes E_FAIL. A DS_OK seen by the test therefore means DirectSound now holds exactly that
    // configuration.
    if (SUCCEEDED(g_calls.speakerResult) && (FAILED(real_->GetSpeakerConfig(&back)) || back != config)) {
      g_calls.speakerResult = E_FAIL;
    }
    return g_calls.speakerResult;
  }
  HRESULT STDMETHODCALLTYPE Initialize(LPCGUID device) override { return real_->Initialize(device); }

 private:
  IDirectSound* real_;
  // Starts at 1 for the pointer RecordingCreate hands back.
  std::atomic<ULONG> refs_{1};
};

using CreateFunction = HRESULT (*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);
// Holds the original entry that Swap returns. RecordingCreate calls through it, so it must be set
// before the SDK creates DirectSound.
CreateFunction g_realCreate = nullptr;

HRESULT RecordingCreate(LPCGUID device, LPDIRECTSOUND* ds, LPUNKNOWN outer) {
  ++g_calls.created;
  g_calls.defaultDevice = device == nullptr;
  if (device != nullptr) g_calls.device = *device;
  IDirectSound* real = nullptr;
  const HRESULT hr = g_realCreate(device, &real, outer);
  *ds = SUCCEEDED(hr) ? new RecordingDirectSound(real) : nullptr;
  return hr;
}

// Skips the entry with a null GUID (returning TRUE continues enumeration), then keeps the first
// real device's GUID and description and stops.
BOOL CollectFirst(LPGUID guid, LPCSTR description, LPCSTR, LPVOID context) {
  if (guid == nullptr) return TRUE;
  auto* first = static_cast<std::pair<GUID, std::string>*>(context);
  first->first = *guid;
  first->second = description;
  return FALSE;
}

class CompositeRulesTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    slot_ = w32sim::FindEntry("dsound.dll", "DirectSoundCreate");
    ASSERT_NE(slot_, nullptr);
    // The base SetUp runs first so the simulated machine exists before the entry is swapped.
    // g_calls is cleared afterwards, so nothing from setup is counted.
    g_realCreate = reinterpret_cast<CreateFunction>(slot_->Swap(reinterpret_cast<void*>(&RecordingCreate)));
    g_calls = {};
  }
  void TearDown() override {
    // The real entry is put back before the base teardown runs.
    slot_->Restore();
    SdkTest::TearDown();
  }
  w32sim::EntrySlotBase* slot_ = nullptr;
};

TEST_F(CompositeRulesTest, SpeakerConfigurationReachesDirectSoundOnTheDescribedDevice) {
  std::pair<GUID, std::string> first;
  ASSERT_EQ(DirectSoundEnumerateA(CollectFirst, &first), DS_OK);
  ASSERT_FALSE(first.second.empty()) << "the R307 is a DirectSound device";
  // A lower-cased copy, to show that matching by description ignores letter case.
  std::string lower = first.second;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // No device of that description: the default device takes it.
  ASSERT_EQ(kvsdk::SetSpeakerConfiguration(Address(), DSSPEAKER_HEADPHONE, "No Such Device"), 1);
  EXPECT_EQ(g_calls.created, 1);
  EXPECT_TRUE(g_calls.defaultDevice);
  EXPECT_EQ(g_calls.speakers, static_cast<DWORD>(DSSPEAKER_HEADPHONE));
  EXPECT_EQ(g_calls.speakerResult, DS_OK);
  EXPECT_EQ(g_calls.window, GetDesktopWindow());
  EXPECT_EQ(g_calls.level, static_cast<DWORD>(DSSCL_PRIORITY));
  // Found by description (letters compared without case), then remembered.
  g_calls = {};
  ASSERT_EQ(kvsdk::SetSpeakerConfiguration(Address(), DSSPEAKER_STEREO, lower.c_str()), 1);
  EXPECT_FALSE(g_calls.defaultDevice);
  EXPECT_EQ(g_calls.device, first.first);
  // The SDK passes DSSPEAKER_STEREO with the wide geometry added, while headphone is passed
  // without any geometry.
  EXPECT_EQ(g_calls.speakers, static_cast<DWORD>(DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE)));
  EXPECT_EQ(g_calls.speakerResult, DS_OK);
  g_calls = {};
  ASSERT_EQ(kvsdk::SetSpeakerConfiguration(Address(), DSSPEAKER_HEADPHONE, "No Such Device"), 1);
  EXPECT_FALSE(g_calls.defaultDevice) << "the device found first stays for the process";
  EXPECT_EQ(g_calls.device, first.first);
  DWORD stored = 0;
  // Reads back headphone, the value stored by the call just before.
  ASSERT_EQ(kvsdk::GetSpeakerConfiguration(Address(), &stored), 1);
  EXPECT_EQ(stored, static_cast<DWORD>(DSSPEAKER_HEADPHONE));
  // Already stored: DirectSound is not touched.
  g_calls = {};
  ASSERT_EQ(kvsdk::SetSpeakerConfiguration(Address(), DSSPEAKER_HEADPHONE, lower.c_str()), 1);
  // Asking for the value already stored creates no DirectSound object at all.
  EXPECT_EQ(g_calls.created, 0);
}

TEST_F(CompositeRulesTest, MicrophoneEffectMakesTheMicrophoneTheRecordingSource) {
  auto trace = std::make_unique<sdktest::RequestTrace>(machine_.AdapterDevice()->DriverObject);
  HMIXER mixer = nullptr;
  ASSERT_EQ(kvsdk::MixerOpenByName(&mixer, nullptr, nullptr), 1);
  struct Case {
    DWORD before;  // the recording source before
    DWORD selector;
    BYTE on;
    DWORD after;
  };
  const DWORD line = MIXERLINE_COMPONENTTYPE_SRC_LINE, mic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  // For example, {line, 1, 1, mic}: with line selected, selector 1 switched on moves recording to
  // the microphone. With the switch off, or with selector 0, line stays selected. With selector 2
  // and the microphone already selected, it stays the microphone.
  const Case cases[] = {{line, 1, 1, mic}, {line, 1, 0, line}, {line, 0, 1, line}, {mic, 2, 1, mic}};
  for (const Case& c : cases) {
    ASSERT_EQ(kvsdk::SelectRecordingSourceType(mixer, c.before), 1);
    // Discards the requests made while selecting the source, so seen holds only the effect
    // switch's requests.
    trace->Take();
    kvsdk::SetMicEffectSwitch(Address(), c.selector, c.on);
    const auto seen = trace->Take();
    ASSERT_FALSE(seen.empty());
    // The last request is a set with id 24 and 56 bytes sent. Its first word is the selector and
    // byte 4 is the on value.
    EXPECT_TRUE(seen.back().IsSet() && seen.back().id == 24 && seen.back().sent.size() == 56);
    EXPECT_EQ(seen.back().SentWord(0), c.selector);
    EXPECT_EQ(seen.back().sent[4], c.on);
    DWORD source = 0;
    ASSERT_EQ(kvsdk::GetRecordingSourceType(mixer, &source), 1);
    EXPECT_EQ(source, c.after) << c.selector << "/" << int(c.on);
  }
  kvsdk::MixerClose(&mixer);
  EXPECT_EQ(mixer, nullptr);
}

}  // namespace
