// The test miniport: a filter descriptor with render, capture and bridge pins,
// a node, property items that record their requests, and streams whose device
// runs on the virtual clock.
#include "tests/platform/portcls/test_miniport.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <pcsim/portcls.h>

namespace pctest {
namespace {

// Every property item in the filter, node and pin tables shares this handler. It overwrites g_Seen
// with the latest request, so only the most recent call is kept, and Calls counts all calls.
NTSTATUS RecordRequest(PPCPROPERTY_REQUEST request) {
  g_Seen.Calls++;
  g_Seen.MajorTarget = request->MajorTarget;
  g_Seen.MinorTarget = request->MinorTarget;
  g_Seen.Node = request->Node;
  g_Seen.Verb = request->Verb;
  g_Seen.Id = request->PropertyItem->Id;
  auto* instance = static_cast<UCHAR*>(request->Instance);
  // The instance bytes are copied so they outlive the request. Value keeps only the caller's
  // pointer, which is valid only during this call.
  g_Seen.Instance.assign(instance, instance + request->InstanceSize);
  g_Seen.ValueSize = request->ValueSize;
  g_Seen.Value = request->Value;
  if (request->Verb == KSPROPERTY_TYPE_GET) {
    // A GET whose buffer is smaller than a ULONG fails. For example, a size query with ValueSize 0
    // gets ValueSize set to 4 and STATUS_BUFFER_OVERFLOW. SET and other verbs write nothing and
    // succeed.
    if (request->ValueSize < sizeof(ULONG)) {
      request->ValueSize = sizeof(ULONG);
      return STATUS_BUFFER_OVERFLOW;
    }
    *static_cast<PULONG>(request->Value) = 0xC0FFEE;
    request->ValueSize = sizeof(ULONG);
  }
  return STATUS_SUCCESS;
}

// At filter level, kTestItemGetSet accepts GET and SET, but kTestItemGetOnly carries only the GET
// flag.
const PCPROPERTY_ITEM kFilterItems[] = {
    {&KSPROPSETID_TestMiniport, kTestItemGetSet, PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET, RecordRequest},
    {&KSPROPSETID_TestMiniport, kTestItemGetOnly, PCPROPERTY_ITEM_FLAG_GET, RecordRequest},
};
DEFINE_PCAUTOMATION_TABLE_PROP(kFilterAutomation, kFilterItems);

const PCPROPERTY_ITEM kNodeItems[] = {
    {&KSPROPSETID_TestMiniport, kTestNodeItem, PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET, RecordRequest},
};
// The control-change event has enable and basic-support flags but a null handler.
const PCEVENT_ITEM kNodeEvents[] = {
    {&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
     PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT, nullptr},
};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kNodeAutomation, kNodeItems, kNodeEvents);

// The pin table reuses the kTestItemGetSet id with only the GET flag, so the same id allows
// different verbs depending on whether it targets the filter or the pin.
const PCPROPERTY_ITEM kPinItems[] = {
    {&KSPROPSETID_TestMiniport, kTestItemGetSet, PCPROPERTY_ITEM_FLAG_GET, RecordRequest},
};
DEFINE_PCAUTOMATION_TABLE_PROP(kPinAutomation, kPinItems);

// This is the single PCM range: 2 channels, 16 to 16 bits, 48000 to 48000 Hz. Pins 0 and 1 share
// it, and TestRange exposes it.
const KSDATARANGE_AUDIO kRange = {
    {{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
      KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
    2, 16, 16, 48000, 48000};
// The const_cast is needed because the pin descriptor's range list holds non-const pointers.
const PKSDATARANGE kRanges[] = {const_cast<PKSDATARANGE>(&kRange.DataRange)};

// Pin 0 is an input sink with the pin automation, pin 1 is an output sink, and pin 2 is a bridge
// with no instances, no ranges and the speaker category. Each streaming pin allows at most one
// instance globally and per filter, and requires none.
const PCPIN_DESCRIPTOR kPins[] = {
    {1, 1, 0, &kPinAutomation,
     {0, nullptr, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, nullptr}},
    {1, 1, 0, nullptr,
     {0, nullptr, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, nullptr}},
    {0, 0, 0, nullptr,
     {0, nullptr, 0, nullptr, 0, nullptr, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_SPEAKER, nullptr}},
};
const PCNODE_DESCRIPTOR kNodes[] = {{0, &kNodeAutomation, &KSNODETYPE_VOLUME, nullptr}};
// The first connection runs from filter pin kRenderPin into pin 1 of volume node 0. The second
// runs from node 0's pin 0 out to filter pin kBridgePin.
const PCCONNECTION_DESCRIPTOR kConnections[] = {{PCFILTER_NODE, kRenderPin, 0, 1}, {0, 0, PCFILTER_NODE, kBridgePin}};

// The descriptor lists 3 pins, 1 node, 2 connections and no categories. It is non-const because
// GetDescription hands out a plain pointer to it.
PCFILTER_DESCRIPTOR g_Descriptor = {
    0,      &kFilterAutomation, sizeof(PCPIN_DESCRIPTOR), 3, kPins, sizeof(PCNODE_DESCRIPTOR), 1, kNodes, 2,
    kConnections, 0, nullptr};

}  // namespace

SeenRequest g_Seen;
// Live counts miniports that have been constructed but not yet destroyed.
std::atomic<int> CTestMiniport::Live{0};

const KSDATARANGE_AUDIO& TestRange() { return kRange; }

CTestMiniport::CTestMiniport() { ++Live; }

// Both pointers are null until Init stores them, hence the checks. If PcNewServiceGroup fails,
// only the port reference is released.
CTestMiniport::~CTestMiniport() {
  if (m_ServiceGroup != nullptr) m_ServiceGroup->Release();
  if (m_Port != nullptr) m_Port->Release();
  --Live;
}

// The count is returned from a local because the object may already be deleted.
ULONG CTestMiniport::Release() {
  ULONG left = --m_Refs;
  if (left == 0) delete this;
  return left;
}

// IUnknown, IMiniport and IMiniportWaveCyclic all yield the same pointer, and IPowerNotify yields
// a separate one. Each success adds a reference; any other iid gets null and
// STATUS_INVALID_PARAMETER.
STDMETHODIMP_(NTSTATUS) CTestMiniport::QueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportWaveCyclic)) {
    *object = static_cast<IMiniportWaveCyclic*>(this);
  } else if (IsEqualGUID(iid, IID_IPowerNotify)) {
    *object = static_cast<IPowerNotify*>(this);
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CTestMiniport::GetDescription(PPCFILTER_DESCRIPTOR* description) {
  *description = &g_Descriptor;
  return STATUS_SUCCESS;
}

// The capture pin always declines, so the port does its own intersection there. On other pins, a
// client range passes only if it is a full audio range reaching 48000 Hz. The required length is
// reported before the buffer checks: a zero length is a size query and returns overflow, while a
// short buffer returns too-small.
STDMETHODIMP_(NTSTATUS) CTestMiniport::DataRangeIntersection(ULONG pinId, PKSDATARANGE dataRange, PKSDATARANGE,
                                                             ULONG outputBufferLength, PVOID resultantFormat,
                                                             PULONG resultantFormatLength) {
  ++IntersectionCalls;
  if (pinId == kCapturePin) return STATUS_NOT_IMPLEMENTED;  // left to the port
  if (dataRange->FormatSize < sizeof(KSDATARANGE_AUDIO)) return STATUS_NO_MATCH;
  auto* client = reinterpret_cast<PKSDATARANGE_AUDIO>(dataRange);
  if (client->MaximumSampleFrequency < 48000) return STATUS_NO_MATCH;
  const ULONG size = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
  *resultantFormatLength = size;
  if (outputBufferLength == 0) return STATUS_BUFFER_OVERFLOW;
  if (outputBufferLength < size) return STATUS_BUFFER_TOO_SMALL;
  KSDATAFORMAT_WAVEFORMATEX result = {};
  result.DataFormat = kRange.DataRange;
  result.DataFormat.FormatSize = size;
  // The fixed result is 2 channels at 48000 Hz with a 4-byte block, so the byte rate is 48000 × 4
  // = 192000.
  result.WaveFormatEx = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  std::memcpy(resultantFormat, &result, size);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CTestMiniport::Init(PUNKNOWN, PRESOURCELIST, PPORTWAVECYCLIC port) {
  m_Port = port;
  m_Port->AddRef();
  return PcNewServiceGroup(&m_ServiceGroup, nullptr);
}

// The format is read as a WAVEFORMATEX without checking its size. One object serves as both the
// stream and the DMA channel: *stream takes the reference the stream starts with, and the AddRef
// covers *dma. m_LastStream holds no reference.
STDMETHODIMP_(NTSTATUS) CTestMiniport::NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN, POOL_TYPE, ULONG,
                                                 BOOLEAN capture, PKSDATAFORMAT format, PDMACHANNEL* dma,
                                                 PSERVICEGROUP* serviceGroup) {
  auto* wave = reinterpret_cast<PKSDATAFORMAT_WAVEFORMATEX>(format);
  auto* created = new CTestStream(this, capture != FALSE, wave->WaveFormatEx.nAvgBytesPerSec, BufferBytes);
  m_LastStream = created;
  *stream = created;  // the creation's reference
  created->AddRef();
  *dma = created;
  m_ServiceGroup->AddRef();
  *serviceGroup = m_ServiceGroup;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CTestMiniport::PowerChangeNotify(POWER_STATE state) {
  // PowerDeviceD0 has the value 1, so subtracting 1 gives the D number; for example, PowerDeviceD3
  // (4) traces "D3".
  pcsim::AddTrace("Miniport.PowerChangeNotify D" + std::to_string(static_cast<int>(state.DeviceState) - 1));
}

// ---- Stream -----------------------------------------------------------------------------

CTestStream::CTestStream(CTestMiniport* miniport, bool capture, ULONG bytesPerSecond, ULONG bufferBytes)
    : m_Miniport(miniport), m_Capture(capture), m_BytesPerSecond(bytesPerSecond), m_Buffer(bufferBytes, 0),
      m_Size(bufferBytes) {
  m_Miniport->AddRef();
}

// Each stream holds a miniport reference, so the miniport outlives its streams.
CTestStream::~CTestStream() { m_Miniport->Release(); }

ULONG CTestStream::Release() {
  ULONG left = --m_Refs;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP_(NTSTATUS) CTestStream::QueryInterface(REFIID iid, PVOID* object) {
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

STDMETHODIMP_(NTSTATUS) CTestStream::SetFormat(PKSDATAFORMAT format) {
  auto* wave = reinterpret_cast<PKSDATAFORMAT_WAVEFORMATEX>(format);
  // A format is rejected if it is shorter than a KSDATAFORMAT plus WAVEFORMATEX or has more than
  // two channels. Only the byte rate changes; the position is kept.
  if (format->FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX) || wave->WaveFormatEx.nChannels > 2) {
    return STATUS_INVALID_PARAMETER;
  }
  m_BytesPerSecond = wave->WaveFormatEx.nAvgBytesPerSec;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(ULONG) CTestStream::SetNotificationFreq(ULONG, PULONG framingSize) {
  *framingSize = m_BytesPerSecond * NotificationMs / 1000;
  return NotificationMs;
}

// Every requested state is logged. Move must run before m_State changes, because it does nothing
// unless the stream is running. Leaving RUN banks the progress in m_BytesBefore so that the next
// RUN resumes from there. STOP clears both counters.
STDMETHODIMP_(NTSTATUS) CTestStream::SetState(KSSTATE state) {
  States.push_back(state);
  if (state == KSSTATE_RUN) {
    m_RunStart = KeQueryInterruptTime();
  } else if (m_State == KSSTATE_RUN) {
    Move();
    m_BytesBefore = m_DeviceBytes;
  }
  if (state == KSSTATE_STOP) {
    m_DeviceBytes = 0;
    m_BytesBefore = 0;
  }
  m_State = state;
  return STATUS_SUCCESS;
}

// The device's progress: whole 4-byte frames at the byte rate since RUN.
void CTestStream::Move() {
  // A stream that is not running makes no progress. The size check avoids a modulo by zero.
  if (m_State != KSSTATE_RUN || m_Size == 0) return;
  ULONGLONG elapsed = KeQueryInterruptTime() - m_RunStart;
  // Interrupt time is in 100 ns units. For example, 10 ms (100000 units) at 192000 B/s adds 1920
  // bytes, and the mask rounds down to a multiple of 4.
  ULONGLONG total = (m_BytesBefore + elapsed * m_BytesPerSecond / 10000000ull) & ~3ull;
  // The walk goes byte by byte around the cyclic buffer. Capture writes the low byte of the
  // running count, and render appends whatever the port left in each slot to Played.
  for (; m_DeviceBytes < total; ++m_DeviceBytes) {
    UCHAR& slot = m_Buffer[m_DeviceBytes % m_Size];
    if (m_Capture) {
      slot = static_cast<UCHAR>(m_DeviceBytes);
      ++Captured;
    } else {
      Played.push_back(slot);
    }
  }
}

STDMETHODIMP_(NTSTATUS) CTestStream::GetPosition(PULONG position) {
  // The device is advanced first, so the position reflects the virtual clock now, as an offset
  // within the buffer.
  Move();
  *position = static_cast<ULONG>(m_DeviceBytes % m_Size);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CTestStream::NormalizePhysicalPosition(PLONGLONG position) {
  *position = *position * 10000000 / m_BytesPerSecond;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CTestStream::Silence(PVOID buffer, ULONG bytes) {
  std::memset(buffer, 0, bytes);
  SilencedBytes += bytes;
}

STDMETHODIMP_(NTSTATUS) CTestStream::AllocateBuffer(ULONG size, PPHYSICAL_ADDRESS) {
  // The buffer is replaced with zeros. m_DeviceBytes is kept, so later positions wrap at the new
  // size.
  m_Buffer.assign(size, 0);
  m_Size = size;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CTestStream::CopyTo(PVOID destination, PVOID source, ULONG bytes) {
  std::memcpy(destination, source, bytes);
  // Only CopyTo counts its bytes; CopyFrom just copies.
  CopyToBytes += bytes;
}

STDMETHODIMP_(void) CTestStream::CopyFrom(PVOID destination, PVOID source, ULONG bytes) {
  std::memcpy(destination, source, bytes);
}

}  // namespace pctest
