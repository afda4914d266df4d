// The tests' own audio adapter: a wave-cyclic miniport whose streams run on
// the machine's clock, a topology miniport with a volume and a mute node, and
// the start routine that registers and wires both.
#include "tests/platform/support/test_audio_device.h"

#include <ksim/clock.h>
#include <ksim/io.h>
#include <ksmedia.h>
#include <pcsim/pnp.h>
#include <portcls.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace ktest {
namespace {

// The one state every part of the device writes and the tests read through
// TestAudioDevice::State(); streams, node handlers and both miniports change it only while holding
// its lock.
TestAudioState g_state;

// Start calls this before it creates the driver, so each new device begins with no recording, 0
// dB, unmuted and no refusals; liveStreams and liveMiniports are left as they are, so they still
// count objects that outlived an earlier device.
void ResetState() {
  std::lock_guard<std::mutex> guard(g_state.lock);
  g_state.played.clear();
  g_state.renderFormat = {};
  g_state.captureFormat = {};
  g_state.capturedFrames = 0;
  g_state.renderStates.clear();
  g_state.captureStates.clear();
  // A volume of 0 is kTestVolumeMaximum (0 dB), the top of the node's range.
  std::fill(std::begin(g_state.volume), std::end(g_state.volume), 0);
  std::fill(std::begin(g_state.mute), std::end(g_state.mute), FALSE);
  g_state.refusedFormats = 0;
}

// ---- Formats ----------------------------------------------------------------------------

// 16-bit PCM, mono or stereo, at one of the two rates; WAVEFORMATEX or EXTENSIBLE.
bool TakesFormat(const KSDATAFORMAT* format, WAVEFORMATEX* wave) {
  // The size is checked first, so the WAVEFORMATEX read below lies within the size the format
  // itself declares; the specifier GUID is not looked at.
  if (format->FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX) ||
      !IsEqualGUID(format->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) ||
      !IsEqualGUID(format->SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
    return false;
  }
  // Only the leading WAVEFORMATEX part is copied, so the extra fields of an EXTENSIBLE format are
  // never read.
  std::memcpy(wave, &reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format)->WaveFormatEx, sizeof(*wave));
  if (wave->wFormatTag != WAVE_FORMAT_PCM && wave->wFormatTag != WAVE_FORMAT_EXTENSIBLE) return false;
  // The derived fields must agree with the rest: for stereo at 48000 Hz nBlockAlign must be 4 and
  // nAvgBytesPerSec 192000, and for mono at 44100 Hz they must be 2 and 88200.
  return wave->nChannels >= 1 && wave->nChannels <= 2 && wave->wBitsPerSample == 16 &&
         (wave->nSamplesPerSec == 44100 || wave->nSamplesPerSec == 48000) &&
         wave->nBlockAlign == wave->nChannels * 2 && wave->nAvgBytesPerSec == wave->nSamplesPerSec * wave->nBlockAlign;
}

