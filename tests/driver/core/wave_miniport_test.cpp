// CWaveMiniport's behaviour: the order in which Init makes its objects and
// the order destruction drops them, Init failures and allocation failures at
// every step, the stream hand-out with its refusals and bookkeeping, format
// validation, data-range intersection with the size protocol, the output
// format and channel map, power notices and the private interfaces.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/pool.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/core/analog_capture_stream.h"
#include "driver/core/topology_filter_tables.h"
#include "driver/core/topology_node_properties.h"
#include "driver/core/wave_filter_tables.h"
#include "tests/driver/core/blocking_call.h"
#include "tests/driver/core/wave_miniport_fixture.h"
#include "tests/support/pcm_format.h"

namespace {

using namespace wavetest;
using Lines = std::vector<std::string>;

// Function word 0 takes these flags; FullDevice and the node-request devices combine them to ask
// for render and capture.
constexpr ULONG kRender = FUNCTION_FLAG_RENDER;
constexpr ULONG kCapture = FUNCTION_FLAG_CAPTURE;

// Render, capture and digital output; the voice-effects object, the recorders
// at 48000 Hz, the NeoParam, bass and smart-volume objects, and the loopback
// path the monitor needs.
FakeFunction FullDevice() {
  // Words[1] comes back as the 255 in the ChannelVolume trace line and from GetFunctionInfo.
  FakeFunction f;
  f.Words[0] = kRender | kCapture | 0x2000;
  f.Words[1] = 255;
  f.Words[2] = 0x20;
  f.Words[6] = 0x40 | 0x10 | 0x80;
  f.Features = {3, 12};
  f.Controls = {2};
  f.ControlObjects[13] = new CFakeControl(0);
  return f;
}

// ---- Format blocks ---------------------------------------------------------------------------

struct WaveSpec {
  // The defaults make the plain stereo format: PCM, 2 channels, 48000 Hz, 16 bits, no extension.
  USHORT tag = WAVE_FORMAT_PCM;
  USHORT channels = 2;
  ULONG rate = 48000;
  USHORT bits = 16;
  USHORT cbSize = 0;
};

// A format block of `size` bytes (82, 90, 104 or 112, or any other) with the
// wave format at 64 or, for the DirectSound specifier, at 72.
std::vector<LONGLONG> Block(ULONG size, const WaveSpec& w, const GUID& sub = KSDATAFORMAT_SUBTYPE_PCM,
                            const GUID& specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX,
                            const GUID& major = KSDATAFORMAT_TYPE_AUDIO) {
  // The vector holds at least 112 bytes, rounded up to whole LONGLONGs for 8-byte alignment, so
  // the 40-byte WAVEFORMATEXTENSIBLE written at 72 always fits even when FormatSize is 82:
  // (max(82, 112) + 7) / 8 = 14 elements.
  std::vector<LONGLONG> block((std::max<ULONG>(size, 112) + 7) / 8);
  auto* f = reinterpret_cast<PKSDATAFORMAT>(block.data());
  f->FormatSize = size;
  f->MajorFormat = major;
  f->SubFormat = sub;
  f->Specifier = specifier;
  // The DirectSound form puts 8 bytes of buffer description before the wave format: 64 + 8 = 72.
  const ULONG at = IsEqualGUID(specifier, KSDATAFORMAT_SPECIFIER_DSOUND) ? 72 : 64;
  WAVEFORMATEXTENSIBLE x = {};
  x.Format.wFormatTag = w.tag;
  x.Format.nChannels = w.channels;
  x.Format.nSamplesPerSec = w.rate;
  x.Format.wBitsPerSample = w.bits;
  // Block align and byte rate are derived: 2 channels × 16 bits / 8 = 4, and 48000 × 4 = 192000.
  x.Format.nBlockAlign = static_cast<USHORT>(w.channels * w.bits / 8);
  x.Format.nAvgBytesPerSec = w.rate * x.Format.nBlockAlign;
  x.Format.cbSize = w.cbSize;
  x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  // All 40 bytes of the extensible structure are copied whatever the tag; FormatSize alone tells
  // how much of it belongs to the block.
  std::memcpy(reinterpret_cast<PUCHAR>(block.data()) + at, &x, sizeof(x));
  return block;
}
PKSDATAFORMAT Format(std::vector<LONGLONG>& block) { return reinterpret_cast<PKSDATAFORMAT>(block.data()); }

KSDATARANGE_AUDIO ClientRange(ULONG channels, ULONG bits, ULONG rate, const GUID& sub = KSDATAFORMAT_SUBTYPE_PCM,
                              const GUID& specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
  KSDATARANGE_AUDIO r = {};
  // FormatSize is the full KSDATARANGE_AUDIO, so the channel, bit and rate limits count; a range
  // whose FormatSize is only a KSDATARANGE carries none, as one intersection test uses.
  r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
  r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  r.DataRange.SubFormat = sub;
  r.DataRange.Specifier = specifier;
  r.MaximumChannels = channels;
  // Only the maxima vary by call; the minima stay at 8 bits and 8000 Hz.
  r.MinimumBitsPerSample = 8;
  r.MaximumBitsPerSample = bits;
  r.MinimumSampleFrequency = 8000;
  r.MaximumSampleFrequency = rate;
  return r;
}

class MiniportTest : public WaveMiniportTest {
 protected:
  PMINIPORTWAVECYCLIC Wave() { return static_cast<IMiniportWaveCyclic*>(miniport_); }
  // The data range at index on the pin of that kind in the wave descriptor; needs a successful
  // Build, since wave_ comes from GetDescription.
  PKSDATARANGE MyRange(LONG pinKind, ULONG index) {
    return wave_->Pins[miniport_->WavePinId(pinKind)].KsPinDescriptor.DataRanges[index];
  }

