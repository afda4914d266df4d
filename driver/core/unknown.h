// CUnknown: the reference-counting base of every COM-style driver object
// (adapter, device models, pipes, streams, miniports, hosts, parameter and
// sharing objects). It holds the count and the outer unknown; objects are
// allocated from pool with their class's tag and freed by the last Release.
#pragma once
#include <stdunk.h>
#include <wdm.h>

class CUnknown : public INonDelegatingUnknown {
 public:
  // Without an outer unknown the object is its own outer unknown.
  explicit CUnknown(PUNKNOWN outerUnknown);
  virtual ~CUnknown();

  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  // The base answers IUnknown only; derived classes answer their own ids
  // first and fall back to this.
  STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  // The last release runs the destructor exactly once and frees the object.
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  PUNKNOWN GetOuterUnknown() const { return m_pUnknownOuter; }

  // Driver objects live in pool, zeroed, under their class's tag; a failed
  // allocation gives a null object rather than an exception.
  static void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept;
  static void operator delete(void* p);
  static void operator delete(void* p, POOL_TYPE poolType, ULONG tag);

 protected:
  LONG volatile m_lRefCount;
  PUNKNOWN m_pUnknownOuter;

 private:
  // The object's own unknown as an IUnknown: what the outer unknown is when
  // nobody aggregates the object, and what a query for IUnknown hands out.
  class COwnUnknown : public IUnknown {
   public:
    explicit COwnUnknown(CUnknown* owner) : m_Owner(owner) {}
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
      return m_Owner->NonDelegatingQueryInterface(iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_Owner->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_Owner->NonDelegatingRelease(); }

   private:
    CUnknown* m_Owner;
  };
  COwnUnknown m_OwnUnknown;
};
