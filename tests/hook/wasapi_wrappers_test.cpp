// The Core Audio wrappers over fake endpoints: which objects come back
// wrapped (capture only; microphones by form factor), calls passed through,
// and the voice-chat notices of capture clients whose Start and Stop overlap.
#include <audioclient.h>
#include <audiopolicy.h>
#include <gtest/gtest.h>
#include <objbase.h>

#include <cstring>

#include "hook/hook_entry.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"
#include "hook/voip_capture.h"
#include "hook/wasapi_wrappers.h"
#include "tests/hook/fake_divo.h"
#include "tests/hook/hook_log_capture.h"
#include "tests/support/win32_fixture.h"

namespace hooktest {
namespace {

// Number of fake Core Audio objects alive: each Counted constructor adds one and each destructor
// removes one. SetUp zeroes it before creating the real enumerator. TearDown expects zero again,
// so any real object that a wrapper keeps past its own last Release makes the test fail.
int g_Living = 0;

// Gives every fake a COM reference count and deletes the object on its last Release.
// QueryInterface always refuses, even for the fake's own IID. A wrapper that answers its own IID
// with S_OK can therefore be told apart from a real object that was passed back unwrapped.
template <typename I>
class Counted : public I {
 public:
  Counted() { ++g_Living; }
  virtual ~Counted() { --g_Living; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // The count starts at 1 because the fakes hand out objects straight from new, with no AddRef, as
  // the one reference the caller owns.
  ULONG count_ = 1;
};

// Every call succeeds. GetBufferSize reports 480 frames, so a test can see that the real object's
// answer comes back through a wrapper unchanged.
class FakeClient final : public Counted<IAudioClient> {
 public:
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE, DWORD, REFERENCE_TIME, REFERENCE_TIME, const WAVEFORMATEX*,
                                       LPCGUID) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
    *frames = 480;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Start() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetService(REFIID, void**) override { return E_NOINTERFACE; }
};

class FakeStore final : public Counted<IPropertyStore> {
 public:
  explicit FakeStore(ULONG formFactor) : formFactor_(formFactor) {}
  HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  // Only the form-factor key gets a value, as VT_UI4. Any other key comes back as an empty
  // PROPVARIANT, still with S_OK.
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    PropVariantInit(value);
    if (key == PKEY_AudioEndpoint_FormFactor) {
      value->vt = VT_UI4;
      value->ulVal = formFactor_;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit() override { return E_NOTIMPL; }

 private:
  ULONG formFactor_;
};

class FakeEndpoint final : public Counted<IMMDevice> {
 public:
  explicit FakeEndpoint(ULONG formFactor) : formFactor_(formFactor) {}
  // Only IID_IAudioClient activates. Each call creates a new FakeClient whose single reference
  // goes to the caller.
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
    if (iid != IID_IAudioClient) return E_NOINTERFACE;
    *object = static_cast<IAudioClient*>(new FakeClient);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** store) override {
    *store = new FakeStore(formFactor_);
    return S_OK;
  }
  // Returns a CoTaskMemAlloc copy of a fixed id that begins with '{', which FindEndpoint checks.
  // The memcpy copies the terminator as well, because sizeof counts it.
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    static const char16_t kId[] = u"{0.0.1.00000000}.{mic}";
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kId)));
    memcpy(*id, kId, sizeof(kId));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    *state = DEVICE_STATE_ACTIVE;
    return S_OK;
  }

 private:
  ULONG formFactor_;
};

// Reports two items, and every Item call creates a new microphone endpoint whatever the index. The
// capture-versus-render choice is therefore made only by the wrapper's handling of the data flow.
class FakeCollection final : public Counted<IMMDeviceCollection> {
 public:
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    *count = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT, IMMDevice** device) override {
    *device = new FakeEndpoint(Microphone);
    return S_OK;
  }
};

class FakeEnumerator final : public Counted<IMMDeviceEnumerator> {
 public:
  // The data flow and state mask are ignored here, so render, all and capture enumerations get
  // identical real collections.
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection** devices) override {
    *devices = new FakeCollection;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice** device) override {
    *device = new FakeEndpoint(Microphone);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
    *device = new FakeEndpoint(id[0] == u'm' ? Microphone : LineLevel);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override { return S_OK; }
};

// The fake DIVO state that FindEndpoint builds devices on. While it is null, FindEndpoint reports
// that no device exists.
FakeDivoState* g_State = nullptr;
// Counts endpoint lookups. Tests use it to check that ordinary clients never look one up and that
// two clients on one endpoint share a single lookup.
int g_Finds = 0;
// The lookup handed to HookMMDeviceEnumerator. It expects the endpoint id that GetId returns,
// whose first character is '{'.
IDivoDevice* FindEndpoint(const WCHAR* id) {
  ++g_Finds;
  EXPECT_EQ(id[0], u'{');
  return g_State != nullptr ? new FakeDevice(g_State) : nullptr;
}