// Each range allows up to 2 channels at exactly 16 bits and fixes one rate, so the two ranges
// together cover the rates TakesFormat accepts.
const KSDATARANGE_AUDIO kRange44 = {
    {{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
      KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
    2, 16, 16, 44100, 44100};
const KSDATARANGE_AUDIO kRange48 = {
    {{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
      KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
    2, 16, 16, 48000, 48000};
// Both streaming pins share this array, with the 48000 Hz range listed first.
const PKSDATARANGE kRanges[] = {const_cast<PKSDATARANGE>(&kRange48.DataRange),
                                const_cast<PKSDATARANGE>(&kRange44.DataRange)};

// ---- Wave filter ----------------------------------------------------------------------------

const PCPIN_DESCRIPTOR kWavePins[] = {
    {1, 1, 0, nullptr,
     {0, nullptr, 0, nullptr, 2, kRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, nullptr}},
    {1, 1, 0, nullptr,
     {0, nullptr, 0, nullptr, 2, kRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &PINNAME_CAPTURE, nullptr}},
    {0, 0, 0, nullptr,
     {0, nullptr, 0, nullptr, 0, nullptr, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO, nullptr}},
    {0, 0, 0, nullptr,
     {0, nullptr, 0, nullptr, 0, nullptr, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO, nullptr}},
};
// Node 0 is the DAC and node 1 the ADC; the connections below refer to them by these indices.
const PCNODE_DESCRIPTOR kWaveNodes[] = {{0, nullptr, &KSNODETYPE_DAC, nullptr}, {0, nullptr, &KSNODETYPE_ADC, nullptr}};
// Render pin to DAC input 1, DAC output 0 to the render bridge; capture bridge to ADC input 1, ADC
// output 0 to the capture pin, so each streaming pin reaches its bridge pin through one node.
const PCCONNECTION_DESCRIPTOR kWaveConnections[] = {
    {PCFILTER_NODE, kWaveRenderPin, 0, 1},
    {0, 0, PCFILTER_NODE, kWaveRenderBridge},
    {PCFILTER_NODE, kWaveCaptureBridge, 1, 1},
    {1, 0, PCFILTER_NODE, kWaveCapturePin},
};
// Version 0, no filter automation table, 4 pins, 2 nodes, 4 connections and no categories;
// GetDescription hands out a non-const pointer to it.
PCFILTER_DESCRIPTOR g_waveDescriptor = {
    0,       nullptr, sizeof(PCPIN_DESCRIPTOR), 4, kWavePins, sizeof(PCNODE_DESCRIPTOR), 2, kWaveNodes, 4,
    kWaveConnections, 0, nullptr};

// ---- Topology filter and its nodes ----------------------------------------------------------

PPORTEVENTS g_events = nullptr;  // the topology port's, while its miniport lives

// Raises the control-change event as a node event (not a pin event) on the topology port for the
// given node; it does nothing while no IPortEvents is held.
void ControlChanged(ULONG node) {
  if (g_events != nullptr) {
    g_events->GenerateEventList(const_cast<GUID*>(&KSEVENTSETID_AudioControlChange), KSEVENT_CONTROL_CHANGE, FALSE, 0,
                                TRUE, node);
  }
}

// The channel a node request names; -1 (every channel) where `master` allows it.
bool ChannelOf(PPCPROPERTY_REQUEST request, bool master, LONG* channel) {
  // The request's instance data must hold at least one LONG, which is taken as the channel number.
  if (request->InstanceSize < sizeof(LONG) || request->Instance == nullptr) return false;
  std::memcpy(channel, request->Instance, sizeof(LONG));
  // With two channels, 0 and 1 are always accepted; -1 is accepted only when `master` is set, and
  // values such as 2 or -2 are refused.
  return (master && *channel == -1) || (*channel >= 0 && *channel < static_cast<LONG>(kTestNodeChannels));
}

// Basic support of a per-channel node property: one stepped range per channel.
NTSTATUS ChannelSupport(PPCPROPERTY_REQUEST request, LONG minimum, LONG maximum, ULONG step) {
  // The layout of a multichannel basic-support reply: the description, one members header, then
  // one stepping range per channel, all filled identically.
  struct {
    KSPROPERTY_DESCRIPTION description;
    KSPROPERTY_MEMBERSHEADER members;
    KSPROPERTY_STEPPING_LONG ranges[kTestNodeChannels];
  } answer = {};
  answer.description.AccessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
  // DescriptionSize holds the full reply size, so a caller that got a truncated reply learns how
  // much to ask for.
  answer.description.DescriptionSize = sizeof(answer);
  answer.description.PropTypeSet.Set = KSPROPTYPESETID_General;
  answer.description.PropTypeSet.Id = VT_I4;
  answer.description.MembersListCount = 1;
  answer.members.MembersFlags = KSPROPERTY_MEMBER_STEPPEDRANGES;
  answer.members.MembersSize = sizeof(KSPROPERTY_STEPPING_LONG);
  answer.members.MembersCount = kTestNodeChannels;
  answer.members.Flags = KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL;
  for (KSPROPERTY_STEPPING_LONG& range : answer.ranges) {
    range.SteppingDelta = step;
    range.Bounds.SignedMinimum = minimum;
    range.Bounds.SignedMaximum = maximum;
  }
  // A zero-length value is a size query: the full size is reported together with
  // STATUS_BUFFER_OVERFLOW.
  if (request->ValueSize == 0) {
    request->ValueSize = sizeof(answer);
    return STATUS_BUFFER_OVERFLOW;
  }
  ULONG size = 0;
  // A short buffer gets the largest leading part that fits. A buffer of exactly
  // sizeof(KSPROPERTY_DESCRIPTION) receives the description alone, whose DescriptionSize still
  // tells the full size; a buffer below sizeof(ULONG) is refused.
  if (request->ValueSize >= sizeof(answer)) {
    size = sizeof(answer);
  } else if (request->ValueSize >= sizeof(KSPROPERTY_DESCRIPTION)) {
    size = sizeof(KSPROPERTY_DESCRIPTION);
  } else if (request->ValueSize >= sizeof(ULONG)) {
    size = sizeof(ULONG);  // the access flags, which lead the description
  } else {
    return STATUS_BUFFER_TOO_SMALL;
  }
  std::memcpy(request->Value, &answer, size);
  request->ValueSize = size;
  return STATUS_SUCCESS;
}

// Levels are kept on the node's steps within its range.
LONG OnStep(LONG level) {
  // The level is clamped to -96..0 dB and rounded to the nearest 0.5 dB step, with ties rounded
  // up. For example, -100000 becomes (6191456 + 16384) / 32768 = 189 steps, which gives -6291456 +
  // 189 * 32768 = -98304 (-1.5 dB).
  level = std::clamp(level, kTestVolumeMinimum, kTestVolumeMaximum);
  const LONG steps = (level - kTestVolumeMinimum + static_cast<LONG>(kTestVolumeStep) / 2) /
                     static_cast<LONG>(kTestVolumeStep);
  return kTestVolumeMinimum + steps * static_cast<LONG>(kTestVolumeStep);
}

// Volume (LONG, 1/65536 dB) and mute (BOOL) per channel.
NTSTATUS NodeLevel(PPCPROPERTY_REQUEST request) {
  // Both node items share this handler; the property Id decides whether it works on the volume
  // array or the mute array.
  const bool volume = request->PropertyItem->Id == KSPROPERTY_AUDIO_VOLUMELEVEL;
  // Mute is reported as a stepped range from FALSE to TRUE with a step of 1.
  if (request->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
    return volume ? ChannelSupport(request, kTestVolumeMinimum, kTestVolumeMaximum, kTestVolumeStep)
                  : ChannelSupport(request, FALSE, TRUE, 1);
  }
  LONG channel = 0;
  // Channel -1 (all channels) is accepted only on SET, so a GET must name a single channel.
  if (!ChannelOf(request, request->Verb == KSPROPERTY_TYPE_SET, &channel)) return STATUS_INVALID_PARAMETER;
  // A zero length is a size query answered with STATUS_BUFFER_OVERFLOW; a length from 1 to 3 is an
  // error.
  if (request->ValueSize < sizeof(LONG)) {
    if (request->ValueSize != 0) return STATUS_BUFFER_TOO_SMALL;
    request->ValueSize = sizeof(LONG);
    return STATUS_BUFFER_OVERFLOW;
  }
  // Mute is stored as LONGs holding BOOL values, so one array type serves both properties.
  LONG* slots = volume ? g_state.volume : g_state.mute;
  if (request->Verb == KSPROPERTY_TYPE_GET) {
    std::lock_guard<std::mutex> guard(g_state.lock);
    std::memcpy(request->Value, &slots[channel], sizeof(LONG));
    request->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
  }
  LONG value = 0;
  std::memcpy(&value, request->Value, sizeof(value));
  // Before storing, volume is snapped onto a step and any nonzero mute value becomes TRUE, so a
  // SET of 5 is stored, and later read back, as TRUE.
  value = volume ? OnStep(value) : (value != 0 ? TRUE : FALSE);
  bool changed = false;
  {
    std::lock_guard<std::mutex> guard(g_state.lock);
    // Channel -1 writes every channel; `changed` becomes true if any written slot held a different
    // value.
    for (ULONG c = 0; c < kTestNodeChannels; ++c) {
      if (channel != -1 && static_cast<LONG>(c) != channel) continue;
      changed |= slots[c] != value;
      slots[c] = value;
    }
  }
  // The event is raised after the lock is released and only when some value actually changed, so
  // setting the same value again raises no event.
  if (changed) ControlChanged(request->Node);
  request->ValueSize = sizeof(LONG);
  return STATUS_SUCCESS;
}

// One control-change event item, with no handler of its own, is shared by both the volume node and
// the mute node.
const PCEVENT_ITEM kControlEvents[] = {
    {&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
     PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT, nullptr},
};
const PCPROPERTY_ITEM kVolumeItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
     PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT, NodeLevel},
};
// This builds the volume node's automation table from its property items and the shared event
// item.
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kVolumeAutomation, kVolumeItems, kControlEvents);
const PCPROPERTY_ITEM kMuteItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE,
     PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT, NodeLevel},
};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kMuteAutomation, kMuteItems, kControlEvents);

