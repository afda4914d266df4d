// The wave miniport's test doubles and the graph checks.
#include "tests/driver/core/wave_miniport_doubles.h"

#include "driver/core/sharing_interfaces.h"

#include <cstring>
#include <deque>
#include <tuple>

namespace wavetest {

// Each double's constructor (CFakeControl, CFakeAdapter, CComponent, CFakeStream) increments this
// and its destructor decrements it. A reference that is never released therefore leaves it above
// zero.
std::atomic<int> g_LiveDoubles{0};
// Factories and doubles read this at the moment they are called, so a test can change a status
// between two creations and only the later one sees it.
ComponentOptions g_Options;

// These accessors use function-local statics, so each list is built on first use rather than
// depending on the order of global initialisation. Nothing in this file clears them.
std::vector<std::string>& Trace() {
  static std::vector<std::string> trace;
  return trace;
}
std::vector<StreamRecord>& Streams() {
  static std::vector<StreamRecord> streams;
  return streams;
}
// The Start of any component double sets this and Stop clears it. It is one flag shared by all
// monitors.
bool& MonitorRunning() {
  static bool running = false;
  return running;
}
// Every component double's Notify appends to this one shared list, whichever render host received
// the notice.
std::vector<ULONG>& RenderHostPower() {
  static std::vector<ULONG> notices;
  return notices;
}
std::vector<ULONG>& CaptureHostPower() {
  static std::vector<ULONG> notices;
  return notices;
}

// ---- Controls ----------------------------------------------------------------------------------

CFakeControl::CFakeControl(ULONG stereo_, LONG maximum_, LONG minimum_, LONG step_)
    : stereo(stereo_), maximum(maximum_), minimum(minimum_), step(step_) {
  // Balanced by the decrement in the destructor.
  ++g_LiveDoubles;
}
CFakeControl::~CFakeControl() { --g_LiveDoubles; }

// A query for IUnknown resolves to the IParameterBlock base. Any other IID clears *object and
// fails without taking a reference.
STDMETHODIMP_(NTSTATUS) CFakeControl::QueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IParameterBlock)) {
    *object = static_cast<IParameterBlock*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// The count is captured before any delete, so the value returned never reads a destroyed object.
// The object is deleted when the count reaches zero.
STDMETHODIMP_(ULONG) CFakeControl::Release() {
  ULONG left = --refs;
  if (left == 0) delete this;
  return left;
}

// Every call is recorded, refused or not, so tests see each attempt. A missing channel is stored
// as HasLeft/HasRight false with value 0, and Flags lands in Key.
STDMETHODIMP_(NTSTATUS) CFakeControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) {
  calls.push_back(
      {Channel1 != nullptr, Channel1 ? *Channel1 : 0, Channel2 != nullptr, Channel2 ? *Channel2 : 0, Flags});
  // refuseRight applies only when Channel1 is null and Channel2 is given. For example, with
  // refuseRight set to a failure, SetValues(nullptr, &r, 0) returns it, but SetValues(&l, &r, 0)
  // returns refuse.
  if (Channel1 == nullptr && Channel2 != nullptr && !NT_SUCCESS(refuseRight)) return refuseRight;
  return refuse;
}

STDMETHODIMP_(NTSTATUS) CFakeControl::Get(PVOID Buffer, ULONG Size) {
  // Only a 32-byte record (eight LONGs) is answered. Any other size, or a null buffer, fails.
  if (Buffer == nullptr || Size != 32) return STATUS_UNSUCCESSFUL;
  auto* words = static_cast<LONG*>(Buffer);
  // The record is zeroed only when some range value is nonzero. With CFakeControl(1) alone, words
  // 0, 1, 6 and 7 keep whatever the caller left there.
  if (maximum != 0 || minimum != 0 || step != 0) std::memset(Buffer, 0, 32);
  // Words 2 to 5 carry stereo, maximum, minimum and step, in that order.
  words[2] = static_cast<LONG>(stereo);
  words[3] = maximum;
  words[4] = minimum;
  words[5] = step;
  return STATUS_SUCCESS;
}

// ---- Adapter ------------------------------------------------------------------------------------