  struct Opened {
    PMINIPORTWAVECYCLICSTREAM stream = nullptr;
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
  };
  // Opens a stream on the pin of the given kind, numbered by the miniport's own pin ids; *out is
  // written only on success, and the block, held by value, lives for the whole call.
  NTSTATUS Open(LONG pinKind, bool capture, std::vector<LONGLONG> block, Opened* out) {
    Opened o;
    NTSTATUS status = Wave()->NewStream(&o.stream, nullptr, NonPagedPool, miniport_->WavePinId(pinKind), capture,
                                        Format(block), &o.dma, &o.group);
    if (NT_SUCCESS(status)) *out = o;
    return status;
  }
  // Releases the service group, DMA channel and stream in that order, skipping null ones, then
  // clears the slot, so closing an empty or already closed slot does nothing.
  static void Close(Opened& o) {
    if (o.group) o.group->Release();
    if (o.dma) o.dma->Release();
    if (o.stream) o.stream->Release();
    o = {};
  }
};

// ---- Init -----------------------------------------------------------------------------------

TEST_F(MiniportTest, InitMakesItsObjectsInOrderAndDestructionDropsThemInOrder) {
  // The recording doubles log each object they make and delete in Trace.
  g_WaveMiniportComponents = RecordingComponents();
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  // The render host comes before the engine, the capture host after it; the
  // settings load finds the engine; the monitor serves the voice-effects object.
  EXPECT_EQ(Trace(), (Lines{"Recorders 48000", "RenderHost no-engine recorder", "CaptureHost engine recorders",
                            "CaptureHost.Init", "Asio capture", "ChannelVolume 255 208", "Neo", "BassManagement",
                            "SmartVolume", "LoadSettings engine", "Monitor", "Cadrelle monitor", "Dispatcher",
                            "Divo devctrl", "Hook 1", "Hook 4"}));
  IEffectsEngine* engine = nullptr;
  EXPECT_EQ(miniport_->GetEffectsEngine(&engine), STATUS_SUCCESS);
  EXPECT_NE(engine, nullptr);
  Trace().clear();
  // Release drops the fixture's reference to the miniport, which sets off the destruction traced
  // below.
  Release();
  // The sharing objects leave their dispatcher places before the miniport lets go of them.
  EXPECT_EQ(Trace(), (Lines{"Dispatcher.Empty 0", "Dispatcher.Empty 1", "Dispatcher.Empty 4", "Hook 4.Delete",
                            "Hook 1.Delete", "Divo devctrl.Delete", "Dispatcher.Delete",
                            "Cadrelle monitor.Delete", "ChannelVolume 255 208.Delete", "Neo.Delete",
                            "BassManagement.Delete", "SmartVolume.Delete", "VmRecord.Delete", "VmPlayback.Delete",
                            "VmMixture.Delete", "Monitor.Delete", "RenderHost no-engine recorder.Delete",
                            "CaptureHost engine recorders.Delete", "Asio capture.Delete"}));
}

TEST_F(MiniportTest, TheSwitchesChooseTheVoiceObjectAndAFailedOneTakesTheMonitorWithIt) {
  g_WaveMiniportComponents = RecordingComponents();
  // With CadrelleSupport at 0 the monitor is made in its MicEffects form and there is no
  // voice-effects object for GetParameterObject(1).
  Setting(u"CadrelleSupport", 0);
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  EXPECT_NE(std::find(Trace().begin(), Trace().end(), "MicEffects monitor"), Trace().end());
  IParameterBlock* object = nullptr;
  EXPECT_EQ(miniport_->GetParameterObject(1, &object), STATUS_INVALID_PARAMETER) << "no voice-effects object";

  // The registry is cleared so the next Build goes back to the default switches.
  ksim::ResetRegistry();
  Trace().clear();
  // The voice object's creation fails; Build still succeeds, and the monitor made for that object
  // is deleted straight after.
  g_Options.VoiceObjectStatus = STATUS_INSUFFICIENT_RESOURCES;
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  const auto cadrelle = std::find(Trace().begin(), Trace().end(), "Cadrelle monitor");
  ASSERT_NE(cadrelle, Trace().end());
  EXPECT_EQ(*(cadrelle + 1), "Monitor.Delete");
  Trace().clear();
  EXPECT_EQ(miniport_->SetMonitorMode(1), STATUS_SUCCESS);
  EXPECT_EQ(Trace(), Lines{}) << "no monitor to start";

  // Without the feature bits, none of the optional render objects.
  // (Each build gets a device of its own: the adapter owns the device's controls.)
  auto plain = [] {
    FakeFunction f = FullDevice();
    f.Words[6] = 0;
    f.Words[2] = 0;
    return f;
  };
  Trace().clear();
  g_Options.VoiceObjectStatus = STATUS_SUCCESS;
  ASSERT_EQ(Build(plain()), STATUS_SUCCESS);
  for (const char* absent : {"Neo", "BassManagement", "SmartVolume", "Recorders 48000"}) {
    EXPECT_EQ(std::find(Trace().begin(), Trace().end(), absent), Trace().end()) << absent;
  }
  // The EnableSpeakerManger setting alone brings BassManagement back on the plain device.
  Setting(u"EnableSpeakerManger", 1);
  Trace().clear();
  ASSERT_EQ(Build(plain()), STATUS_SUCCESS);
  EXPECT_NE(std::find(Trace().begin(), Trace().end(), "BassManagement"), Trace().end());
}

TEST_F(MiniportTest, FailingInitStepsEndInitAndLeaveNothingBehind) {
  // Each case makes one step of Init fail, either through a status field of the doubles'
  // ComponentOptions or through a PortCls call failed by name; Build must return that same status.
  const struct {
    const char* name;
    NTSTATUS ComponentOptions::*option;
    const char* failCall;
    NTSTATUS status;
  } cases[] = {
      {"render host", &ComponentOptions::RenderHostStatus, nullptr, STATUS_INSUFFICIENT_RESOURCES},
      {"capture host", &ComponentOptions::CaptureHostStatus, nullptr, STATUS_INSUFFICIENT_RESOURCES},
      {"capture host Init", &ComponentOptions::CaptureHostInitStatus, nullptr, STATUS_DEVICE_NOT_CONNECTED},
      {"first service group", nullptr, "PcNewServiceGroup", STATUS_INSUFFICIENT_RESOURCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_Options = {};
    g_WaveMiniportComponents = RecordingComponents();
    // A pointer to member picks which option field takes the failing status.
    if (c.option != nullptr) g_Options.*c.option = c.status;
    if (c.failCall != nullptr) pcsim::FailCall(c.failCall, c.status);
    EXPECT_EQ(Build(FullDevice()), c.status);
    // Faults are cleared straight after Build so the checks and Release below run unhindered.
    pcsim::ClearFaults();
    PPCFILTER_DESCRIPTOR d = nullptr;
    EXPECT_EQ(Wave()->GetDescription(&d), STATUS_DEVICE_CONFIGURATION_ERROR) << "no wave descriptor after a failure";
    // No effects engine is reported after a failed Init either.
    IEffectsEngine* engine = nullptr;
    EXPECT_EQ(miniport_->GetEffectsEngine(&engine), STATUS_UNSUCCESSFUL);
    // Release inside the loop, so each case checks that its failed build left no double alive.
    Release();
    EXPECT_EQ(g_LiveDoubles.load(), 0);
  }
}

TEST_F(MiniportTest, AnAllocationFailureAtAnyStepLeavesNothingAllocated) {
  g_WaveMiniportComponents = RecordingComponents();
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);  // one-time set-up of the engine's kit happens here
  Release();
  int failed = 0;
  // Allocation n of a fresh Build is made to fail for n = 1, 2, and so on, until a Build runs with
  // no failed allocation, which means n has passed the last allocation and the Build must succeed.
  for (uint64_t n = 1;; ++n) {
    const uint64_t mark = ksim::PoolMark();
    const uint64_t before = ksim::PoolAllocationsFailed();
    ksim::FailNthAllocation(n);
    const NTSTATUS status = Build(FullDevice());
    ksim::ClearPoolFaults();
    // A fault set for an allocation that never comes changes nothing, so the failed-allocation
    // counter tells whether the n-th allocation happened.
    const bool hit = ksim::PoolAllocationsFailed() != before;
    Release();
    // Whether Build failed or absorbed the fault, everything allocated since the mark must be
    // freed once Release has run.
    EXPECT_EQ(ksim::PoolLeakReport(mark), "") << "allocation " << n << " failed, Build gave " << std::hex << status;
    EXPECT_EQ(g_LiveDoubles.load(), 0) << "allocation " << n;
    if (!hit) {
      EXPECT_EQ(status, STATUS_SUCCESS);
      break;
    }
    // Only builds that returned an error count here; an absorbed allocation failure can still let
    // Build succeed.
    failed += NT_SUCCESS(status) ? 0 : 1;
    // A bound on n, so a Build that never gets through ends the test instead of looping.
    ASSERT_LT(n, 5000u) << "the build never got through";
  }
  EXPECT_GT(failed, 10) << "the failures reached the steps that end Init";
}

TEST_F(MiniportTest, EachPortGetsItsDescriptorOnce) {
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  EXPECT_NE(topology_, wave_);
  PPCFILTER_DESCRIPTOR d = nullptr;
  EXPECT_EQ(Wave()->GetDescription(&d), STATUS_DEVICE_CONFIGURATION_ERROR);
  EXPECT_EQ(static_cast<IMiniportTopology*>(miniport_)->GetDescription(&d), STATUS_DEVICE_CONFIGURATION_ERROR);
}

// ---- Streams ----------------------------------------------------------------------------------

TEST_F(MiniportTest, NewStreamHandsOutTheRightStreamAndRefusesWhatItMust) {
  g_WaveMiniportComponents = StreamComponents();
  // At level 2 the render pin takes a second stream, which the default level of the Windows 7 test
  // below refuses, and the first 8-channel render gets mode 2.
  UseOsLevel(2);
  FakeFunction device = FullDevice();
  ASSERT_EQ(Build(device), STATUS_SUCCESS);
  enum Op { OpenIt, CloseIt };
  const WaveSpec stereo16 = {};
  const WaveSpec eight = {WAVE_FORMAT_PCM, 8, 48000, 16, 0};
  // Steps run in order on shared state: slot says which entry of slots an opened stream goes to,
  // and for a refusal the expected status is the only field checked.
  const struct {
    const char* what;
    Op op;
    int slot;
    LONG pin = 0;
    bool capture = false;
    WaveSpec wave = {};
    NTSTATUS status = STATUS_SUCCESS;
    WaveStreamClass cls = WaveStreamAnalogRender;
    BOOLEAN first = FALSE;
    ULONG mode = 0;
  } steps[] = {
      {"first 8-channel render", OpenIt, 0, WavePinRender, false, eight, STATUS_SUCCESS, WaveStreamAnalogRender, TRUE,
       2},
      {"second 8-channel render", OpenIt, 1, WavePinRender, false, eight, STATUS_SUCCESS, WaveStreamAnalogRender, FALSE,
       1},
      {"capture", OpenIt, 2, WavePinCapture, true, stereo16, STATUS_SUCCESS, WaveStreamAnalogCapture, FALSE, 1},
      {"second capture", OpenIt, 3, WavePinCapture, true, stereo16, STATUS_INVALID_DEVICE_REQUEST},
      {"close capture", CloseIt, 2},
      {"capture at 96 kHz",
       OpenIt,
       3,
       WavePinCapture,
       true,
       {WAVE_FORMAT_PCM, 2, 96000, 16, 0},
       STATUS_INVALID_PARAMETER},
      {"capture at 44.1 kHz",
       OpenIt,
       2,
       WavePinCapture,
       true,
       {WAVE_FORMAT_PCM, 2, 44100, 16, 0},
       STATUS_SUCCESS,
       WaveStreamAnalogCapture,
       FALSE,
       1},
      {"digital output", OpenIt, 3, WavePinDigital, false, stereo16, STATUS_SUCCESS, WaveStreamDigitalRender, FALSE, 2},
      {"second digital output", OpenIt, 4, WavePinDigital, false, stereo16, STATUS_INVALID_DEVICE_REQUEST},
      {"render, 6 channels of 8 bits",
       OpenIt,
       4,
       WavePinRender,
       false,
       {WAVE_FORMAT_PCM, 6, 48000, 8, 0},
       STATUS_INVALID_PARAMETER},
      {"close digital output", CloseIt, 3},
      {"digital output again", OpenIt, 3, WavePinDigital, false, stereo16, STATUS_SUCCESS, WaveStreamDigitalRender,
       FALSE, 2},
  };
  // Five slots, indexed by the steps' slot field; a refused open leaves its slot empty, so a later
  // step can reuse it.
  Opened slots[5];
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.op == CloseIt) {
      Close(slots[s.slot]);
      continue;
    }
    // Cleared before each open so that Streams()[0] is the record this open made.
    Streams().clear();
    Opened o;
    // Every open uses the 82-byte WAVEFORMATEX block, the 8-channel renders included.
    ASSERT_EQ(Open(s.pin, s.capture, Block(82, s.wave), &o), s.status);
    if (!NT_SUCCESS(s.status)) {
      EXPECT_TRUE(Streams().empty()) << "no stream made for a refusal";
      continue;
    }
    ASSERT_EQ(Streams().size(), 1u);
    EXPECT_EQ(Streams()[0].Class, s.cls);
    EXPECT_EQ(Streams()[0].PinKind, s.pin);
    // Only the first render is reported as first; the mode is 2 for the first 8-channel render and
    // the digital output, 1 for the other streams.
    EXPECT_EQ(Streams()[0].First, s.first);
    EXPECT_EQ(Streams()[0].Mode, s.mode);
    EXPECT_EQ(Streams()[0].Channels, s.wave.channels);
    ASSERT_NE(o.dma, nullptr);
    PDMACHANNEL own = nullptr;
    ASSERT_EQ(o.stream->QueryInterface(IID_IDmaChannel, reinterpret_cast<PVOID*>(&own)), STATUS_SUCCESS);
    EXPECT_EQ(own, o.dma) << "each stream is its own DMA channel";
    own->Release();
    slots[s.slot] = o;
  }
  // Analog render streams share the first service group; capture and the digital output the second.
  ASSERT_NE(slots[0].group, nullptr);
  EXPECT_EQ(slots[0].group, slots[1].group);
  EXPECT_EQ(slots[2].group, slots[3].group);
  EXPECT_NE(slots[0].group, slots[2].group);
  // The outputs start at values GetStreamStatus must overwrite: reserved starts at 7 and is
  // expected back as 0.
  ULONG renderCount = 0, captureOpen = 0, reserved = 7;
  EXPECT_EQ(miniport_->GetStreamStatus(&renderCount, &captureOpen, &reserved), STATUS_SUCCESS);
  // The two render streams are counted while the open digital output is not.
  EXPECT_EQ(renderCount, 2u);
  EXPECT_EQ(captureOpen, 1u);
  EXPECT_EQ(reserved, 0u);
  EXPECT_EQ(miniport_->GetStreamStatus(&renderCount, nullptr, &reserved), STATUS_INVALID_PARAMETER);

  // WaitForIdle returns once the last stream has closed, however long that takes.
  ktest::BlockingCall wait([this] { return miniport_->WaitForIdle(); });
  ksim::Advance(std::chrono::seconds(10));
  EXPECT_FALSE(wait.Returned()) << "streams are still open";
  // Slot 4 is empty; Close does nothing for it.
  for (int i : {0, 1, 2, 4}) Close(slots[i]);
  EXPECT_FALSE(wait.Returned()) << "the digital output is still open";
  Close(slots[3]);
  EXPECT_TRUE(wait.Returned()) << "the last stream to close signals idle";
  EXPECT_EQ(wait.Status(), STATUS_SUCCESS);
  // A second wait after idle returns at once.
  EXPECT_EQ(miniport_->WaitForIdle(), STATUS_SUCCESS);
}