// Four bridge pins without data ranges: wave in (fed by the wave filter's render bridge), speaker
// out, microphone in, and capture out (feeding the wave filter's capture bridge).
const PCPIN_DESCRIPTOR kTopologyPins[] = {
    {0, 0, 0, nullptr,
     {0, nullptr, 0, nullptr, 0, nullptr, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO, nullptr}},
    {0, 0, 0, nullptr,
     {0, nullptr, 0, nullptr, 0, nullptr, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_SPEAKER, nullptr}},
    {0, 0, 0, nullptr,
     {0, nullptr, 0, nullptr, 0, nullptr, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_MICROPHONE,
      nullptr}},
    {0, 0, 0, nullptr,
     {0, nullptr, 0, nullptr, 0, nullptr, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &PINNAME_CAPTURE, nullptr}},
};
// The order must match kVolumeNode = 0 and kMuteNode = 1, because the connections name the nodes
// through those enums.
const PCNODE_DESCRIPTOR kTopologyNodes[] = {{0, &kVolumeAutomation, &KSNODETYPE_VOLUME, nullptr},
                                            {0, &kMuteAutomation, &KSNODETYPE_MUTE, nullptr}};
// Speaker path: wave in to volume input 1, volume output 0 to mute input 1, mute output 0 to the
// speaker. The microphone pin connects straight to capture out, with no node in between.
const PCCONNECTION_DESCRIPTOR kTopologyConnections[] = {
    {PCFILTER_NODE, kTopoWaveIn, kVolumeNode, 1},
    {kVolumeNode, 0, kMuteNode, 1},
    {kMuteNode, 0, PCFILTER_NODE, kTopoSpeaker},
    {PCFILTER_NODE, kTopoMicrophone, PCFILTER_NODE, kTopoCaptureOut},
};
PCFILTER_DESCRIPTOR g_topologyDescriptor = {
    0,     nullptr, sizeof(PCPIN_DESCRIPTOR), 4, kTopologyPins, sizeof(PCNODE_DESCRIPTOR), 2, kTopologyNodes, 4,
    kTopologyConnections, 0, nullptr};

