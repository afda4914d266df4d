// A fixture that builds function B's miniport the way start-up does (topology
// Init, wave Init, one GetDescription each) over an adapter double that
// describes device function 1 (its sources, mixer paths and controls) and
// opens a scripted USB stream, on a started driver so that streams find the
// timer service. Node requests go straight to the handlers, as PortCls calls them.
#pragma once
#include <gtest/gtest.h>
#include <ksim/pool.h>

#include <map>
#include <set>
#include <vector>

#include "driver/core/second_topology_tables.h"
#include "driver/core/second_wave_filter_tables.h"
#include "driver/core/second_wave_miniport.h"
#include "tests/driver/core/function_a_rig.h"
#include "tests/driver/core/usb_stream_doubles.h"
#include "tests/driver/core/wave_miniport_doubles.h"

namespace secondtest {

// Device function 1 as a test describes it.
struct SecondFunction {
  // The source keys HasFeature answers yes for, asked for function 1.
  std::set<ULONG> Sources;  // HasSource
  // The mixer-path keys HasSecondFeature answers yes for, asked for function 1.
  std::set<ULONG> Mixers;   // HasMixerPath
  // Device controls by key, handed out by FindControl. The adapter releases each one in its
  // destructor, so a test that creates a control gives its reference up here.
  std::map<ULONG, wavetest::CFakeControl*> Controls;
};

// One object answers for both interfaces. Its reference count never frees it: Drop deletes it
// after checking the count is back to 1.
class CSecondAdapter final : public IAdapterCommonUsb, public IDeviceFunctionInfo {
 public:
  CSecondAdapter(SecondFunction f, PDEVICE_OBJECT d) : function(std::move(f)), device(d) {}
  ~CSecondAdapter() {
    for (auto& [key, control] : function.Controls) control->Release();
  }
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    // IUnknown answers with the IAdapterCommonUsb interface. An unknown interface gets null and
    // STATUS_INVALID_PARAMETER, with no reference added.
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
  // A plain counter starting at 1; Release never deletes the object.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }

