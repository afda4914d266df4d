// The wave-cyclic pin and the audio stack's use of it, in one place.
//
// The model: a pin is created with a format and gets a stream, its DMA
// channel and its service group from the miniport's NewStream. The port uses
// whole frames of the DMA buffer as the cyclic buffer. The client above it
// (the Windows audio stack) writes render data into the cyclic buffer through
// the DMA channel's CopyTo, keeping its write cursor up to one buffer ahead of
// the stream's GetPosition, and reads capture data through CopyFrom up to
// GetPosition. It services the stream on every Notify of the stream's service
// group and every notification interval the stream asked for (a timer), and
// only while the stream runs; before RUN a render stream is filled once. When
// the source runs dry, the room ahead of the write cursor is filled with the
// stream's Silence; when the device passes the write cursor the client has
// underrun and writes on from the device's position. States go STOP, ACQUIRE,
// PAUSE, RUN and back one step at a time; STOP starts the cursors again.
#include <pcsim/portcls.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "portcls_internal.h"

namespace pcsim::detail {
namespace {

// The interval the audio stack asks every stream for.
constexpr ULONG kRequestedNotificationMs = 10;

std::mutex g_pinsLock;
std::map<const ISubdevice*, std::map<ULONG, ULONG>>& OpenPins() {
  static auto* pins = new std::map<const ISubdevice*, std::map<ULONG, ULONG>>;
  return *pins;
}

ULONG BlockAlignOf(const KSDATAFORMAT* format, ULONG formatSize) {
  const WAVEFORMATEX* wave = nullptr;
  if (IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) &&
      formatSize >= sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)) {
    wave = reinterpret_cast<const WAVEFORMATEX*>(reinterpret_cast<const UCHAR*>(format) + sizeof(KSDATAFORMAT));
  } else if (IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND) &&
             formatSize >= offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx) + sizeof(WAVEFORMATEX)) {
    wave = reinterpret_cast<const WAVEFORMATEX*>(reinterpret_cast<const UCHAR*>(format) +
                                                 offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx));
  }
  WORD align = 0;
  if (wave != nullptr) std::memcpy(&align, &wave->nBlockAlign, sizeof(align));
  return align != 0 ? align : 1;
}

class CWaveCyclicPin : public IServiceSink, public CFileContext, public CPcObject {
 public:
  CWaveCyclicPin(IPortWaveCyclic* port, ISubdevice* subdevice, CFilter* filter, ULONG pinId, bool capture)
      : m_Port(port), m_Subdevice(subdevice), m_Filter(filter), m_PinId(pinId), m_Capture(capture) {
    m_Port->AddRef();
    m_Filter->Reference();
    KeInitializeSpinLock(&m_Lock);
    KeInitializeTimerEx(&m_Timer, NotificationTimer);
    KeInitializeDpc(&m_Dpc, TimerDpc, this);
    std::lock_guard<std::mutex> lock(g_pinsLock);
    ++OpenPins()[m_Subdevice][m_PinId];
  }