class WasapiTest : public ktest::Win32Test {
 protected:
  // The wrapper lock is initialised before the process and VoIP state are reset. g_Living is
  // zeroed before the real enumerator is created, so that enumerator counts as 1.
  // HookMMDeviceEnumerator replaces enumerator_ in place with the wrapper, while real_ keeps the
  // fake for comparison.
  void SetUp() override {
    Win32Test::SetUp();
    InitWrapperLock();
    ResetHookProcessState();
    ResetVoipCaptureState();
    g_State = &divo_;
    g_Finds = 0;
    g_Living = 0;
    real_ = new FakeEnumerator;
    enumerator_ = real_;
    HookMMDeviceEnumerator(&enumerator_, &FindEndpoint);
  }
  void TearDown() override {
    // Releasing the wrapper must return 0, and g_Living must then be 0, which means the wrapper
    // released the real enumerator and every endpoint, collection and client it held.
    EXPECT_EQ(enumerator_->Release(), 0u);
    EXPECT_EQ(g_Living, 0) << "a real object was not released";
    EXPECT_EQ(divo_.livingObjects, 0);
    ResetVoipCaptureState();
    ResetHookProcessState();
    g_State = nullptr;
    Win32Test::TearDown();
  }
  // Reads the ULONG at byte offset 16 of each DIVO request of type 3, in the order they were sent.
  // The tests expect 1 once recording begins and 3 once the last recording client stops.
  std::vector<ULONG> Notices() {
    std::vector<ULONG> values;
    for (const auto& r : divo_.RequestsOfType(3)) {
      ULONG value = 0;
      memcpy(&value, r.data() + 16, 4);
      values.push_back(value);
    }
    return values;
  }
  // Goes through the wrapped enumerator's default communications capture endpoint, which is a
  // microphone and so comes back wrapped. The endpoint is released before returning, so the client
  // is used with no endpoint reference held by the test.
  IAudioClient* Client() {
    IMMDevice* device = nullptr;
    EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(eCapture, eCommunications, &device), S_OK);
    IAudioClient* client = nullptr;
    EXPECT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)), S_OK);
    device->Release();
    return client;
  }

  FakeDivoState divo_;
  FakeEnumerator* real_ = nullptr;
  IMMDeviceEnumerator* enumerator_ = nullptr;
};

TEST_F(WasapiTest, OnlyCaptureEndpointsAndMicrophonesComeBackWrapped) {
  // The hook must have replaced the pointer with a wrapper.
  EXPECT_NE(enumerator_, static_cast<IMMDeviceEnumerator*>(real_));
  IMMDeviceEnumerator* self = nullptr;
  ASSERT_EQ(enumerator_->QueryInterface(IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&self)), S_OK);
  EXPECT_EQ(self, enumerator_);
  self->Release();
  // Preset to non-null so the test can see that a refused QueryInterface clears the out pointer.
  void* none = reinterpret_cast<void*>(1);
  // IIDs other than the wrapper's own are asked of the real enumerator, whose E_NOINTERFACE comes
  // back.
  EXPECT_EQ(enumerator_->QueryInterface(IID_IAudioClient, &none), E_NOINTERFACE) << "asked of the real object";
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(enumerator_->QueryInterface(IID_IMMDevice, nullptr), E_POINTER);

  struct Case {
    const char* what;
    EDataFlow flow;
    bool wrapped;
  };
  // Render and all-flow collections stay unwrapped. Only capture collections are wrapped.
  for (const Case& c : {Case{"render", eRender, false}, Case{"all", eAll, false}, Case{"capture", eCapture, true}}) {
    IMMDeviceCollection* collection = nullptr;
    ASSERT_EQ(enumerator_->EnumAudioEndpoints(c.flow, DEVICE_STATE_ACTIVE, &collection), S_OK);
    IMMDeviceCollection* asked = nullptr;
    ASSERT_EQ(collection->QueryInterface(IID_IMMDeviceCollection, reinterpret_cast<void**>(&asked)),
              c.wrapped ? S_OK : E_NOINTERFACE)
        << c.what << ": only a wrapper answers its own id itself";
    if (asked != nullptr) asked->Release();
    UINT count = 0;
    EXPECT_EQ(collection->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    IMMDevice* device = nullptr;
    // Item 1 checks that the wrapping decision holds for an item other than the first.
    ASSERT_EQ(collection->Item(1, &device), S_OK);
    IMMDevice* self2 = nullptr;
    EXPECT_EQ(device->QueryInterface(IID_IMMDevice, reinterpret_cast<void**>(&self2)), c.wrapped ? S_OK : E_NOINTERFACE)
        << c.what;
    if (self2 != nullptr) self2->Release();
    device->Release();
    collection->Release();
  }
  // The flow member is not used by this loop. Only the id decides, so a microphone fetched by id
  // is wrapped and a line-level endpoint is not.
  for (const Case& c : {Case{"mic", eRender, true}, Case{"line", eRender, false}}) {
    IMMDevice* device = nullptr;
    // Widens the ASCII name one character at a time into UTF-16 to pass it as LPCWSTR.
    std::u16string id(c.what, c.what + strlen(c.what));
    ASSERT_EQ(enumerator_->GetDevice(reinterpret_cast<LPCWSTR>(id.c_str()), &device), S_OK);
    IMMDevice* self2 = nullptr;
    EXPECT_EQ(device->QueryInterface(IID_IMMDevice, reinterpret_cast<void**>(&self2)), c.wrapped ? S_OK : E_NOINTERFACE)
        << c.what;
    if (self2 != nullptr) self2->Release();
    device->Release();
  }
}

