// The PortCls stand-in under a trivial adapter driver and the test miniport:
// adapter start and removal, device interfaces, the wave-cyclic port model
// (render and capture through the cyclic buffer, starvation, states, Notify),
// property dispatch to automation tables, node events, data intersection,
// pin rules and power order.
#include <gtest/gtest.h>

#include <ksim/clock.h>
#include <ksim/files.h>
#include <ksim/io.h>
#include <ksim/registry.h>
#include <ksim/pnp_notices.h>
#include <pcsim/ks_client.h>
#include <pcsim/pnp.h>
#include <pcsim/portcls.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <vector>

#include "platform/kernel/object_manager.h"
#include "tests/platform/portcls/test_miniport.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/ks_event_requests.h"
#include "tests/support/pcm_format.h"
#include "tests/support/wav_file.h"

namespace {

using namespace std::chrono_literals;
using pctest::CTestMiniport;
using pctest::g_Seen;

// StartDevice drops its own reference to this miniport after handing it to the port. TearDown then
// expects no miniport alive once the device is removed.
CTestMiniport* g_miniport = nullptr;

// Adapter power object with a static lifetime: AddRef and Release only count. TearDown requires
// refs back at 1, so every reference the port takes must be returned.
class CTestPower : public IAdapterPowerManagement {
 public:
  // Answers for IUnknown and IAdapterPowerManagement with an added reference. Any other interface
  // gets null and STATUS_INVALID_PARAMETER.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IAdapterPowerManagement)) {
      *object = this;
      AddRef();
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP_(void) PowerChangeState(POWER_STATE state) override {
    // PowerDeviceD0 is 1 in DEVICE_POWER_STATE, so subtracting 1 gives the D number: D3 is 4,
    // which is traced as "D3".
    pcsim::AddTrace("Adapter.PowerChangeState D" + std::to_string(static_cast<int>(state.DeviceState) - 1));
  }
  // The test sets refuseQuery to make the power query fail and to check that the status reaches
  // the caller.
  STDMETHODIMP_(NTSTATUS) QueryPowerChangeState(POWER_STATE) override { return refuseQuery; }
  STDMETHODIMP_(NTSTATUS) QueryDeviceCapabilities(PDEVICE_CAPABILITIES) override { return STATUS_SUCCESS; }
  ULONG refs = 1;
  NTSTATUS refuseQuery = STATUS_SUCCESS;
};
CTestPower g_power;

// Runs when PnP starts the device. It makes a wave-cyclic port and a new miniport, initializes the
// port with them, registers the subdevice and registers power management only when all of that
// succeeded. The local references are released whatever the status, after the miniport exists.
NTSTATUS StartDevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resources) {
  PPORT port = nullptr;
  NTSTATUS status = PcNewPort(&port, CLSID_PortWaveCyclic);
  if (!NT_SUCCESS(status)) return status;
  g_miniport = new CTestMiniport;
  status = port->Init(fdo, irp, static_cast<IMiniportWaveCyclic*>(g_miniport), nullptr, resources);
  // "Wave" becomes the reference string of the device interfaces checked below.
  if (NT_SUCCESS(status)) status = PcRegisterSubdevice(fdo, const_cast<PWSTR>(u"Wave"), port);
  if (NT_SUCCESS(status)) PcRegisterAdapterPowerManagement(&g_power, fdo);
  g_miniport->Release();
  port->Release();
  return status;
}

// StartDevice becomes the start callback, with room for up to 2 subdevices and the PortCls
// extension size.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  return PcAddAdapterDevice(driver, pdo, StartDevice, 2, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

class PortClsTest : public ktest::KernelTest {
 protected:
  // Registry, PortCls state and the handler's record are reset first. The driver is then
  // initialized and the physical device added and started, which runs StartDevice. fdo_ is the top
  // of the stack attached to the physical device.
  void SetUp() override {
    KernelTest::SetUp();
    ksim::ResetRegistry();
    pcsim::ResetPortCls();
    g_Seen = {};
    driver_ = ksim::CreateDriverObject(u"\\Driver\\PcTest");
    ASSERT_EQ(PcInitializeAdapterDriver(driver_, nullptr, AddDevice), STATUS_SUCCESS);
    pdo_ = pcsim::CreatePhysicalDevice();
    ASSERT_EQ(pcsim::PnpAddDevice(driver_, pdo_), STATUS_SUCCESS);
    ASSERT_EQ(pcsim::PnpStartDevice(pdo_), STATUS_SUCCESS);
    fdo_ = IoGetAttachedDevice(pdo_);
  }

  // Removes the device unless the test already did, then checks that no miniport or PortCls object
  // outlives it and that g_power's count is back to 1.
  void TearDown() override {
    if (!removed_) Remove();
    pcsim::DeletePhysicalDevice(pdo_);
    ksim::DeleteDriverObject(driver_);
    EXPECT_EQ(CTestMiniport::Live.load(), 0);
    EXPECT_EQ(pcsim::LiveObjectCount(), 0u);
    EXPECT_EQ(g_power.refs, 1u);
    KernelTest::TearDown();
  }

  // removed_ is set only after removal succeeds, so after a failed removal TearDown tries again.
  void Remove() {
    ASSERT_EQ(pcsim::PnpRemoveDevice(pdo_), STATUS_SUCCESS);
    removed_ = true;
  }

  // Returns the first interface's link in the category, or an empty string when there is none.
  std::u16string Link(const GUID& category) {
    auto found = pcsim::DeviceInterfaces(category);
    return found.empty() ? std::u16string() : found[0].SymbolicLink;
  }

