// myDataBuffer: the regions Lock hands out, the write cursor Unlock leaves
// and what Read copies, including requests larger than the buffer.
#include <dsound.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "hook/data_buffer.h"

namespace {

struct Buffer {
  Buffer() {
    auto* made = new myDataBuffer;
    made->QueryInterface(IID_IDataBuffer, reinterpret_cast<void**>(&data));
    made->QueryInterface(IID_IDataTransfer, reinterpret_cast<void**>(&transfer));
    made->Release();
  }
  ~Buffer() {
    transfer->Release();
    data->Release();
  }
  IDataBuffer* data = nullptr;
  IDataTransfer* transfer = nullptr;
};

TEST(DataBufferTest, LockRegionsStayInsideTheMemory) {
  Buffer b;
  ASSERT_EQ(b.data->Allocate(1000, 16), S_OK);
  void* base = nullptr;
  DWORD whole = 0;
  ASSERT_EQ(b.data->Lock(0, 0, &base, &whole, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), S_OK);
  EXPECT_EQ(whole, 1000u);
  struct Case {
    DWORD offset, bytes, flags;
    HRESULT result;
    DWORD first, second;
    bool secondAtStart;
  };
  const Case cases[] = {
      {100, 200, 0, S_OK, 200, 0, false},
      {900, 200, 0, S_OK, 100, 100, true},   // wraps to the start
      {0, 1000, 0, S_OK, 1000, 0, false},
      {600, 5000, 0, S_OK, 400, 600, true},  // more than the buffer: cut to its size
      {999, 0xFFFFFFFF, 0, S_OK, 1, 999, true},
      {1000, 4, 0, E_INVALIDARG, 0, 0, false},  // offset past the end
      {0, 4, DSBLOCK_ENTIREBUFFER, S_OK, 1000, 0, false},
  };
  for (const Case& c : cases) {
    void* first = nullptr;
    void* second = reinterpret_cast<void*>(1);
    DWORD firstBytes = 0, secondBytes = 77;
    EXPECT_EQ(b.data->Lock(c.offset, c.bytes, &first, &firstBytes, &second, &secondBytes, c.flags), c.result)
        << c.offset << "+" << c.bytes;
    if (c.result != S_OK) continue;
    EXPECT_EQ(first, static_cast<BYTE*>(base) + (c.flags & DSBLOCK_ENTIREBUFFER ? 0 : c.offset));
    EXPECT_EQ(firstBytes, c.first);
    EXPECT_EQ(secondBytes, c.second);
    EXPECT_EQ(second, c.secondAtStart ? base : nullptr);
    EXPECT_LE(firstBytes + secondBytes, 1000u) << "never more than the memory";
  }
  void* first = nullptr;
  DWORD firstBytes = 0;
  EXPECT_EQ(b.data->Lock(0, 4, nullptr, &firstBytes, nullptr, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(b.data->Lock(0, 4, &first, nullptr, nullptr, nullptr, 0), E_INVALIDARG);
}

TEST(DataBufferTest, UnlockMovesTheWriteCursorThatLockFromCursorUses) {
  Buffer b;
  ASSERT_EQ(b.data->Allocate(1000, 16), S_OK);
  void *first = nullptr, *second = nullptr;
  DWORD firstBytes = 0, secondBytes = 0;
  ASSERT_EQ(b.data->Lock(900, 300, &first, &firstBytes, &second, &secondBytes, 0), S_OK);
  ASSERT_EQ(b.data->Unlock(first, firstBytes, second, secondBytes), S_OK);
  void* next = nullptr;
  DWORD nextBytes = 0;
  ASSERT_EQ(b.data->Lock(0, 10, &next, &nextBytes, nullptr, nullptr, DSBLOCK_FROMWRITECURSOR), S_OK);
  EXPECT_EQ(static_cast<BYTE*>(next) - static_cast<BYTE*>(second), 200) << "(900 + 100 + 200) mod 1000";

  // A region that is not this buffer's still sets the cursor by its address.
  BYTE* memory = static_cast<BYTE*>(second);
  void* foreign = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(memory) + 1000 + 40);
  ASSERT_EQ(b.data->Unlock(foreign, 10, nullptr, 5), S_OK);
  ASSERT_EQ(b.data->Lock(0, 10, &next, &nextBytes, nullptr, nullptr, DSBLOCK_FROMWRITECURSOR), S_OK);
  EXPECT_EQ(static_cast<BYTE*>(next) - memory, 55) << "(1000 + 40 + 10 + 5) mod 1000";
}

TEST(DataBufferTest, AllocateFillsSilenceAndReadRepeatsAShortSource) {
  Buffer b;
  ASSERT_EQ(b.data->Allocate(0, 8), S_OK);
  std::vector<BYTE> out(0x8000 + 10, 0);
  EXPECT_EQ(b.transfer->Read(out.data(), 0x8000, 0), 0x8000u) << "size 0 means 32768";
  EXPECT_EQ(out[0], 0x80) << "8-bit silence";
  EXPECT_EQ(out[0x7FFF], 0x80);

  ASSERT_EQ(b.data->Allocate(6, 16), S_OK);
  void* memory = nullptr;
  DWORD bytes = 0;
  ASSERT_EQ(b.data->Lock(0, 6, &memory, &bytes, nullptr, nullptr, 0), S_OK);
  const BYTE pattern[6] = {1, 2, 3, 4, 5, 6};
  memcpy(memory, pattern, 6);
  std::vector<BYTE> looped(17, 0xEE);
  EXPECT_EQ(b.transfer->Read(looped.data(), 16, 4), 16u);
  const std::vector<BYTE> expected = {5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 0xEE};
  EXPECT_EQ(looped, expected) << "a read longer than the source repeats it, never past its memory";
  EXPECT_EQ(b.transfer->Read(looped.data(), 4, 6), 0u) << "position at the end";
  EXPECT_EQ(b.transfer->Read(nullptr, 4, 0), 0u);
  EXPECT_EQ(b.transfer->Read(looped.data(), 0, 0), 0u);
}

TEST(DataBufferTest, InterfacesShareOneCount) {
  auto* made = new myDataBuffer;
  IDataTransfer* transfer = nullptr;
  EXPECT_EQ(made->QueryInterface(IID_IDataTransfer, reinterpret_cast<void**>(&transfer)), S_OK);
  void* other = nullptr;
  EXPECT_EQ(made->QueryInterface(IID_IDirectSoundBuffer, &other), E_INVALIDARG);
  EXPECT_EQ(made->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(static_cast<IDataBuffer*>(made)->Release(), 1u);
  EXPECT_EQ(transfer->Release(), 0u);
}

}  // namespace