TEST_F(MiniportTest, OnWindows7TheRenderPinServesOneStreamAtATime) {
  g_WaveMiniportComponents = StreamComponents();
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  Opened first, second;
  ASSERT_EQ(Open(WavePinRender, false, Block(104, {WAVE_FORMAT_EXTENSIBLE, 8, 48000, 16, 22}), &first), STATUS_SUCCESS);
  EXPECT_EQ(Streams().back().Mode, 1u) << "no 8-channel mode on Windows 7";
  // While the first stream is open a second render is refused, even in plain stereo; after the
  // close the same request succeeds.
  EXPECT_EQ(Open(WavePinRender, false, Block(82, {}), &second), STATUS_INVALID_DEVICE_REQUEST);
  Close(first);
  EXPECT_EQ(Open(WavePinRender, false, Block(82, {}), &second), STATUS_SUCCESS);
  Close(second);
}

TEST_F(MiniportTest, AStreamThatFailsGivesItsSlotBack) {
  g_WaveMiniportComponents = StreamComponents();
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  Opened o;
  // The live-double count after the build is the baseline that a failed open must come back to.
  const int doubles = g_LiveDoubles.load();
  g_Options.StreamStatus = STATUS_INSUFFICIENT_RESOURCES;
  // The stream double fails its own creation, and that error reaches the caller unchanged.
  EXPECT_EQ(Open(WavePinCapture, true, Block(82, {}), &o), STATUS_INSUFFICIENT_RESOURCES);
  g_Options.StreamStatus = STATUS_SUCCESS;
  g_Options.DmaChannel = false;
  EXPECT_EQ(Open(WavePinCapture, true, Block(82, {}), &o), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(g_LiveDoubles.load(), doubles) << "the stream without a DMA channel was released";
  // WaitForIdle returns at once, so neither failed open left a stream counted as open.
  EXPECT_EQ(miniport_->WaitForIdle(), STATUS_SUCCESS);
  g_Options.DmaChannel = true;
  ASSERT_EQ(Open(WavePinCapture, true, Block(82, {}), &o), STATUS_SUCCESS);
  Close(o);
  // Without the stream objects in the driver, no stream can be had.
  g_WaveMiniportComponents = {};
  // An empty component table has no capture stream creator, and NewStream answers
  // STATUS_NOT_IMPLEMENTED.
  EXPECT_EQ(Open(WavePinCapture, true, Block(82, {}), &o), STATUS_NOT_IMPLEMENTED);
  g_WaveMiniportComponents = StreamComponents();
  // Putting the stream components back makes the same request work again.
  EXPECT_EQ(Open(WavePinCapture, true, Block(82, {}), &o), STATUS_SUCCESS);
  Close(o);
}

// The capture pin's stream as the capture host's client: a device that
// reports its left and right exchanged has them swapped in the host's block
// itself, so the clients after the stream get them in order too.
TEST_F(MiniportTest, TheCaptureStreamSwapsExchangedStereoInTheHostsBlock) {
  g_WaveMiniportComponents = RecordingComponents();
  // The driver's CreateAnalogCaptureStream is installed in place of the double, so these cases run
  // the capture stream's own code.
  g_WaveMiniportComponents.CreateAnalogCaptureStream = CreateAnalogCaptureStream;
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  const struct {
    const char* name;
    USHORT bits;
    ULONG exchanged;
    std::vector<SHORT> after;
  } cases[] = {
      {"16-bit stereo, exchanged", 16, 1, {2, 1, 4, 3}},
      {"16-bit stereo, in order", 16, 0, {1, 2, 3, 4}},
      {"32-bit stereo, exchanged", 32, 1, {1, 2, 3, 4}},  // halves of samples stay together
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // swapCapture is what the adapter reports as the device's left-right exchange for capture.
    adapter_->swapCapture = c.exchanged;
    Opened o;
    ASSERT_EQ(Open(WavePinCapture, true, Block(82, {}), &o), STATUS_SUCCESS);
    auto* stream = static_cast<CAnalogCaptureStream*>(o.stream);
    ICaptureClient* client = stream;
    WAVEFORMATEX host = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = c.bits};
    client->FormatChanged(&host);  // the host's blocks in this layout
    EXPECT_EQ(stream->HostFormat().wBitsPerSample, c.bits);
    // Four 16-bit values are two stereo frames at 16 bits, one frame at 32 bits; swapping the
    // 16-bit frames gives {2, 1, 4, 3}.
    std::vector<SHORT> block = {1, 2, 3, 4};
    client->DeliverData(block.data(), static_cast<ULONG>(block.size() * sizeof(SHORT)));
    EXPECT_EQ(block, c.after);
    Close(o);
  }
}

TEST_F(MiniportTest, TheCaptureStreamsBufferKeepsItsSizeAndCopiesOnlyInside) {
  g_WaveMiniportComponents = RecordingComponents();
  g_WaveMiniportComponents.CreateAnalogCaptureStream = CreateAnalogCaptureStream;
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  Opened o;
  ASSERT_EQ(Open(WavePinCapture, true, Block(82, {}), &o), STATUS_SUCCESS);
  EXPECT_EQ(o.dma->MaximumBufferSize(), 65536u);
  ASSERT_EQ(o.dma->BufferSize(), 9600u);
  o.dma->SetBufferSize(4800);
  EXPECT_EQ(o.dma->BufferSize(), 9600u) << "the port wraps where the converter does";
  auto* buffer = static_cast<UCHAR*>(o.dma->SystemAddress());
  const UCHAR bytes[4] = {1, 2, 3, 4};
  // Four bytes at 9596 end exactly at 9600, the end of the buffer, so they are copied.
  o.dma->CopyTo(buffer + 9596, const_cast<UCHAR*>(bytes), 4);
  EXPECT_EQ(std::vector<UCHAR>(buffer + 9596, buffer + 9600), std::vector<UCHAR>(bytes, bytes + 4));
  o.dma->CopyTo(buffer + 9598, const_cast<UCHAR*>(bytes), 4);  // would run past the end: nothing copied
  // Byte 9598 still holds 3, bytes[2] from the copy at 9596, because the second copy would need
  // bytes 9598 to 9601.
  EXPECT_EQ(buffer[9598], 3);
  Close(o);
}

