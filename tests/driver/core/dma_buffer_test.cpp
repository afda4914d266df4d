// CDmaBuffer: the software DMA channel's sizes, addresses and bounded copies.
#include "driver/core/dma_buffer.h"

#include <gtest/gtest.h>

#include <ksim/pool.h>

#include <vector>

#include "tests/support/kernel_fixture.h"

namespace {

class DmaBufferTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    buffer_ = new (NonPagedPool, 'tseT') CDmaBuffer(nullptr);
    ASSERT_NE(buffer_, nullptr);
    buffer_->NonDelegatingAddRef();
    ASSERT_EQ(buffer_->Init(), STATUS_SUCCESS);
  }
  void TearDown() override {
    buffer_->NonDelegatingRelease();
    KernelTest::TearDown();
  }
  CDmaBuffer* buffer_ = nullptr;
};

TEST_F(DmaBufferTest, SizesAndAddresses) {
  auto* base = static_cast<PUCHAR>(buffer_->SystemAddress());
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(buffer_->BufferSize(), 16384u);
  EXPECT_EQ(buffer_->AllocatedBufferSize(), 16384u);
  EXPECT_EQ(buffer_->MaximumBufferSize(), 65536u);
  EXPECT_EQ(std::vector<UCHAR>(base, base + 16384), std::vector<UCHAR>(16384, 0));  // zeroed
  EXPECT_EQ(buffer_->PhysicalAddress().QuadPart, 0);
  EXPECT_EQ(buffer_->GetAdapterObject(), nullptr);

  buffer_->SetBufferSize(4096);
  EXPECT_EQ(buffer_->BufferSize(), 4096u);
  EXPECT_EQ(buffer_->AllocatedBufferSize(), 16384u);
  EXPECT_EQ(buffer_->TransferCount(), 16384u);

  ASSERT_EQ(buffer_->AllocateBuffer(8000, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(buffer_->BufferSize(), 8000u);
  EXPECT_EQ(buffer_->AllocatedBufferSize(), 8000u);

  buffer_->FreeBuffer();
  EXPECT_EQ(buffer_->SystemAddress(), nullptr);
  EXPECT_EQ(buffer_->BufferSize(), 0u);
}

TEST_F(DmaBufferTest, FailedAllocationKeepsTheOldBuffer) {
  PVOID before = buffer_->SystemAddress();
  ksim::FailAllocationsWithTag('AMDC', 1);  // "CDMA"
  EXPECT_EQ(buffer_->AllocateBuffer(4096, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(buffer_->SystemAddress(), before);
  EXPECT_EQ(buffer_->AllocatedBufferSize(), 16384u);
}

TEST_F(DmaBufferTest, CopiesOnlyWhollyInsideTheBuffer) {
  auto* base = static_cast<PUCHAR>(buffer_->SystemAddress());
  std::vector<UCHAR> data(64, 0xAB);
  buffer_->CopyTo(base + 16384 - 64, data.data(), 64);  // ends at the last byte
  EXPECT_EQ(base[16383], 0xAB);
  buffer_->CopyTo(base + 16384 - 63, data.data(), 64);  // one byte beyond: nothing
  EXPECT_EQ(base[16384 - 64], 0xAB);
  EXPECT_EQ(base[16384 - 65], 0);
  buffer_->CopyTo(base - 1, data.data(), 2);  // before the start: nothing
  EXPECT_EQ(base[0], 0);

  std::vector<UCHAR> out(64, 0);
  buffer_->CopyFrom(out.data(), base + 16384 - 63, 64);
  EXPECT_EQ(out, std::vector<UCHAR>(64, 0));
  buffer_->CopyFrom(out.data(), base + 16384 - 64, 64);
  EXPECT_EQ(out, data);
  buffer_->CopyTo(base, nullptr, 4);  // no source: nothing
  EXPECT_EQ(base[0], 0);
}

TEST_F(DmaBufferTest, AnswersIUnknownAndIDmaChannelWithTheChannel) {
  PDMACHANNEL channel = nullptr;
  ASSERT_EQ(buffer_->NonDelegatingQueryInterface(IID_IDmaChannel, reinterpret_cast<PVOID*>(&channel)), STATUS_SUCCESS);
  PUNKNOWN unknown = nullptr;
  ASSERT_EQ(buffer_->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(&unknown)), STATUS_SUCCESS);
  EXPECT_EQ(unknown, static_cast<PUNKNOWN>(channel));
  PVOID other = reinterpret_cast<PVOID>(1);
  EXPECT_EQ(buffer_->NonDelegatingQueryInterface(IID_IServiceGroup, &other), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(other, nullptr);
  unknown->Release();
  channel->Release();
}

}  // namespace