// ---- Miniports ---------------------------------------------------------------------------------

template <typename Base>
class CUnknownImpl : public Base {
 public:
  // Counts are atomic, so references taken and dropped on different threads cannot be lost.
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  // The count starts at 1 for the creator's reference, and the object deletes itself once the last
  // reference is dropped.
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Virtual, so the `delete this` in Release runs the derived destructor, which keeps the live
  // counts in step.
  virtual ~CUnknownImpl() = default;
  std::atomic<ULONG> m_Refs{1};
};

class CTopologyMiniport final : public CUnknownImpl<IMiniportTopology> {
 public:
  // Counting live miniports lets a test check that the port released every miniport it was given.
  CTopologyMiniport() {
    std::lock_guard<std::mutex> guard(g_state.lock);
    ++g_state.liveMiniports;
  }
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    // All three IIDs return the same pointer and add one reference; every other IID fails with a
    // null result.
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportTopology)) {
      *object = static_cast<IMiniportTopology*>(this);
      AddRef();
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* description) override {
    *description = &g_topologyDescriptor;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  // g_events is a single global, so only one topology miniport at a time can hold the port's event
  // interface.
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY port) override {
    // A PortCls without event support leaves the controls without change events.
    if (!NT_SUCCESS(port->QueryInterface(IID_IPortEvents, reinterpret_cast<PVOID*>(&g_events)))) g_events = nullptr;
    return STATUS_SUCCESS;
  }

 private:
  // Releases the event interface taken in Init and clears the global, so ControlChanged stops
  // raising events once this miniport is gone.
  ~CTopologyMiniport() override {
    if (g_events != nullptr) {
      g_events->Release();
      g_events = nullptr;
    }
    std::lock_guard<std::mutex> guard(g_state.lock);
    --g_state.liveMiniports;
  }
};