CFakeAdapter::CFakeAdapter(FakeFunction function_, PDEVICE_OBJECT device_)
    : function(std::move(function_)), device(device_) {
  // The FakeFunction is taken by value and moved in, so later changes to the test's copy do not
  // reach the adapter.
  ++g_LiveDoubles;
}
CFakeAdapter::~CFakeAdapter() {
  // The adapter drops one reference on each control it was given. FindControl hands these pointers
  // out without an AddRef, so a caller that keeps one must take its own reference.
  for (auto& [key, control] : function.ControlObjects) control->Release();
  --g_LiveDoubles;
}

// IUnknown resolves through the IAdapterCommonUsb base. The AddRef below runs only on the two
// success branches.
STDMETHODIMP_(NTSTATUS) CFakeAdapter::QueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IAdapterCommonUsb)) {
    *object = static_cast<IAdapterCommonUsb*>(this);
  } else if (IsEqualGUID(iid, IID_IDeviceFunctionInfo)) {
    *object = static_cast<IDeviceFunctionInfo*>(this);
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(ULONG) CFakeAdapter::Release() {
  ULONG left = --refs;
  if (left == 0) delete this;
  return left;
}

// This count is fixed and does not depend on the FakeFunction.
STDMETHODIMP_(NTSTATUS) CFakeAdapter::GetMaxFeatureUnits(PULONG Count) {
  *Count = 4;
  return STATUS_SUCCESS;
}

// There is a single function, which is why the lookups below answer only Function 0.
STDMETHODIMP_(NTSTATUS) CFakeAdapter::GetFunctionCount(PULONG Count) {
  *Count = 1;
  return STATUS_SUCCESS;
}

// All twelve words are copied; there is no partial copy.
STDMETHODIMP_(NTSTATUS) CFakeAdapter::GetFunctionInfo(ULONG Function, DeviceFunctionInfo* Info) {
  if (Function != 0 || Info == nullptr) return STATUS_UNSUCCESSFUL;
  std::memcpy(Info->Words, function.Words, sizeof(function.Words));
  return STATUS_SUCCESS;
}

// Returns 1 only for function 0 when the key is in Features. Any other function or key returns 0.
STDMETHODIMP_(UCHAR) CFakeAdapter::HasFeature(ULONG Function, ULONG Key) {
  return Function == 0 && function.Features.count(Key) ? 1 : 0;
}

// Same as HasFeature but checks the Controls set.
STDMETHODIMP_(UCHAR) CFakeAdapter::HasSecondFeature(ULONG Function, ULONG Key) {
  return Function == 0 && function.Controls.count(Key) ? 1 : 0;
}

// The node id is looked up first, and then both the function number and the result are checked.
// Kind is copied from the control's stereo value.
STDMETHODIMP_(NTSTATUS) CFakeAdapter::FindControl(ULONG Function, ULONG NodeId, UsbControlRef* Control) {
  auto it = function.ControlObjects.find(NodeId);
  if (Function != 0 || it == function.ControlObjects.end()) return STATUS_UNSUCCESSFUL;
  Control->Control = it->second;
  Control->Kind = it->second->stereo;
  return STATUS_SUCCESS;
}

// The value goes into the trace, so RunPipes(1) records "RunPipes 1".
STDMETHODIMP_(NTSTATUS) CFakeAdapter::RunPipes(ULONG Value) {
  Trace().push_back("RunPipes " + std::to_string(Value));
  return STATUS_SUCCESS;
}

// Code 14 answers from channelMap and requires exactly eight entries, otherwise it returns
// STATUS_NOT_IMPLEMENTED. Record must hold eight LONGs, and this code is not traced.
STDMETHODIMP_(NTSTATUS) CFakeAdapter::SendPrivateCommand(ULONG Code, PVOID Record) {
  if (Code == 14) {
    if (channelMap.size() != 8) return STATUS_NOT_IMPLEMENTED;
    std::memcpy(Record, channelMap.data(), 8 * sizeof(LONG));
    return STATUS_SUCCESS;
  }
  // Every other code traces the first ULONG of Record, or 0 when Record is null. Code 5 with a
  // first word of 7 records "PrivateCommand 5 7".
  ULONG word = 0;
  if (Record != nullptr) std::memcpy(&word, Record, sizeof(word));
  Trace().push_back("PrivateCommand " + std::to_string(Code) + " " + std::to_string(word));
  // For code 13, the record is overwritten with swapCapture after tracing, so the trace shows what
  // the caller sent and the caller gets the swap flag back.
  if (Code == 13 && Record != nullptr) std::memcpy(Record, &swapCapture, sizeof(swapCapture));
  return STATUS_SUCCESS;
}

// ---- Component doubles ------------------------------------------------------------------------

namespace {

// One object serves as every interface a component is asked for.
class CComponent final : public IParameterBlock,
                         public IRenderHost,
                         public ICaptureHost,
                         public ICaptureHostControl,
                         public ICaptureMonitor,
                         public IPrivateRequestRegistry {
 public:
  // The name identifies the object in the trace and selects the dispatcher behaviour in
  // QueryInterface.
  explicit CComponent(std::string name) : m_Name(std::move(name)) { ++g_LiveDoubles; }
  // The "<name>.Delete" trace entry lets tests check the order in which components are torn down.
  ~CComponent() {
    Trace().push_back(m_Name + ".Delete");
    --g_LiveDoubles;
  }
  // IPrivateRequestRegistry is answered only by an object named "Dispatcher", so only the
  // dispatcher factory's object offers it.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IParameterBlock)) {
      *object = static_cast<IParameterBlock*>(this);
    } else if (IsEqualGUID(iid, IID_IRenderHost)) {
      *object = static_cast<IRenderHost*>(this);
    } else if (IsEqualGUID(iid, IID_ICaptureHost)) {
      *object = static_cast<ICaptureHost*>(this);
    } else if (IsEqualGUID(iid, IID_ICaptureHostControl)) {
      *object = static_cast<ICaptureHostControl*>(this);
    } else if (IsEqualGUID(iid, IID_IPrivateRequestRegistry) && m_Name == "Dispatcher") {
      *object = static_cast<IPrivateRequestRegistry*>(this);
    } else {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
  }
  // m_Refs starts at 1, so the factory's caller owns the first reference.
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }
  // IParameterBlock: the channel-volume object's record has the volume word at word 3.
  STDMETHODIMP_(NTSTATUS) Set(PVOID, ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG, PLONG, ULONG) override { return STATUS_SUCCESS; }
  // Only a 40-byte record (ten words) is answered. It is fully zeroed first, so word 3 is the only
  // nonzero word.
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override {
    if (Size != 40) return STATUS_UNSUCCESSFUL;
    std::memset(Buffer, 0, Size);
    static_cast<PULONG>(Buffer)[3] = 0x1234;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Process(PVOID, ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Reset() override { return STATUS_SUCCESS; }
  // IRenderHost
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEX*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Close() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) AttachSource(REFIID, IStreamSource*) override { return STATUS_SUCCESS; }
  // For a power device-state notice with a nonzero argument, the argument is read as a pointer to
  // a ULONG and its value is recorded. The trace line is added for every kind.
  STDMETHODIMP_(NTSTATUS) Notify(ULONG Kind, ULONG_PTR Argument) override {
    if (Kind == RENDER_HOST_POWER_DEVICE_STATE && Argument != 0) {
      RenderHostPower().push_back(*reinterpret_cast<PULONG>(Argument));
    }
    Trace().push_back("RenderHost.PowerNotify");
    return STATUS_SUCCESS;
  }
  // ICaptureHost
  STDMETHODIMP_(NTSTATUS) Init() override {
    Trace().push_back("CaptureHost.Init");
    return g_Options.CaptureHostInitStatus;
  }
  STDMETHODIMP_(NTSTATUS) AttachClient(ICaptureClient*, PWAVEFORMATEX) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) DetachClient(ICaptureClient*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Reserved() override { return STATUS_NOT_IMPLEMENTED; }
  // ICaptureHostControl
  STDMETHODIMP_(NTSTATUS) StartClient(ICaptureClient*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) StopClient(ICaptureClient*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Process() override { return STATUS_SUCCESS; }
  // The state is recorded in the shared capture list and the call is traced.
  STDMETHODIMP_(NTSTATUS) PowerNotify(ULONG State) override {
    CaptureHostPower().push_back(State);
    Trace().push_back("CaptureHost.PowerNotify");
    return STATUS_SUCCESS;
  }
  // ICaptureMonitor
  STDMETHODIMP_(NTSTATUS) Start(PWAVEFORMATEX) override {
    Trace().push_back(m_Name + ".Start");
    MonitorRunning() = true;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Stop() override {
    MonitorRunning() = false;
    return STATUS_SUCCESS;
  }
  // IPrivateRequestRegistry (the dispatcher's): places emptied are recorded.
  STDMETHODIMP_(NTSTATUS) Register(ULONG Index, IPrivateRequestHandler* Handler) override {
    if (Handler == nullptr) Trace().push_back(m_Name + ".Empty " + std::to_string(Index));
    return STATUS_SUCCESS;
  }

 private:
  std::string m_Name;
  std::atomic<ULONG> m_Refs{1};
};

// The name is traced before the status is checked, so refused creations also appear in the trace.
// *place is nulled first, so a failure leaves null. T must be a base of CComponent for the cast.
template <class T>
NTSTATUS Make(const std::string& name, T** place, NTSTATUS status = STATUS_SUCCESS) {
  Trace().push_back(name);
  *place = nullptr;
  if (!NT_SUCCESS(status)) return status;
  auto* c = new CComponent(name);
  *place = static_cast<T*>(c);
  return STATUS_SUCCESS;
}

// The suffix shows whether the miniport already had an engine when the factory ran, which lets
// tests check creation order.
std::string EngineState(CWaveMiniport* miniport) { return miniport->Engine() != nullptr ? " engine" : " no-engine"; }

// A stream that is its own DMA channel over a small buffer, as the driver's streams are.
class CFakeStream final : public IMiniportWaveCyclicStream, public IDmaChannel {
 public:
  // The stream keeps a reference on the miniport for its whole lifetime.
  CFakeStream(CWaveMiniport* miniport, const WaveStreamRequest& request)
      : m_Miniport(miniport), m_Request(request), m_Buffer(4800, 0) {
    static_cast<IMiniportPrivate*>(m_Miniport)->AddRef();
    // Only analog render streams on non-internal pins are counted. The destructor tests the same
    // condition, so additions and removals balance.
    if (request.Class == WaveStreamAnalogRender && request.PinKind != WAVE_PIN_KIND_INTERNAL) {
      m_Miniport->AddAnalogRenderStream();
    }
    ++g_LiveDoubles;
  }
  ~CFakeStream() {
    if (m_Request.Class == WaveStreamAnalogRender && m_Request.PinKind != WAVE_PIN_KIND_INTERNAL) {
      m_Miniport->RemoveAnalogRenderStream();
    }
    // StreamClosed is reported for every stream before the miniport reference is dropped, because
    // that Release may destroy the miniport.
    m_Miniport->StreamClosed(m_Request.Class, m_Request.PinKind);
    static_cast<IMiniportPrivate*>(m_Miniport)->Release();
    --g_LiveDoubles;
  }
  // IDmaChannel is answered only while g_Options.DmaChannel is true. Otherwise the stream offers
  // just the wave-cyclic interface.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniportWaveCyclicStream)) {
      *object = static_cast<IMiniportWaveCyclicStream*>(this);
    } else if (IsEqualGUID(iid, IID_IDmaChannel) && g_Options.DmaChannel) {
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
    ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }
  // IMiniportWaveCyclicStream
  STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT) override { return STATUS_SUCCESS; }
  // The framing size is fixed at 480 bytes, and the requested interval is returned unchanged.
  STDMETHODIMP_(ULONG) SetNotificationFreq(ULONG Interval, PULONG FramingSize) override {
    *FramingSize = 480;
    return Interval;
  }
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG Position) override {
    *Position = 0;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) NormalizePhysicalPosition(PLONGLONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(void) Silence(PVOID Buffer, ULONG ByteCount) override { std::memset(Buffer, 0, ByteCount); }
  // IDmaChannel
  STDMETHODIMP_(NTSTATUS) AllocateBuffer(ULONG, PPHYSICAL_ADDRESS) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(void) FreeBuffer() override {}
  STDMETHODIMP_(ULONG) TransferCount() override { return 0; }
  // Both maximum and allocated size report the 4800-byte vector. BufferSize reports m_Size
  // instead, which SetBufferSize changes without resizing the vector.
  STDMETHODIMP_(ULONG) MaximumBufferSize() override { return static_cast<ULONG>(m_Buffer.size()); }
  STDMETHODIMP_(ULONG) AllocatedBufferSize() override { return static_cast<ULONG>(m_Buffer.size()); }
  STDMETHODIMP_(ULONG) BufferSize() override { return m_Size; }
  STDMETHODIMP_(void) SetBufferSize(ULONG Size) override { m_Size = Size; }
  STDMETHODIMP_(PVOID) SystemAddress() override { return m_Buffer.data(); }
  STDMETHODIMP_(PHYSICAL_ADDRESS) PhysicalAddress() override { return {}; }
  STDMETHODIMP_(PADAPTER_OBJECT) GetAdapterObject() override { return nullptr; }
  // memmove is used so that overlapping source and destination ranges copy correctly.
  STDMETHODIMP_(void) CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) override {
    std::memmove(Destination, Source, ByteCount);
  }
  STDMETHODIMP_(void) CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) override {
    std::memmove(Destination, Source, ByteCount);
  }

 private:
  CWaveMiniport* m_Miniport;
  WaveStreamRequest m_Request;
  std::vector<UCHAR> m_Buffer;
  // m_Size starts equal to the buffer's length.
  ULONG m_Size = 4800;
  std::atomic<ULONG> m_Refs{1};
};

