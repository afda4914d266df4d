// CEngineHost: the engine's host callbacks into the wave miniport.
#include "driver/core/engine_host.h"

#include <cstring>

#include "driver/core/live_encode_render.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/render_stream.h"

CEngineHost::CEngineHost(PUNKNOWN OuterUnknown, CWaveMiniport* Miniport)
    : CUnknown(OuterUnknown), m_pMiniport(Miniport), m_pRenderObject(nullptr) {
  KeInitializeSpinLock(&m_Lock);
}

STDMETHODIMP_(NTSTATUS) CEngineHost::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IEngineHost)) {
    *object = static_cast<IEngineHost*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

namespace {

bool IsOutputRate(ULONG rate) {
  return rate == 8000 || rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000;
}

bool IsOutputChannelCount(ULONG channels) { return channels == 2 || channels == 4 || channels == 6 || channels == 8; }

}  // namespace

NTSTATUS CEngineHost::RenderOutputRequest(ULONG Code, IStreamControl** RenderObject, CRenderStream* Stream,
                                          const EngineWaveFormat* Format, ULONG_PTR) {
  if (RenderObject != nullptr) *RenderObject = nullptr;
  if (Code != 1) return STATUS_NOT_IMPLEMENTED;
  if (RenderObject == nullptr || Format == nullptr) return STATUS_INVALID_PARAMETER;
  CWaveMiniport* miniport = m_pMiniport;
  if (miniport == nullptr || miniport->IsEngineOutputActive() || m_pRenderObject != nullptr) return STATUS_UNSUCCESSFUL;
  if (!IsOutputRate(Format->SamplesPerSec) || !IsOutputChannelCount(Format->Channels)) return STATUS_UNSUCCESSFUL;
  // Without a render host there is nowhere for the output to go.
  if (miniport->RenderHost() == nullptr) return STATUS_UNSUCCESSFUL;

  auto* object = new (NonPagedPool, LIVE_ENCODE_RENDER_TAG) CLiveEncodeRender(miniport, this, miniport->RenderHost());
  if (object == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  object->NonDelegatingAddRef();
  WAVEFORMATEX format;
  static_assert(sizeof(format) == sizeof(*Format), "the engine's format header is a WAVEFORMATEX");
  std::memcpy(&format, Format, sizeof(format));
  NTSTATUS status = object->SetFormat(&format);
  if (!NT_SUCCESS(status)) {
    object->NonDelegatingRelease();
    return status;
  }

  m_pRenderObject = object;
  *RenderObject = object->Control();
  if (Stream != nullptr) {
    IStreamSource* source = nullptr;
    if (NT_SUCCESS(static_cast<IStreamSource*>(Stream)->QueryInterface(IID_IStreamSource,
                                                                        reinterpret_cast<PVOID*>(&source))) &&
        source != nullptr) {
      // The connect result is not the request's: the engine has its output either way.
      object->AttachSource(IID_IStreamSource, source);
      source->Release();
    }
  }
  return STATUS_SUCCESS;
}

void CEngineHost::ForgetRenderObject(CLiveEncodeRender* RenderObject) {
  if (m_pRenderObject == RenderObject) m_pRenderObject = nullptr;
}

NTSTATUS CEngineHost::SpeakerConfigNotice(ULONG) { return STATUS_SUCCESS; }

NTSTATUS CEngineHost::ServiceTick() {
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  CWaveMiniport* miniport = m_pMiniport;
  if (miniport != nullptr) {
    // A settings change in progress holds the mutex: this tick is skipped.
    LARGE_INTEGER now = {};
    PKMUTEX mutex = miniport->GetMutex();
    if (KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, &now) == STATUS_SUCCESS) {
      if (miniport->IsEngineRunning() && miniport->Engine() != nullptr) miniport->Engine()->Service();
      KeReleaseMutex(mutex, FALSE);
    }
  }
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_SUCCESS;
}

void CEngineHost::DetachMiniport() {
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  m_pMiniport = nullptr;
  KeReleaseSpinLock(&m_Lock, irql);
}

CEngineHost* CreateEngineHost(CWaveMiniport* Miniport) {
  auto* host = new (NonPagedPool, ENGINE_HOST_TAG) CEngineHost(nullptr, Miniport);
  if (host == nullptr) return nullptr;
  host->NonDelegatingAddRef();
  return host;
}
