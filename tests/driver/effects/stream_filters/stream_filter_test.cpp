// The stream filters as COM-style objects: identity, reference counting, pool
// tags, creation failures and the operations each filter does not have.
#include <gtest/gtest.h>

#include <ksim/pool.h>

#include <functional>
#include <string>

#include "driver/effects/stream_filters/dc_blocker.h"
#include "driver/effects/stream_filters/sample_rate_converter.h"
#include "driver/effects/stream_filters/volume_filter.h"
#include "tests/driver/effects/stream_filters/src_test_rig.h"
#include "tests/support/kernel_fixture.h"

namespace {

DEFINE_GUID(IID_INotAFilter, 0x0D3E5A11, 0x42B7, 0x4C19, 0x8E, 0x2A, 0x61, 0x07, 0x3C, 0x9B, 0x55, 0xE4);

struct FilterKind {
  std::string name;
  std::function<NTSTATUS(IParameterBlock**, PUNKNOWN)> create;
  const char* tag;
  bool hasSetValuesAndGet;
};

const FilterKind kFilters[] = {
    {"Volume", [](IParameterBlock** out, PUNKNOWN outer) { return CVolumeFilter::Create(out, 16, outer); }, "VOLU",
     true},
    {"DcBlocker", [](IParameterBlock** out, PUNKNOWN outer) { return CDcBlocker::Create(out, outer); }, "DCCL",
     false},
    {"Converter", [](IParameterBlock** out, PUNKNOWN outer) { return CSampleRateConverter::Create(out, outer); },
     "SRC1", false},
};

class StreamFilterTest : public ktest::KernelTest, public ::testing::WithParamInterface<FilterKind> {};

TEST_P(StreamFilterTest, AnswersItsInterfaceAndFreesItsPoolBlockOnTheLastRelease) {
  const std::string tag = GetParam().tag;
  const uint64_t mark = ksim::PoolMark();
  IParameterBlock* filter = nullptr;
  ASSERT_EQ(GetParam().create(&filter, nullptr), STATUS_SUCCESS);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(srctest::LiveBlocksTagged(tag, mark), 1u);

  // IUnknown and IParameterBlock both give the filter's one interface pointer.
  PVOID asUnknown = nullptr;
  PVOID asBlock = nullptr;
  EXPECT_EQ(filter->QueryInterface(IID_IUnknown, &asUnknown), STATUS_SUCCESS);
  EXPECT_EQ(filter->QueryInterface(IID_IParameterBlock, &asBlock), STATUS_SUCCESS);
  EXPECT_EQ(asUnknown, static_cast<PVOID>(filter));
  EXPECT_EQ(asBlock, static_cast<PVOID>(filter));
  PVOID other = reinterpret_cast<PVOID>(0x1);
  EXPECT_EQ(filter->QueryInterface(IID_INotAFilter, &other), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(other, nullptr);

  // Create's reference and the two queries.
  EXPECT_EQ(filter->Release(), 2u);
  EXPECT_EQ(filter->Release(), 1u);
  EXPECT_EQ(srctest::LiveBlocksTagged(tag, mark), 1u);
  EXPECT_EQ(filter->Release(), 0u);
  EXPECT_EQ(srctest::LiveBlocksTagged(tag, mark), 0u);
}

TEST_P(StreamFilterTest, OperationsItLacksAreNotImplemented) {
  IParameterBlock* filter = nullptr;
  ASSERT_EQ(GetParam().create(&filter, nullptr), STATUS_SUCCESS);
  LONG level = 0;
  SHORT peak[2] = {};
  if (!GetParam().hasSetValuesAndGet) {
    EXPECT_EQ(filter->SetValues(&level, &level, 16), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(filter->Get(peak, sizeof(peak)), STATUS_NOT_IMPLEMENTED);
  } else {
    EXPECT_EQ(filter->SetValues(&level, &level, 16), STATUS_SUCCESS);
    EXPECT_EQ(filter->Get(peak, sizeof(peak)), STATUS_SUCCESS);
  }
  EXPECT_EQ(filter->Reset(), STATUS_SUCCESS);
  filter->Release();
}

TEST_P(StreamFilterTest, AFailedAllocationCreatesNothing) {
  const uint64_t mark = ksim::PoolMark();
  IParameterBlock* filter = reinterpret_cast<IParameterBlock*>(0x1);
  ksim::FailNthAllocation(1);
  EXPECT_EQ(GetParam().create(&filter, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(filter, nullptr);
  EXPECT_EQ(ksim::LivePoolBlocks(mark), 0u);
  EXPECT_EQ(GetParam().create(nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

// An aggregating object sees every IUnknown call of the filter's interface;
// its own QueryInterface on the inner object goes through the filter's own unknown.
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

TEST_P(StreamFilterTest, WithAnOuterUnknownForwardsTheUnknownCallsToIt) {
  COuter outer;
  IParameterBlock* filter = nullptr;
  ASSERT_EQ(GetParam().create(&filter, &outer), STATUS_SUCCESS);
  EXPECT_EQ(outer.refs, 2);  // Create's query counted on the outer object
  PVOID p = nullptr;
  filter->QueryInterface(IID_IParameterBlock, &p);
  EXPECT_EQ(outer.queries, 1);
  filter->Release();
  EXPECT_EQ(outer.refs, 1);
  // The outer object ends the inner one through its non-delegating unknown.
  static_cast<CStreamFilter*>(filter)->NonDelegatingAddRef();
  static_cast<CStreamFilter*>(filter)->NonDelegatingRelease();
}

INSTANTIATE_TEST_SUITE_P(Filters, StreamFilterTest, ::testing::ValuesIn(kFilters),
                         [](const auto& info) { return info.param.name; });

}  // namespace