class CWaveStream;

class CWaveMiniport final : public CUnknownImpl<IMiniportWaveCyclic> {
 public:
  CWaveMiniport() {
    std::lock_guard<std::mutex> guard(g_state.lock);
    ++g_state.liveMiniports;
  }
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) ||
        IsEqualGUID(iid, IID_IMiniportWaveCyclic)) {
      *object = static_cast<IMiniportWaveCyclic*>(this);
      AddRef();
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* description) override {
    *description = &g_waveDescriptor;
    return STATUS_SUCCESS;
  }
  // The port's own intersection of the ranges does.
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  // The service group made here is handed to every stream by NewStream; if creating it fails, that
  // status is what the port's Init receives.
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTWAVECYCLIC) override {
    return PcNewServiceGroup(&m_ServiceGroup, nullptr);
  }
  STDMETHODIMP_(NTSTATUS) NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN, POOL_TYPE, ULONG pin,
                                    BOOLEAN capture, PKSDATAFORMAT format, PDMACHANNEL* dma,
                                    PSERVICEGROUP* serviceGroup) override;

 private:
  // Drops only the miniport's own reference to the service group; each stream that got the group
  // from NewStream holds a reference of its own.
  ~CWaveMiniport() override {
    if (m_ServiceGroup != nullptr) m_ServiceGroup->Release();
    std::lock_guard<std::mutex> guard(g_state.lock);
    --g_state.liveMiniports;
  }
  PSERVICEGROUP m_ServiceGroup = nullptr;
};

