// The stream ring: wrapping copies at the end of the active size.
#include "sdk/wireless/byte_ring_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kvwireless {

ByteRingBuffer* ByteRingBuffer::Create(uint32_t capacity) {
  // One block holds the counters followed by capacity data bytes. Data() points just past the
  // object.
  void* block = std::malloc(sizeof(ByteRingBuffer) + capacity);
  if (block == nullptr) return nullptr;
  auto* ring = new (block) ByteRingBuffer();
  ring->capacity_ = capacity;
  ring->size_ = capacity;
  // size equals the capacity here, so Reset sets the free space to the whole buffer.
  ring->Reset();
  return ring;
}

void ByteRingBuffer::Destroy(ByteRingBuffer* ring) {
  if (ring == nullptr) return;
  // Destruction mirrors Create: destructor first, then free, which matches the malloc. A null ring
  // is ignored.
  ring->~ByteRingBuffer();
  std::free(ring);
}

void ByteRingBuffer::Reset() {
  writePosition_ = 0;
  readPosition_ = 0;
  fill_ = 0;
  free_ = size_;
}

bool ByteRingBuffer::SetSize(int64_t bytes) {
  if (bytes < 0) return false;
  // A size of 0 leaves free_ and fill_ at 0, so Write and Read return early before any modulo by
  // size_.
  size_ = bytes > capacity_ ? capacity_ : static_cast<uint32_t>(bytes);
  Reset();
  return true;
}

uint32_t ByteRingBuffer::Write(const void* data, uint32_t length) {
  if (data == nullptr || length == 0 || free_ == 0) return 0;
  uint32_t count = length < free_ ? length : free_;
  // With size 100, position 90 and 20 bytes to write, 10 bytes go at the end and 10 at the start,
  // leaving the position at 10.
  uint32_t first = size_ - writePosition_ < count ? size_ - writePosition_ : count;
  std::memcpy(Data() + writePosition_, data, first);
  std::memcpy(Data(), static_cast<const uint8_t*>(data) + first, count - first);
  writePosition_ = (writePosition_ + count) % size_;
  fill_ += count;
  free_ -= count;
  return count;
}

uint32_t ByteRingBuffer::Read(void* data, uint32_t length) {
  if (data == nullptr || length == 0 || fill_ == 0) return 0;
  uint32_t count = length < fill_ ? length : fill_;
  // Reads wrap the same way writes do. A read that does not cross the end copies 0 bytes in its
  // second step.
  uint32_t first = size_ - readPosition_ < count ? size_ - readPosition_ : count;
  std::memcpy(data, Data() + readPosition_, first);
  std::memcpy(static_cast<uint8_t*>(data) + first, Data(), count - first);
  readPosition_ = (readPosition_ + count) % size_;
  fill_ -= count;
  free_ += count;
  return count;
}

}  // namespace kvwireless