  ~CWaveCyclicPin() override {
    {
      std::lock_guard<std::mutex> lock(g_pinsLock);
      --OpenPins()[m_Subdevice][m_PinId];
    }
    if (m_ServiceGroup != nullptr) m_ServiceGroup->Release();
    if (m_Dma != nullptr) m_Dma->Release();
    if (m_Stream != nullptr) m_Stream->Release();
    m_Filter->Dereference();
    m_Port->Release();
  }

  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (object == nullptr) return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IServiceSink)) {
      *object = static_cast<IServiceSink*>(this);
      AddRef();
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  PCSIM_IMPLEMENT_REFCOUNT

  NTSTATUS Create(PKSDATAFORMAT format, ULONG formatSize) {
    m_Format.assign(reinterpret_cast<PUCHAR>(format), reinterpret_cast<PUCHAR>(format) + formatSize);
    PMINIPORTWAVECYCLIC miniport = nullptr;
    PUNKNOWN target = m_Subdevice->MajorTarget();
    if (target == nullptr ||
        !NT_SUCCESS(target->QueryInterface(IID_IMiniportWaveCyclic, reinterpret_cast<PVOID*>(&miniport)))) {
      return STATUS_DEVICE_NOT_CONNECTED;
    }
    NTSTATUS status = miniport->NewStream(&m_Stream, nullptr, NonPagedPool, m_PinId, m_Capture ? TRUE : FALSE,
                                          reinterpret_cast<PKSDATAFORMAT>(m_Format.data()), &m_Dma, &m_ServiceGroup);
    miniport->Release();
    if (!NT_SUCCESS(status)) return status;
    if (m_Stream == nullptr || m_Dma == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    ULONG framing = 0;
    m_NotificationMs = m_Stream->SetNotificationFreq(kRequestedNotificationMs, &framing);
    status = SizeBuffer();
    if (!NT_SUCCESS(status)) return status;
    if (m_ServiceGroup != nullptr) m_ServiceGroup->AddMember(this);
    return STATUS_SUCCESS;
  }

  // ---- The file -------------------------------------------------------------------
  void Close() override {
    SetState(KSSTATE_STOP);
    if (m_ServiceGroup != nullptr) m_ServiceGroup->RemoveMember(this);
    Release();
  }

  NTSTATUS Property(PIRP irp, PKSPROPERTY property, ULONG propertyLength, PVOID value, ULONG valueLength,
                    ULONG_PTR* information) override {
    const PCFILTER_DESCRIPTOR* d = m_Subdevice->Descriptor();
    if (d == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
    PropertyCall call = {irp, property, propertyLength, value, valueLength, 0};
    const ULONG verb = property->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    NTSTATUS status;
    if (property->Flags & KSPROPERTY_TYPE_TOPOLOGY) {
      status = CallNodeProperty(d, call, m_Subdevice->MajorTarget(), m_Stream);
    } else if (IsEqualGUID(property->Set, KSPROPSETID_Connection) && property->Id == KSPROPERTY_CONNECTION_STATE) {
      status = StateProperty(call, verb);
    } else if (IsEqualGUID(property->Set, KSPROPSETID_Connection) &&
               property->Id == KSPROPERTY_CONNECTION_DATAFORMAT) {
      status = FormatProperty(call, verb);
    } else if (IsEqualGUID(property->Set, KSPROPSETID_Audio) && property->Id == KSPROPERTY_AUDIO_POSITION) {
      if (verb != KSPROPERTY_TYPE_GET) return STATUS_INVALID_DEVICE_REQUEST;
      KSAUDIO_POSITION position = Position();
      status = AnswerWithSize(call, &position, sizeof(position));
    } else {
      bool found = false;
      status = CallAutomationTable(d->Pins[m_PinId].AutomationTable, call, m_Subdevice->MajorTarget(), m_Stream,
                                   KSFILTER_NODE, sizeof(KSPROPERTY), &found);
      if (!found) status = STATUS_NOT_FOUND;
    }
    *information = call.Information;
    return status;
  }

  // ---- The client's side ------------------------------------------------------------
  void SetSource(pcsim::StreamSource source) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_Source = std::move(source);
    KeReleaseSpinLock(&m_Lock, irql);
  }

  void SetSink(pcsim::StreamSink sink) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_Sink = std::move(sink);
    KeReleaseSpinLock(&m_Lock, irql);
  }

  PMINIPORTWAVECYCLICSTREAM MiniportStream() const { return m_Stream; }

  pcsim::StreamCounters Counters() {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    pcsim::StreamCounters c = m_Counters;
    c.BufferSize = m_BufferSize;
    c.NotificationInterval = m_NotificationMs;
    KeReleaseSpinLock(&m_Lock, irql);
    return c;
  }

  // ---- Service ----------------------------------------------------------------------
  STDMETHODIMP_(void) RequestService() override { Service(false); }

 private:
  static void TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
    static_cast<CWaveCyclicPin*>(context)->Service(false);
  }

  // The buffer the port uses: whole frames of what the DMA channel allocated.
  NTSTATUS SizeBuffer() {
    const ULONG align = BlockAlignOf(reinterpret_cast<PKSDATAFORMAT>(m_Format.data()),
                                     static_cast<ULONG>(m_Format.size()));
    ULONG allocated = m_Dma->AllocatedBufferSize();
    m_Dma->SetBufferSize(allocated - allocated % align);
    ULONG size = m_Dma->BufferSize();
    if (size == 0 || m_Dma->SystemAddress() == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    m_Staging.assign(size, 0);
    m_BufferSize = size;
    return STATUS_SUCCESS;
  }

  void ResetCursors() {
    m_LastPosition = 0;
    m_Cursor = 0;
    m_Ahead = 0;
    m_Counters = {};
  }

  // The device's progress since the last look, under the lock.
  ULONG Advance(ULONG* position) {
    ULONG pos = 0;
    m_Stream->GetPosition(&pos);
    if (m_BufferSize != 0) pos %= m_BufferSize;
    ULONG moved = (pos + m_BufferSize - m_LastPosition) % m_BufferSize;
    m_LastPosition = pos;
    m_Counters.DeviceBytes += moved;
    *position = pos;
    return moved;
  }

  void Service(bool prefill) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    if ((m_State == KSSTATE_RUN || prefill) && m_BufferSize != 0 && m_Stream != nullptr) {
      if (!prefill) ++m_Counters.Services;
      if (m_Capture) {
        ServiceCapture();
      } else {
        ServiceRender();
      }
    }
    KeReleaseSpinLock(&m_Lock, irql);
  }

  // Render: what the device played since the last look is no longer ahead.
  void AccountPlayed(ULONG played, ULONG position) {
    if (played > m_Ahead) {
      ++m_Counters.Underruns;
      m_Cursor = position;
      m_Ahead = 0;
    } else {
      m_Ahead -= played;
    }
  }

  void ServiceRender() {
    ULONG position = 0;
    ULONG played = Advance(&position);
    AccountPlayed(played, position);
    auto* buffer = static_cast<PUCHAR>(m_Dma->SystemAddress());
    ULONG room = m_BufferSize - m_Ahead;
    while (room > 0) {
      ULONG piece = std::min(room, m_BufferSize - m_Cursor);
      ULONG got = m_Source ? std::min(m_Source(m_Staging.data(), piece), piece) : 0;
      if (got > 0) {
        m_Dma->CopyTo(buffer + m_Cursor, m_Staging.data(), got);
        m_Cursor = (m_Cursor + got) % m_BufferSize;
        m_Ahead += got;
        m_Counters.ClientBytes += got;
        room -= got;
      }
      if (got < piece) {
        ++m_Counters.Starvations;
        // Whatever the device reaches before new data comes plays silence.
        ULONG first = std::min(room, m_BufferSize - m_Cursor);
        m_Stream->Silence(buffer + m_Cursor, first);
        if (room > first) m_Stream->Silence(buffer, room - first);
        break;
      }
    }
  }

  void ServiceCapture() {
    ULONG position;
    Advance(&position);
    ULONG captured = (position + m_BufferSize - m_Cursor) % m_BufferSize;
    auto* buffer = static_cast<PUCHAR>(m_Dma->SystemAddress());
    while (captured > 0) {
      ULONG piece = std::min(captured, m_BufferSize - m_Cursor);
      m_Dma->CopyFrom(m_Staging.data(), buffer + m_Cursor, piece);
      if (m_Sink) m_Sink(m_Staging.data(), piece);
      m_Cursor = (m_Cursor + piece) % m_BufferSize;
      m_Counters.ClientBytes += piece;
      captured -= piece;
    }
  }

  KSAUDIO_POSITION Position() {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    if (m_State == KSSTATE_RUN && m_BufferSize != 0) {
      ULONG position;
      ULONG moved = Advance(&position);
      if (!m_Capture) AccountPlayed(moved, position);
    }
    KSAUDIO_POSITION position = {m_Counters.DeviceBytes, m_Counters.ClientBytes};
    KeReleaseSpinLock(&m_Lock, irql);
    return position;
  }

  // ---- States -------------------------------------------------------------------------
  NTSTATUS StateProperty(PropertyCall& call, ULONG verb) {
    if (verb == KSPROPERTY_TYPE_GET) {
      ULONG state = m_State;
      return AnswerWithSize(call, &state, sizeof(state));
    }
    if (verb != KSPROPERTY_TYPE_SET) return STATUS_INVALID_DEVICE_REQUEST;
    if (call.ValueLength < sizeof(KSSTATE) || call.Value == nullptr) return STATUS_BUFFER_TOO_SMALL;
    KSSTATE state;
    std::memcpy(&state, call.Value, sizeof(state));
    if (state < KSSTATE_STOP || state > KSSTATE_RUN) return STATUS_INVALID_PARAMETER;
    return SetState(state);
  }

  NTSTATUS SetState(KSSTATE target) {
    while (m_State != target) {
      KSSTATE next = static_cast<KSSTATE>(m_State < target ? m_State + 1 : m_State - 1);
      NTSTATUS status = Step(next);
      if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
  }

  NTSTATUS Step(KSSTATE next) {
    if (next == KSSTATE_RUN) {
      if (!m_Capture) Service(true);
      NTSTATUS status = m_Stream->SetState(KSSTATE_RUN);
      if (!NT_SUCCESS(status)) return status;
      SetStateLocked(KSSTATE_RUN);
      if (m_NotificationMs != 0) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(m_NotificationMs) * 10000;
        KeSetTimerEx(&m_Timer, due, static_cast<LONG>(m_NotificationMs), &m_Dpc);
      }
      return STATUS_SUCCESS;
    }
    if (m_State == KSSTATE_RUN) {
      // No service may run once the stream has left RUN.
      SetStateLocked(next);
      KeCancelTimer(&m_Timer);
      KeFlushQueuedDpcs();
      NTSTATUS status = m_Stream->SetState(next);
      if (!NT_SUCCESS(status)) {
        SetStateLocked(KSSTATE_RUN);
        return status;
      }
      return STATUS_SUCCESS;
    }
    NTSTATUS status = m_Stream->SetState(next);
    if (!NT_SUCCESS(status)) return status;
    SetStateLocked(next);
    if (next == KSSTATE_STOP) {
      KIRQL irql;
      KeAcquireSpinLock(&m_Lock, &irql);
      ResetCursors();
      KeReleaseSpinLock(&m_Lock, irql);
    }
    return STATUS_SUCCESS;
  }

  void SetStateLocked(KSSTATE state) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_State = state;
    KeReleaseSpinLock(&m_Lock, irql);
  }

  // ---- Format ---------------------------------------------------------------------------
  NTSTATUS FormatProperty(PropertyCall& call, ULONG verb) {
    if (verb == KSPROPERTY_TYPE_GET) return AnswerWithSize(call, m_Format.data(), static_cast<ULONG>(m_Format.size()));
    if (verb != KSPROPERTY_TYPE_SET) return STATUS_INVALID_DEVICE_REQUEST;
    if (call.ValueLength < sizeof(KSDATAFORMAT) || call.Value == nullptr) return STATUS_BUFFER_TOO_SMALL;
    std::vector<LONGLONG> copy((call.ValueLength + 7) / 8);
    std::memcpy(copy.data(), call.Value, call.ValueLength);
    auto* format = reinterpret_cast<PKSDATAFORMAT>(copy.data());
    if (format->FormatSize < sizeof(KSDATAFORMAT) || format->FormatSize > call.ValueLength) {
      return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = m_Stream->SetFormat(format);
    if (!NT_SUCCESS(status)) return status;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_Format.assign(reinterpret_cast<PUCHAR>(format), reinterpret_cast<PUCHAR>(format) + format->FormatSize);
    KeReleaseSpinLock(&m_Lock, irql);
    // A new frame size can change how much of the buffer is whole frames.
    if (m_State != KSSTATE_RUN) {
      KeAcquireSpinLock(&m_Lock, &irql);
      status = SizeBuffer();
      ResetCursors();
      KeReleaseSpinLock(&m_Lock, irql);
    }
    return status;
  }

  IPortWaveCyclic* m_Port;
  ISubdevice* m_Subdevice;
  CFilter* m_Filter;
  ULONG m_PinId;
  bool m_Capture;
  std::vector<UCHAR> m_Format;
  PMINIPORTWAVECYCLICSTREAM m_Stream = nullptr;
  PDMACHANNEL m_Dma = nullptr;
  PSERVICEGROUP m_ServiceGroup = nullptr;
  ULONG m_NotificationMs = 0;

  KSPIN_LOCK m_Lock;
  KTIMER m_Timer;
  KDPC m_Dpc;
  KSSTATE m_State = KSSTATE_STOP;
  ULONG m_BufferSize = 0;
  std::vector<UCHAR> m_Staging;
  ULONG m_LastPosition = 0;  // the device's position at the last look
  ULONG m_Cursor = 0;        // the client's write (render) or read (capture) offset
  ULONG m_Ahead = 0;         // render: bytes written and not yet played
  pcsim::StreamCounters m_Counters = {};
  pcsim::StreamSource m_Source;
  pcsim::StreamSink m_Sink;
};