// A stream and its DMA buffer: the "hardware" moves through the buffer at
// the format's byte rate from RUN on, in whole frames.
class CWaveStream final : public IMiniportWaveCyclicStream, public IDmaChannel {
 public:
  // The buffer holds a tenth of a second rounded down to whole frames: 48000 Hz stereo gives
  // 192000 / 10 / 4 = 4800 frames, or 19200 bytes. The format is also recorded as the last stream
  // opened in its direction.
  CWaveStream(bool capture, const WAVEFORMATEX& format)
      : m_Capture(capture), m_Format(format),
        m_Buffer(static_cast<size_t>(format.nAvgBytesPerSec / 10 / format.nBlockAlign) * format.nBlockAlign, 0),
        m_Size(static_cast<ULONG>(m_Buffer.size())) {
    std::lock_guard<std::mutex> guard(g_state.lock);
    ++g_state.liveStreams;
    (capture ? g_state.captureFormat : g_state.renderFormat) = format;
  }
  // The two interfaces are separate bases, so the pointer returned depends on the IID; a
  // successful query adds exactly one reference.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniportWaveCyclicStream)) {
      *object = static_cast<IMiniportWaveCyclicStream*>(this);
    } else if (IsEqualGUID(iid, IID_IDmaChannel)) {
      *object = static_cast<IDmaChannel*>(this);
    } else {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }

  // The frame size must stay the same because the buffer and the frame counter are kept in frames.
  // Changing from stereo to mono (4 bytes to 2) is refused, while going from 48000 to 44100 Hz
  // stereo is accepted and only changes the rate Move uses from then on.
  STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT format) override {
    WAVEFORMATEX wave;
    if (m_State == KSSTATE_RUN || !TakesFormat(format, &wave) || wave.nBlockAlign != m_Format.nBlockAlign) {
      return STATUS_INVALID_PARAMETER;
    }
    m_Format = wave;
    return STATUS_SUCCESS;
  }
  // The framing is bytes per millisecond times the interval, with the division done first. At
  // 48000 Hz stereo a 10 ms interval gives 1920 bytes; at 44100 Hz stereo 176400 / 1000 = 176,
  // giving 1760 bytes. The interval requested is the one granted.
  STDMETHODIMP_(ULONG) SetNotificationFreq(ULONG interval, PULONG framingSize) override {
    *framingSize = m_Format.nAvgBytesPerSec / 1000 * interval;
    return interval;
  }
  // Every call is logged, including those that change nothing, in the order they arrive.
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE state) override {
    {
      std::lock_guard<std::mutex> guard(g_state.lock);
      (m_Capture ? g_state.captureStates : g_state.renderStates).push_back(state);
    }
    // Entering RUN records the start time and the frames moved so far. Leaving RUN first brings
    // the frames up to date; this must happen before m_State changes, because Move does nothing
    // unless the state is RUN, and it freezes the position while paused.
    if (state == KSSTATE_RUN && m_State != KSSTATE_RUN) {
      m_RunStart = KeQueryInterruptTime();
      m_FramesBefore = m_Frames;
    } else if (state != KSSTATE_RUN && m_State == KSSTATE_RUN) {
      Move();
    }
    // STOP clears the frame count, so the next RUN starts again at buffer offset 0;
    // m_CapturedFrames is not cleared, so the capture pattern keeps counting.
    if (state == KSSTATE_STOP) m_Frames = m_FramesBefore = 0;
    m_State = state;
    return STATUS_SUCCESS;
  }
  // Brings the hardware up to now and returns the byte offset within the cyclic buffer. At 48000
  // Hz stereo with 19200 bytes, 7200 frames are 28800 bytes, so the position is 28800 % 19200 =
  // 9600.
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG position) override {
    Move();
    *position = static_cast<ULONG>((m_Frames * m_Format.nBlockAlign) % m_Size);
    return STATUS_SUCCESS;
  }
  // Converts bytes into 100 ns units at the current byte rate: 192000 bytes at 48000 Hz stereo
  // becomes 10000000, one second.
  STDMETHODIMP_(NTSTATUS) NormalizePhysicalPosition(PLONGLONG position) override {
    *position = *position * 10000000 / m_Format.nAvgBytesPerSec;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(void) Silence(PVOID buffer, ULONG bytes) override { std::memset(buffer, 0, bytes); }

  // Replaces the buffer with a zeroed one of the requested size and resets the size in use; the
  // frame count is kept.
  STDMETHODIMP_(NTSTATUS) AllocateBuffer(ULONG size, PPHYSICAL_ADDRESS) override {
    m_Buffer.assign(size, 0);
    m_Size = size;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(void) FreeBuffer() override {}
  STDMETHODIMP_(ULONG) TransferCount() override { return static_cast<ULONG>(m_Buffer.size()); }
  STDMETHODIMP_(ULONG) MaximumBufferSize() override { return 65536; }
  STDMETHODIMP_(ULONG) AllocatedBufferSize() override { return static_cast<ULONG>(m_Buffer.size()); }
  STDMETHODIMP_(ULONG) BufferSize() override { return m_Size; }
  // Keeps m_Size within the vector, which Move's slot arithmetic depends on.
  STDMETHODIMP_(void) SetBufferSize(ULONG size) override { m_Size = std::min<ULONG>(size, m_Buffer.size()); }
  STDMETHODIMP_(PVOID) SystemAddress() override { return m_Buffer.data(); }
  STDMETHODIMP_(PHYSICAL_ADDRESS) PhysicalAddress() override { return {}; }
  STDMETHODIMP_(PADAPTER_OBJECT) GetAdapterObject() override { return nullptr; }
  // A plain byte copy in both directions, with no format conversion.
  STDMETHODIMP_(void) CopyTo(PVOID destination, PVOID source, ULONG bytes) override {
    std::memcpy(destination, source, bytes);
  }
  STDMETHODIMP_(void) CopyFrom(PVOID destination, PVOID source, ULONG bytes) override {
    std::memcpy(destination, source, bytes);
  }

 private:
  ~CWaveStream() {
    std::lock_guard<std::mutex> guard(g_state.lock);
    --g_state.liveStreams;
  }

  // The hardware's progress up to now: takes (render) or writes (capture)
  // each whole frame it has reached.
  void Move() {
    // With fewer bytes than one frame, framesInBuffer would be zero and the modulo in the loop
    // would divide by zero.
    if (m_State != KSSTATE_RUN || m_Size < m_Format.nBlockAlign) return;
    const ULONGLONG elapsed = KeQueryInterruptTime() - m_RunStart;
    // Elapsed 100 ns ticks become whole frames, truncated: 25 ms (250000 ticks) at 48000 Hz gives
    // 1200 frames, and a partial frame waits for a later call.
    const ULONGLONG target = m_FramesBefore + elapsed * m_Format.nSamplesPerSec / 10000000ull;
    const ULONG frameBytes = m_Format.nBlockAlign;
    const ULONG framesInBuffer = m_Size / frameBytes;
    // The lock is held for the whole loop because each frame writes g_state.played or
    // g_state.capturedFrames.
    std::lock_guard<std::mutex> guard(g_state.lock);
    for (; m_Frames < target; ++m_Frames) {
      // Frames wrap around the buffer: with 4800 frames in it, frame 4801 lands in slot 1, at byte
      // offset 4 for stereo.
      UCHAR* slot = m_Buffer.data() + (m_Frames % framesInBuffer) * frameBytes;
      if (m_Capture) {
        for (unsigned c = 0; c < m_Format.nChannels; ++c) {
          // Each sample comes from the stream's own capture counter and is copied as its two bytes
          // in machine order.
          const int16_t sample = CaptureSample(m_CapturedFrames, c);
          std::memcpy(slot + c * 2, &sample, 2);
        }
        ++m_CapturedFrames;
        ++g_state.capturedFrames;
      } else {
        // Render keeps the frame exactly as it stands in the buffer when Move reaches it, so the
        // tests see what the port had written by then.
        g_state.played.insert(g_state.played.end(), slot, slot + frameBytes);
      }
    }
  }

  std::atomic<ULONG> m_Refs{1};
  bool m_Capture;
  WAVEFORMATEX m_Format;
  std::vector<UCHAR> m_Buffer;
  ULONG m_Size;
  KSSTATE m_State = KSSTATE_STOP;
  ULONGLONG m_RunStart = 0;      // interrupt time of the last RUN
  ULONGLONG m_FramesBefore = 0;  // frames moved before it
  ULONGLONG m_Frames = 0;        // frames moved since STOP
  uint64_t m_CapturedFrames = 0;  // since the stream was made
};

// Refuses a pin other than render or capture, a direction that does not match the pin (pin 0 with
// capture TRUE, for example), and any format TakesFormat rejects; every refusal is counted.
STDMETHODIMP_(NTSTATUS) CWaveMiniport::NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN, POOL_TYPE, ULONG pin,
                                                 BOOLEAN capture, PKSDATAFORMAT format, PDMACHANNEL* dma,
                                                 PSERVICEGROUP* serviceGroup) {
  WAVEFORMATEX wave;
  if ((pin != kWaveRenderPin && pin != kWaveCapturePin) || (pin == kWaveCapturePin) != (capture != FALSE) ||
      !TakesFormat(format, &wave)) {
    std::lock_guard<std::mutex> guard(g_state.lock);
    ++g_state.refusedFormats;
    return STATUS_INVALID_PARAMETER;
  }
  auto* created = new CWaveStream(capture != FALSE, wave);
  *stream = created;  // the creation's reference
  // *stream and *dma point to the same object, so each gets its own reference and can be released
  // separately.
  created->AddRef();
  *dma = created;
  // The caller receives its own reference to the shared service group.
  m_ServiceGroup->AddRef();
  *serviceGroup = m_ServiceGroup;
  return STATUS_SUCCESS;
}