// A configured failure returns before anything is recorded, so Streams() lists only streams that
// were created, and *stream is left untouched. Channels is 0 when no wave format is given.
NTSTATUS CreateFakeStream(CWaveMiniport* miniport, const WaveStreamRequest* request,
                          PMINIPORTWAVECYCLICSTREAM* stream) {
  if (!NT_SUCCESS(g_Options.StreamStatus)) return g_Options.StreamStatus;
  Streams().push_back({request->Class, request->PinKind, request->First, request->Mode,
                       request->WaveFormat != nullptr ? request->WaveFormat->nChannels : USHORT(0)});
  *stream = new CFakeStream(miniport, *request);
  return STATUS_SUCCESS;
}

}  // namespace

// The struct is value-initialised, so every factory other than the three stream ones is null.
WaveMiniportComponents StreamComponents() {
  WaveMiniportComponents c = {};
  c.CreateAnalogRenderStream = CreateFakeStream;
  c.CreateDigitalRenderStream = CreateFakeStream;
  c.CreateAnalogCaptureStream = CreateFakeStream;
  return c;
}

// This starts from the stream factories and fills in the rest, so these recording factories also
// include the stream double.
WaveMiniportComponents RecordingComponents() {
  WaveMiniportComponents c = StreamComponents();
  // The trace name encodes engine state and whether a recorder was passed, for example "RenderHost
  // engine recorder".
  c.CreateRenderEffectsHost = [](CWaveMiniport* m, IParameterBlock* recorder, PRENDERHOST* host) {
    return Make("RenderHost" + EngineState(m) + (recorder ? " recorder" : ""), host, g_Options.RenderHostStatus);
  };
  // " recorders" is appended only when both playback and mixture are given.
  c.CreateCaptureEffectsHost = [](CWaveMiniport* m, IParameterBlock* playback, IParameterBlock* mixture,
                                  PCAPTUREHOST* host) {
    return Make("CaptureHost" + EngineState(m) + (playback && mixture ? " recorders" : ""), host,
                g_Options.CaptureHostStatus);
  };
  // This always succeeds and traces the sample rate. It builds three components that the caller
  // owns, each with one reference. They are not traced on creation, only on Delete.
  c.CreateRecorderTapParams = [](CWaveMiniport*, const WAVEFORMATEXTENSIBLE* format, IParameterBlock* recorders[3]) {
    Trace().push_back("Recorders " + std::to_string(format->Format.nSamplesPerSec));
    const char* names[3] = {"VmRecord", "VmPlayback", "VmMixture"};
    for (int i = 0; i < 3; ++i) recorders[i] = new CComponent(names[i]);
    return STATUS_SUCCESS;
  };
  // Both words appear in the name, so ChannelVolume with word1 2 and word6 0 traces "ChannelVolume
  // 2 0".
  c.CreateChannelVolumeParam = [](IParameterBlock** place, PMINIPORTPRIVATE, PDEVICE_OBJECT, ULONG word1, ULONG word6) {
    return Make("ChannelVolume " + std::to_string(word1) + " " + std::to_string(word6), place);
  };
  c.CreateNeoParam = [](IParameterBlock** place, PMINIPORTPRIVATE, PDEVICE_OBJECT) { return Make("Neo", place); };
  c.CreateBassManagementParam = [](IParameterBlock** place, PMINIPORTPRIVATE, PDEVICE_OBJECT) {
    return Make("BassManagement", place);
  };
  c.CreateSmartVolumeParam = [](IParameterBlock** place, PMINIPORTPRIVATE, PDEVICE_OBJECT) {
    return Make("SmartVolume", place);
  };
  // MicEffects and Cadrelle share VoiceObjectStatus, so one setting fails both.
  c.CreateMicEffectsParameter = [](IParameterBlock** place, PMINIPORTPRIVATE, PDEVICE_OBJECT, PCAPTUREMONITOR monitor,
                                   PUNKNOWN mute) {
    return Make(std::string("MicEffects") + (monitor ? " monitor" : "") + (mute ? " mute" : ""), place,
                g_Options.VoiceObjectStatus);
  };
  c.CreateCadrelleParam = [](IParameterBlock** place, PMINIPORTPRIVATE, PDEVICE_OBJECT, PCAPTUREMONITOR monitor) {
    return Make(std::string("Cadrelle") + (monitor ? " monitor" : ""), place, g_Options.VoiceObjectStatus);
  };
  c.CreateCaptureMonitorStream = [](CWaveMiniport*, PUNKNOWN mute, PCAPTUREMONITOR* monitor) {
    return Make(std::string("Monitor") + (mute ? " mute" : ""), monitor);
  };
  // The object is built through the IParameterBlock base, which is also what QueryInterface
  // returns for IUnknown. The stored PUNKNOWN therefore matches the object's identity.
  c.CreateAsioSupport = [](PUNKNOWN* place, PUNKNOWN, PDEVICE_OBJECT, PMINIPORTPRIVATE, PCAPTUREHOST host) {
    IParameterBlock* object = nullptr;
    NTSTATUS status = Make(std::string("Asio") + (host ? " capture" : ""), &object);
    *place = object;
    return status;
  };
  // The name must be exactly "Dispatcher" for the object to answer IPrivateRequestRegistry.
  c.CreatePrivateIoctlDispatcher = [](PUNKNOWN* place, PUNKNOWN, PDEVICE_OBJECT) {
    IParameterBlock* object = nullptr;
    NTSTATUS status = Make("Dispatcher", &object);
    *place = object;
    return status;
  };
  // " devctrl" is added only when a dispatcher is passed and the identity equals
  // KSPROPSETID_DevCtrl. A null identity counts as no match.
  c.CreateDivoSystem = [](PUNKNOWN* place, PUNKNOWN, PDEVICE_OBJECT, PUNKNOWN dispatcher, const GUID* identity) {
    IParameterBlock* object = nullptr;
    const bool devCtrl = identity != nullptr && IsEqualGUID(*identity, KSPROPSETID_DevCtrl);
    NTSTATUS status = Make(std::string("Divo") + (dispatcher && devCtrl ? " devctrl" : ""), &object);
    *place = object;
    return status;
  };
  // The hook type number is part of the name, for example "Hook 2".
  c.CreateHookSupport = [](PUNKNOWN* place, PUNKNOWN, PDEVICE_OBJECT, PUNKNOWN, ULONG type) {
    IParameterBlock* object = nullptr;
    NTSTATUS status = Make("Hook " + std::to_string(type), &object);
    *place = object;
    return status;
  };
  // No object is created here. Only the call and the engine state at that moment are traced.
  c.LoadSettings = [](CWaveMiniport* m) {
    Trace().push_back("LoadSettings" + EngineState(m));
    return STATUS_SUCCESS;
  };
  return c;
}

