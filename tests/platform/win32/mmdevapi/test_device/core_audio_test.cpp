// Core Audio (mmdevapi) on the tests' own audio device, without the product
// driver: the device's speaker and microphone endpoints with their names and
// form factors, the render endpoint's volume and mute being the topology's
// nodes, a shared-mode render stream handing the device exactly the frames it
// was given, formats the engine does not mix refused, and a pulled device's
// endpoint gone.
#include <gtest/gtest.h>
#include <audioclient.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/platform/support/test_audio_device_fixture.h"
#include "tests/platform/win32/mmdevapi/endpoint_enumerator.h"

namespace {

using ktest::TestAudioDevice;

// Fixture that opens the shared endpoint enumerator after the base test-device fixture's SetUp and
// closes it before the base TearDown, so every test body sees COM and the enumerator already open.
class CoreAudioTest : public ktest::TestAudioDeviceTest {
 protected:
  void SetUp() override {
    ktest::TestAudioDeviceTest::SetUp();
    // An ASSERT failing inside Open returns only from Open, so SetUp still finishes; Close checks
    // both the enumerator pointer and the COM flag, so TearDown copes with a half-finished Open.
    enumerator_.Open();
  }
  void TearDown() override {
    enumerator_.Close();
    ktest::TestAudioDeviceTest::TearDown();
  }
  // Returns the console default endpoint with a reference the caller must Release, or null after
  // an EXPECT failure.
  IMMDevice* Default(EDataFlow flow) { return enumerator_.Default(flow); }
  UINT ActiveCount(EDataFlow flow) { return enumerator_.ActiveCount(flow); }

  ktest::EndpointEnumerator enumerator_;
};

// One row of the endpoint table: the data flow to look up, the friendly name expected after
// narrowing to ASCII, and the expected form-factor value.
struct EndpointCase {
  EDataFlow flow;
  const char* name;
  ULONG formFactor;
};
// Cases show by name in the test list.
void PrintTo(const EndpointCase& c, std::ostream* out) { *out << c.name; }

class EndpointTable : public CoreAudioTest, public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(EndpointTable, TheDeviceHasOneEndpointOfTheFlowNamedAfterItsJack) {
  const EndpointCase& c = GetParam();
  EXPECT_EQ(ActiveCount(c.flow), 1u);
  IMMDevice* device = Default(c.flow);
  ASSERT_NE(device, nullptr);
  IPropertyStore* store = nullptr;
  ASSERT_EQ(device->OpenPropertyStore(STGM_READ, &store), S_OK);
  // PropVariantInit makes the variant empty before its first GetValue, and the PropVariantClear
  // below frees the friendly-name string before the variant is reused for the form factor.
  PROPVARIANT value;
  PropVariantInit(&value);
  ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, &value), S_OK);
  ASSERT_EQ(value.vt, VT_LPWSTR);
  // NarrowEndpointText turns every non-ASCII character into '?', so only an all-ASCII friendly
  // name can equal the expected string.
  EXPECT_EQ(ktest::NarrowEndpointText(value.pwszVal), c.name);
  PropVariantClear(&value);
  ASSERT_EQ(store->GetValue(PKEY_AudioEndpoint_FormFactor, &value), S_OK);
  EXPECT_EQ(value.ulVal, c.formFactor);
  store->Release();
  DWORD state = 0;
  ASSERT_EQ(device->GetState(&state), S_OK);
  EXPECT_EQ(state, static_cast<DWORD>(DEVICE_STATE_ACTIVE));
  device->Release();
}

// The name generator labels each row "render" or "capture" by its flow, so the rows show as
// Flows/EndpointTable.<test>/render and /capture.
INSTANTIATE_TEST_SUITE_P(Flows, EndpointTable,
                         ::testing::Values(EndpointCase{eRender, "Speakers (Test Audio Device)", Speakers},
                                           EndpointCase{eCapture, "Microphone (Test Audio Device)", Microphone}),
                         [](const auto& info) { return std::string(info.param.flow == eRender ? "render" : "capture"); });