// ---- The adapter -----------------------------------------------------------------------------------

// Makes a port with its miniport and registers it as the named subdevice; *port keeps a reference.
template <typename Miniport>
NTSTATUS InstallSubdevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resources, REFCLSID portClass,
                          const char16_t* name, PPORT* port) {
  // If the port cannot be made, nothing else has been created yet and there is nothing to undo.
  NTSTATUS status = PcNewPort(port, portClass);
  if (!NT_SUCCESS(status)) return status;
  auto* miniport = new Miniport;
  status = (*port)->Init(fdo, irp, miniport, nullptr, resources);
  if (NT_SUCCESS(status)) status = PcRegisterSubdevice(fdo, const_cast<PWSTR>(name), *port);
  // Drops the reference taken by `new`, whether Init succeeded or not; any further life of the
  // miniport rests on references others took.
  miniport->Release();
  // On failure the port is released and *port is cleared, so StartDevice sees null and does not
  // release it again.
  if (!NT_SUCCESS(status)) {
    (*port)->Release();
    *port = nullptr;
  }
  return status;
}

// Installs the topology filter, then the wave filter, then the two physical connections; each step
// runs only if every earlier step succeeded, and the first failure is the status returned.
NTSTATUS StartDevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resources) {
  PPORT topology = nullptr;
  PPORT wave = nullptr;
  NTSTATUS status =
      InstallSubdevice<CTopologyMiniport>(fdo, irp, resources, CLSID_PortTopology, u"Topology", &topology);
  if (NT_SUCCESS(status)) {
    status = InstallSubdevice<CWaveMiniport>(fdo, irp, resources, CLSID_PortWaveCyclic, u"Wave", &wave);
  }
  // The DAC's output feeds the speaker path; the microphone path feeds the ADC.
  if (NT_SUCCESS(status)) status = PcRegisterPhysicalConnection(fdo, wave, kWaveRenderBridge, topology, kTopoWaveIn);
  if (NT_SUCCESS(status)) {
    status = PcRegisterPhysicalConnection(fdo, topology, kTopoCaptureOut, wave, kWaveCaptureBridge);
  }
  // These local references are released on success and on failure alike; a pointer is still null
  // when its install failed or never ran.
  if (wave != nullptr) wave->Release();
  if (topology != nullptr) topology->Release();
  return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  // StartDevice is registered as the start routine, and the limit of 2 subdevices matches the two
  // it registers.
  return PcAddAdapterDevice(driver, pdo, StartDevice, 2, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

}  // namespace

// Every device shares this single global, which is why only one may run at a time.
TestAudioState& TestAudioDevice::State() { return g_state; }

TestAudioDevice::~TestAudioDevice() { Stop(); }

NTSTATUS TestAudioDevice::Start() {
  ResetState();
  std::u16string driverName = u"\\Driver\\";
  driverName += kServiceName;
  m_Driver = ksim::CreateDriverObject(driverName);
  NTSTATUS status = PcInitializeAdapterDriver(m_Driver, nullptr, AddDevice);
  // An early return leaves m_Driver and m_Pdo set; Stop deletes whichever of them exist.
  if (!NT_SUCCESS(status)) return status;
  pcsim::PhysicalDeviceOptions options;
  options.HardwareIds = {kHardwareId};
  m_Pdo = pcsim::CreatePhysicalDevice(options);
  if (m_Pdo == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ksim::SetDevicePropertyString(m_Pdo, DevicePropertyDeviceDescription, kFriendlyName);
  ksim::SetDevicePropertyString(m_Pdo, DevicePropertyFriendlyName, kFriendlyName);
  status = pcsim::PnpAddDevice(m_Driver, m_Pdo);
  if (!NT_SUCCESS(status)) return status;
  // Set before PnpStartDevice, so a start that fails still gets its stack removed by Stop.
  m_Started = true;
  return pcsim::PnpStartDevice(m_Pdo);
}

// Works only after Start got as far as adding the device. The node is marked absent before the
// surprise removal, and m_Started stays true so that Stop still removes the stack.
NTSTATUS TestAudioDevice::Unplug() {
  if (m_Pdo == nullptr || !m_Started) return STATUS_INVALID_DEVICE_REQUEST;
  ksim::SetDeviceNodePresent(m_Pdo, false);
  return pcsim::PnpSurpriseRemoval(m_Pdo);
}

// Tears down in the reverse order of creation: the stack, then the PDO, then the driver. Each
// member is cleared, so a second Stop, such as the destructor's after an explicit one, does
// nothing.
void TestAudioDevice::Stop() {
  if (m_Started) {
    pcsim::PnpRemoveDevice(m_Pdo);
    m_Started = false;
  }
  if (m_Pdo != nullptr) {
    pcsim::DeletePhysicalDevice(m_Pdo);
    m_Pdo = nullptr;
  }
  if (m_Driver != nullptr) {
    ksim::DeleteDriverObject(m_Driver);
    m_Driver = nullptr;
  }
}

// Bytes are read as 16-bit samples in machine order: 10 bytes give 5 samples, while 9 give 4, and
// the odd byte is lost when the buffer is cleared.
std::vector<int16_t> TestAudioDevice::TakePlayedSamples() {
  std::lock_guard<std::mutex> guard(g_state.lock);
  std::vector<int16_t> samples(g_state.played.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), g_state.played.data(), samples.size() * 2);
  g_state.played.clear();
  return samples;
}

}  // namespace ktest
