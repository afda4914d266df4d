// Test doubles around the wave miniport: an adapter whose device function is
// described by the test (function words, feature keys, controls), hardware
// controls that record what the node values tell them, recording factories
// for the objects the miniport's Init creates, a stream double, and a graph
// validator and dump for run-time filter descriptors.
#pragma once
#include <portcls.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/core/wave_miniport.h"

namespace wavetest {

constexpr LONG Db(double db) { return static_cast<LONG>(db * 65536.0); }

// Every double alive; tests check it drops back to 0.
extern std::atomic<int> g_LiveDoubles;
// What the recording factories and doubles did, in order.
std::vector<std::string>& Trace();
// Whether the capture monitor double runs (started and not stopped since).
bool& MonitorRunning();

// A hardware control: records every value the node value passes on, may
// refuse, and describes itself as a USB control does.
class CFakeControl final : public IParameterBlock {
 public:
  explicit CFakeControl(ULONG stereo, LONG maximum = 0, LONG minimum = 0, LONG step = 0);
  ~CFakeControl();
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP_(NTSTATUS) Set(PVOID, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Process(PVOID, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Reset() override { return STATUS_NOT_IMPLEMENTED; }

  struct Call {
    bool HasLeft;
    LONG Left;
    bool HasRight;
    LONG Right;
    ULONG Key;
  };
  std::vector<Call> calls;
  NTSTATUS refuse = STATUS_SUCCESS;
  NTSTATUS refuseRight = STATUS_SUCCESS;  // a write of channel 1 alone
  std::atomic<ULONG> refs{1};
  ULONG stereo;
  LONG maximum, minimum, step;
};

// The device function as a test describes it.
struct FakeFunction {
  ULONG Words[12] = {};
  std::set<ULONG> Features;  // HasFeature keys
  std::set<ULONG> Controls;  // HasSecondFeature keys
  // FindControl answers; by default any key in HasControlObject gets a control.
  std::map<ULONG, CFakeControl*> ControlObjects;
};

// IAdapterCommonUsb and IDeviceFunctionInfo over a FakeFunction.
class CFakeAdapter final : public IAdapterCommonUsb, public IDeviceFunctionInfo {
 public:
  CFakeAdapter(FakeFunction function, PDEVICE_OBJECT device);
  ~CFakeAdapter();
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override;

  // IAdapterCommonUsb
  STDMETHODIMP_(NTSTATUS) Init(PRESOURCELIST, PDEVICE_OBJECT, HardwareIds*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(PDEVICE_OBJECT) GetDeviceObject() override { return device; }
  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest*, IUsbStream**) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetDeviceInfo(UsbDeviceInfo*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) DeviceControl(PDEVICE_OBJECT, PIRP) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(BOOLEAN) IsDevicePresent() override { return TRUE; }
  STDMETHODIMP_(NTSTATUS) GetMaxFeatureUnits(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) GetReserved(PULONGLONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(PUSBD_PIPE_INFORMATION) GetCurrentOutPipe() override { return nullptr; }
  STDMETHODIMP_(NTSTATUS) IsHighSpeed(PBOOLEAN) override { return STATUS_NOT_IMPLEMENTED; }

  // IDeviceFunctionInfo
  STDMETHODIMP_(NTSTATUS) Nop() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetFunctionCount(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) RegisterPrivateHandlers() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetFunctionInfo(ULONG Function, DeviceFunctionInfo* Info) override;
  STDMETHODIMP_(UCHAR) HasFeature(ULONG Function, ULONG Key) override;
  STDMETHODIMP_(UCHAR) HasSecondFeature(ULONG Function, ULONG Key) override;
  STDMETHODIMP_(NTSTATUS) FindControl(ULONG Function, ULONG NodeId, UsbControlRef* Control) override;
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG Value) override;
  STDMETHODIMP_(NTSTATUS) SendPrivateCommand(ULONG Code, PVOID Record) override;

  FakeFunction function;
  PDEVICE_OBJECT device;
  std::atomic<ULONG> refs{1};
  // Code 14 fills the channel map when set.
  std::vector<LONG> channelMap;
  // Code 13's answer: the device's left and right are exchanged.
  ULONG swapCapture = 0;
};

// The recording factories of the miniport's components, and what they hand out.
struct ComponentOptions {
  NTSTATUS RenderHostStatus = STATUS_SUCCESS;
  NTSTATUS CaptureHostStatus = STATUS_SUCCESS;
  NTSTATUS CaptureHostInitStatus = STATUS_SUCCESS;
  NTSTATUS VoiceObjectStatus = STATUS_SUCCESS;
  NTSTATUS StreamStatus = STATUS_SUCCESS;
  bool DmaChannel = true;  // streams answer IDmaChannel
};
extern ComponentOptions g_Options;
// Every factory of g_WaveMiniportComponents filled with a recording double.
WaveMiniportComponents RecordingComponents();
// Only the three stream factories.
WaveMiniportComponents StreamComponents();

// What a stream double was created with.
struct StreamRecord {
  WaveStreamClass Class;
  LONG PinKind;
  BOOLEAN First;
  ULONG Mode;
  USHORT Channels;
};
std::vector<StreamRecord>& Streams();
// The last render host's power notices and the capture host's.
std::vector<ULONG>& RenderHostPower();
std::vector<ULONG>& CaptureHostPower();

// ---- Filter graphs ---------------------------------------------------------------------------
// What is wrong with a descriptor's graph: connections to pins or nodes that
// do not exist or go the wrong way, repeated connections or inputs, nodes
// that are not on a path from an input pin to an output pin. Empty when sound.
std::vector<std::string> GraphProblems(const PCFILTER_DESCRIPTOR& d);

// Names pins and nodes for readable graph dumps.
struct GraphNames {
  std::function<std::string(ULONG)> Pin;
  std::function<std::string(ULONG)> Node;
};
// One line per connection: "P0>N8", "N8>N19", "N5>N21:2" (a numbered input), "N19>P13".
std::vector<std::string> Connections(const PCFILTER_DESCRIPTOR& d, const GraphNames& names);
// Topology names: pins by kind ("P<kind>"), nodes by control key ("N<key>").
GraphNames TopologyNames(const CWaveMiniport& miniport);
// Wave names: pins by kind ("P<kind>"), nodes by kind ("W<kind>").
GraphNames WaveNames(const CWaveMiniport& miniport);

}  // namespace wavetest