CWaveCyclicPin* PinOf(PFILE_OBJECT file) {
  if (file == nullptr || file->FsContext == nullptr) return nullptr;
  return dynamic_cast<CWaveCyclicPin*>(static_cast<CFileContext*>(file->FsContext));
}

}  // namespace

ULONG OpenPinCount(const ISubdevice* port, ULONG pinId) {
  std::lock_guard<std::mutex> lock(g_pinsLock);
  auto it = OpenPins().find(port);
  if (it == OpenPins().end()) return 0;
  auto pin = it->second.find(pinId);
  return pin == it->second.end() ? 0 : pin->second;
}

NTSTATUS NewWaveCyclicPin(IPortWaveCyclic* port, CFilter* filter, ULONG pinId, PKSDATAFORMAT format,
                          ULONG formatSize, PFILE_OBJECT fileObject) {
  ISubdevice* subdevice = filter->Subdevice();
  const PCFILTER_DESCRIPTOR* d = subdevice->Descriptor();
  if (d == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  if (pinId >= d->PinCount) return STATUS_INVALID_PARAMETER;
  const PCPIN_DESCRIPTOR& pc = d->Pins[pinId];
  const KSPIN_DESCRIPTOR& pin = pc.KsPinDescriptor;
  // Bridge pins stand for hardware connections; only pins with data ranges stream.
  if (pin.DataRangesCount == 0 || pin.Communication == KSPIN_COMMUNICATION_BRIDGE) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  const ULONG open = OpenPinCount(subdevice, pinId);
  if (open >= pc.MaxFilterInstanceCount || open >= pc.MaxGlobalInstanceCount) return STATUS_INSUFFICIENT_RESOURCES;
  bool matches = false;
  for (ULONG r = 0; r < pin.DataRangesCount && !matches; ++r) {
    const KSDATARANGE* range = pin.DataRanges[r];
    auto meets = [](const GUID& a, const GUID& b) { return IsEqualGUID(a, b) || IsEqualGUID(b, GUID_NULL); };
    matches = meets(format->MajorFormat, range->MajorFormat) && meets(format->SubFormat, range->SubFormat) &&
              meets(format->Specifier, range->Specifier);
  }
  if (!matches) return STATUS_NO_MATCH;
  auto* created = new CWaveCyclicPin(port, subdevice, filter, pinId, pin.DataFlow == KSPIN_DATAFLOW_OUT);
  NTSTATUS status = created->Create(format, formatSize);
  if (!NT_SUCCESS(status)) {
    created->Release();
    return status;
  }
  fileObject->FsContext = static_cast<CFileContext*>(created);
  return STATUS_SUCCESS;
}

void SetPinSource(PFILE_OBJECT file, pcsim::StreamSource source) {
  if (CWaveCyclicPin* pin = PinOf(file)) pin->SetSource(std::move(source));
}

void SetPinSink(PFILE_OBJECT file, pcsim::StreamSink sink) {
  if (CWaveCyclicPin* pin = PinOf(file)) pin->SetSink(std::move(sink));
}

bool GetPinCounters(PFILE_OBJECT file, pcsim::StreamCounters* counters) {
  CWaveCyclicPin* pin = PinOf(file);
  if (pin == nullptr) return false;
  *counters = pin->Counters();
  return true;
}

PMINIPORTWAVECYCLICSTREAM GetPinMiniportStream(PFILE_OBJECT file) {
  CWaveCyclicPin* pin = PinOf(file);
  return pin != nullptr ? pin->MiniportStream() : nullptr;
}

}  // namespace pcsim::detail
