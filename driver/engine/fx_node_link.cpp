// CFxNodeLink: reference counting, stream control and the pull.
#include "driver/engine/fx_node_link.h"

#include <new>

#include "driver/engine/fx_mix_stage.h"

CFxNodeLink::CFxNodeLink() : CFxRefCounted(nullptr), Owner(nullptr), Source(nullptr), ClassA(0), ClassB(0) {
  InitializeListHead(&Entry.List);
  Entry.Link = this;
}

CFxNodeLink* CFxNodeLink::Create() {
  void* memory = AlignedNew(sizeof(CFxNodeLink));
  if (memory == nullptr) return nullptr;
  return new (memory) CFxNodeLink();
}

void InitLink(CFxNodeLink* link, CFxMixStage* owner, IStreamSource* source, ULONG classA, ULONG classB) {
  link->Owner = owner;
  link->Source = source;
  link->ClassA = classA;
  link->ClassB = classB;
  link->Stop();
}

STDMETHODIMP CFxNodeLink::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStreamControl)) {
    *object = static_cast<IStreamControl*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

void CFxNodeLink::DeletingDestructor(ULONG flags) {
  if (Owner != nullptr) Owner->UnlinkNode(this);
  void* memory = this;
  this->~CFxNodeLink();
  if (flags & 1) AlignedPoolFree(memory);
}

STDMETHODIMP_(NTSTATUS) CFxNodeLink::Play() {
  m_Enabled.store(1, std::memory_order_release);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CFxNodeLink::Stop() {
  m_Enabled.store(0, std::memory_order_release);
  return STATUS_SUCCESS;
}

NTSTATUS CFxNodeLink::PullLink(float* left, float* right, PULONG written, ULONG frames, ULONG pass) {
  if (!Enabled() || Source == nullptr) return 0;
  return Source->AddStereo(left, right, written, frames, pass);
}