  // Every pin is opened as 2-channel 48 kHz 16-bit PCM. The status is optional.
  std::unique_ptr<pcsim::WaveClient> OpenPin(ULONG pinId, NTSTATUS* status = nullptr) {
    auto format = pcsim::PcmDataFormat(2, 48000, 16);
    NTSTATUS result;
    // The render pin is reached through the render interface and any other pin through the capture
    // one.
    auto client = pcsim::WaveClient::Open(Link(pinId == pctest::kRenderPin ? KSCATEGORY_RENDER : KSCATEGORY_CAPTURE),
                                          pinId, reinterpret_cast<KSDATAFORMAT*>(format.data()), &result);
    if (status != nullptr) *status = result;
    return client;
  }

  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  bool removed_ = false;
};

// Byte i is i × 7 + i / 256, kept to 8 bits, so the pattern does not repeat every 256 bytes: byte
// 1 is 7, while byte 257 is (1799 + 1) mod 256 = 8.
std::vector<uint8_t> Ramp(size_t bytes) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return data;
}

TEST_F(PortClsTest, SubdeviceIsFoundByCategoryUntilRemoval) {
  // The one subdevice appears once in the audio category, with reference "Wave" and the fdo as its
  // device.
  const auto audio = pcsim::DeviceInterfaces(KSCATEGORY_AUDIO);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].Reference, u"Wave");
  EXPECT_EQ(audio[0].Device, fdo_);
  EXPECT_EQ(audio[0].SymbolicLink,
            u"\\\\?\\USB#VID_0D8C&PID_0102&REV_0010#0000#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave");
  EXPECT_EQ(pcsim::DeviceInterfaces(KSCATEGORY_RENDER).size(), 1u);   // a sink pin that takes data in
  EXPECT_EQ(pcsim::DeviceInterfaces(KSCATEGORY_CAPTURE).size(), 1u);  // one that gives data out
  // No topology interface, since only the wave subdevice is registered.
  EXPECT_TRUE(pcsim::DeviceInterfaces(KSCATEGORY_TOPOLOGY).empty());
  EXPECT_EQ(pcsim::Subdevices(fdo_), std::vector<std::u16string>{u"Wave"});

  // User mode hears of each interface that goes, by its name.
  std::vector<std::u16string> removed;
  // Only audio-category removals are kept, so the same subdevice leaving the render and capture
  // categories does not add entries.
  const int listener = ksim::AddPnpListener([&](const ksim::PnpNotice& notice) {
    if (notice.Kind == ksim::PnpNoticeKind::InterfaceRemoval && notice.Category == KSCATEGORY_AUDIO) {
      removed.push_back(notice.SymbolicLink);
    }
  });
  Remove();
  ksim::RemovePnpListener(listener);
  // Exactly one notice, naming the link that was found before removal.
  EXPECT_EQ(removed, std::vector<std::u16string>{audio[0].SymbolicLink});
  EXPECT_TRUE(pcsim::DeviceInterfaces(KSCATEGORY_AUDIO).empty());
  NTSTATUS status;
  // The old link no longer opens anything after removal.
  EXPECT_EQ(pcsim::KsHandle::OpenFilter(audio[0].SymbolicLink, &status), nullptr);
  EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(PortClsTest, PlaysABufferThroughTheCyclicBuffer) {
  auto client = OpenPin(pctest::kRenderPin);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->MiniportStream(), static_cast<PMINIPORTWAVECYCLICSTREAM>(g_miniport->LastStream()))
      << "the pin reports the stream its miniport made";
  // 48000 frames × 2 channels × 2 bytes = 192000 bytes.
  const std::vector<uint8_t> data = Ramp(192000);  // one second of 48 kHz 16-bit stereo
  client->SetSource(pcsim::BufferSource(data, false));
  ASSERT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  // Moves the simulated clock, which drives the services.
  ksim::Advance(100ms);

  KSAUDIO_POSITION position = {};
  ASSERT_EQ(client->GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position.PlayOffset, 19200u);  // 100 ms at 192000 bytes a second
  EXPECT_GE(position.WriteOffset, position.PlayOffset);
  EXPECT_LE(position.WriteOffset, position.PlayOffset + 9600);  // at most one buffer ahead

  const pcsim::StreamCounters counters = client->Counters();
  EXPECT_EQ(counters.Underruns, 0u);
  EXPECT_EQ(counters.Starvations, 0u);
  EXPECT_EQ(counters.Services, 10u);  // one every 10 ms notification interval
  // 9600 bytes is 50 ms at 192000 bytes a second.
  EXPECT_EQ(counters.BufferSize, 9600u);

  ASSERT_EQ(client->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  pctest::CTestStream* stream = g_miniport->LastStream();
  // The device took exactly the 19200 bytes of the play position, and they match the start of the
  // data, so nothing was skipped or repeated.
  ASSERT_EQ(stream->Played.size(), 19200u);
  EXPECT_TRUE(std::equal(stream->Played.begin(), stream->Played.end(), data.begin()));
  // The port steps through each state in between: RUN is reached through ACQUIRE and PAUSE, and
  // STOP through PAUSE and ACQUIRE.
  EXPECT_EQ(stream->States, (std::vector<KSSTATE>{KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_PAUSE,
                                                  KSSTATE_ACQUIRE, KSSTATE_STOP}));
}

