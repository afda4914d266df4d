// CUnknown: reference counting, the outer unknown of aggregated objects and
// the single run of the destructor on the last release.
#include "driver/core/unknown.h"

#include <gtest/gtest.h>

#include <ksim/pool.h>

#include "tests/support/kernel_fixture.h"

namespace {

DEFINE_GUID(IID_ITestThing, 0x1B4E2C10, 0x0A21, 0x4F3C, 0x9D, 0x11, 0x52, 0x6E, 0x73, 0x80, 0x91, 0xA2);

struct ITestThing : public IUnknown {
  STDMETHOD_(ULONG, Value)() PURE;
};

int g_destructions = 0;

// A driver object with one interface; its destructor takes and drops a
// reference, as destructors that hand `this` to helpers do.
class CTestThing : public ITestThing, public CUnknown {
 public:
  explicit CTestThing(PUNKNOWN outer) : CUnknown(outer) {}
  ~CTestThing() override {
    AddRef();
    Release();
    ++g_destructions;
  }
  DECLARE_STD_UNKNOWN();
  STDMETHODIMP_(ULONG) Value() override { return 7; }
  LONG Count() const { return m_lRefCount; }
};

STDMETHODIMP_(NTSTATUS) CTestThing::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_ITestThing)) {
    *object = static_cast<ITestThing*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// An outer object that records what its inner object forwards to it.
class COuter : public IUnknown {
 public:
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID* object) override {
    ++queries;
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  int refs = 1;
  int queries = 0;
};

class UnknownTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    g_destructions = 0;
  }
};

TEST_F(UnknownTest, LastReleaseRunsTheDestructorOnceAndFreesThePool) {
  auto* thing = new (NonPagedPool, 'tseT') CTestThing(nullptr);
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(thing->Count(), 0);  // the creator's first AddRef makes it 1
  EXPECT_EQ(thing->NonDelegatingAddRef(), 1u);

  ITestThing* itf = nullptr;
  ASSERT_EQ(thing->NonDelegatingQueryInterface(IID_ITestThing, reinterpret_cast<PVOID*>(&itf)), STATUS_SUCCESS);
  EXPECT_EQ(itf->Value(), 7u);
  EXPECT_EQ(itf->Release(), 1u);  // an unaggregated object's interfaces count on the object itself

  EXPECT_EQ(thing->NonDelegatingRelease(), 0u);
  EXPECT_EQ(g_destructions, 1);
  // The kernel fixture fails the test if the object's pool block is still live.
}

TEST_F(UnknownTest, BareBaseAnswersOnlyIUnknown) {
  auto* thing = new (NonPagedPool, 'tseT') CTestThing(nullptr);
  thing->NonDelegatingAddRef();
  CUnknown* base = thing;

  PVOID object = reinterpret_cast<PVOID>(0x1234);
  EXPECT_EQ(base->CUnknown::NonDelegatingQueryInterface(IID_ITestThing, &object), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(object, nullptr);

  PUNKNOWN unknown = nullptr;
  ASSERT_EQ(base->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(&unknown)), STATUS_SUCCESS);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(thing->Count(), 2);
  // The IUnknown handed out is the object's own: releasing it releases the object.
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_EQ(g_destructions, 1);
}

TEST_F(UnknownTest, AggregatedInterfacesForwardToTheOuterUnknown) {
  COuter outer;
  auto* thing = new (NonPagedPool, 'tseT') CTestThing(&outer);
  thing->NonDelegatingAddRef();
  EXPECT_EQ(thing->GetOuterUnknown(), &outer);

  ITestThing* itf = nullptr;
  ASSERT_EQ(thing->NonDelegatingQueryInterface(IID_ITestThing, reinterpret_cast<PVOID*>(&itf)), STATUS_SUCCESS);
  EXPECT_EQ(outer.refs, 2);     // the interface's reference belongs to the outer object
  EXPECT_EQ(thing->Count(), 1);  // the inner count is only the holder's
  PVOID other = nullptr;
  itf->QueryInterface(IID_ITestThing, &other);
  EXPECT_EQ(outer.queries, 1);
  itf->Release();
  EXPECT_EQ(outer.refs, 1);

  thing->NonDelegatingRelease();
  EXPECT_EQ(g_destructions, 1);
}

TEST_F(UnknownTest, FailedAllocationGivesANullObject) {
  ksim::FailAllocationsWithTag('tseT', 1);
  auto* thing = new (NonPagedPool, 'tseT') CTestThing(nullptr);
  EXPECT_EQ(thing, nullptr);
  EXPECT_EQ(g_destructions, 0);
}

}  // namespace