// VoIPApp is not set by this test: the client is a pass-through. Initialize, Start and Stop cause
// no endpoint lookup and send no DIVO request.
TEST_F(WasapiTest, OrdinaryProgramsClientsChangeNothing) {
  IAudioClient* client = Client();
  ASSERT_NE(client, nullptr);
  UINT32 frames = 0;
  EXPECT_EQ(client->GetBufferSize(&frames), S_OK);
  EXPECT_EQ(frames, 480u) << "passed through";
  EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 200000, 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(client->Start(), S_OK);
  EXPECT_EQ(client->Stop(), S_OK);
  EXPECT_EQ(client->Release(), 0u);
  EXPECT_EQ(g_Finds, 0);
  EXPECT_TRUE(divo_.requests.empty());
}

// The methods passed straight on log their interface and name.
TEST_F(WasapiTest, PassedOnMethodsLogTheirNames) {
  IAudioClient* client = Client();
  ASSERT_NE(client, nullptr);
  // Records log lines with the "[WAS]" prefix that are written while it is in scope. The client is
  // created before it, so only the two calls below are captured.
  hooktest::HookLogCapture log("[WAS]");
  UINT32 frames = 0;
  client->GetBufferSize(&frames);
  client->GetCurrentPadding(&frames);
  EXPECT_TRUE(log.Has("[WAS] IAudioClient::GetBufferSize\r\n"));
  EXPECT_TRUE(log.Has("[WAS] IAudioClient::GetCurrentPadding\r\n"));
  client->Release();
}

TEST_F(WasapiTest, OverlappingCaptureClientsGiveOneStartAndOneStop) {
  // Marks the process as a voice-chat program, so initialised capture clients take part in the
  // shared capture device.
  HookSettings.VoIPApp = true;
  IAudioClient* a = Client();
  IAudioClient* b = Client();
  ASSERT_EQ(a->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 200000, 0, nullptr, nullptr), S_OK);
  ASSERT_EQ(b->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 200000, 0, nullptr, nullptr), S_OK);
  // Each Initialize takes one holder, yet the two holders share one device, so there is only one
  // lookup.
  EXPECT_EQ(VoipDeviceHolders(), 2);
  EXPECT_EQ(g_Finds, 1);
  EXPECT_TRUE(Notices().empty()) << "initialised, not recording";
  ASSERT_EQ(a->Start(), S_OK);
  ASSERT_EQ(b->Start(), S_OK);
  ASSERT_EQ(a->Stop(), S_OK);
  // The Stop of a while b still runs sends no stop notice, and only the notice of the first Start
  // is present.
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1}));
  ASSERT_EQ(b->Stop(), S_OK);
  // Only the last running client's Stop sends 3.
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1, 3}));
  // A second Start of a running client is not a second recorder.
  ASSERT_EQ(a->Start(), S_OK);
  ASSERT_EQ(a->Start(), S_OK);
  EXPECT_EQ(VoipCaptureUsers(), 1);
  // Released while recording: it has stopped; the holders go, the device with them.
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1, 3, 1, 3}));
  EXPECT_EQ(b->Release(), 0u);
  EXPECT_FALSE(VoipHasCaptureDevice());
}

TEST_F(WasapiTest, AClientThatNeverInitialisedGivesNoHolderBack) {
  HookSettings.VoIPApp = true;
  // idle is created but never initialised, so it takes no holder.
  IAudioClient* idle = Client();
  IAudioClient* recording = Client();
  ASSERT_EQ(recording->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 200000, 0, nullptr, nullptr), S_OK);
  ASSERT_EQ(recording->Start(), S_OK);
  // Releasing the idle client must not give back the recording client's holder. One holder remains
  // and the device stays.
  EXPECT_EQ(idle->Release(), 0u);
  EXPECT_EQ(VoipDeviceHolders(), 1);
  EXPECT_TRUE(VoipHasCaptureDevice());
  ASSERT_EQ(recording->Stop(), S_OK);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1, 3}));
  EXPECT_EQ(recording->Release(), 0u);
  EXPECT_FALSE(VoipHasCaptureDevice());
}

}  // namespace
}  // namespace hooktest
