// CFxVoiceMixer: feeds the reverb network node. It pulls the stereo send of
// the reverb send bus, collects it into node-sized blocks, runs the node and
// hands the four returns (front pair, rear pair) to the main bus, scaled by
// the two global reverb levels. The echo mixer builds one in integer mode.
#pragma once
#include <wdm.h>

#include <atomic>

#include "driver/engine/fx_ref_counted.h"
#include "driver/engine/stream_interfaces.h"

class CWdmDriverContext;
class CEngineSettings;
class CFxMixBus;
class CFxNode;

class CFxVoiceMixer : public IStreamControl, public IStreamSource {
 public:
  CFxVoiceMixer(IUnknown* outer);
  // Allocates and constructs a mixer with one reference; null when the pool is empty.
  static CFxVoiceMixer* Create(IUnknown* outer = nullptr);

  // ---- IUnknown (both interfaces delegate to the inner unknown) -----------------
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // ---- IStreamControl ---------------------------------------------------------
  STDMETHODIMP_(NTSTATUS) Play() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  STDMETHODIMP_(NTSTATUS) EndBlock() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(BOOL) IsConnected(ULONG) override { return FALSE; }

  // ---- IStreamSource ------------------------------------------------------------
  STDMETHODIMP_(NTSTATUS) AttachSink(IStreamControl* sink) override;
  STDMETHODIMP_(NTSTATUS) AddQuad(FLOAT* p0, FLOAT* p1, PULONG written01, FLOAT* p2, FLOAT* p3, PULONG written23,
                                  ULONG frames, ULONG skip) override;
  // The rear returns land in the third plane pair (the fifth and sixth planes).
  STDMETHODIMP_(NTSTATUS) AddSix(FLOAT* p0, FLOAT* p1, PULONG w01, FLOAT* p2, FLOAT* p3, PULONG w23, FLOAT* p4,
                                 FLOAT* p5, PULONG w45, ULONG frames, ULONG skip) override;
  STDMETHODIMP_(NTSTATUS) AddEight(FLOAT* p0, FLOAT* p1, PULONG w01, FLOAT* p2, FLOAT* p3, PULONG w23, FLOAT* p4,
                                   FLOAT* p5, PULONG w45, FLOAT* p6, FLOAT* p7, PULONG w67, ULONG frames,
                                   ULONG skip) override;

  // engine: may be null for a mixer outside the engine graph (then no
  // settings levels and no connection to MainNode); node: the network node
  // (not owned; the mixer closes it when it goes); source: the bus whose
  // stereo send it pulls (not referenced: the bus holds the mixer as its
  // sink). rate: any at which a block holds a frame (the node refuses others:
  // E_FAIL). integerOutput: 1 for the echo mixer. S_OK, E_OUTOFMEMORY, E_FAIL or the
  // result of attaching to the source.
  HRESULT Init(CWdmDriverContext* engine, CFxNode* node, IStreamSource* source, ULONG rate, ULONG integerOutput);

  ULONG BlockFrames() const { return m_BlockFrames; }
  ULONG Running() const { return m_Running.load(std::memory_order_acquire); }
  ULONG NodeActive() const { return m_NodeActive; }
  FLOAT FrontGain() const { return m_FrontGain; }
  FLOAT RearGain() const { return m_RearGain; }
  IStreamControl* Sink() const { return m_Sink; }

  // Framework objects live in aligned non-paged pool.
  static void* operator new(size_t size) noexcept { return AlignedNew(size); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* p) { AlignedPoolFree(p); }

 private:
  class XInner : public CFxRefCounted {
   public:
    XInner(CFxVoiceMixer* owner, IUnknown* outer) : CFxRefCounted(outer), m_Owner(owner) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    void DeletingDestructor(ULONG flags) override;

   private:
    CFxVoiceMixer* m_Owner;
  };
  ~CFxVoiceMixer();
  void TakeLevels();

  IStreamSource* m_Source = nullptr;
  IStreamControl* m_Sink = nullptr;
  CFxNode* m_Node = nullptr;
  CWdmDriverContext* m_Engine = nullptr;
  CEngineSettings* m_Settings = nullptr;
  FLOAT m_FrontGain = 1.0f;
  FLOAT m_RearGain = 1.0f;
  ULONG m_BlockFrames = 0;
  std::atomic<ULONG> m_Running{0};
  ULONG m_IntegerOutput = 0;
  ULONG m_NodeActive = 0;
  float* m_Buffer = nullptr;
  ULONG m_Capacity = 0;  // frames of each of the six regions (two node blocks)
  float* m_InputL = nullptr;
  float* m_InputR = nullptr;
  float* m_Out[4] = {};
  ULONG m_InputFill = 0;
  ULONG m_OutFill = 0;
  XInner m_Inner;
};
