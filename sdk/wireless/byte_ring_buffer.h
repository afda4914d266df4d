// The byte ring between the capture callback and the stream thread: one heap
// block per open stream, six counters then the data. The callers hold the
// ring lock around every call.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvwireless {

constexpr uint32_t kStreamRingCapacity = 576000;

class ByteRingBuffer {
 public:
  // Null when the block cannot be allocated. The size starts at the capacity.
  static ByteRingBuffer* Create(uint32_t capacity);
  static void Destroy(ByteRingBuffer* ring);

  void Reset();
  // Negative: refused (false). Above the capacity: cut to it. Then Reset.
  bool SetSize(int64_t bytes);
  // Bytes moved: at most the free space (write) or the fill (read).
  uint32_t Write(const void* data, uint32_t length);
  uint32_t Read(void* data, uint32_t length);

  uint32_t Fill() const { return fill_; }
  uint32_t Free() const { return free_; }
  uint32_t Size() const { return size_; }
  uint32_t Capacity() const { return capacity_; }

 private:
  ByteRingBuffer() = default;
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }

  uint32_t writePosition_ = 0;
  uint32_t readPosition_ = 0;
  uint32_t fill_ = 0;
  uint32_t free_ = 0;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};
static_assert(sizeof(ByteRingBuffer) == 24);

}  // namespace kvwireless