// ---- Graphs -------------------------------------------------------------------------------------

namespace {

// Node records are stepped by NodeSize rather than by the struct size, so descriptors that use
// larger records are still indexed correctly.
const PCNODE_DESCRIPTOR& NodeAt(const PCFILTER_DESCRIPTOR& d, ULONG i) {
  return *reinterpret_cast<const PCNODE_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(d.Nodes) + i * d.NodeSize);
}
const PCPIN_DESCRIPTOR& PinAt(const PCFILTER_DESCRIPTOR& d, ULONG i) {
  return *reinterpret_cast<const PCPIN_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(d.Pins) + i * d.PinSize);
}
// Sum and mux nodes take numbered inputs. A node with a null type is treated as a single-input
// node.
bool MultiInput(const PCNODE_DESCRIPTOR& n) {
  return n.Type != nullptr && (IsEqualGUID(*n.Type, KSNODETYPE_SUM) || IsEqualGUID(*n.Type, KSNODETYPE_MUX));
}

}  // namespace

// The first pass checks each connection and builds node adjacency. The second pass finds nodes
// that are not reachable from an input pin or cannot reach an output pin.
std::vector<std::string> GraphProblems(const PCFILTER_DESCRIPTOR& d) {
  std::vector<std::string> problems;
  auto problem = [&](ULONG i, const std::string& what) {
    problems.push_back("connection " + std::to_string(i) + ": " + what);
  };
  // These arrays are indexed by node number, so every index is range-checked before use below.
  std::vector<std::vector<ULONG>> next(d.NodeCount), prev(d.NodeCount);
  std::vector<bool> fromInputPin(d.NodeCount), toOutputPin(d.NodeCount);
  std::set<std::tuple<ULONG, ULONG, ULONG, ULONG>> seen;
  std::set<std::pair<ULONG, ULONG>> inputsUsed;
  for (ULONG i = 0; i < d.ConnectionCount; ++i) {
    const PCCONNECTION_DESCRIPTOR& c = d.Connections[i];
    // Duplicates are detected on all four fields, so the same two nodes joined on different pins
    // are not counted as a repeat.
    if (!seen.insert({c.FromNode, c.FromNodePin, c.ToNode, c.ToNodePin}).second) problem(i, "repeated");
    const bool fromPin = c.FromNode == PCFILTER_NODE;
    const bool toPin = c.ToNode == PCFILTER_NODE;
    // Pin-to-pin is reported, but the remaining checks still run on that connection.
    if (fromPin && toPin) problem(i, "pin to pin");
    if (fromPin) {
      if (c.FromNodePin >= d.PinCount) {
        problem(i, "from a pin that does not exist");
        // The continue skips the remaining checks and the adjacency update, so a missing pin or
        // node yields one message and is never used as an index.
        continue;
      }
      if (PinAt(d, c.FromNodePin).KsPinDescriptor.DataFlow != KSPIN_DATAFLOW_IN) problem(i, "from an output pin");
    } else {
      if (c.FromNode >= d.NodeCount) {
        problem(i, "from a node that does not exist");
        continue;
      }
      // A node's single output is pin 0. Plain nodes take input on pin 1 (checked below).
      if (c.FromNodePin != 0) problem(i, "from a node pin other than its output");
    }
    if (toPin) {
      if (c.ToNodePin >= d.PinCount) {
        problem(i, "to a pin that does not exist");
        continue;
      }
      if (PinAt(d, c.ToNodePin).KsPinDescriptor.DataFlow != KSPIN_DATAFLOW_OUT) problem(i, "to an input pin");
    } else {
      if (c.ToNode >= d.NodeCount) {
        problem(i, "to a node that does not exist");
        continue;
      }
      if (MultiInput(NodeAt(d, c.ToNode))) {
        // Each input of a sum or mux must be at least 1 and used once. A second connection to node
        // 5 input 2 is reported, as is any connection to input 0.
        if (c.ToNodePin < 1 || !inputsUsed.insert({c.ToNode, c.ToNodePin}).second) problem(i, "sum/mux input reused");
      } else if (c.ToNodePin != 1) {
        problem(i, "to a node pin other than its input");
      }
    }
    // Only node-to-node links become edges. Pin-to-node and node-to-pin links instead mark the
    // seeds for the reachability pass.
    if (!fromPin && !toPin) {
      next[c.FromNode].push_back(c.ToNode);
      prev[c.ToNode].push_back(c.FromNode);
    }
    if (fromPin && !toPin) fromInputPin[c.ToNode] = true;
    if (!fromPin && toPin) toOutputPin[c.FromNode] = true;
  }
  // Every node lies on a path from an input pin to an output pin.
  auto reach = [&](const std::vector<bool>& seeds, const std::vector<std::vector<ULONG>>& edges) {
    // This is a breadth-first search from the seeds along the given edges, returning every node
    // reached.
    std::vector<bool> hit = seeds;
    std::deque<ULONG> work;
    for (ULONG n = 0; n < d.NodeCount; ++n) {
      if (hit[n]) work.push_back(n);
    }
    while (!work.empty()) {
      ULONG n = work.front();
      work.pop_front();
      for (ULONG m : edges[n]) {
        if (!hit[m]) {
          hit[m] = true;
          work.push_back(m);
        }
      }
    }
    return hit;
  };
  // "fed" walks forward from nodes an input pin feeds. "drained" walks backward from nodes that
  // feed an output pin. A node fed by an input pin that leads nowhere fails only the second test.
  const std::vector<bool> fed = reach(fromInputPin, next);
  const std::vector<bool> drained = reach(toOutputPin, prev);
  // Each node can produce up to two messages, one for each direction.
  for (ULONG n = 0; n < d.NodeCount; ++n) {
    if (!fed[n]) problems.push_back("node " + std::to_string(n) + " has no path from an input pin");
    if (!drained[n]) problems.push_back("node " + std::to_string(n) + " has no path to an output pin");
  }
  return problems;
}

