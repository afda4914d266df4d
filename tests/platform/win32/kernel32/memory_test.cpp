// GlobalAlloc/LocalAlloc blocks and paging-file mappings shared by name.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/win32_fixture.h"

namespace {

using MemoryTest = ktest::Win32Test;

// LPTR asks for a fixed block zeroed on allocation, so the value returned is both the handle and
// the address: LocalLock hands back the same pointer and LocalSize reports exactly the 516 bytes
// asked for.
TEST_F(MemoryTest, FixedBlockIsItsOwnAddressAndZeroedOnRequest) {
  auto* record = static_cast<uint8_t*>(LocalAlloc(LPTR, 516));
  ASSERT_NE(record, nullptr);
  for (int i = 0; i < 516; ++i) ASSERT_EQ(record[i], 0);
  EXPECT_EQ(LocalLock(record), record);
  EXPECT_EQ(LocalSize(record), 516u);
  // LocalFree returns NULL when it releases the block; the next line frees the same pointer again
  // to reach the refusal path.
  EXPECT_EQ(LocalFree(record), nullptr);
  // A block freed twice, or never ours, is refused and handed back.
  EXPECT_EQ(LocalFree(record), record);
  // The refused free must also leave ERROR_INVALID_HANDLE as the last error, not merely return the
  // pointer.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A moveable block is reached through a handle that differs from its address, and only GlobalLock
// turns it into a pointer.
TEST_F(MemoryTest, MoveableBlockKeepsItsContentAcrossReAlloc) {
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, 4);
  auto* p = static_cast<char*>(GlobalLock(handle));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), handle);
  std::memcpy(p, "abc", 4);
  // GlobalUnlock returns FALSE both when the lock count drops to zero and when it fails; a last
  // error of ERROR_SUCCESS is what marks this as the first case.
  EXPECT_FALSE(GlobalUnlock(handle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Growing a moveable block from 4 to 4096 bytes keeps the same handle; GMEM_ZEROINIT zeroes only
  // the added bytes, so "abc" survives and byte 4095 reads 0.
  EXPECT_EQ(GlobalReAlloc(handle, 4096, GMEM_ZEROINIT), handle);
  p = static_cast<char*>(GlobalLock(handle));
  EXPECT_STREQ(p, "abc");
  EXPECT_EQ(p[4095], 0);
  EXPECT_EQ(GlobalSize(handle), 4096u);
  GlobalUnlock(handle);
  EXPECT_EQ(GlobalFree(handle), nullptr);
  // A fixed block grows only where it may move.
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 8);
  // Without GMEM_MOVEABLE, growing the fixed 8-byte block to 64 bytes fails and returns NULL.
  EXPECT_EQ(GlobalReAlloc(fixed, 64, 0), nullptr);
  // With GMEM_MOVEABLE the block may be given a new place, so the result is kept as a separate
  // handle and freed instead of the old one.
  HGLOBAL moved = GlobalReAlloc(fixed, 64, GMEM_MOVEABLE);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(GlobalSize(moved), 64u);
  GlobalFree(moved);
}

// INVALID_HANDLE_VALUE backs the 4096-byte mapping with paging-file memory rather than a file, and
// the name lets OpenFileMapping reach the same object.
TEST_F(MemoryTest, NamedMappingIsOneMemoryForEveryHandle) {
  HANDLE created = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "KvAs2DsMapping");
  ASSERT_NE(created, nullptr);
  // ERROR_SUCCESS rather than ERROR_ALREADY_EXISTS shows the name was new when it was created.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE opened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "KvAs2DsMapping");
  ASSERT_NE(opened, nullptr);
  // A length of 0 maps the whole mapping; the reader view takes only read access through the
  // opened handle.
  auto* writer = static_cast<int32_t*>(MapViewOfFile(created, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  auto* reader = static_cast<int32_t*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader[0], 0) << "zeroed";
  writer[0] = -5;
  EXPECT_EQ(reader[0], -5);
  // Both handles are closed while the views remain, and the memory must stay readable through
  // them.
  CloseHandle(created);
  CloseHandle(opened);
  EXPECT_EQ(reader[0], -5) << "the view keeps the memory";
  EXPECT_TRUE(UnmapViewOfFile(writer));
  EXPECT_TRUE(UnmapViewOfFile(reader));
  // A view already unmapped is refused on the second try.
  EXPECT_FALSE(UnmapViewOfFile(reader));
  // Once the last handle and view are gone the name no longer resolves.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "KvAs2DsMapping"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(MemoryTest, MappingViewsAreChecked) {
  // The read-only mapping is 0x20000 bytes, two blocks of the 0x10000 granularity the cases test
  // offsets against.
  HANDLE readOnly = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 0x20000, nullptr);
  struct Case {
    DWORD access;
    DWORD offset;
    SIZE_T bytes;
    DWORD error;  // 0: maps
  } cases[] = {
      {FILE_MAP_READ, 0, 0, 0},
      {FILE_MAP_READ, 0x10000, 0x10000, 0},
      {FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
      {FILE_MAP_READ, 0x1000, 0, ERROR_MAPPED_ALIGNMENT},
      {FILE_MAP_READ, 0x10000, 0x10001, ERROR_ACCESS_DENIED},
      {FILE_MAP_READ, 0x20000, 0, ERROR_ACCESS_DENIED},
  };
  // Write access on a read-only mapping is refused, and so is the offset 0x1000, which is not a
  // multiple of 0x10000. A range that runs one byte past the end (0x10000 + 0x10001) is refused
  // too, as is an offset at the end that leaves nothing to map.
  for (const Case& c : cases) {
    void* view = MapViewOfFile(readOnly, c.access, 0, c.offset, c.bytes);
    if (c.error == 0) {
      EXPECT_NE(view, nullptr) << c.offset;
      UnmapViewOfFile(view);
    } else {
      EXPECT_EQ(view, nullptr) << c.offset;
      EXPECT_EQ(GetLastError(), c.error) << c.offset;
    }
  }
  CloseHandle(readOnly);
  // With no file behind it, a mapping of size 0 has nothing to take its size from and is refused.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