  STDMETHODIMP_(NTSTATUS) Init(PRESOURCELIST, PDEVICE_OBJECT, HardwareIds*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(PDEVICE_OBJECT) GetDeviceObject() override { return device; }
  // Keeps a copy of each stream request, and always hands out the same scripted stream member.
  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* request, IUsbStream** stream) override {
    requests.push_back(*request);
    *stream = &usb;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetDeviceInfo(UsbDeviceInfo*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) DeviceControl(PDEVICE_OBJECT, PIRP) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(BOOLEAN) IsDevicePresent() override { return TRUE; }
  STDMETHODIMP_(NTSTATUS) GetMaxFeatureUnits(PULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetReserved(PULONGLONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(PUSBD_PIPE_INFORMATION) GetCurrentOutPipe() override { return nullptr; }
  STDMETHODIMP_(NTSTATUS) IsHighSpeed(PBOOLEAN) override { return STATUS_NOT_IMPLEMENTED; }

  STDMETHODIMP_(NTSTATUS) Nop() override { return STATUS_SUCCESS; }
  // Reports two functions, so function B's index 1 is in range.
  STDMETHODIMP_(NTSTATUS) GetFunctionCount(PULONG count) override {
    *count = 2;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) RegisterPrivateHandlers() override { return STATUS_SUCCESS; }
  // Always fails; the double describes function 1 only through HasFeature, HasSecondFeature and
  // FindControl.
  STDMETHODIMP_(NTSTATUS) GetFunctionInfo(ULONG, DeviceFunctionInfo*) override { return STATUS_UNSUCCESSFUL; }
  // Asked of any function other than 1, the double has nothing: function B must only ask for its own.
  STDMETHODIMP_(UCHAR) HasFeature(ULONG f, ULONG key) override { return f == 1 && function.Sources.count(key); }
  STDMETHODIMP_(UCHAR) HasSecondFeature(ULONG f, ULONG key) override { return f == 1 && function.Mixers.count(key); }
  // Fails for any other function or for a key without a control. On success it hands out the
  // control without adding a reference, and reports the control's stereo field as the kind.
  STDMETHODIMP_(NTSTATUS) FindControl(ULONG f, ULONG key, UsbControlRef* control) override {
    auto it = function.Controls.find(key);
    if (f != 1 || it == function.Controls.end()) return STATUS_UNSUCCESSFUL;
    control->Control = it->second;
    control->Kind = it->second->stereo;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SendPrivateCommand(ULONG, PVOID) override { return STATUS_NOT_IMPLEMENTED; }

  SecondFunction function;
  PDEVICE_OBJECT device;
  ULONG refs = 1;
  std::vector<UsbStreamRequest> requests;
  usbtest::FakeUsbStream usb;
};

// SetUp starts the driver and TearDown drops the miniport, so each test begins and ends with
// nothing of function B alive.
class SecondMiniportTest : public functiona::FunctionARig {
 protected:
  void SetUp() override {
    FunctionARig::SetUp();
    Start();
  }
  void TearDown() override {
    Drop();
    FunctionARig::TearDown();
  }

  // Builds the miniport as the two ports do; returns the first failure.
  // `failNth` makes the topology Init's nth pool allocation fail.
  NTSTATUS Build(SecondFunction function, uint64_t failNth = 0) {
    // Dropping first lets a test call Build again to get a fresh miniport over a fresh adapter.
    Drop();
    adapter_ = new CSecondAdapter(std::move(function), fdo_);
    PUNKNOWN unknown = nullptr;
    NTSTATUS status = CreateSecondWaveMiniport(&unknown, GUID_NULL, nullptr, NonPagedPool);
    if (!NT_SUCCESS(status)) return status;
    // private_ holds the one reference the fixture keeps; miniport_ is the same object seen as its
    // class.
    unknown->QueryInterface(IID_IMiniportPrivate, reinterpret_cast<PVOID*>(&private_));
    unknown->Release();
    miniport_ = static_cast<CSecondWaveMiniport*>(private_);
    PPORT port = nullptr;
    // Each port is queried for its interface and then its creation reference is released, leaving
    // only the queried reference.
    EXPECT_EQ(PcNewPort(&port, CLSID_PortTopology), STATUS_SUCCESS);
    port->QueryInterface(IID_IPortTopology, reinterpret_cast<PVOID*>(&topologyPort_));
    port->Release();
    EXPECT_EQ(PcNewPort(&port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
    port->QueryInterface(IID_IPortWaveCyclic, reinterpret_cast<PVOID*>(&wavePort_));
    port->Release();
    auto* adapter = static_cast<IAdapterCommonUsb*>(adapter_);
    // The fault is armed only around topology Init and cleared at once, so wave Init and later
    // calls allocate normally.
    if (failNth != 0) ksim::FailNthAllocation(failNth);
    status = Topology()->Init(adapter, nullptr, topologyPort_);
    ksim::ClearPoolFaults();
    if (!NT_SUCCESS(status)) return status;
    // Runs in start-up order: topology Init, wave Init, then each GetDescription. The first
    // failure returns and skips the rest.
    status = Wave()->Init(adapter, nullptr, wavePort_);
    if (!NT_SUCCESS(status)) return status;
    status = Wave()->GetDescription(&wave_);
    if (!NT_SUCCESS(status)) return status;
    return Topology()->GetDescription(&topology_);
  }

  void Drop() {
    // Streams, their DMA channels and their service groups are released before the miniport.
    for (PMINIPORTWAVECYCLICSTREAM s : streams_) s->Release();
    for (PDMACHANNEL d : dmas_) d->Release();
    for (PSERVICEGROUP g : groups_) g->Release();
    streams_.clear();
    dmas_.clear();
    groups_.clear();
    if (private_ != nullptr) private_->Release();
    private_ = nullptr;
    miniport_ = nullptr;
    if (topologyPort_ != nullptr) topologyPort_->Release();
    topologyPort_ = nullptr;
    if (wavePort_ != nullptr) wavePort_->Release();
    wavePort_ = nullptr;
    // Every miniport reference is gone by now, so a count above 1 means the miniport kept an
    // adapter reference.
    if (adapter_ != nullptr) {
      EXPECT_EQ(adapter_->refs, 1u) << "the miniport gave its adapter references back";
    }
    delete adapter_;
    adapter_ = nullptr;
  }

  IMiniportTopology* Topology() { return static_cast<IMiniportTopology*>(miniport_); }
  IMiniportWaveCyclic* Wave() { return static_cast<IMiniportWaveCyclic*>(miniport_); }

  // The node that carries the key, or -1.
  ULONG NodeOf(ULONG key) {
    // Walks the node values in list order. The first value with the key gives its node index,
    // which is TOPOLOGY_NO_NODE for a value outside the graph.
    for (CNodeValue* v = miniport_->NodeValues()->First(); v != nullptr; v = v->Next()) {
      if (v->Key() == key) return v->NodeIndex();
    }
    return static_cast<ULONG>(-1);
  }
  // Returns the pin's kind, as found in the miniport's topology pin list.
  ULONG PinKindAt(ULONG pin) { return static_cast<ULONG>(FindIndexKind(miniport_->m_pTopologyPinList, pin)); }

  // A node request as PortCls hands it to the node's handler; `channel` is the instance word.
  NTSTATUS Node(ULONG key, ULONG id, ULONG verb, LONG channel, void* value, ULONG size, ULONG* answered = nullptr) {
    // STATUS_NOT_FOUND marks a key, table or property the fixture cannot reach, kept apart from
    // any status a handler returns.
    const ULONG node = NodeOf(key);
    if (node == static_cast<ULONG>(-1)) return STATUS_NOT_FOUND;
    const PCAUTOMATION_TABLE* table = topology_->Nodes[node].AutomationTable;
    if (table == nullptr) return STATUS_NOT_FOUND;
    const PCPROPERTY_ITEM* item = nullptr;
    // If a table lists the id twice, the last item wins.
    for (ULONG i = 0; i < table->PropertyCount; ++i) {
      if (table->Properties[i].Id == id) item = &table->Properties[i];
    }
    if (item == nullptr) return STATUS_NOT_FOUND;
    return Call(item, node, verb, channel, value, size, answered);
  }
  NTSTATUS Call(const PCPROPERTY_ITEM* item, ULONG node, ULONG verb, LONG channel, void* value, ULONG size,
                ULONG* answered = nullptr) {
    PCPROPERTY_REQUEST request = {};
    request.MajorTarget = Topology();
    request.Node = node;
    request.PropertyItem = item;
    request.Verb = verb;
    // The instance word points at the local channel copy, which lives until the handler returns.
    request.Instance = &channel;
    request.InstanceSize = sizeof(channel);
    request.Value = value;
    request.ValueSize = size;
    const NTSTATUS status = item->Handler(&request);
    // Handlers set ValueSize to the bytes they answered, so answered reports, for example, 72 for
    // a full volume description.
    if (answered != nullptr) *answered = request.ValueSize;
    return status;
  }
  NTSTATUS SetLevel(ULONG key, LONG channel, LONG level) {
    return Node(key, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, channel, &level, sizeof(level));
  }
  NTSTATUS SetMute(ULONG key, LONG channel, LONG on) {
    return Node(key, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, channel, &on, sizeof(on));
  }
  NTSTATUS Select(LONG input) {
    // Channel 0 is used because the selector has one value; the tests' inputs 4 and 1 pick keys 26
    // and 23.
    return Node(SECOND_KEY_SELECTOR, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_SET, 0, &input, sizeof(input));
  }

  // Opens a capture or render stream over the given format bytes. On success it keeps the stream,
  // DMA channel and service group for Drop to release.
  NTSTATUS Open(BOOLEAN capture, std::vector<uint8_t> format) {
    PMINIPORTWAVECYCLICSTREAM stream = nullptr;
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
    const NTSTATUS status =
        Wave()->NewStream(&stream, nullptr, NonPagedPool, capture ? SecondPinCapture : SecondPinRender, capture,
                          reinterpret_cast<PKSDATAFORMAT>(format.data()), &dma, &group);
    if (NT_SUCCESS(status)) {
      streams_.push_back(stream);
      dmas_.push_back(dma);
      groups_.push_back(group);
    }
    return status;
  }

  CSecondAdapter* adapter_ = nullptr;
  PMINIPORTPRIVATE private_ = nullptr;
  CSecondWaveMiniport* miniport_ = nullptr;
  PPORTTOPOLOGY topologyPort_ = nullptr;
  PPORTWAVECYCLIC wavePort_ = nullptr;
  // Set by GetDescription, and read by Graph, Node, NodeKeys, PinKinds and the limit checks.
  PPCFILTER_DESCRIPTOR topology_ = nullptr;
  PPCFILTER_DESCRIPTOR wave_ = nullptr;
  // Three parallel lists filled together by Open and emptied together by Drop.
  std::vector<PMINIPORTWAVECYCLICSTREAM> streams_;
  std::vector<PDMACHANNEL> dmas_;
  std::vector<PSERVICEGROUP> groups_;
};

}  // namespace secondtest