// Lines follow connection order. A target that is a sum or mux gets ":input" appended, as in
// "N5>N21:2".
std::vector<std::string> Connections(const PCFILTER_DESCRIPTOR& d, const GraphNames& names) {
  std::vector<std::string> lines;
  for (ULONG i = 0; i < d.ConnectionCount; ++i) {
    const PCCONNECTION_DESCRIPTOR& c = d.Connections[i];
    std::string from = c.FromNode == PCFILTER_NODE ? names.Pin(c.FromNodePin) : names.Node(c.FromNode);
    std::string to = c.ToNode == PCFILTER_NODE ? names.Pin(c.ToNodePin) : names.Node(c.ToNode);
    // ToNode is checked against NodeCount before NodeAt, so a malformed connection prints without
    // reading past the node table.
    if (c.ToNode != PCFILTER_NODE && c.ToNode < d.NodeCount && MultiInput(NodeAt(d, c.ToNode))) {
      to += ":" + std::to_string(c.ToNodePin);
    }
    lines.push_back(from + ">" + to);
  }
  return lines;
}

// The returned functions capture the miniport by reference, so they must not be called after it is
// gone. A node without a value, or a miniport without node values, is named "N?".
GraphNames TopologyNames(const CWaveMiniport& miniport) {
  return {[&miniport](ULONG pin) { return "P" + std::to_string(miniport.TopologyPinKind(pin)); },
          [&miniport](ULONG node) {
            CNodeValue* v = miniport.NodeValues() ? miniport.NodeValues()->FindByNode(node) : nullptr;
            return v ? "N" + std::to_string(v->Key()) : "N?";
          }};
}

// Pins and nodes are both named by kind, read from the miniport each time a name is asked for.
GraphNames WaveNames(const CWaveMiniport& miniport) {
  return {[&miniport](ULONG pin) { return "P" + std::to_string(miniport.WavePinKind(pin)); },
          [&miniport](ULONG node) { return "W" + std::to_string(miniport.WaveNodeKind(node)); }};
}

}  // namespace wavetest
