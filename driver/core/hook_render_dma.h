// CHookRenderDma: the DMA object of a render connection. Its ring is the
// buffer of a private render stream of the wave miniport (kind 7, or 8 for a
// measuring-program stream), shared with the program; the effects engine
// mixes the stream like any other. It carries the connection's frequency,
// volume, pan and side gains and mutes to the stream.
#pragma once
#include <portcls.h>

#include "driver/core/core_interfaces.h"
#include "driver/core/sharing_interfaces.h"
#include "driver/core/stream_control_interfaces.h"

#define HOOK_RENDER_DMA_TAG 'RkuH'  // "HukR"

// The stream format of DIVO_CMD_DMA_SETUP (20 bytes).
struct HookStreamFormat {
  ULONG Channels;
  ULONG Rate;
  ULONG BlockAlign;
  ULONG Bits;
  ULONG FormatTag;
};
static_assert(sizeof(HookStreamFormat) == 20, "the hook stream format is 20 bytes");

// The side gains (0..0xFFFF, 16.16 factor minus one) and side mutes.
struct HookSidePair {
  ULONG Left;
  ULONG Right;
};

// The ids of the hook DMA objects: every one, the buffer controls of a render
// object and the 3D controls of a 3D object.
DEFINE_GUID(IID_IHookDma, 0xDE2DE663, 0xF3CB, 0x41DA, 0x94, 0x3C, 0x7D, 0xF9, 0x8A, 0x92, 0xA5, 0x7B);
DEFINE_GUID(IID_IHookBufferControl, 0xDE2DE670, 0xF3CB, 0x41DA, 0x94, 0x3C, 0x7D, 0xF9, 0x8A, 0x92, 0xA5, 0x7B);
DEFINE_GUID(IID_IHook3dControl, 0xDE2DE671, 0xF3CB, 0x41DA, 0x94, 0x3C, 0x7D, 0xF9, 0x8A, 0x92, 0xA5, 0x7B);

// What a connection does with its one DMA object, render or capture.
struct IHookDma : public IUnknown {
  // Frames, data offset and the ring's address in the calling program.
  virtual NTSTATUS Query(PULONG Frames, PULONG Offset, PULONGLONG Address) = 0;
  virtual BOOLEAN IsRunning() const = 0;
  virtual NTSTATUS ChangeState(BOOLEAN Run) = 0;
};

// The buffer controls of a render object; Verb 1 reads, any other writes.
struct IHookBufferControl : public IUnknown {
  virtual NTSTATUS Frequency(ULONG Verb, PULONG Hertz) = 0;
  virtual NTSTATUS Volume(ULONG Verb, PLONG Value) = 0;
  virtual NTSTATUS Pan(ULONG Verb, PLONG Value) = 0;
};

// The typed 3D and forwarded-property requests of a 3D object.
struct IHook3dControl : public IUnknown {
  virtual NTSTATUS Request3D(ULONG Type, ULONG Subtype, PUCHAR Body, ULONG BodySize) = 0;
};

// A class that adds an interface to its base answers its IUnknown methods
// through the base, so every interface shares one query and one count.
#define DECLARE_HOOK_DMA_UNKNOWN(Base)                                                                   \
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {                          \
    return NonDelegatingQueryInterface(iid, object);                                                     \
  }                                                                                                      \
  STDMETHODIMP_(ULONG) AddRef() override { return Base::AddRef(); }                                      \
  STDMETHODIMP_(ULONG) Release() override { return Base::Release(); }                                    \
  NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override

// The base of every hook DMA object. The connection that made the object
// frees it; a reference a query hands out is counted but does not keep the
// object alive, so it is only good while the connection holds the object.
class CHookDma : public IHookDma {
 public:
  virtual ~CHookDma() = default;
  static void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept;
  static void operator delete(void* p);

  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    return NonDelegatingQueryInterface(iid, object);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_lRefCount)); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_lRefCount)); }
  // Each class answers its own ids and falls back to its base; this answers
  // IUnknown and the hook object's id.
  virtual NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object);

  // Buffer controls, which only a render object has; Verb 1 reads, any other writes.
  virtual NTSTATUS Frequency(ULONG, PULONG) { return STATUS_INVALID_PARAMETER; }
  virtual NTSTATUS Volume(ULONG, PLONG) { return STATUS_INVALID_PARAMETER; }
  virtual NTSTATUS Pan(ULONG, PLONG) { return STATUS_INVALID_PARAMETER; }
  virtual NTSTATUS SetSides(const HookSidePair&, const HookSidePair&) { return STATUS_SUCCESS; }
  virtual NTSTATUS Request3D(ULONG, ULONG, PUCHAR, ULONG) { return STATUS_INVALID_PARAMETER; }

 protected:
  // Hands out Interface, AddRef'd.
  NTSTATUS Answer(PVOID Interface, PVOID* Object) {
    *Object = Interface;
    AddRef();
    return STATUS_SUCCESS;
  }

 private:
  LONG volatile m_lRefCount = 0;
};

class CHookRenderDma : public CHookDma, public IHookBufferControl {
 public:
  CHookRenderDma();
  ~CHookRenderDma() override;
  DECLARE_HOOK_DMA_UNKNOWN(CHookDma);

  // Opens the private stream for the format and shares a ring of Frames
  // frames (0: the default for the rate). The gain and mute pairs are applied.
  NTSTATUS Attach(PMINIPORTPRIVATE Miniport, const HookStreamFormat& Format, ULONG Frames, BOOLEAN Rmaa,
                  const HookSidePair& Gains, const HookSidePair& Mutes);
  NTSTATUS Query(PULONG Frames, PULONG Offset, PULONGLONG Address) override;
  BOOLEAN IsRunning() const override { return m_Running; }
  NTSTATUS ChangeState(BOOLEAN Run) override;
  NTSTATUS Frequency(ULONG Verb, PULONG Hertz) override;
  NTSTATUS Volume(ULONG Verb, PLONG Value) override;
  NTSTATUS Pan(ULONG Verb, PLONG Value) override;
  NTSTATUS SetSides(const HookSidePair& Gains, const HookSidePair& Mutes) override;
  // The typed 3D and forwarded-property requests (only a 3D object takes them).

 protected:
  NTSTATUS ApplyVolume(LONG Volume, const HookSidePair& Gains, const HookSidePair& Mutes);
  void ReleaseStream();  // stops and gives up the stream and what it holds

  PMINIPORTWAVECYCLICSTREAM m_pStream;
  PDMACHANNEL m_pDma;
  PSERVICEGROUP m_pServiceGroup;
  PSHAREDRING m_pRing;
  PSTREAMLEVELCONTROL m_pLevels;
  ULONG m_Channels;
  ULONG m_Frames;
  ULONG m_Bytes;
  BOOLEAN m_Running;
  LONG m_Volume;  // hundredths of a decibel
  LONG m_Pan;
  HookSidePair m_Gains;
  HookSidePair m_Mutes;
};

// The 82-byte data format (KSDATAFORMAT + WAVEFORMATEX) a sharing object
// asks the miniport to check for a stream format.
#pragma pack(push, 1)
struct SharingDataFormat {
  KSDATAFORMAT DataFormat;
  WAVEFORMATEX WaveFormat;
};
#pragma pack(pop)
static_assert(sizeof(SharingDataFormat) == 82, "the sharing data format is 82 bytes");
void BuildSharingDataFormat(USHORT Tag, USHORT Channels, ULONG Rate, USHORT Bits, SharingDataFormat* Format);
