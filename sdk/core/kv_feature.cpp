// CKvFeature: the shared frame of the feature classes.
#include "sdk/core/kv_feature.h"

#include "sdk/core/client_window_list.h"
#include "sdk/core/kv_audio.h"

namespace kvsdk {

// The audio pointer is dereferenced for each copied member, so it must be non-null here; later
// calls reach the audio object only through m_pAudio, which DetachAudio can null.
CKvFeature::CKvFeature(CKvAudio* audio, int row)
    : m_pAudio(audio),
      m_guidCategory(audio->Category()),
      m_pDevicePath(CopyDevicePath(audio->DevicePath())),
      m_hwndClient(audio->ClientWindow()),
      m_nRow(row) {}

CKvFeature::~CKvFeature() {
  if (m_pDevicePath != nullptr) LocalFree(m_pDevicePath);
}

HRESULT CKvFeature::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The row indexes kFeatureTable, so it must be a valid row. Probe runs only once the iid
  // matches, because || stops at the first true operand.
  if (!IsEqualIID(riid, kFeatureTable[m_nRow].iid) || !Probe()) return E_NOINTERFACE;
  *object = Interface();
  AddRef();
  return S_OK;
}

ULONG CKvFeature::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CKvFeature::Release() {
  const LONG left = InterlockedDecrement(&m_cRef);
  // The audio object's cache slot is cleared before deletion, so that slot stops pointing here
  // before the memory is freed. A detached feature (null m_pAudio) only deletes itself.
  if (left == 0) {
    if (m_pAudio != nullptr) m_pAudio->ForgetFeature(this);
    delete this;
  }
  return static_cast<ULONG>(left);
}

void CKvFeature::NotifyAll(int code) const { NotifyClientWindows(Address(), code); }

void CKvFeature::NotifyOwnWindow(int code) const {
  // With no own window, nothing is posted.
  if (m_hwndClient != nullptr) PostMessageA(m_hwndClient, WM_KVI_NOTIFY, static_cast<WPARAM>(code), 0);
}

}  // namespace kvsdk
