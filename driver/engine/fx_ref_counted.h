// CFxRefCounted: the effects framework's reference-counted base (engine,
// voices, buses, nodes). Its IUnknown operations are the non-delegating ones;
// an object's interfaces forward to OuterUnknown(), which is this base unless
// the object was created inside an outer object.
#pragma once
#include <unknwn.h>

#include <atomic>
#include <new>

#include "driver/engine/aligned_pool.h"

class CFxRefCounted : public IUnknown {
 public:
  // outer: the IUnknown every interface of the object delegates to; null = this base.
  explicit CFxRefCounted(IUnknown* outer);

  // Answers IUnknown only (with an AddRef); anything else E_NOINTERFACE.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  // At 0 the object's deleting destructor runs with flag 1 and 0 is returned.
  STDMETHODIMP_(ULONG) Release() override;
  // Slot 3: destroys the object; bit 0 of flags also frees its memory.
  virtual void DeletingDestructor(ULONG flags);

  IUnknown* OuterUnknown() const { return m_OuterUnknown; }
  ULONG RefCount() const { return m_RefCount.load(std::memory_order_relaxed); }

  // Framework objects live in aligned non-paged pool.
  static void* operator new(size_t size) noexcept { return AlignedNew(size); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* p) { AlignedPoolFree(p); }

 protected:
  ~CFxRefCounted() = default;

 private:
  // Atomic although the framework only counts on its configuration paths:
  // a release from another thread must not be able to lose a count.
  std::atomic<ULONG> m_RefCount{0};
  IUnknown* const m_OuterUnknown;
};
