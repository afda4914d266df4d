// CEngineHost: the engine's host callbacks into the wave miniport.
#include "driver/core/engine_host.h"

#include "driver/core/wave_miniport.h"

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

NTSTATUS CEngineHost::RenderOutputRequest(ULONG, IStreamControl** RenderObject, CRenderStream*, const EngineWaveFormat*,
                                          ULONG_PTR) {
  if (RenderObject != nullptr) *RenderObject = nullptr;
  return STATUS_NOT_IMPLEMENTED;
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