TEST_F(PortClsTest, StarvedRenderPlaysSilenceNotStaleData) {
  auto client = OpenPin(pctest::kRenderPin);
  ASSERT_NE(client, nullptr);
  pctest::CTestStream* stream = g_miniport->LastStream();
  // The cyclic buffer is filled with 0xAA so that any stale byte that got played would show up.
  std::memset(stream->SystemAddress(), 0xAA, stream->BufferSize());  // stale data in the buffer
  // The source holds only 4800 bytes, 25 ms, so the rest of the 60 ms run is starved.
  client->SetSource(pcsim::BufferSource(std::vector<uint8_t>(4800, 0x55), false));
  ASSERT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ksim::Advance(60ms);
  ASSERT_EQ(client->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);

  // 60 ms × 192 bytes per ms = 11520 bytes.
  ASSERT_EQ(stream->Played.size(), 11520u);
  EXPECT_EQ(std::vector<UCHAR>(stream->Played.begin(), stream->Played.begin() + 4800), std::vector<UCHAR>(4800, 0x55));
  // 11520 − 4800 = 6720 bytes must be silence, with no 0xAA from the buffer.
  EXPECT_EQ(std::vector<UCHAR>(stream->Played.begin() + 4800, stream->Played.end()), std::vector<UCHAR>(6720, 0));
  EXPECT_GT(stream->SilencedBytes, 0u);
  EXPECT_GT(client->Counters().Starvations, 0u);
}

TEST_F(PortClsTest, CaptureReadsWhatTheDeviceWroteInOrder) {
  auto client = OpenPin(pctest::kCapturePin);
  ASSERT_NE(client, nullptr);
  auto received = std::make_shared<std::vector<uint8_t>>();
  client->SetSink(pcsim::BufferSink(received));
  ASSERT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ksim::Advance(100ms);
  KSAUDIO_POSITION position = {};
  ASSERT_EQ(client->GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position.PlayOffset, 19200u);
  // On capture the write offset counts what has reached the sink.
  EXPECT_EQ(position.WriteOffset, received->size());
  ASSERT_EQ(client->SetState(KSSTATE_STOP), STATUS_SUCCESS);

  ASSERT_GE(received->size(), 19200u - 1920u);  // everything up to the last service
  // Each byte is expected to equal its index truncated to 8 bits. ASSERT stops at the first
  // mismatch and streams its index.
  for (size_t i = 0; i < received->size(); ++i) ASSERT_EQ((*received)[i], static_cast<uint8_t>(i)) << i;
}

// The client can play a WAV file and record into one: what the device played
// is the file's data, and the recording is a valid file of what it captured.
TEST_F(PortClsTest, ClientFeedsFromAndDrainsIntoWavFiles) {
  const std::filesystem::path folder = ksim::UseTemporaryStateFolder();
  ktest::WavAudio tone;
  tone.channels = 2;
  // 4800 stereo frames are 100 ms, with the right channel the negation of the left.
  for (int i = 0; i < 4800; ++i) {
    double v = 0.5 * std::sin(2 * 3.14159265358979 * 1000 * i / 48000.0);
    tone.samples.push_back(v);
    tone.samples.push_back(-v);
  }
  ktest::WriteWav(folder / "in.wav", tone);
  const std::vector<uint8_t> encoded = ktest::EncodeWav(tone);
  // 4800 frames × 4 bytes = 19200 bytes of PCM.
  const std::vector<uint8_t> pcm(encoded.end() - 19200, encoded.end());  // the data chunk ends the file

  auto render = OpenPin(pctest::kRenderPin);
  ASSERT_NE(render, nullptr);
  render->SetSource(pcsim::WavFileSource((folder / "in.wav").string()));
  ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ksim::Advance(50ms);
  render->SetState(KSSTATE_STOP);
  const std::vector<UCHAR>& played = g_miniport->LastStream()->Played;
  // 50 ms at 192000 bytes a second is 9600 bytes, the first half of the file's data.
  ASSERT_EQ(played.size(), 9600u);
  EXPECT_TRUE(std::equal(played.begin(), played.end(), pcm.begin()));
  render.reset();

  auto capture = OpenPin(pctest::kCapturePin);
  ASSERT_NE(capture, nullptr);
  WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000};
  capture->SetSink(pcsim::WavFileSink((folder / "out.wav").string(), format));
  ASSERT_EQ(capture->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ksim::Advance(50ms);
  KSAUDIO_POSITION position = {};
  // The position is read before STOP, so the write offset is what had been captured, and the
  // file's frames × 4 bytes must equal it.
  capture->GetPosition(&position);
  capture->SetState(KSSTATE_STOP);
  capture.reset();
  ktest::WavAudio recorded = ktest::ReadWav(folder / "out.wav");
  EXPECT_EQ(recorded.channels, 2);
  EXPECT_EQ(recorded.sampleRate, 48000u);
  EXPECT_EQ(recorded.Frames() * 4, position.WriteOffset);
  // 2400 frames would be the full 50 ms. 2000 allows for the last service not having delivered.
  EXPECT_GE(recorded.Frames(), 2000u);
  ksim::RemoveTemporaryStateFolder();
}

TEST_F(PortClsTest, NotifyServicesEveryStreamOfTheGroup) {
  auto client = OpenPin(pctest::kRenderPin);
  ASSERT_NE(client, nullptr);
  // The clock is never advanced here, so only the Notify calls below can cause services.
  client->SetSource(pcsim::BufferSource(Ramp(4000), true));
  g_miniport->Port()->Notify(g_miniport->ServiceGroup());
  EXPECT_EQ(client->Counters().Services, 0u);  // only running streams are serviced
  ASSERT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  // Three Notify calls on the group give three services once the stream runs.
  for (int i = 0; i < 3; ++i) g_miniport->Port()->Notify(g_miniport->ServiceGroup());
  EXPECT_EQ(client->Counters().Services, 3u);
  client->SetState(KSSTATE_STOP);
}

