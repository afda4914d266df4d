// The stream ring against a plain queue: what goes in comes out in order,
// fill + free = size at every step, and the sizes are cut and refused.
#include "sdk/wireless/byte_ring_buffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace {

using kvwireless::ByteRingBuffer;

// Lets unique_ptr release a ring through Destroy, which pairs with the Create that made it.
struct RingDeleter {
  void operator()(ByteRingBuffer* ring) const { ByteRingBuffer::Destroy(ring); }
};
using Ring = std::unique_ptr<ByteRingBuffer, RingDeleter>;

// Seed 11 makes the 5000 random reads and writes of 0 to 399 bytes repeat on every run; a deque
// holds the expected contents.
TEST(ByteRingBufferTest, RandomTrafficKeepsOrderAndInvariant) {
  Ring ring(ByteRingBuffer::Create(1000));
  ASSERT_NE(ring, nullptr);
  ASSERT_TRUE(ring->SetSize(777));  // wraps at the active size, not the capacity
  std::deque<uint8_t> model;
  std::mt19937 random(11);
  uint8_t next = 0;
  for (int step = 0; step < 5000; ++step) {
    uint32_t length = random() % 400;
    if (random() % 2) {
      std::vector<uint8_t> data(length);
      for (uint8_t& b : data) b = next++;
      // A write takes at most the free space, 777 minus the fill: with 700 held, a 100-byte write
      // takes 77.
      uint32_t expected = std::min<uint32_t>(length, 777 - static_cast<uint32_t>(model.size()));
      ASSERT_EQ(ring->Write(data.data(), length), expected);
      model.insert(model.end(), data.begin(), data.begin() + expected);
      // The counter is wound back by the refused bytes, so the next write continues the sequence
      // the ring actually holds.
      next = static_cast<uint8_t>(next - (length - expected));
    } else {
      std::vector<uint8_t> data(length);
      uint32_t expected = std::min<uint32_t>(length, static_cast<uint32_t>(model.size()));
      ASSERT_EQ(ring->Read(data.data(), length), expected);
      for (uint32_t i = 0; i < expected; ++i, model.pop_front()) ASSERT_EQ(data[i], model.front());
    }
    ASSERT_EQ(ring->Fill(), model.size());
    ASSERT_EQ(ring->Fill() + ring->Free(), ring->Size());
  }
}

// Capacity is 576000. A larger size is cut to it and empties the ring, -1 is refused and the size
// stays, and size 0 lets no bytes move either way.
TEST(ByteRingBufferTest, SizesAndEmptyMoves) {
  Ring ring(ByteRingBuffer::Create(kvwireless::kStreamRingCapacity));
  EXPECT_EQ(ring->Size(), 576000u);
  EXPECT_EQ(ring->Free(), 576000u);
  uint8_t data[16] = {1, 2, 3};
  ring->Write(data, 3);
  EXPECT_TRUE(ring->SetSize(600000));
  EXPECT_EQ(ring->Size(), 576000u) << "cut to the capacity";
  EXPECT_EQ(ring->Fill(), 0u) << "and reset";
  EXPECT_FALSE(ring->SetSize(-1));
  EXPECT_EQ(ring->Size(), 576000u);
  EXPECT_EQ(ring->Write(data, 0), 0u);
  EXPECT_EQ(ring->Read(data, 4), 0u);
  EXPECT_TRUE(ring->SetSize(0));
  EXPECT_EQ(ring->Write(data, 4), 0u);
  EXPECT_EQ(ring->Read(data, 4), 0u);
}

}  // namespace
