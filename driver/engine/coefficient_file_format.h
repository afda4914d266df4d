// Layout of the coefficient file that holds the FFT virtualizer's filter sets
// ("KviFltr.dll" or "FltrKestrel.dll"). Shared by the driver's loader and by
// the tool that builds the file (tools/coeffile), so the two cannot drift.
//
// The file: a leading part of kCoefficientFileDataOffset bytes that the
// driver never reads, then kCoefficientRecordCount records back to back.
// Each record starts with an 11-byte header: byte 0 a record tag, bytes 1..4
// the record's total size (header included) as a little-endian 32-bit value,
// bytes 5..10 for the record's consumer; the body follows. Every record byte,
// from the first header byte on, is stored XORed with the key stream
//   k[n] = (kCoefficientFileKey[n mod 29] + floor(n / 29)) mod 256,
// n counting from 0 at the first record byte and running on across records.
//
// The key hides nothing: it is a fixed format constant that any holder of the
// driver can read. Changing it makes every installed file unreadable.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kCoefficientFileDataOffset = 24752;
constexpr uint32_t kCoefficientRecordCount = 13;
constexpr uint32_t kCoefficientHeaderBytes = 11;

// The largest record the loader accepts. The biggest filter set the
// virtualizer's blob format can describe (24 shared and 20 channel blocks of
// 32 groups at 31 bits a value, plus a 139-byte header) is about 88 KB.
constexpr uint32_t kCoefficientMaxRecordBytes = 256 * 1024;

// The scrambling key: 29 printable characters.
constexpr size_t kCoefficientKeyLength = 29;
constexpr char kCoefficientFileKey[kCoefficientKeyLength + 1] = "Kestrel/FilterSets:key-29.v1!";
static_assert(sizeof(kCoefficientFileKey) == kCoefficientKeyLength + 1, "the key is 29 characters");

// Key-stream byte n for a given key.
constexpr uint8_t CoefficientKeyStreamByte(const char* key, uint64_t n) {
  return static_cast<uint8_t>(static_cast<uint8_t>(key[n % kCoefficientKeyLength]) + n / kCoefficientKeyLength);
}

// XORs bytes with the key stream from position n on (scrambling and
// descrambling are the same operation); returns the position after them.
inline uint64_t ApplyCoefficientKeyStream(const char* key, uint64_t n, uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] ^= CoefficientKeyStreamByte(key, n + i);
  return n + count;
}