TEST_F(CoreAudioTest, TheRenderEndpointsVolumeAndMuteAreTheTopologysNodes) {
  IMMDevice* device = Default(eRender);
  ASSERT_NE(device, nullptr);
  IAudioEndpointVolume* volume = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume)), S_OK);
  UINT channels = 0;
  ASSERT_EQ(volume->GetChannelCount(&channels), S_OK);
  EXPECT_EQ(channels, ktest::kTestNodeChannels);
  float minDb = 0, maxDb = 0, stepDb = 0;
  ASSERT_EQ(volume->GetVolumeRange(&minDb, &maxDb, &stepDb), S_OK);
  EXPECT_FLOAT_EQ(minDb, -96.0f);
  EXPECT_FLOAT_EQ(maxDb, 0.0f);
  EXPECT_FLOAT_EQ(stepDb, 0.5f);

  // The node holds decibels in 16.16 fixed point, so dividing by 65536 gives dB; for example -12
  // dB is stored as -786432. The lock is taken on each read because the device state is shared.
  auto node = [](int channel) {
    std::lock_guard<std::mutex> guard(TestAudioDevice::State().lock);
    return TestAudioDevice::State().volume[channel] / 65536.0;
  };
  ASSERT_EQ(volume->SetMasterVolumeLevel(-12.0f, nullptr), S_OK);
  EXPECT_EQ(node(0), -12.0);
  EXPECT_EQ(node(1), -12.0);
  // Setting only channel 1 must leave channel 0 at the master level set just before.
  ASSERT_EQ(volume->SetChannelVolumeLevel(1, -30.0f, nullptr), S_OK);
  EXPECT_EQ(node(0), -12.0);
  EXPECT_EQ(node(1), -30.0);
  // The scalar runs linearly in decibels across the node's range.
  ASSERT_EQ(volume->SetMasterVolumeLevelScalar(0.5f, nullptr), S_OK);
  // 0.5 across -96 to 0 dB gives -96 + 0.5 × 96 = -48 dB on both channels.
  EXPECT_EQ(node(0), -48.0);
  EXPECT_EQ(node(1), -48.0);
  // What the node holds is what the endpoint reads.
  {
    std::lock_guard<std::mutex> guard(TestAudioDevice::State().lock);
    // Writes -6 × 65536 = -393216 straight into the node, bypassing the endpoint, so the read
    // below shows the endpoint reporting the node rather than a cached value.
    TestAudioDevice::State().volume[0] = -6 * 65536;
  }
  float level = 0;
  ASSERT_EQ(volume->GetChannelVolumeLevel(0, &level), S_OK);
  EXPECT_FLOAT_EQ(level, -6.0f);

  // Muting through the endpoint is checked against the node's mute[0] while the lock is held, then
  // read back through GetMute.
  ASSERT_EQ(volume->SetMute(TRUE, nullptr), S_OK);
  {
    std::lock_guard<std::mutex> guard(TestAudioDevice::State().lock);
    EXPECT_EQ(TestAudioDevice::State().mute[0], TRUE);
  }
  BOOL muted = FALSE;
  ASSERT_EQ(volume->GetMute(&muted), S_OK);
  EXPECT_TRUE(muted);

  // The checks above use only channels 0 and 1, and index 2 must be refused; 6 dB lies above the 0
  // dB maximum and 1.5 lies outside the scalar's 0 to 1 range.
  EXPECT_EQ(volume->SetChannelVolumeLevel(2, -6.0f, nullptr), E_INVALIDARG);
  EXPECT_EQ(volume->SetMasterVolumeLevel(6.0f, nullptr), E_INVALIDARG) << "above the node's range";
  EXPECT_EQ(volume->SetMasterVolumeLevelScalar(1.5f, nullptr), E_INVALIDARG);
  volume->Release();
  device->Release();

  // The microphone path has no volume node, so its endpoint has no endpoint volume.
  IMMDevice* microphone = Default(eCapture);
  ASSERT_NE(microphone, nullptr);
  IAudioEndpointVolume* none = nullptr;
  EXPECT_EQ(microphone->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&none)),
            E_NOINTERFACE);
  microphone->Release();
}

TEST_F(CoreAudioTest, ASharedRenderStreamHandsTheDeviceItsFramesUnchanged) {
  IMMDevice* device = Default(eRender);
  ASSERT_NE(device, nullptr);
  IAudioClient* client = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)), S_OK);
  WAVEFORMATEX* mix = nullptr;
  ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
  ASSERT_EQ(mix->nChannels, 2);
  ASSERT_EQ(mix->nSamplesPerSec, 48000u);
  // The buffer duration is in 100-ns units, so 1000000 asks for 100 ms; the mix format itself is
  // passed, so the shared engine can accept it.
  ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, mix, nullptr), S_OK);
  // GetMixFormat allocates the format with the COM task allocator, and Initialize has already been
  // given it, so it can be freed here.
  CoTaskMemFree(mix);
  IAudioRenderClient* render = nullptr;
  ASSERT_EQ(client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render)), S_OK);
  UINT32 size = 0;
  ASSERT_EQ(client->GetBufferSize(&size), S_OK);

  // Samples on the 16-bit grid, so the engine's conversion to the pin keeps them exact.
  const std::vector<int16_t> sent = NumberedFrames(9600);
  size_t written = 0;
  // Fills whatever the buffer has free (size minus padding), capped at the frames not yet written;
  // for example, a size of 4800 with 1000 queued writes 3800. It does nothing once every frame is
  // written.
  auto top = [&] {
    UINT32 padding = 0;
    ASSERT_EQ(client->GetCurrentPadding(&padding), S_OK);
    const UINT32 frames = std::min<UINT32>(size - padding, static_cast<UINT32>(sent.size() / 2 - written));
    if (frames == 0) return;
    BYTE* data = nullptr;
    ASSERT_EQ(render->GetBuffer(frames, &data), S_OK);
    auto* samples = reinterpret_cast<float*>(data);
    // The buffer is written as floats: each 16-bit sample is divided by 32768, so 16384 becomes
    // 0.5, and written × 2 is where the next unsent sample starts.
    for (UINT32 i = 0; i < 2 * frames; ++i) samples[i] = sent[2 * written + i] / 32768.0f;
    written += frames;
    ASSERT_EQ(render->ReleaseBuffer(frames, 0), S_OK);
  };
  // Filling before Start means the stream begins with data already queued instead of silence.
  top();
  ASSERT_EQ(client->Start(), S_OK);
  for (int step = 0; step < 40; ++step) {
    Run(10);
    top();
  }
  // The final Run leaves time for the queued frames to play out before written and the played
  // samples are checked.
  Run(200);
  EXPECT_EQ(written, sent.size() / 2);
  {
    std::lock_guard<std::mutex> guard(TestAudioDevice::State().lock);
    EXPECT_EQ(TestAudioDevice::State().renderFormat.nSamplesPerSec, 48000u);
  }
  const std::vector<int16_t> played = device_.TakePlayedSamples();
  // Find gives the index in played where sent begins, or a negative value when it is absent, so
  // any leading silence or other samples ahead of it are skipped.
  const long start = Find(played, sent);
  ASSERT_GE(start, 0) << "the first frame reached the device";
  ASSERT_GE(played.size() - start, sent.size()) << "every frame reached the device";
  for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(played[start + i], sent[i]) << "sample " << i;
  EXPECT_EQ(client->Stop(), S_OK);
  render->Release();
  client->Release();
  device->Release();
}

