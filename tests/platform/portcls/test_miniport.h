// A trivial wave-cyclic miniport for the PortCls stand-in's tests: one render
// pin, one capture pin and one bridge pin; streams whose "device" moves
// through the cyclic buffer at the format's byte rate on the virtual clock,
// recording what it played and writing a counting pattern where it captures;
// a property item that records the request it got, and the control-change
// event on its node, which the port answers.
#pragma once
#include <portcls.h>

#include <atomic>
#include <string>
#include <vector>

namespace pctest {

DEFINE_GUID(KSPROPSETID_TestMiniport, 0x5F0C3A11, 0x2B7D, 0x4E61, 0x8A, 0x94, 0x10, 0xC2, 0x3E, 0x57, 0x6B, 0x01);
constexpr ULONG kTestItemGetSet = 1;   // GET and SET
constexpr ULONG kTestItemGetOnly = 2;  // GET only
constexpr ULONG kTestNodeItem = 3;     // on node 0, GET and SET

enum TestPins : ULONG { kRenderPin = 0, kCapturePin = 1, kBridgePin = 2 };

// What the last property handler call saw.
struct SeenRequest {
  int Calls = 0;
  PUNKNOWN MajorTarget = nullptr;
  PUNKNOWN MinorTarget = nullptr;
  ULONG Node = 0;
  ULONG Verb = 0;
  ULONG Id = 0;
  std::vector<UCHAR> Instance;
  ULONG ValueSize = 0;
  PVOID Value = nullptr;
};
extern SeenRequest g_Seen;

class CTestStream;

class CTestMiniport final : public IMiniportWaveCyclic, public IPowerNotify {
 public:
  CTestMiniport();
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* description) override;
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG pinId, PKSDATARANGE dataRange, PKSDATARANGE matchingDataRange,
                                                ULONG outputBufferLength, PVOID resultantFormat,
                                                PULONG resultantFormatLength) override;
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTWAVECYCLIC port) override;
  STDMETHODIMP_(NTSTATUS) NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN outer, POOL_TYPE poolType, ULONG pin,
                                    BOOLEAN capture, PKSDATAFORMAT format, PDMACHANNEL* dma,
                                    PSERVICEGROUP* serviceGroup) override;
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE state) override;

  PPORTWAVECYCLIC Port() const { return m_Port; }
  PSERVICEGROUP ServiceGroup() const { return m_ServiceGroup; }
  CTestStream* LastStream() const { return m_LastStream; }
  // Bytes of the DMA buffer each new stream allocates.
  ULONG BufferBytes = 9600;
  ULONG IntersectionCalls = 0;
  static std::atomic<int> Live;

 private:
  ~CTestMiniport();
  std::atomic<ULONG> m_Refs{1};
  PPORTWAVECYCLIC m_Port = nullptr;
  PSERVICEGROUP m_ServiceGroup = nullptr;
  CTestStream* m_LastStream = nullptr;
};

class CTestStream final : public IMiniportWaveCyclicStream, public IDmaChannel {
 public:
  CTestStream(CTestMiniport* miniport, bool capture, ULONG bytesPerSecond, ULONG bufferBytes);
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override;

  // IMiniportWaveCyclicStream
  STDMETHODIMP_(NTSTATUS) SetFormat(PKSDATAFORMAT format) override;
  STDMETHODIMP_(ULONG) SetNotificationFreq(ULONG interval, PULONG framingSize) override;
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE state) override;
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG position) override;
  STDMETHODIMP_(NTSTATUS) NormalizePhysicalPosition(PLONGLONG position) override;
  STDMETHODIMP_(void) Silence(PVOID buffer, ULONG bytes) override;

  // IDmaChannel over a plain buffer
  STDMETHODIMP_(NTSTATUS) AllocateBuffer(ULONG size, PPHYSICAL_ADDRESS) override;
  STDMETHODIMP_(void) FreeBuffer() override {}
  STDMETHODIMP_(ULONG) TransferCount() override { return static_cast<ULONG>(m_Buffer.size()); }
  STDMETHODIMP_(ULONG) MaximumBufferSize() override { return 65536; }
  STDMETHODIMP_(ULONG) AllocatedBufferSize() override { return static_cast<ULONG>(m_Buffer.size()); }
  STDMETHODIMP_(ULONG) BufferSize() override { return m_Size; }
  STDMETHODIMP_(void) SetBufferSize(ULONG size) override { m_Size = size; }
  STDMETHODIMP_(PVOID) SystemAddress() override { return m_Buffer.data(); }
  STDMETHODIMP_(PHYSICAL_ADDRESS) PhysicalAddress() override { return {}; }
  STDMETHODIMP_(PADAPTER_OBJECT) GetAdapterObject() override { return nullptr; }
  STDMETHODIMP_(void) CopyTo(PVOID destination, PVOID source, ULONG bytes) override;
  STDMETHODIMP_(void) CopyFrom(PVOID destination, PVOID source, ULONG bytes) override;

  std::vector<KSSTATE> States;
  std::vector<UCHAR> Played;     // render: what the device took from the buffer, in order
  ULONG Captured = 0;            // capture: pattern bytes the device wrote
  ULONG SilencedBytes = 0;
  ULONG CopyToBytes = 0;
  ULONG NotificationMs = 10;     // what SetNotificationFreq answers

 private:
  ~CTestStream();
  void Move();
  std::atomic<ULONG> m_Refs{1};
  CTestMiniport* m_Miniport;
  bool m_Capture;
  ULONG m_BytesPerSecond;
  std::vector<UCHAR> m_Buffer;
  ULONG m_Size;
  KSSTATE m_State = KSSTATE_STOP;
  ULONGLONG m_RunStart = 0;     // interrupt time of RUN
  ULONGLONG m_BytesBefore = 0;  // device bytes before the last RUN
  ULONGLONG m_DeviceBytes = 0;
};

// The data range both streaming pins take: PCM, 1-2 channels, 16 bits, 48000 Hz.
const KSDATARANGE_AUDIO& TestRange();

}  // namespace pctest