TEST_F(PortClsTest, FilterPropertyReachesTheHandlerWithTheRequestFields) {
  NTSTATUS status;
  auto filter = pcsim::KsHandle::OpenFilter(Link(KSCATEGORY_AUDIO), &status);
  ASSERT_NE(filter, nullptr) << std::hex << status;
  // The eight instance bytes must reach the handler unchanged.
  const UCHAR instance[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ULONG value = 0;
  ULONG returned = 0;
  ASSERT_EQ(filter->Property(pctest::KSPROPSETID_TestMiniport, pctest::kTestItemGetSet, KSPROPERTY_TYPE_GET, &value,
                             sizeof(value), &returned, instance, sizeof(instance)),
            STATUS_SUCCESS);
  EXPECT_EQ(value, 0xC0FFEEu);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(g_Seen.Calls, 1);
  // A filter request targets the miniport as IMiniportWaveCyclic, with no stream and the filter
  // node.
  EXPECT_EQ(g_Seen.MajorTarget, static_cast<PUNKNOWN>(static_cast<IMiniportWaveCyclic*>(g_miniport)));
  EXPECT_EQ(g_Seen.MinorTarget, nullptr);
  EXPECT_EQ(g_Seen.Node, KSFILTER_NODE);
  EXPECT_EQ(g_Seen.Verb, static_cast<ULONG>(KSPROPERTY_TYPE_GET));
  EXPECT_EQ(g_Seen.Instance, std::vector<UCHAR>(instance, instance + 8));
  EXPECT_EQ(g_Seen.ValueSize, 4u);
  // The handler gets the caller's own value pointer.
  EXPECT_EQ(g_Seen.Value, &value);

  // Asking for the size first.
  EXPECT_EQ(filter->Property(pctest::KSPROPSETID_TestMiniport, pctest::kTestItemGetSet, KSPROPERTY_TYPE_GET, nullptr, 0,
                             &returned),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(returned, 4u);
  // Unknown items and sets.
  EXPECT_EQ(filter->Property(pctest::KSPROPSETID_TestMiniport, 99, KSPROPERTY_TYPE_GET, &value, 4), STATUS_NOT_FOUND);
  EXPECT_EQ(filter->Property(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, &value, 4),
            STATUS_NOT_FOUND);
}

TEST_F(PortClsTest, AVerbTheItemDoesNotListNeverReachesTheHandler) {
  auto filter = pcsim::KsHandle::OpenFilter(Link(KSCATEGORY_AUDIO), nullptr);
  ASSERT_NE(filter, nullptr);
  ULONG value = 5;
  // SET on a GET-only item is refused before the handler, which is why Calls stays 0.
  EXPECT_EQ(filter->Property(pctest::KSPROPSETID_TestMiniport, pctest::kTestItemGetOnly, KSPROPERTY_TYPE_SET, &value,
                             sizeof(value)),
            STATUS_INVALID_DEVICE_REQUEST);
  // Two verbs in one request are refused as a parameter error, not as an unsupported verb.
  EXPECT_EQ(filter->Property(pctest::KSPROPSETID_TestMiniport, pctest::kTestItemGetOnly,
                             KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, &value, sizeof(value)),
            STATUS_INVALID_PARAMETER);  // one verb per request
  EXPECT_EQ(g_Seen.Calls, 0);

  // Basic support the item does not handle is answered by the port: the access the item allows.
  KSPROPERTY_DESCRIPTION description = {};
  ULONG returned = 0;
  ASSERT_EQ(filter->Property(pctest::KSPROPSETID_TestMiniport, pctest::kTestItemGetOnly, KSPROPERTY_TYPE_BASICSUPPORT,
                             &description, sizeof(description), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, sizeof(description));
  // The port builds the answer from the item's verbs: GET plus BASICSUPPORT.
  EXPECT_EQ(description.AccessFlags, static_cast<ULONG>(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT));
  EXPECT_EQ(g_Seen.Calls, 0);

  ASSERT_EQ(filter->Property(pctest::KSPROPSETID_TestMiniport, pctest::kTestItemGetSet, KSPROPERTY_TYPE_SET, &value,
                             sizeof(value)),
            STATUS_SUCCESS);
  EXPECT_EQ(g_Seen.Verb, static_cast<ULONG>(KSPROPERTY_TYPE_SET));
  // No instance bytes were passed, so the handler sees none.
  EXPECT_EQ(g_Seen.Instance.size(), 0u);
}

TEST_F(PortClsTest, NodeAndPinPropertiesCarryTheirTargets) {
  auto client = OpenPin(pctest::kRenderPin);
  ASSERT_NE(client, nullptr);
  // The node request's instance is what follows KSNODEPROPERTY: the channel word.
  const LONG channel[2] = {1, 0};
  ULONG value = 0;
  ASSERT_EQ(client->Filter().NodeProperty(0, pctest::KSPROPSETID_TestMiniport, pctest::kTestNodeItem,
                                          KSPROPERTY_TYPE_GET, &value, sizeof(value), nullptr, channel,
                                          sizeof(channel)),
            STATUS_SUCCESS);
  EXPECT_EQ(g_Seen.Node, 0u);
  EXPECT_EQ(g_Seen.MinorTarget, nullptr);
  ASSERT_EQ(g_Seen.Instance.size(), 8u);
  LONG seenChannel;
  std::memcpy(&seenChannel, g_Seen.Instance.data(), 4);
  EXPECT_EQ(seenChannel, 1);
  // The filter has no node 1.
  EXPECT_EQ(client->Filter().NodeProperty(1, pctest::KSPROPSETID_TestMiniport, pctest::kTestNodeItem,
                                          KSPROPERTY_TYPE_GET, &value, sizeof(value)),
            STATUS_INVALID_PARAMETER);  // no such node
  // The node's table is not the filter's.
  EXPECT_EQ(client->Filter().NodeProperty(0, pctest::KSPROPSETID_TestMiniport, pctest::kTestItemGetSet,
                                          KSPROPERTY_TYPE_GET, &value, sizeof(value)),
            STATUS_NOT_FOUND);

  // A request on the pin names its stream as the minor target.
  ASSERT_EQ(client->Pin().Property(pctest::KSPROPSETID_TestMiniport, pctest::kTestItemGetSet, KSPROPERTY_TYPE_GET,
                                   &value, sizeof(value)),
            STATUS_SUCCESS);
  // A pin request carries the pin's stream as the minor target while the node stays the filter's.
  EXPECT_EQ(g_Seen.MinorTarget,
            static_cast<PUNKNOWN>(static_cast<IMiniportWaveCyclicStream*>(g_miniport->LastStream())));
  EXPECT_EQ(g_Seen.Node, KSFILTER_NODE);
  EXPECT_EQ(client->Pin().Property(pctest::KSPROPSETID_TestMiniport, pctest::kTestItemGetSet, KSPROPERTY_TYPE_SET,
                                   &value, sizeof(value)),
            STATUS_INVALID_DEVICE_REQUEST);  // the pin's item is GET-only
}

// Laid out as one contiguous buffer: the pin property, a multiple-item header, then a single audio
// range.
struct IntersectionRequest {
  KSP_PIN Pin;
  KSMULTIPLE_ITEM Header;
  KSDATARANGE_AUDIO Range;
};

// Builds a GET of the pin's data intersection. The header size counts itself plus the one range.
// The range is the test range widened to 8 channels and 24 bits, with the given top rate.
IntersectionRequest MakeIntersection(ULONG pinId, ULONG maxRate) {
  IntersectionRequest request = {};
  request.Pin.Property.Set = KSPROPSETID_Pin;
  request.Pin.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
  request.Pin.Property.Flags = KSPROPERTY_TYPE_GET;
  request.Pin.PinId = pinId;
  request.Header.Size = sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO);
  request.Header.Count = 1;
  request.Range = pctest::TestRange();
  request.Range.MaximumChannels = 8;
  request.Range.MaximumBitsPerSample = 24;
  request.Range.MaximumSampleFrequency = maxRate;
  return request;
}

TEST_F(PortClsTest, DataIntersectionAsksTheMiniportWithTheSizeProtocol) {
  auto filter = pcsim::KsHandle::OpenFilter(Link(KSCATEGORY_AUDIO), nullptr);
  ASSERT_NE(filter, nullptr);
  IntersectionRequest request = MakeIntersection(pctest::kRenderPin, 96000);
  ULONG returned = 0;
  ASSERT_EQ(filter->Property(&request, sizeof(request), nullptr, 0, &returned), STATUS_BUFFER_OVERFLOW);
  // 82 bytes is KSDATAFORMAT (64) + WAVEFORMATEX (18), the size of KSDATAFORMAT_WAVEFORMATEX.
  EXPECT_EQ(returned, 82u);
  std::vector<UCHAR> result(82);
  // 40 bytes is less than the 82 needed.
  ASSERT_EQ(filter->Property(&request, sizeof(request), result.data(), 40, &returned), STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(filter->Property(&request, sizeof(request), result.data(), 82, &returned), STATUS_SUCCESS);
  auto* format = reinterpret_cast<PKSDATAFORMAT_WAVEFORMATEX>(result.data());
  EXPECT_EQ(format->WaveFormatEx.nSamplesPerSec, 48000u);
  // Each of the three requests above reached the miniport once.
  EXPECT_EQ(g_miniport->IntersectionCalls, 3u);

  request = MakeIntersection(pctest::kRenderPin, 44100);
  // With the client's top rate at 44100, the render pin's 48000 no longer fits.
  EXPECT_EQ(filter->Property(&request, sizeof(request), result.data(), 82, &returned), STATUS_NO_MATCH);

  // A miniport that leaves it to the port gets PortCls's own answer: the largest common PCM format.
  request = MakeIntersection(pctest::kCapturePin, 96000);
  // The capture pin's intersection comes from the port: 2 channels × 16 bits gives a block align
  // of 4 bytes.
  ASSERT_EQ(filter->Property(&request, sizeof(request), result.data(), 82, &returned), STATUS_SUCCESS);
  // format still points into result, which the new answer overwrote.
  EXPECT_EQ(format->WaveFormatEx.nChannels, 2);
  EXPECT_EQ(format->WaveFormatEx.wBitsPerSample, 16);
  EXPECT_EQ(format->WaveFormatEx.nSamplesPerSec, 48000u);
  EXPECT_EQ(format->WaveFormatEx.nBlockAlign, 4);

  // A client range that claims more bytes than the request holds is refused before any miniport sees it.
  const ULONG callsBefore = g_miniport->IntersectionCalls;
  request = MakeIntersection(pctest::kRenderPin, 96000);
  // FormatSize claims 4096 bytes inside a request far smaller than that.
  request.Range.DataRange.FormatSize = 4096;
  EXPECT_EQ(filter->Property(&request, sizeof(request), result.data(), 82, &returned), STATUS_INVALID_PARAMETER);
  // The header alone now claims 4096 bytes while FormatSize is still 4096.
  request.Header.Size = 4096;
  EXPECT_EQ(filter->Property(&request, sizeof(request), result.data(), 82, &returned), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(g_miniport->IntersectionCalls, callsBefore);
}

TEST_F(PortClsTest, PinRules) {
  NTSTATUS status;
  auto first = OpenPin(pctest::kRenderPin, &status);
  ASSERT_NE(first, nullptr);
  KSP_PIN query = {{KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET}, pctest::kRenderPin, 0};
  KSPIN_CINSTANCES instances = {};
  ASSERT_EQ(first->Filter().Property(&query, sizeof(query), &instances, sizeof(instances)), STATUS_SUCCESS);
  // The render pin allows one instance, and the open client is using it.
  EXPECT_EQ(instances.PossibleCount, 1u);
  EXPECT_EQ(instances.CurrentCount, 1u);

  EXPECT_EQ(OpenPin(pctest::kRenderPin, &status), nullptr);
  EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);  // one instance per filter

  auto format = pcsim::PcmDataFormat(2, 48000, 16);
  EXPECT_EQ(first->Filter().CreatePin(pctest::kBridgePin, reinterpret_cast<KSDATAFORMAT*>(format.data()), &status),
            nullptr);
  EXPECT_EQ(status, STATUS_INVALID_DEVICE_REQUEST);  // bridge pins do not stream
  // The same buffer now names IEEE float, which the capture pin refuses.
  reinterpret_cast<KSDATAFORMAT*>(format.data())->SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  EXPECT_EQ(first->Filter().CreatePin(pctest::kCapturePin, reinterpret_cast<KSDATAFORMAT*>(format.data()), &status),
            nullptr);
  EXPECT_EQ(status, STATUS_NO_MATCH);

  first.reset();
  // A new filter handle is opened because first.reset() dropped the client and its filter. Closing
  // the pin brings the count back to 0.
  ASSERT_EQ(pcsim::KsHandle::OpenFilter(Link(KSCATEGORY_AUDIO), nullptr)
                ->Property(&query, sizeof(query), &instances, sizeof(instances)),
            STATUS_SUCCESS);
  EXPECT_EQ(instances.CurrentCount, 0u);
}

TEST_F(PortClsTest, FormatChangeReachesTheStream) {
  auto client = OpenPin(pctest::kRenderPin);
  ASSERT_NE(client, nullptr);
  auto mono = pcsim::PcmDataFormat(1, 48000, 16);
  ASSERT_EQ(client->SetFormat(reinterpret_cast<KSDATAFORMAT*>(mono.data())), STATUS_SUCCESS);
  std::vector<UCHAR> current(82);
  ULONG returned = 0;
  ASSERT_EQ(client->Pin().Property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_GET,
                                   current.data(), 82, &returned),
            STATUS_SUCCESS);
  // The comparison needs both sides to be 82 bytes, so the read-back is the mono format byte for
  // byte.
  EXPECT_EQ(current, std::vector<UCHAR>(mono.begin(), mono.end()));
  auto six = pcsim::PcmDataFormat(6, 48000, 16);
  // Six channels are refused, and the mono format stays in place.
  EXPECT_EQ(client->SetFormat(reinterpret_cast<KSDATAFORMAT*>(six.data())), STATUS_INVALID_PARAMETER);
}

TEST_F(PortClsTest, PowerGoesToMiniportsFirstWhenGoingDownAndLastWhenComingUp) {
  pcsim::ClearTrace();
  ASSERT_EQ(pcsim::PnpSetDevicePower(pdo_, PowerDeviceD3), STATUS_SUCCESS);
  ASSERT_EQ(pcsim::PnpSetDevicePower(pdo_, PowerDeviceD0), STATUS_SUCCESS);
  // Each IRP is traced first. Going down, the miniport hears before the adapter; coming up, the
  // adapter hears first.
  EXPECT_EQ(pcsim::TraceLog(),
            (std::vector<std::string>{"PcDispatchIrp POWER SET_POWER D3", "Miniport.PowerChangeNotify D3",
                                      "Adapter.PowerChangeState D3", "PcDispatchIrp POWER SET_POWER D0",
                                      "Adapter.PowerChangeState D0", "Miniport.PowerChangeNotify D0"}));
  EXPECT_EQ(pcsim::CurrentDevicePowerState(fdo_), PowerDeviceD0);

  g_power.refuseQuery = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(pcsim::PnpQueryDevicePower(pdo_, PowerDeviceD3), STATUS_UNSUCCESSFUL);
  // g_power is shared by every test, so the refusal is undone here.
  g_power.refuseQuery = STATUS_SUCCESS;
}

// Installing a driver on a device its bus gave no software key gives it the
// lowest free key of the media class; a key the bus named stays.
NTSTATUS AddNothing(PDRIVER_OBJECT, PDEVICE_OBJECT) { return STATUS_SUCCESS; }

// ---- Node events ----------------------------------------------------------------------------

// A client's event as CreateEvent gives it: the kernel event and a handle of
// the calling process with the given access.
struct ClientEvent {
  // Makes an unsignalled notification event and a handle to it with the given access and
  // attributes.
  explicit ClientEvent(ACCESS_MASK access = EVENT_ALL_ACCESS, ULONG attributes = 0) {
    Event = static_cast<PKEVENT>(KiCreateObject(KiEventType, sizeof(KEVENT)));
    KeInitializeEvent(Event, NotificationEvent, FALSE);
    KiInsertHandle(Event, access, attributes, &Handle);
  }
  // Closes the handle, then drops the reference held since the object was made.
  ~ClientEvent() {
    ZwClose(Handle);
    ObDereferenceObject(Event);
  }
  // Whether it was set since the last look.
  bool Taken() {
    // A notification event stays set until cleared, so clearing it here makes each call report
    // only the signals since the one before.
    const bool set = KeReadStateEvent(Event) != 0;
    KeClearEvent(Event);
    return set;
  }
  // Names this event's handle, by default as a plain event notification.
  KSEVENTDATA Data(ULONG type = KSEVENTF_EVENT_HANDLE) const {
    KSEVENTDATA data = {};
    data.NotificationType = type;
    data.EventHandle.Event = Handle;
    return data;
  }
  PKEVENT Event = nullptr;
  HANDLE Handle = nullptr;
};

using ktest::ControlChangeOn;

// Fires the audio control-change set for the id on a node (pin flag FALSE, node flag TRUE). The
// interface is released so the port's counts stay even for TearDown.
void Generate(ULONG id, ULONG node) {
  PPORTEVENTS events = nullptr;
  ASSERT_EQ(g_miniport->Port()->QueryInterface(IID_IPortEvents, reinterpret_cast<PVOID*>(&events)), STATUS_SUCCESS);
  GUID set = KSEVENTSETID_AudioControlChange;
  events->GenerateEventList(&set, id, FALSE, 0, TRUE, node);
  events->Release();
}

TEST_F(PortClsTest, NodeEventIsSignalledWhileEnabledAndEndsWithItsFilter) {
  auto first = pcsim::KsHandle::OpenFilter(Link(KSCATEGORY_AUDIO), nullptr);
  auto second = pcsim::KsHandle::OpenFilter(Link(KSCATEGORY_AUDIO), nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ClientEvent a, b;
  KSE_NODE enable = ControlChangeOn(0);
  KSEVENTDATA dataA = a.Data(), dataB = b.Data();
  ASSERT_EQ(first->EnableEvent(&enable, sizeof(enable), &dataA, sizeof(dataA)), STATUS_SUCCESS);
  ASSERT_EQ(second->EnableEvent(&enable, sizeof(enable), &dataB, sizeof(dataB)), STATUS_SUCCESS);
  // Enabling an event signals nothing.
  EXPECT_FALSE(a.Taken()) << "enabling signals nothing";

  Generate(KSEVENT_CONTROL_CHANGE, 0);
  EXPECT_TRUE(a.Taken());
  EXPECT_TRUE(b.Taken());
  Generate(KSEVENT_CONTROL_CHANGE, 1);
  Generate(KSEVENT_CONTROL_CHANGE + 1, 0);
  EXPECT_FALSE(a.Taken()) << "another node or event id is not this event";
  EXPECT_FALSE(b.Taken());

  // A client disables only its own event.
  EXPECT_EQ(second->DisableEvent(&dataA, sizeof(dataA)), STATUS_NOT_FOUND);
  ASSERT_EQ(first->DisableEvent(&dataA, sizeof(dataA)), STATUS_SUCCESS);
  // Disabling the same event twice fails the second time.
  EXPECT_EQ(first->DisableEvent(&dataA, sizeof(dataA)), STATUS_NOT_FOUND);
  Generate(KSEVENT_CONTROL_CHANGE, 0);
  EXPECT_FALSE(a.Taken());
  EXPECT_TRUE(b.Taken());

  // Closing the filter ends its events and lets go of the kernel event.
  second.reset();
  Generate(KSEVENT_CONTROL_CHANGE, 0);
  EXPECT_FALSE(b.Taken());
  // The port's release of the event is seen through its reference count.
  const LONG_PTR references = ObReferenceObject(b.Event);
  ObDereferenceObject(b.Event);
  EXPECT_EQ(references, 3) << "the test's, the handle's and this look's: the port keeps none";
}

TEST_F(PortClsTest, BadEventRequestsAreRefusedAndEnableNothing) {
  auto filter = pcsim::KsHandle::OpenFilter(Link(KSCATEGORY_AUDIO), nullptr);
  ASSERT_NE(filter, nullptr);
  ClientEvent good, readOnly(SYNCHRONIZE), kernelOnly(EVENT_ALL_ACCESS, OBJ_KERNEL_HANDLE);
  struct Case {
    const char* what;
    KSE_NODE event;
    ULONG eventLength;
    KSEVENTDATA data;
    ULONG dataLength;
    NTSTATUS status;
  };
  // The other records start as copies of the good node event, with one field changed each.
  const KSE_NODE ok = ControlChangeOn(0);
  KSE_NODE unknownSet = ok, unknownId = ok, filterLevel = ok;
  unknownSet.Event.Set = KSPROPSETID_Audio;
  unknownId.Event.Id = 5;
  filterLevel.Event.Flags = KSEVENT_TYPE_ENABLE;
  KSEVENTDATA badHandle = good.Data();
  // A handle value the process does not hold.
  badHandle.EventHandle.Event = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7FF0));
  // A 16-byte record is shorter than KSEVENT's 24 (a GUID plus two ULONGs). A record of
  // sizeof(KSEVENT) lacks the node id. Node 7 does not exist. Without the node form the request is
  // at filter level, where no events are offered.
  const Case cases[] = {
      {"record shorter than KSEVENT", ok, 16, good.Data(), sizeof(KSEVENTDATA), STATUS_INVALID_PARAMETER},
      {"node record without its node", ok, sizeof(KSEVENT), good.Data(), sizeof(KSEVENTDATA),
       STATUS_INVALID_PARAMETER},
      {"no such node", ControlChangeOn(7), sizeof(KSE_NODE), good.Data(), sizeof(KSEVENTDATA),
       STATUS_INVALID_PARAMETER},
      {"unknown set", unknownSet, sizeof(KSE_NODE), good.Data(), sizeof(KSEVENTDATA), STATUS_NOT_FOUND},
      {"unknown id", unknownId, sizeof(KSE_NODE), good.Data(), sizeof(KSEVENTDATA), STATUS_NOT_FOUND},
      {"the filter offers no events", filterLevel, sizeof(KSE_NODE), good.Data(), sizeof(KSEVENTDATA),
       STATUS_NOT_FOUND},
      {"a verb the item does not list", ControlChangeOn(0, KSEVENT_TYPE_ONESHOT), sizeof(KSE_NODE), good.Data(),
       sizeof(KSEVENTDATA), STATUS_INVALID_DEVICE_REQUEST},
      {"two verbs", ControlChangeOn(0, KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_BASICSUPPORT), sizeof(KSE_NODE),
       good.Data(), sizeof(KSEVENTDATA), STATUS_INVALID_DEVICE_REQUEST},
      {"short notification record", ok, sizeof(KSE_NODE), good.Data(), 16, STATUS_BUFFER_TOO_SMALL},
      {"semaphore notification", ok, sizeof(KSE_NODE), good.Data(KSEVENTF_SEMAPHORE_HANDLE), sizeof(KSEVENTDATA),
       STATUS_INVALID_PARAMETER},
      {"no such handle", ok, sizeof(KSE_NODE), badHandle, sizeof(KSEVENTDATA), STATUS_INVALID_HANDLE},
      {"a kernel handle from user mode", ok, sizeof(KSE_NODE), kernelOnly.Data(), sizeof(KSEVENTDATA),
       STATUS_INVALID_HANDLE},
      {"a handle without the right to set", ok, sizeof(KSE_NODE), readOnly.Data(), sizeof(KSEVENTDATA),
       STATUS_ACCESS_DENIED},
  };
  // Each case works on copies, because EnableEvent takes pointers that are not const.
  for (const Case& c : cases) {
    KSE_NODE event = c.event;
    KSEVENTDATA data = c.data;
    EXPECT_EQ(filter->EnableEvent(&event, c.eventLength, &data, c.dataLength), c.status) << c.what;
  }
  // Basic support answers without a notification record.
  KSE_NODE support = ControlChangeOn(0, KSEVENT_TYPE_BASICSUPPORT);
  // Basic support succeeds with no notification record at all.
  EXPECT_EQ(filter->EnableEvent(&support, sizeof(support), nullptr, 0), STATUS_SUCCESS);
  Generate(KSEVENT_CONTROL_CHANGE, 0);
  // Firing after every case shows that none of the refused requests left an event enabled.
  EXPECT_FALSE(good.Taken() || readOnly.Taken() || kernelOnly.Taken()) << "nothing was enabled";
  KSEVENTDATA data = good.Data();
  // A 16-byte record is too short, and a full one finds nothing, since nothing was enabled.
  EXPECT_EQ(filter->DisableEvent(&data, 16), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(filter->DisableEvent(&data, sizeof(data)), STATUS_NOT_FOUND);
  // Pins offer no events.
  auto client = OpenPin(pctest::kRenderPin);
  ASSERT_NE(client, nullptr);
  KSE_NODE enable = ok;
  // The pin refuses even the node event that the filter accepts.
  EXPECT_EQ(client->Pin().EnableEvent(&enable, sizeof(enable), &data, sizeof(data)), STATUS_NOT_FOUND);
}

// This test is not in the fixture: it makes its own bus and function drivers, and devices with and
// without a name from their bus.
TEST(PnpDriverKeyTest, DriverInstallGivesTheLowestFreeMediaKey) {
  PDRIVER_OBJECT bus = ksim::CreateDriverObject(u"\\Driver\\TestBus");
  PDRIVER_OBJECT function = ksim::CreateDriverObject(u"\\Driver\\TestFunction");
  function->DriverExtension->AddDevice = AddNothing;
  PDEVICE_OBJECT named = pcsim::CreatePhysicalDevice();  // its bus names ...\0000
  PDEVICE_OBJECT bare[2] = {};
  for (PDEVICE_OBJECT& pdo : bare) {
    ASSERT_EQ(IoCreateDevice(bus, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo), STATUS_SUCCESS);
    ksim::SetDevicePropertyMultiSz(pdo, DevicePropertyHardwareID, {u"USB\\VID_1234&PID_5678"});
    ASSERT_EQ(pcsim::PnpAddDevice(function, pdo), STATUS_SUCCESS);
  }
  ASSERT_EQ(pcsim::PnpAddDevice(function, named), STATUS_SUCCESS);
  EXPECT_EQ(ksim::DeviceInstanceId(named), u"USB\\VID_0D8C&PID_0102&REV_0010\\0000");
  // 0000 already belongs to the named device, so the bare ones get 0001 and 0002 even with another
  // hardware ID.
  EXPECT_EQ(ksim::DeviceInstanceId(bare[0]), u"USB\\VID_1234&PID_5678\\0001");
  EXPECT_EQ(ksim::DeviceInstanceId(bare[1]), u"USB\\VID_1234&PID_5678\\0002");
  // The devices go before the drivers that made them.
  for (PDEVICE_OBJECT pdo : bare) IoDeleteDevice(pdo);
  pcsim::DeletePhysicalDevice(named);
  ksim::DeleteDriverObject(function);
  ksim::DeleteDriverObject(bus);
}

}  // namespace