struct FormatCase {
  const char* name;
  DWORD rate;
  WORD channels;
  WORD bits;
};
// Cases show by name in the test list.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class UnmixedFormatTable : public CoreAudioTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(UnmixedFormatTable, ASharedStreamIsRefusedAndOfferedTheMixFormat) {
  const FormatCase& c = GetParam();
  IMMDevice* device = Default(eRender);
  ASSERT_NE(device, nullptr);
  IAudioClient* client = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)), S_OK);
  WAVEFORMATEX format = ktest::PcmFormat{.channels = c.channels, .rate = c.rate};
  format.wBitsPerSample = c.bits;
  // Block alignment and byte rate are derived from the row: stereo 16-bit gives 4 and 176400 at
  // 44100 Hz, while mono 16-bit and stereo 8-bit both give 2 and 96000 at 48000 Hz.
  format.nBlockAlign = static_cast<WORD>(c.channels * c.bits / 8);
  format.nAvgBytesPerSec = c.rate * format.nBlockAlign;
  EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, &format, nullptr),
            AUDCLNT_E_UNSUPPORTED_FORMAT)
      << c.name;
  WAVEFORMATEX* closest = nullptr;
  // Either answer is accepted; when a closest match comes back it must use the 48 kHz mix rate and
  // is freed with the COM task allocator.
  const HRESULT supported = client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &format, &closest);
  EXPECT_TRUE(supported == S_FALSE || supported == AUDCLNT_E_UNSUPPORTED_FORMAT) << c.name;
  if (closest != nullptr) {
    EXPECT_EQ(closest->nSamplesPerSec, 48000u) << c.name;
    CoTaskMemFree(closest);
  }
  client->Release();
  device->Release();
  // A refused Initialize must leave no stream counted on the device.
  EXPECT_EQ(TestAudioDevice::State().liveStreams, 0) << "no pin was opened";
}

INSTANTIATE_TEST_SUITE_P(Formats, UnmixedFormatTable,
                         ::testing::Values(FormatCase{"44100 Hz", 44100, 2, 16}, FormatCase{"mono", 48000, 1, 16},
                                           FormatCase{"8 bits", 48000, 2, 8}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so "44100
                           // Hz" becomes "44100_Hz" and "8 bits" becomes "8_bits".
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST_F(CoreAudioTest, APulledDevicesEndpointsAreNoLongerActive) {
  // The endpoint is fetched before the unplug, so the same object can be queried after removal.
  IMMDevice* device = Default(eRender);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device_.Unplug(), STATUS_SUCCESS);
  // Pending work runs until idle, so the removal is seen before the endpoint counts are read.
  ksim::RunUntilIdle();
  EXPECT_EQ(ActiveCount(eRender), 0u);
  EXPECT_EQ(ActiveCount(eCapture), 0u);
  DWORD state = 0;
  // The old endpoint still answers GetState but reports not-present, and Activate on it fails with
  // the out pointer left null.
  ASSERT_EQ(device->GetState(&state), S_OK);
  EXPECT_EQ(state, static_cast<DWORD>(DEVICE_STATE_NOTPRESENT));
  void* object = nullptr;
  EXPECT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, &object), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_EQ(object, nullptr);
  device->Release();
  IMMDevice* none = nullptr;
  // With both endpoints gone there is no default render endpoint left to return.
  EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &none), E_NOTFOUND);
}

}  // namespace
