// The COM frame every DIVO object shares: an inner non-delegating IUnknown
// that holds the interlocked count, and the public interface whose first
// three operations forward to it; each object counts itself process-wide.
#pragma once
#include "divo/divo_interfaces.h"

namespace divo {

void CountObject(bool alive);

template <class Public>
class DivoObject : public Public {
 public:
  DivoObject(const IID& iid) : m_Iid(iid) {
    m_Inner.m_Owner = this;
    CountObject(true);
  }
  virtual ~DivoObject() { CountObject(false); }
  DivoObject(const DivoObject&) = delete;
  DivoObject& operator=(const DivoObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return m_Inner.QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_Inner.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return m_Inner.Release(); }

 protected:
  // Runs once, before the object is freed by its last release.
  virtual void LastRelease() {}

 private:
  struct Inner : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
      if (object == nullptr) return E_POINTER;
      *object = nullptr;
      if (IsEqualGUID(iid, m_Owner->m_Iid)) {
        *object = static_cast<Public*>(m_Owner);
      } else if (IsEqualGUID(iid, IID_IUnknown)) {
        *object = static_cast<IUnknown*>(this);
      } else {
        return E_NOINTERFACE;
      }
      AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_Count)); }
    ULONG STDMETHODCALLTYPE Release() override {
      const LONG left = InterlockedDecrement(&m_Count);
      if (left == 0) {
        m_Owner->LastRelease();
        delete m_Owner;
      }
      return static_cast<ULONG>(left);
    }
    DivoObject* m_Owner = nullptr;
    LONG m_Count = 1;
  };

  Inner m_Inner;
  const IID m_Iid;
};

}  // namespace divo