TEST_F(MiniportTest, InternalStreamsAreRenderStreamsOfTheirFormatsKind) {
  g_WaveMiniportComponents = StreamComponents();
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  // Each WAVEFORMATEX below is {tag, channels, rate, bytes per second, block align, bits, cbSize};
  // in the 6-channel case block align is 6 × 24 / 8 = 18 and the byte rate 48000 × 18 = 864000.
  const struct {
    const char* what;
    WAVEFORMATEX format;
    BOOLEAN capture;
    NTSTATUS status;
    WaveStreamClass cls = WaveStreamAnalogRender;
  } cases[] = {
      {"PCM", {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0}, FALSE, STATUS_SUCCESS, WaveStreamAnalogRender},
      {"extensible",
       {WAVE_FORMAT_EXTENSIBLE, 6, 48000, 864000, 18, 24, 22},
       FALSE,
       STATUS_SUCCESS,
       WaveStreamAnalogRender},
      {"AC-3",
       {WAVE_FORMAT_DOLBY_AC3_SPDIF, 2, 48000, 192000, 4, 16, 0},
       FALSE,
       STATUS_SUCCESS,
       WaveStreamDigitalRender},
      {"capture", {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0}, TRUE, STATUS_INVALID_DEVICE_REQUEST},
      {"65535 channels", {WAVE_FORMAT_PCM, 65535, 48000, 192000, 4, 16, 0}, FALSE, STATUS_INVALID_PARAMETER},
      {"block align not the frame", {WAVE_FORMAT_PCM, 2, 48000, 192000, 8, 16, 0}, FALSE, STATUS_INVALID_PARAMETER},
      {"12 bits", {WAVE_FORMAT_PCM, 2, 48000, 144000, 3, 12, 0}, FALSE, STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Streams().clear();
    Opened o;
    WAVEFORMATEX format = c.format;
    // The last argument, 3, is the mode the stream is created with and comes back as Mode;
    // internal streams have the internal pin kind and are never first.
    ASSERT_EQ(miniport_->NewInternalStream(&o.stream, &o.dma, &o.group, &format, c.capture, 3), c.status);
    if (!NT_SUCCESS(c.status)) continue;
    ASSERT_EQ(Streams().size(), 1u);
    EXPECT_EQ(Streams()[0].Class, c.cls);
    EXPECT_EQ(Streams()[0].PinKind, WAVE_PIN_KIND_INTERNAL);
    EXPECT_EQ(Streams()[0].First, FALSE);
    EXPECT_EQ(Streams()[0].Mode, 3u);
    EXPECT_NE(o.group, nullptr);
    Close(o);
  }
  Opened o;
  // A null format is refused with the same status as a capture request.
  EXPECT_EQ(miniport_->NewInternalStream(&o.stream, &o.dma, &o.group, nullptr, FALSE, 1),
            STATUS_INVALID_DEVICE_REQUEST);
  // None of the refused cases leaves a stream counted as open.
  EXPECT_EQ(miniport_->WaitForIdle(), STATUS_SUCCESS);
}

// ---- Formats ------------------------------------------------------------------------------------

TEST_F(MiniportTest, ValidateFormatAcceptsExactlyTheFormatsEachDirectionPlays) {
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  const GUID& pcm = KSDATAFORMAT_SUBTYPE_PCM;
  const GUID& wfx = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  const GUID& ds = KSDATAFORMAT_SPECIFIER_DSOUND;
  const GUID& ac3 = KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF;
  const GUID& wma = KSDATAFORMAT_SUBTYPE_WMA_SPDIF;
  // Blocks are 82 bytes for WAVEFORMATEX (64 + 18) and 104 for WAVEFORMATEXTENSIBLE (64 + 40), 8
  // more with the DirectSound specifier: 90 and 112. The cases probe each rule at its edge: render
  // rates from 5000 to 96000 Hz, 8 bits refused at 4 and 6 channels, up to 8 channels, and capture
  // only 16-bit stereo at 44.1 or 48 kHz.
  const struct {
    const char* what;
    bool capture;
    ULONG size;
    WaveSpec wave;
    const GUID& sub;
    const GUID& specifier;
    bool ok;
  } cases[] = {
      {"render PCM", false, 82, {}, pcm, wfx, true},
      {"render extensible 8 x 24 bits at 96 kHz",
       false,
       104,
       {WAVE_FORMAT_EXTENSIBLE, 8, 96000, 24, 22},
       pcm,
       wfx,
       true},
      {"extensible, short extension", false, 104, {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 16, 10}, pcm, wfx, false},
      {"extensible tag in an 82-byte block", false, 82, {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 16, 22}, pcm, wfx, false},
      {"DirectSound form", false, 90, {}, pcm, ds, true},
      {"DirectSound extensible", false, 112, {WAVE_FORMAT_EXTENSIBLE, 6, 48000, 16, 22}, pcm, ds, true},
      {"DirectSound size, wave specifier", false, 90, {}, pcm, wfx, false},
      {"wave size, DirectSound specifier", false, 82, {}, pcm, ds, false},
      {"odd size", false, 100, {}, pcm, wfx, false},
      {"8 bits, 6 channels", false, 82, {WAVE_FORMAT_PCM, 6, 48000, 8, 0}, pcm, wfx, false},
      {"8 bits, 4 channels", false, 82, {WAVE_FORMAT_PCM, 4, 48000, 8, 0}, pcm, wfx, false},
      {"8 bits, stereo", false, 82, {WAVE_FORMAT_PCM, 2, 48000, 8, 0}, pcm, wfx, true},
      {"mono", false, 82, {WAVE_FORMAT_PCM, 1, 48000, 16, 0}, pcm, wfx, true},
      {"9 channels", false, 104, {WAVE_FORMAT_EXTENSIBLE, 9, 48000, 16, 22}, pcm, wfx, false},
      {"5000 Hz", false, 82, {WAVE_FORMAT_PCM, 2, 5000, 16, 0}, pcm, wfx, true},
      {"4999 Hz", false, 82, {WAVE_FORMAT_PCM, 2, 4999, 16, 0}, pcm, wfx, false},
      {"96001 Hz", false, 82, {WAVE_FORMAT_PCM, 2, 96001, 16, 0}, pcm, wfx, false},
      {"20 bits", false, 82, {WAVE_FORMAT_PCM, 2, 48000, 20, 0}, pcm, wfx, false},
      {"float", false, 82, {3, 2, 48000, 32, 0}, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, wfx, false},
      {"capture 48 kHz", true, 82, {}, pcm, wfx, true},
      {"capture 44.1 kHz", true, 82, {WAVE_FORMAT_PCM, 2, 44100, 16, 0}, pcm, wfx, true},
      {"capture 96 kHz", true, 82, {WAVE_FORMAT_PCM, 2, 96000, 16, 0}, pcm, wfx, false},
      {"capture mono", true, 82, {WAVE_FORMAT_PCM, 1, 48000, 16, 0}, pcm, wfx, false},
      {"capture 24 bits", true, 82, {WAVE_FORMAT_PCM, 2, 48000, 24, 0}, pcm, wfx, false},
      {"AC-3 over S/PDIF", false, 82, {WAVE_FORMAT_DOLBY_AC3_SPDIF, 2, 48000, 16, 0}, ac3, wfx, true},
      {"AC-3 at 44.1 kHz, capture side", true, 82, {WAVE_FORMAT_DOLBY_AC3_SPDIF, 2, 44100, 16, 0}, ac3, wfx, true},
      {"WMA over S/PDIF at 96 kHz", false, 82, {0x164, 2, 96000, 16, 0}, wma, wfx, false},
      {"AC-3, 6 channels", false, 82, {WAVE_FORMAT_DOLBY_AC3_SPDIF, 6, 48000, 16, 0}, ac3, wfx, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto block = Block(c.size, c.wave, c.sub, c.specifier);
    PWAVEFORMATEX wave = nullptr;
    // On success wave points into the caller's block at the wave format's offset; on failure it is
    // set to nullptr.
    const NTSTATUS status = miniport_->ValidateFormat(c.capture, Format(block), &wave);
    EXPECT_EQ(status, c.ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    if (c.ok) {
      const ULONG at = IsEqualGUID(c.specifier, ds) ? 72 : 64;
      EXPECT_EQ(reinterpret_cast<PUCHAR>(wave), reinterpret_cast<PUCHAR>(block.data()) + at);
    } else {
      EXPECT_EQ(wave, nullptr);
    }
  }
  // KSDATAFORMAT_SUBTYPE_PCM passed as the major format makes a block that is not audio; a null
  // output pointer is accepted.
  auto major = Block(82, {}, pcm, wfx, KSDATAFORMAT_SUBTYPE_PCM);
  EXPECT_EQ(miniport_->ValidateFormat(FALSE, Format(major), nullptr), STATUS_INVALID_PARAMETER) << "not audio";

  // Six output channels at most: the 8-channel format is refused.
  Setting(u"MaxVexaroChannels", 6);
  // Build again so the new setting is read; Build releases the previous miniport first.
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  auto eight = Block(104, {WAVE_FORMAT_EXTENSIBLE, 8, 96000, 24, 22});
  auto six = Block(104, {WAVE_FORMAT_EXTENSIBLE, 6, 96000, 24, 22});
  EXPECT_EQ(miniport_->ValidateFormat(FALSE, Format(eight), nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(miniport_->ValidateFormat(FALSE, Format(six), nullptr), STATUS_SUCCESS);
}

TEST_F(MiniportTest, DigitalIntersectionAnswersAStereoWaveFormatWithTheSizeProtocol) {
  UseOsLevel(2);
  FakeFunction device = FullDevice();
  device.Words[FUNCTION_WORD_DIGITAL_RATES] = 0x20;
  ASSERT_EQ(Build(device), STATUS_SUCCESS);
  const ULONG pin = static_cast<ULONG>(miniport_->WavePinId(WavePinDigital));
  // The client allows up to 6 channels, 24 bits and 96000 Hz, but the digital output answers with
  // plain 16-bit stereo at 48 kHz.
  KSDATARANGE_AUDIO client = ClientRange(6, 24, 96000);
  UCHAR result[128];
  ULONG length = 0;
  // The size first, then a buffer one byte short, then the answer.
  EXPECT_EQ(Wave()->DataRangeIntersection(pin, &client.DataRange, MyRange(WavePinDigital, 0), 0, result, &length),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(length, 82u);
  EXPECT_EQ(Wave()->DataRangeIntersection(pin, &client.DataRange, MyRange(WavePinDigital, 0), 81, result, &length),
            STATUS_BUFFER_TOO_SMALL);
  // The 0xCC fill shows which bytes the answer wrote.
  std::memset(result, 0xCC, sizeof(result));
  ASSERT_EQ(Wave()->DataRangeIntersection(pin, &client.DataRange, MyRange(WavePinDigital, 0), 82, result, &length),
            STATUS_SUCCESS);
  EXPECT_EQ(length, 82u);
  KSDATAFORMAT_WAVEFORMATEX want = {};
  want.DataFormat.FormatSize = 82;
  // SampleSize is the block align, 2 × 16 / 8 = 4, and the byte rate 48000 × 4 = 192000.
  want.DataFormat.SampleSize = 4;
  want.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  want.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  want.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  want.WaveFormatEx = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  // Only the first 82 bytes are compared, the size the answer reports.
  EXPECT_EQ(std::memcmp(result, &want, 82), 0);
  EXPECT_EQ(result[82], 0xCC) << "nothing written beyond the answer";

  // AC-3 in the DirectSound form: 90 bytes with the wave format 8 bytes later.
  client = ClientRange(2, 16, 48000, KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF, KSDATAFORMAT_SPECIFIER_DSOUND);
  // Range 2 of the digital pin is the one the AC-3 DirectSound client meets; range 1, met by the
  // wildcard client below, is WMA.
  ASSERT_EQ(Wave()->DataRangeIntersection(pin, &client.DataRange, MyRange(WavePinDigital, 2), sizeof(result), result,
                                          &length),
            STATUS_SUCCESS);
  // 90 bytes: the 82 of the wave form plus the 8 bytes of DirectSound buffer description before
  // the wave format.
  EXPECT_EQ(length, 90u);
  auto* format = reinterpret_cast<PKSDATAFORMAT>(result);
  EXPECT_TRUE(IsEqualGUID(format->SubFormat, KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF));
  EXPECT_TRUE(IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND));
  WAVEFORMATEX wave;
  std::memcpy(&wave, result + 72, sizeof(wave));
  EXPECT_EQ(wave.wFormatTag, WAVE_FORMAT_DOLBY_AC3_SPDIF);
  // AC-3 over S/PDIF keeps the 4-byte frame of 16-bit stereo.
  EXPECT_EQ(wave.nBlockAlign, 4);

  // A mono client cannot take the stereo output (a size query is still answered);
  // other sets and specifiers are no match.
  client = ClientRange(1, 16, 48000);
  EXPECT_EQ(Wave()->DataRangeIntersection(pin, &client.DataRange, MyRange(WavePinDigital, 0), 0, result, &length),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(Wave()->DataRangeIntersection(pin, &client.DataRange, MyRange(WavePinDigital, 0), sizeof(result), result,
                                          &length),
            STATUS_NO_MATCH);
  client = ClientRange(2, 16, 48000, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  // For another subformat even the size query gets STATUS_NO_MATCH, unlike the mono client above.
  EXPECT_EQ(Wave()->DataRangeIntersection(pin, &client.DataRange, MyRange(WavePinDigital, 0), 0, result, &length),
            STATUS_NO_MATCH);
  // A wildcard subformat takes the range it met.
  client = ClientRange(2, 16, 48000, GUID_NULL, GUID_NULL);
  ASSERT_EQ(Wave()->DataRangeIntersection(pin, &client.DataRange, MyRange(WavePinDigital, 1), sizeof(result), result,
                                          &length),
            STATUS_SUCCESS);
  EXPECT_TRUE(IsEqualGUID(format->SubFormat, KSDATAFORMAT_SUBTYPE_WMA_SPDIF));
  // The wildcard answer is in the wave form, its format at 64.
  std::memcpy(&wave, result + 64, sizeof(wave));
  EXPECT_EQ(wave.wFormatTag, WAVE_FORMAT_WMA_SPDIF);
}

TEST_F(MiniportTest, AnalogIntersectionAnswersAnExtensibleFormatWithTheRightMask) {
  // Each case builds again at its level, with the 5.1 channel-mask setting when mask51Setting is
  // true, and checks the whole answer. The masks are standard speaker masks: 0x3 front pair, 0x33
  // front and back pairs, 0x3F 5.1 with back speakers, 0x60F 5.1 with side speakers, 0x63F 7.1.
  const struct {
    LONG level;
    ULONG clientChannels;
    ULONG clientBits;
    bool mask51Setting;
    NTSTATUS status;
    ULONG mask = 0;
    USHORT container = 0;
    USHORT valid = 0;
  } cases[] = {
      {1, 2, 16, false, STATUS_SUCCESS, 0x3, 16, 16},
      {1, 4, 16, false, STATUS_SUCCESS, 0x33, 16, 16},
      {1, 6, 16, false, STATUS_SUCCESS, 0x60F, 16, 16},
      {1, 6, 16, true, STATUS_SUCCESS, 0x3F, 16, 16},
      {2, 6, 16, false, STATUS_SUCCESS, 0x3F, 16, 16},
      {1, 8, 24, false, STATUS_SUCCESS, 0x63F, 32, 24},
      {2, 8, 24, false, STATUS_SUCCESS, 0x63F, 32, 16},
      {1, 3, 16, false, STATUS_NO_MATCH},
      {1, 1, 16, false, STATUS_NO_MATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.clientChannels) + " channels on level " + std::to_string(c.level));
    // The registry is cleared first so one case's setting does not reach the next.
    ksim::ResetRegistry();
    if (c.mask51Setting) Setting(u"ChannelMaskConfig5POINT1", 1);
    UseOsLevel(c.level);
    ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
    const ULONG pin = static_cast<ULONG>(miniport_->WavePinId(WavePinRender));
    // The client allows up to 192000 Hz; the answer's 96000 Hz comes from range 1 of the render
    // pin.
    KSDATARANGE_AUDIO client = ClientRange(c.clientChannels, c.clientBits, 192000);
    UCHAR result[128];
    ULONG length = 0;
    ASSERT_EQ(Wave()->DataRangeIntersection(pin, &client.DataRange, MyRange(WavePinRender, 1), sizeof(result), result,
                                            &length),
              c.status);
    if (c.status != STATUS_SUCCESS) continue;
    // 104 bytes: 64 of KSDATAFORMAT and 40 of WAVEFORMATEXTENSIBLE, whose cbSize of 22 counts the
    // bytes past the 18-byte WAVEFORMATEX.
    ASSERT_EQ(length, 104u);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE want = {};
    want.DataFormat.FormatSize = 104;
    want.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    want.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    want.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    // Block align is channels × container / 8, e.g. 8 × 32 / 8 = 32 for the 24-bit case, with
    // 96000 × 32 = 3072000 bytes per second; that case reports 24 valid bits at level 1 and 16 at
    // level 2.
    const USHORT align = static_cast<USHORT>(c.clientChannels * c.container / 8);
    want.DataFormat.SampleSize = align;
    want.WaveFormatExt.Format = {
        WAVE_FORMAT_EXTENSIBLE, static_cast<WORD>(c.clientChannels), 96000, 96000u * align, align, c.container, 22};
    want.WaveFormatExt.Samples.wValidBitsPerSample = c.valid;
    want.WaveFormatExt.dwChannelMask = c.mask;
    want.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    EXPECT_EQ(std::memcmp(result, &want, 104), 0);
  }
}

TEST_F(MiniportTest, AnalogIntersectionRulesForCaptureDirectSoundAndStrangers) {
  UseOsLevel(2);
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  UCHAR result[128];
  ULONG length = 0;
  const ULONG capture = static_cast<ULONG>(miniport_->WavePinId(WavePinCapture));
  const ULONG render = static_cast<ULONG>(miniport_->WavePinId(WavePinRender));
  // The capture pin records stereo only; the client's wider maximum meets the pin's 2 channels.
  KSDATARANGE_AUDIO client = ClientRange(8, 16, 48000);
  ASSERT_EQ(Wave()->DataRangeIntersection(capture, &client.DataRange, MyRange(WavePinCapture, 1), sizeof(result),
                                          result, &length),
            STATUS_SUCCESS);
  EXPECT_EQ(reinterpret_cast<PWAVEFORMATEXTENSIBLE>(result + 64)->Format.nChannels, 2);
  client = ClientRange(1, 16, 48000);
  EXPECT_EQ(Wave()->DataRangeIntersection(capture, &client.DataRange, MyRange(WavePinCapture, 1), sizeof(result),
                                          result, &length),
            STATUS_NO_MATCH);

  // The DirectSound form is 112 bytes, its format 8 bytes later.
  client = ClientRange(2, 16, 44100, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_DSOUND);
  EXPECT_EQ(Wave()->DataRangeIntersection(render, &client.DataRange, MyRange(WavePinRender, 0), 0, result, &length),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(length, 112u);
  ASSERT_EQ(Wave()->DataRangeIntersection(render, &client.DataRange, MyRange(WavePinRender, 0), 112, result, &length),
            STATUS_SUCCESS);
  auto* ext = reinterpret_cast<PWAVEFORMATEXTENSIBLE>(result + 72);
  // 44100 is the client's maximum, and the render pin takes it.
  EXPECT_EQ(ext->Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(ext->Format.cbSize, 22);
  PWAVEFORMATEX validated = nullptr;
  EXPECT_EQ(miniport_->ValidateFormat(FALSE, reinterpret_cast<PKSDATAFORMAT>(result), &validated), STATUS_SUCCESS)
      << "what the intersection proposes can be opened";

  // A plain range without audio fields sets no limit of its own.
  KSDATARANGE plain = client.DataRange;
  plain.FormatSize = sizeof(KSDATARANGE);
  plain.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  ASSERT_EQ(Wave()->DataRangeIntersection(render, &plain, MyRange(WavePinRender, 1), sizeof(result), result, &length),
            STATUS_SUCCESS);
  // With no audio limits from the client the answer takes the render range's own 8 channels and
  // 96000 Hz.
  EXPECT_EQ(reinterpret_cast<PWAVEFORMATEXTENSIBLE>(result + 64)->Format.nChannels, 8);
  EXPECT_EQ(reinterpret_cast<PWAVEFORMATEXTENSIBLE>(result + 64)->Format.nSamplesPerSec, 96000u);

  // Not PCM audio: refused; the topology filter's analog range: no match.
  client = ClientRange(2, 16, 48000, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  // On the render pin a non-PCM subformat is an invalid parameter even for a size query, where the
  // digital pin answered no match.
  EXPECT_EQ(Wave()->DataRangeIntersection(render, &client.DataRange, MyRange(WavePinRender, 1), 0, result, &length),
            STATUS_INVALID_PARAMETER);
  // A topology pin's range, sent to wave pin 0 as both client and pin range, matches nothing.
  KSDATARANGE analog = *topology_->Pins[0].KsPinDescriptor.DataRanges[0];
  EXPECT_EQ(Wave()->DataRangeIntersection(0, &analog, &analog, sizeof(result), result, &length), STATUS_NO_MATCH);
}

// ---- Output format and channel map -----------------------------------------------------------------

TEST_F(MiniportTest, OutputFormatAndChannelMapFollowTheModeTheLayoutAndTheExchanges) {
  // The default map; with the centre-bass exchange entries 2 and 3 trade places, with the
  // side-rear exchange the pair at 4 and 5 trades with the pair at 6 and 7, and with the headphone
  // exchange entries 0 and 1 trade, in these cases only for speaker code 1.
  const std::vector<LONG> standard = {0, 1, 4, 5, 2, 3, 6, 7};
  // code is the speaker configuration passed in and codeOut what GetDigitalOutputFormat writes
  // back; deviceMap, when not empty, is the map the adapter reports, and the exchanges then apply
  // to it instead of the default order.
  const struct {
    const char* what;
    ULONG mode;
    UCHAR unavailable;
    ULONG code;
    ULONG widths;  // function word 7
    UCHAR centreBass, sideRear, headphoneLR;
    std::vector<LONG> deviceMap;
    WAVEFORMATEX format;
    ULONG codeOut;
    std::vector<LONG> map;
  } cases[] = {
      {"PCM at the configured rate", 0, 0xFF, 4, 0, 0, 0, 0, {}, {1, 2, 48000, 192000, 4, 16, 0}, 4, standard},
      {"AC-3", DIGITAL_MODE_AC3, 0, 4, 0, 1, 0, 0, {}, {0x92, 2, 48000, 192000, 4, 16, 0}, 6, standard},
      {"AC-3 the device lacks plays PCM, centre and bass exchanged",
       DIGITAL_MODE_AC3,
       0xFF,
       4,
       0,
       1,
       0,
       0,
       {},
       {1, 2, 48000, 192000, 4, 16, 0},
       4,
       {0, 1, 5, 4, 2, 3, 6, 7}},
      {"DTS", DIGITAL_MODE_DTS, 0, 7, 0, 0, 0, 0, {}, {8, 2, 48000, 192000, 4, 16, 0}, 6, standard},
      {"96 kHz, 5.1, 24 bits",
       DIGITAL_MODE_PCM_96000,
       0,
       6,
       0x4,
       0,
       0,
       0,
       {},
       {1, 6, 96000, 1728000, 18, 24, 0},
       6,
       standard},
      {"192 kHz, 7.1, 32 bits",
       DIGITAL_MODE_PCM_192000,
       0,
       7,
       0xC,
       0,
       0,
       0,
       {},
       {1, 8, 192000, 6144000, 32, 32, 0},
       7,
       standard},
      {"44.1 kHz, quad", DIGITAL_MODE_PCM_44100, 0, 3, 0, 0, 0, 0, {}, {1, 4, 44100, 352800, 8, 16, 0}, 3, standard},
      {"code 5 is quad, 19 and 20 are 5.1",
       DIGITAL_MODE_PCM_48000,
       0,
       20,
       0,
       0,
       0,
       0,
       {},
       {1, 6, 48000, 576000, 12, 16, 0},
       20,
       standard},
      {"centre and bass exchanged",
       0,
       0xFF,
       6,
       0,
       1,
       0,
       0,
       {},
       {1, 6, 48000, 576000, 12, 16, 0},
       6,
       {0, 1, 5, 4, 2, 3, 6, 7}},
      {"side and rear exchanged",
       0,
       0xFF,
       7,
       0,
       0,
       1,
       0,
       {},
       {1, 8, 48000, 768000, 16, 16, 0},
       7,
       {0, 1, 4, 5, 6, 7, 2, 3}},
      {"headphones left and right exchanged",
       0,
       0xFF,
       1,
       0,
       0,
       0,
       1,
       {},
       {1, 2, 48000, 192000, 4, 16, 0},
       1,
       {1, 0, 4, 5, 2, 3, 6, 7}},
      {"left and right stay on speakers", 0, 0xFF, 4, 0, 0, 0, 1, {}, {1, 2, 48000, 192000, 4, 16, 0}, 4, standard},
      {"the device's own order",
       0,
       0xFF,
       4,
       0,
       0,
       1,
       0,
       {0, 1, 4, 5, 6, 7, 2, 3},
       {1, 2, 48000, 192000, 4, 16, 0},
       4,
       {0, 1, 4, 5, 2, 3, 6, 7}},
      {"a device order without the bass slot",
       0,
       0xFF,
       6,
       0,
       1,
       0,
       0,
       {0, 1, 4, 4, 2, 3, 6, 7},
       {1, 6, 48000, 576000, 12, 16, 0},
       6,
       {0, 1, 4, 4, 2, 3, 6, 7}},
  };
  // Each case builds a fresh miniport and then sets the mode and exchange fields directly, so only
  // GetDigitalOutputFormat and GetOutputChannelMap decide the results.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFunction device = FullDevice();
    device.Words[FUNCTION_WORD_OUTPUT_WIDTHS] = c.widths;
    ASSERT_EQ(Build(device), STATUS_SUCCESS);
    adapter_->channelMap = c.deviceMap;
    miniport_->m_DigitalMode = c.mode;
    // 0xFF in the first unavailable-modes entry makes AC-3 fall back to PCM; with 0 AC-3 comes
    // through with tag 0x92.
    miniport_->m_UnavailableModes[0] = c.unavailable;
    miniport_->m_SpeakerConfig = c.code;
    // The configured rate for PCM output: mode 0 uses it, while the PCM modes with a rate in their
    // name bring their own.
    miniport_->m_OutputFormat = 48000;
    miniport_->m_CenterBassXchg = c.centreBass;
    miniport_->m_SideRearXchg = c.sideRear;
    miniport_->m_HeadphoneLRXchg = c.headphoneLR;
    WAVEFORMATEX format;
    // Filled with 0xCC so the full comparison below fails on any field the call left unwritten.
    std::memset(&format, 0xCC, sizeof(format));
    ULONG code = c.code;
    // code goes in and may come back changed: 6 for AC-3 and DTS, unchanged when AC-3 falls back
    // to PCM.
    ASSERT_EQ(miniport_->GetDigitalOutputFormat(&format, &code), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(&format, &c.format, sizeof(format)), 0)
        << "tag " << format.wFormatTag << " ch " << format.nChannels << " rate " << format.nSamplesPerSec << " bits "
        << format.wBitsPerSample << " align " << format.nBlockAlign << " avg " << format.nAvgBytesPerSec;
    EXPECT_EQ(code, c.codeOut);
    LONG map[8];
    ASSERT_EQ(miniport_->GetOutputChannelMap(map), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<LONG>(map, map + 8), c.map);
  }
}

// ---- Power, handlers and the private interfaces --------------------------------------------------------

TEST_F(MiniportTest, PowerNoticesReachTheDeviceAndTheHostsInOrder) {
  g_WaveMiniportComponents = RecordingComponents();
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  // States are copied as raw ULONGs into POWER_STATE: the device states run from D0 = 1 to D3 = 4,
  // and 5 lies past them.
  auto notify = [&](ULONG state) {
    POWER_STATE power = {};
    std::memcpy(&power, &state, sizeof(state));  // the flag bit makes it no enumeration value
    Trace().clear();
    static_cast<IPowerNotify*>(miniport_)->PowerChangeNotify(power);
    return Trace();
  };
  // Down: the device hears first, the pipes stop last.
  EXPECT_EQ(notify(PowerDeviceD3),
            (Lines{"PrivateCommand 15 4", "CaptureHost.PowerNotify", "RenderHost.PowerNotify", "RunPipes 4"}));
  EXPECT_EQ(notify(PowerDeviceD3), Lines{}) << "the same state again";
  EXPECT_EQ(notify(5), Lines{}) << "not a device state";
  // Up: the pipes run before the hosts; the flag bit does not count.
  EXPECT_EQ(notify(0x80000000 | PowerDeviceD0),
            (Lines{"PrivateCommand 15 1", "RunPipes 1", "CaptureHost.PowerNotify", "RenderHost.PowerNotify"}));
  // Both hosts have now recorded D3 then D0, that is 4 then 1.
  EXPECT_EQ(RenderHostPower(), (std::vector<ULONG>{4, 1}));
  EXPECT_EQ(CaptureHostPower(), (std::vector<ULONG>{4, 1}));
  EXPECT_EQ(miniport_->DevicePowerState(), static_cast<ULONG>(PowerDeviceD0));
  // With m_PrepareHandlePower at 0 the device command is left out; going to D2 (3) the rest keeps
  // the power-down order.
  miniport_->m_PrepareHandlePower = 0;
  EXPECT_EQ(notify(PowerDeviceD2), (Lines{"CaptureHost.PowerNotify", "RenderHost.PowerNotify", "RunPipes 3"}));
}

TEST_F(MiniportTest, PropertyHandlersRegisterByIdOrAttachToNodeValues) {
  FakeFunction device = FullDevice();
  // A two-channel control for key 8, so the master volume the listener below attaches to is
  // stereo.
  device.ControlObjects[8] = new CFakeControl(1);
  ASSERT_EQ(Build(device), STATUS_SUCCESS);
  CFakeControl* older = new CFakeControl(0);
  CFakeControl* newer = new CFakeControl(0);
  EXPECT_EQ(miniport_->RegisterPropertyHandler(42, older, 1), STATUS_SUCCESS);
  EXPECT_EQ(miniport_->RegisterPropertyHandler(42, newer, 1), STATUS_SUCCESS);
  // FindPropertyHandler returns a reference that the caller releases.
  IParameterBlock* found = miniport_->FindPropertyHandler(42);
  EXPECT_EQ(found, newer) << "the newest registration is found first";
  if (found) found->Release();
  EXPECT_EQ(miniport_->FindPropertyHandler(43), nullptr);

  // Flag 0 attaches to the node value of that key, which tells it the value at once.
  CFakeControl* listener = new CFakeControl(1);
  Value(KEY_MASTER_VOLUME)->Set(Db(-7), NODE_CHANNEL_LEFT);
  EXPECT_EQ(miniport_->RegisterPropertyHandler(KEY_MASTER_VOLUME, listener, 0), STATUS_SUCCESS);
  // Exactly one call: the current value is pushed once, at registration.
  ASSERT_EQ(listener->calls.size(), 1u);
  EXPECT_EQ(listener->calls[0].Left, Db(-7));
  EXPECT_TRUE(listener->calls[0].HasRight) << "the master volume is stereo";
  // Flag 0 with a key that has no node value fails, and so does a null handler.
  EXPECT_EQ(miniport_->RegisterPropertyHandler(99, listener, 0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(miniport_->RegisterPropertyHandler(42, nullptr, 1), STATUS_UNSUCCESSFUL);
  // Releases the references the test took when it created the controls.
  for (CFakeControl* c : {older, newer, listener}) c->Release();
}

TEST_F(MiniportTest, PrivateAndControlInterfacesAnswerWhatTheirCallersNeed) {
  g_WaveMiniportComponents = RecordingComponents();
  UseOsLevel(2);
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  ULONG pins[6];
  ASSERT_EQ(miniport_->GetConnectionPins(&pins[0], &pins[1], &pins[2], &pins[3], &pins[4], &pins[5]), STATUS_SUCCESS);
  EXPECT_EQ(pins[0], static_cast<ULONG>(miniport_->WavePinId(WavePinRenderBridge)));
  EXPECT_EQ(pins[1], static_cast<ULONG>(miniport_->WavePinId(WavePinCaptureBridge)));
  EXPECT_EQ(pins[2], static_cast<ULONG>(miniport_->WavePinId(WavePinDigitalBridge)));
  EXPECT_EQ(pins[3], static_cast<ULONG>(miniport_->TopologyPinId(TopologyPinRenderIn)));
  EXPECT_EQ(pins[4], static_cast<ULONG>(miniport_->TopologyPinId(TopologyPinCaptureOut)));
  EXPECT_EQ(pins[5], static_cast<ULONG>(miniport_->TopologyPinId(TopologyPinDigitalIn)));

  // Both buffers hold WAVE_SUBDEVICE_NAME_CHARS characters; the names match the subdevices the
  // start-device test finds PortCls publishing.
  WCHAR wave[WAVE_SUBDEVICE_NAME_CHARS], topology[WAVE_SUBDEVICE_NAME_CHARS];
  EXPECT_EQ(miniport_->GetSubdeviceNames(wave, topology), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(wave), u"AA_Wave");
  EXPECT_EQ(std::u16string(topology), u"AA_Topology");

  DeviceFunctionInfo info = {};
  EXPECT_EQ(miniport_->GetFunctionInfo(&info), STATUS_SUCCESS);
  // 255 is the Words[1] that FullDevice set; a null output is refused.
  EXPECT_EQ(info.Words[1], 255u);
  EXPECT_EQ(miniport_->GetFunctionInfo(nullptr), STATUS_INVALID_PARAMETER);
  IParameterBlock* voice = nullptr;
  // Object 1 is the voice-effects object, present by default; number 2 is refused.
  EXPECT_EQ(miniport_->GetParameterObject(1, &voice), STATUS_SUCCESS);
  ASSERT_NE(voice, nullptr);
  voice->Release();
  EXPECT_EQ(miniport_->GetParameterObject(2, &voice), STATUS_INVALID_PARAMETER);
  EXPECT_NE(miniport_->GetMutex(), nullptr);
  EXPECT_EQ(miniport_->Reserved9(), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(miniport_->NotifyPort(nullptr), STATUS_UNSUCCESSFUL);

  // The capture host's interface and the engine host's are reached through the miniport.
  PCAPTUREHOST host = nullptr;
  ASSERT_EQ(private_->QueryInterface(IID_ICaptureHost, reinterpret_cast<PVOID*>(&host)), STATUS_SUCCESS);
  host->Release();
  IEngineHost* engineHost = nullptr;
  ASSERT_EQ(private_->QueryInterface(IID_IEngineHost, reinterpret_cast<PVOID*>(&engineHost)), STATUS_SUCCESS);
  EXPECT_EQ(engineHost->SpeakerConfigNotice(6), STATUS_SUCCESS);
  EXPECT_EQ(engineHost->ServiceTick(), STATUS_SUCCESS) << "no engine pass before a render stream started it";
  engineHost->Release();
  PVOID other = nullptr;
  EXPECT_EQ(private_->QueryInterface(IID_IDmaChannel, &other), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(other, nullptr);

  // The monitor follows the monitor mode.
  Trace().clear();
  EXPECT_EQ(miniport_->SetMonitorMode(1), STATUS_SUCCESS);
  EXPECT_EQ(Trace(), Lines{"Monitor.Start"});
  Trace().clear();
  EXPECT_EQ(miniport_->SetMonitorMode(0), STATUS_SUCCESS);
  EXPECT_EQ(Trace(), Lines{});
}

}  // namespace

// ---- Node requests ---------------------------------------------------------------------------------

namespace {

// Calls the node property handlers directly, the way PortCls would, without a filter handle.
class NodeRequestTest : public MiniportTest {
 protected:
  struct ChannelInstance {
    LONG channel;
    ULONG reserved;
  };
  // A node request as PortCls hands it to the handler of the node's item.
  NTSTATUS Request(ULONG key, ULONG id, ULONG verb, LONG channel, PVOID value, ULONG* valueSize,
                   PCPFNPROPERTY_HANDLER handler) {
    // A key with no node value goes to KSFILTER_NODE, so the handler sees a request that is not
    // for any node.
    CNodeValue* v = Value(key);
    const ULONG node = v != nullptr ? v->NodeIndex() : KSFILTER_NODE;
    return RequestNode(node, id, verb, channel, value, valueSize, handler);
  }
  NTSTATUS RequestNode(ULONG node, ULONG id, ULONG verb, LONG channel, PVOID value, ULONG* valueSize,
                       PCPFNPROPERTY_HANDLER handler) {
    // The item lets every verb through to handler, so the handler itself must refuse whatever it
    // does not serve.
    item_ = {&KSPROPSETID_Audio, id, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT, handler};
    instance_ = {channel, 0};
    PCPROPERTY_REQUEST r = {};
    r.MajorTarget = static_cast<IMiniportTopology*>(miniport_);
    r.Node = node;
    r.PropertyItem = &item_;
    r.Verb = verb;
    r.InstanceSize = sizeof(instance_);
    r.Instance = &instance_;
    // ValueSize goes in as the caller's buffer size; whatever the handler leaves there is copied
    // back as the size it reports.
    r.ValueSize = *valueSize;
    r.Value = value;
    const NTSTATUS status = handler(&r);
    *valueSize = r.ValueSize;
    return status;
  }
  NTSTATUS Set(ULONG key, ULONG id, LONG channel, LONG value, PCPFNPROPERTY_HANDLER handler) {
    ULONG size = sizeof(value);
    return Request(key, id, KSPROPERTY_TYPE_SET, channel, &value, &size, handler);
  }
  NTSTATUS Get(ULONG key, ULONG id, LONG channel, LONG* value, PCPFNPROPERTY_HANDLER handler) {
    ULONG size = sizeof(*value);
    return Request(key, id, KSPROPERTY_TYPE_GET, channel, value, &size, handler);
  }

  PCPROPERTY_ITEM item_ = {};
  ChannelInstance instance_ = {};
};

TEST_F(NodeRequestTest, ChannelRulesOfSwitchAndLevelNodes) {
  FakeFunction device;
  device.Words[0] = kRender | kCapture;
  device.Features = {3, 4};                         // microphone without controls, PC beep
  device.ControlObjects[19] = new CFakeControl(0);  // a one-channel master mute
  device.ControlObjects[8] = new CFakeControl(0);   // a one-channel master volume
  ASSERT_EQ(Build(device), STATUS_SUCCESS);
  const auto mute = TopologySwitchHandler;
  const auto volume = TopologyVolumeHandler;

  // One-channel mute: channel 1 fails, channel 0 sets the value (no channel letter in its name).
  EXPECT_EQ(Set(19, KSPROPERTY_AUDIO_MUTE, 1, 1, mute), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Set(19, KSPROPERTY_AUDIO_MUTE, 0, 7, mute), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"MasterMute"), 1);
  // value starts at -5 so the read back shows the handler wrote it.
  LONG value = -5;
  EXPECT_EQ(Get(19, KSPROPERTY_AUDIO_MUTE, 0, &value, mute), STATUS_SUCCESS);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(Get(19, KSPROPERTY_AUDIO_MUTE, 1, &value, mute), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Set(19, KSPROPERTY_AUDIO_LOUDNESS, 0, 1, mute), STATUS_INVALID_PARAMETER) << "a mute is no loudness";
  // Nor a level: a SET that could change nothing is refused, not answered with success.
  EXPECT_EQ(Set(19, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 0, volume), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Stored(u"MasterMute"), 1);

  // One-channel level: channel 1 fails; the value must be exactly 4 bytes.
  EXPECT_EQ(Set(8, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, Db(-3), volume), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Set(8, KSPROPERTY_AUDIO_VOLUMELEVEL, -1, Db(-3), volume), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"MasterVol"), Db(-3));
  LONG shortValue = 0;
  ULONG size = 2;
  EXPECT_EQ(Request(8, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, 0, &shortValue, &size, volume),
            STATUS_INVALID_PARAMETER);

  // The PC beep level answers channel 0 only, and a SET to both channels sets channel 0.
  EXPECT_EQ(Set(5, KSPROPERTY_AUDIO_VOLUMELEVEL, -1, Db(-6), volume), STATUS_SUCCESS);
  EXPECT_EQ(Get(5, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, &value, volume), STATUS_SUCCESS);
  EXPECT_EQ(value, Db(-6));
  EXPECT_EQ(Get(5, KSPROPERTY_AUDIO_VOLUMELEVEL, 1, &value, volume), STATUS_INVALID_PARAMETER);
  // A larger buffer gets back the 4 bytes written, not its own size.
  LONG wide[2] = {0, 0x5A5A5A5A};
  size = sizeof(wide);
  EXPECT_EQ(Request(5, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, wide, &size, volume), STATUS_SUCCESS);
  EXPECT_EQ(size, sizeof(LONG));
  EXPECT_EQ(wide[0], Db(-6));
  EXPECT_EQ(Value(5)->Get(NODE_CHANNEL_RIGHT), 0) << "the right channel kept its value";

  // The microphone's monitor switch (no device pair, both directions): one channel.
  EXPECT_EQ(Set(42, KSPROPERTY_AUDIO_LOUDNESS, 1, 1, mute), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Set(42, KSPROPERTY_AUDIO_LOUDNESS, 0, 1, mute), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"InputMicMonitorL"), 1) << "a value without a control keeps two channels";

  // The filter itself is no node; a request to a level node needs a channel.
  size = 4;
  EXPECT_EQ(RequestNode(KSFILTER_NODE, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, &value, &size, volume),
            STATUS_INVALID_PARAMETER);
  size = 2;
  // A 2-byte buffer for the selector's pin gives STATUS_INVALID_DEVICE_REQUEST, a different status
  // from the level handler's short SET.
  EXPECT_EQ(Request(KEY_RECORD_SELECT, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_GET, 0, &value, &size,
                    TopologyMuxHandler),
            STATUS_INVALID_DEVICE_REQUEST);
}

// A level SET to both channels writes channel 1, then channel 0 whatever
// channel 1 answered; the S/PDIF input's AGC node takes the AGC item alone; a
// selector on an input no pin leads to answers pin 0.
TEST_F(NodeRequestTest, BothChannelsAreWrittenTheSpdifAgcIsAnAgcAndNoPinIsZero) {
  FakeFunction device;
  device.Words[0] = kRender | kCapture;
  device.Features = {3, FEATURE_SPDIF_IN};
  auto* master = new CFakeControl(1);
  device.ControlObjects[8] = master;  // a two-channel master volume
  UseOsLevel(2);                      // with the S/PDIF input's AGC node
  ASSERT_EQ(Build(device), STATUS_SUCCESS);

  // refuseRight makes the control fail the right channel, which is written first.
  master->refuseRight = STATUS_UNSUCCESSFUL;
  master->calls.clear();
  EXPECT_EQ(Set(8, KSPROPERTY_AUDIO_VOLUMELEVEL, -1, Db(-3), TopologyVolumeHandler), STATUS_SUCCESS)
      << "the last write's status";
  ASSERT_EQ(master->calls.size(), 2u);
  EXPECT_TRUE(master->calls[0].HasRight);
  EXPECT_TRUE(master->calls[1].HasLeft) << "channel 0 written after channel 1 failed";
  // The node value holds the new level on the left channel even though the right write failed.
  EXPECT_EQ(Value(8)->Get(NODE_CHANNEL_LEFT), Db(-3));

  ASSERT_NE(Value(KEY_SPDIF_IN_AGC), nullptr);
  LONG agc = 0;
  EXPECT_EQ(Set(KEY_SPDIF_IN_AGC, KSPROPERTY_AUDIO_AGC, 0, 1, TopologySwitchHandler), STATUS_SUCCESS);
  EXPECT_EQ(Get(KEY_SPDIF_IN_AGC, KSPROPERTY_AUDIO_AGC, 0, &agc, TopologySwitchHandler), STATUS_SUCCESS);
  EXPECT_EQ(agc, 1);
  // The AGC node answers neither loudness nor mute, for GET as for SET.
  for (ULONG id : {KSPROPERTY_AUDIO_LOUDNESS, KSPROPERTY_AUDIO_MUTE}) {
    LONG value = 0;
    EXPECT_EQ(Set(KEY_SPDIF_IN_AGC, id, 0, 1, TopologySwitchHandler), STATUS_INVALID_PARAMETER) << id;
    EXPECT_EQ(Get(KEY_SPDIF_IN_AGC, id, 0, &value, TopologySwitchHandler), STATUS_INVALID_PARAMETER) << id;
  }

  Value(KEY_RECORD_SELECT)->Set(99, NODE_CHANNEL_LEFT);  // an input no pin leads to
  LONG pin = -1;
  // size starts at 8 and comes back as 4, the bytes written.
  ULONG size = 8;
  EXPECT_EQ(Request(KEY_RECORD_SELECT, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_GET, 0, &pin, &size,
                    TopologyMuxHandler),
            STATUS_SUCCESS);
  EXPECT_EQ(pin, 0);
  EXPECT_EQ(size, 4u);
}

// The capture monitor (monitor mode 2) runs while the selected input's monitor
// switch is on: it follows a switch SET of that input, not of another, and
// the selector moving between inputs; a restart brings a running one back.
TEST_F(NodeRequestTest, CaptureMonitorFollowsTheSelectedInputsSwitch) {
  g_WaveMiniportComponents = RecordingComponents();
  // MonitorRunning is state shared through the recording doubles, so it is reset before the build.
  MonitorRunning() = false;
  FakeFunction device = FullDevice();  // with the loopback path the monitor needs
  device.Features.insert(0);            // and line and aux inputs, with their monitor switches
  device.Features.insert(1);
  ASSERT_EQ(Build(device), STATUS_SUCCESS);
  ULONG linePin = 0, auxPin = 0;
  // Selector pins run from 1 to MuxInputCount; the loop finds the pins that lead to the line and
  // aux inputs.
  for (ULONG p = 1; p <= miniport_->MuxInputCount(); ++p) {
    if (miniport_->MuxInput(p) == INPUT_LINE) linePin = p;
    if (miniport_->MuxInput(p) == INPUT_AUX) auxPin = p;
  }
  ASSERT_NE(linePin, 0u);
  ASSERT_NE(auxPin, 0u);
  const auto select = [&](ULONG pin) {
    ULONG size = sizeof(pin);
    return Request(KEY_RECORD_SELECT, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_SET, 0, &pin, &size,
                   TopologyMuxHandler);
  };
  // Monitor-switch keys are numbered by input, the first monitor-switch key belonging to input 1.
  const ULONG lineSwitch = KEY_FIRST_MONITOR_SWITCH - 1 + INPUT_LINE;
  const ULONG auxSwitch = KEY_FIRST_MONITOR_SWITCH - 1 + INPUT_AUX;
  const auto setSwitch = [&](ULONG key, LONG on) {
    return Set(key, KSPROPERTY_AUDIO_LOUDNESS, 0, on, TopologySwitchHandler);
  };
  // Mode 2 is the capture monitor; with aux selected and its switch still off, nothing runs yet.
  ASSERT_EQ(miniport_->SetMonitorMode(2), STATUS_SUCCESS);
  ASSERT_EQ(select(auxPin), STATUS_SUCCESS);
  ASSERT_FALSE(MonitorRunning());

  // The selected input's switch starts and stops it; another input's does not.
  ASSERT_EQ(setSwitch(auxSwitch, 1), STATUS_SUCCESS);
  EXPECT_TRUE(MonitorRunning());
  ASSERT_EQ(setSwitch(lineSwitch, 1), STATUS_SUCCESS);
  ASSERT_EQ(setSwitch(lineSwitch, 0), STATUS_SUCCESS);
  EXPECT_TRUE(MonitorRunning()) << "the line is not selected";
  ASSERT_EQ(setSwitch(auxSwitch, 0), STATUS_SUCCESS);
  EXPECT_FALSE(MonitorRunning());
  ASSERT_EQ(setSwitch(auxSwitch, 1), STATUS_SUCCESS);

  // The selector: to an input whose switch is off it stops, back to the monitored one it runs.
  ASSERT_EQ(select(linePin), STATUS_SUCCESS);
  EXPECT_FALSE(MonitorRunning());
  ASSERT_EQ(select(auxPin), STATUS_SUCCESS);
  EXPECT_TRUE(MonitorRunning());
  ASSERT_EQ(setSwitch(lineSwitch, 1), STATUS_SUCCESS);
  ASSERT_EQ(setSwitch(auxSwitch, 0), STATUS_SUCCESS);
  ASSERT_EQ(select(linePin), STATUS_SUCCESS);
  EXPECT_TRUE(MonitorRunning()) << "the line's own switch is on";

  // A restart stops the running monitor and starts it again.
  Trace().clear();
  ASSERT_EQ(miniport_->RestartMonitor(), STATUS_SUCCESS);
  EXPECT_EQ(Trace(), Lines{"Monitor.Start"});
  EXPECT_TRUE(MonitorRunning());
  // The restart leaves the line's switch value as it was.
  EXPECT_EQ(Value(lineSwitch)->Get(NODE_CHANNEL_LEFT), 1);
}

// A selector SET to a pin the selector does not have changes nothing: the
// playback loopback keeps running for the wave input it records.
TEST_F(NodeRequestTest, ARefusedSelectorSetLeavesTheLoopbackRunning) {
  // Tap records the last SetActive it was given; the render-source calls do nothing.
  struct Tap final : ILoopbackTap {
    void SetActive(BOOLEAN Active) override { active = Active != FALSE; }
    void AttachRenderSource(IRenderBuffer*, IUsbStream*) override {}
    void DetachRenderSource() override {}
    bool active = false;
  } tap;
  ASSERT_EQ(Build(FullDevice()), STATUS_SUCCESS);
  ILoopbackTap* previous = miniport_->LoopbackTap();
  // The test's tap is published in place of the miniport's, and the previous one is put back at
  // the end, before the local tap goes out of scope.
  miniport_->PublishLoopbackTap(&tap);
  ULONG wavePin = 0;
  for (ULONG p = 1; p <= miniport_->MuxInputCount(); ++p) {
    if (miniport_->MuxInput(p) == INPUT_WAVE) wavePin = p;
  }
  ASSERT_NE(wavePin, 0u);
  auto select = [&](ULONG pin) {
    ULONG size = sizeof(pin);
    return Request(KEY_RECORD_SELECT, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_SET, 0, &pin, &size,
                   TopologyMuxHandler);
  };
  ASSERT_EQ(select(wavePin), STATUS_SUCCESS);
  ASSERT_TRUE(tap.active);
  // Pins 0 and MuxInputCount + 1 lie just outside the selector's pins 1 to MuxInputCount.
  EXPECT_EQ(select(miniport_->MuxInputCount() + 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(select(0), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(tap.active) << "the selector still records the playback";
  EXPECT_EQ(miniport_->SelectedInput(), INPUT_WAVE);
  EXPECT_EQ(miniport_->m_LoopbackActive, 1);
  miniport_->PublishLoopbackTap(previous);
}

TEST_F(NodeRequestTest, BasicSupportDescribesSwitchesAndDefaultRanges) {
  FakeFunction device;
  device.Words[0] = kRender | kCapture;
  device.Features = {3, 4};  // with the PC beep's level
  device.Controls = {9};     // the microphone's capture volume, without a described range
  device.ControlObjects[19] = new CFakeControl(0);
  ASSERT_EQ(Build(device), STATUS_SUCCESS);
  // 88 bytes holds a two-channel answer; one channel needs 40 + 16 + 16 = 72.
  UCHAR answer[88];
  // A one-channel switch: 72 bytes, one stepping range {1, 0, 0, 1}.
  ULONG size = sizeof(answer);
  ASSERT_EQ(Request(19, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_BASICSUPPORT, -1, answer, &size, TopologySwitchHandler),
            STATUS_SUCCESS);
  EXPECT_EQ(size, 72u);
  KSPROPERTY_DESCRIPTION d;
  std::memcpy(&d, answer, sizeof(d));
  EXPECT_EQ(d.PropTypeSet.Id, static_cast<ULONG>(VT_BOOL));
  EXPECT_EQ(d.DescriptionSize, 72u);
  KSPROPERTY_STEPPING_LONG step;
  std::memcpy(&step, answer + 56, sizeof(step));
  EXPECT_EQ(step.SteppingDelta, 1u);
  EXPECT_EQ(step.Bounds.SignedMinimum, 0);
  EXPECT_EQ(step.Bounds.SignedMaximum, 1);
  // A small buffer gets the access flags only.
  size = 8;
  ASSERT_EQ(Request(19, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_BASICSUPPORT, -1, answer, &size, TopologySwitchHandler),
            STATUS_SUCCESS);
  EXPECT_EQ(size, 4u);
  ULONG access;
  std::memcpy(&access, answer, 4);
  EXPECT_EQ(access, 0x203u);

  // Levels whose control describes no range: the defaults of their group.
  const struct {
    ULONG key;
    LONG minimum, maximum, step;
  } ranges[] = {{26, 0, Db(22.5), Db(1.5)}, {KEY_WAVE_CAPTURE_VOLUME, Db(-64), 0, Db(1)}, {5, Db(-64), 0, Db(1)}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.key);
    size = sizeof(answer);
    ASSERT_EQ(Request(r.key, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, -1, answer, &size,
                      TopologyVolumeHandler),
              STATUS_SUCCESS);
    std::memcpy(&step, answer + 56, sizeof(step));
    EXPECT_EQ(step.Bounds.SignedMinimum, r.minimum);
    EXPECT_EQ(step.Bounds.SignedMaximum, r.maximum);
    EXPECT_EQ(static_cast<LONG>(step.SteppingDelta), r.step);
  }
  // The master level has no default: only its control describes its range.
  size = sizeof(answer);
  EXPECT_EQ(
      Request(8, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, -1, answer, &size, TopologyVolumeHandler),
      STATUS_INVALID_PARAMETER);
  // A 2-byte buffer is too small even for the access flags.
  size = 2;
  EXPECT_EQ(
      Request(26, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, -1, answer, &size, TopologyVolumeHandler),
      STATUS_INVALID_DEVICE_REQUEST);
}

}  // namespace
