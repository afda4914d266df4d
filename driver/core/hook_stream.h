// CHookStream: one hook connection. It keeps the stream set-up record, the
// link to its primary connection and the connection's DMA object, and serves
// the connection commands and typed requests its program sends.
#pragma once
#include "driver/core/hook_render_dma.h"
#include "driver/core/unknown.h"

class CHookSupport;
class CHook3dRenderDma;

#define HOOK_STREAM_TAG 'SkuH'  // "HukS"

// The stream set-up record (16 bytes).
struct HookStreamSetup {
  ULONG Flags;  // bit 0 3D, bit 1 primary, bit 2 measuring program
  ULONG Word;
  ULONGLONG Link;
};
static_assert(sizeof(HookStreamSetup) == 16, "the stream set-up record is 16 bytes");
#define HOOK_STREAM_3D 0x1
#define HOOK_STREAM_PRIMARY 0x2
#define HOOK_STREAM_RMAA 0x4

// The connection's own ids: its base's and the object's.
DEFINE_GUID(IID_IHookStreamBase, 0xDE2DE664, 0xF3CB, 0x41DA, 0x94, 0x3C, 0x7D, 0xF9, 0x8A, 0x92, 0xA5, 0x7B);
DEFINE_GUID(IID_IHookStream, 0xDE2DE672, 0xF3CB, 0x41DA, 0x94, 0x3C, 0x7D, 0xF9, 0x8A, 0x92, 0xA5, 0x7B);

class CHookStream : public IPrivateRequestHandler, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  CHookStream(CHookSupport* Support, PMINIPORTPRIVATE Miniport, ULONGLONG Handle);
  ~CHookStream() override;

  STDMETHODIMP_(NTSTATUS) HandleRequest(PVOID Buffer, ULONG Length) override;
  STDMETHODIMP_(NTSTATUS) Shutdown() override { return STATUS_SUCCESS; }
  NTSTATUS SetGains(const HookSidePair& Gains, const HookSidePair& Mutes);
  ULONGLONG Handle() const { return m_Handle; }
  // The handle of the primary this secondary follows, 0 for a primary. The
  // hook support reads and writes it under its list mutex only.
  ULONGLONG PrimaryLink() const { return m_PrimaryLink; }
  void SetPrimaryLink(ULONGLONG Link) { m_PrimaryLink = Link; }

 private:
  NTSTATUS TypedRequest(PUCHAR Payload, ULONG PayloadLength);
  NTSTATUS HookSwitch(ULONG Subtype, PUCHAR Body, ULONG BodySize);
  NTSTATUS StreamSetup(PUCHAR Body, ULONG BodySize);
  NTSTATUS DmaSetup(const UCHAR* Payload, ULONG PayloadLength);
  NTSTATUS ReadFunctionInfo(ULONG* HookPolicy);
  void ReleaseDma();

  CHookSupport* m_pSupport;  // outlives its connections
  PMINIPORTPRIVATE m_pMiniport;
  ULONGLONG m_Handle;
  HookStreamSetup m_Setup;
  CHookDma* m_pDma;
  CHook3dRenderDma* m_p3dDma;  // m_pDma when it is a 3D object
  // Held by handle, never by reference: links can form no reference cycle,
  // and a closed primary is simply no longer found.
  ULONGLONG m_PrimaryLink;
  HookSidePair m_Gains;
  HookSidePair m_Mutes;
  KMUTEX m_Mutex;  // the connection's state against concurrent requests
};
