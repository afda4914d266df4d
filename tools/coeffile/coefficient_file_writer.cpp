// Packing filter sets into the virtualizer's blob layout and framing them as
// the scrambled records of the coefficient file.
//
// Blob layout (little-endian): 0 version 2; 1..4 record length; 5..8 unused;
// 9 key; 10 rate code; 11 filter mask; 12 widest coded value W in bits;
// 13 scale exponent E; 14 five Q14 shared-filter gains; 24 twelve band
// limits; 48 ten Q14 matrix gains (L-left, L-right, C-left, ...); 68 unused;
// 69 count n of trailing bytes minus one (we write -1: none); then the
// payload: blocks of 512 values, each block 32 groups of a 5-bit width w and
// 16 values of min(w, W) bits, least significant bit first; a value v stands
// for v x 2^-(E-1) (shifted left by w - W first when w > W).
#include "tools/coeffile/coefficient_file_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/engine/coefficient_file_format.h"

namespace coeffile {
namespace {

constexpr uint8_t kBlobVersion = 2;
constexpr size_t kPayloadOffset = 70;  // with no trailing bytes
constexpr int kGroupValues = 16;
constexpr int kGroupsPerBlock = kPartitionTaps / kGroupValues;

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  void Put(uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      if (bit_ == 0) out_->push_back(0);
      if ((value >> i) & 1u) out_->back() |= static_cast<uint8_t>(1u << bit_);
      bit_ = (bit_ + 1) & 7;
    }
  }

 private:
  std::vector<uint8_t>* out_;
  int bit_ = 0;
};

class BitReader {
 public:
  BitReader(const std::vector<uint8_t>& bytes, size_t start, size_t end) : bytes_(bytes), pos_(start), end_(end) {}
  uint32_t Get(int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      uint8_t byte = pos_ < end_ ? bytes_[pos_] : 0;  // past the record every byte reads as 0
      if ((byte >> bit_) & 1u) value |= 1u << i;
      if (++bit_ == 8) {
        bit_ = 0;
        ++pos_;
      }
    }
    return value;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t pos_;
  size_t end_;
  int bit_ = 0;
};

void Put16(std::vector<uint8_t>* out, size_t offset, int value) {
  value = std::clamp(value, -32768, 32767);
  (*out)[offset] = static_cast<uint8_t>(value & 0xFF);
  (*out)[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

int Q14(float value) { return static_cast<int>(std::lround(value * 16384.0f)); }

// Bits a two's-complement field needs for v.
int BitsFor(int32_t v) {
  uint32_t magnitude = v >= 0 ? static_cast<uint32_t>(v) : ~static_cast<uint32_t>(v);
  int bits = 0;
  while (magnitude != 0) {
    ++bits;
    magnitude >>= 1;
  }
  return bits + 1;
}

// The blocks of a set in payload order, each 512 taps.
std::vector<const float*> PayloadBlocks(const FilterSet& set, std::vector<float>* zeros) {
  zeros->assign(kPartitionTaps, 0.0f);
  auto block = [&](const std::vector<float>& taps, int partition) -> const float* {
    size_t start = static_cast<size_t>(partition) * kPartitionTaps;
    return taps.size() >= start + kPartitionTaps ? taps.data() + start : zeros->data();
  };
  std::vector<const float*> blocks;
  if (set.mask & kMaskShared) {
    for (int ear = 0; ear < 2; ++ear) {
      for (int p = 0; p < kSharedPartitions; ++p) blocks.push_back(block(set.shared[ear], p));
    }
  }
  const uint8_t channelBits[kSetChannels] = {kMaskFront, kMaskCentre, kMaskFront, kMaskLeftSurround,
                                            kMaskRightSurround};
  for (int c = 0; c < kSetChannels; ++c) {
    if (!(set.mask & channelBits[c])) continue;
    for (int ear = 0; ear < 2; ++ear) {
      for (int p = 0; p < kChannelPartitions; ++p) blocks.push_back(block(set.channel[c][ear], p));
    }
  }
  return blocks;
}

}  // namespace

std::vector<uint8_t> EncodeFilterSet(const FilterSet& set, int maxWidth) {
  maxWidth = std::clamp(maxWidth, 1, 31);
  std::vector<float> zeros;
  std::vector<const float*> blocks = PayloadBlocks(set, &zeros);

  float peak = 0.0f;
  for (const float* b : blocks) {
    for (int i = 0; i < kPartitionTaps; ++i) peak = std::max(peak, std::fabs(b[i]));
  }
  // The largest tap fills maxWidth bits: v = tap x 2^(E-1).
  int exponentMinusOne = 0;
  if (peak > 0.0f) {
    const double limit = std::ldexp(1.0, maxWidth - 1) - 1.0;
    exponentMinusOne = static_cast<int>(std::floor(std::log2(limit / peak)));
    while (std::lround(std::ldexp(static_cast<double>(peak), exponentMinusOne)) > limit) --exponentMinusOne;
  }
  exponentMinusOne = std::clamp(exponentMinusOne, -128, 126);
  const double scale = std::ldexp(1.0, exponentMinusOne);

  std::vector<uint8_t> record(kPayloadOffset, 0);
  record[0] = kBlobVersion;
  record[9] = static_cast<uint8_t>(set.key);
  record[10] = static_cast<uint8_t>(set.rateCode);
  record[11] = set.mask;
  record[12] = static_cast<uint8_t>(maxWidth);
  record[13] = static_cast<uint8_t>(exponentMinusOne + 1);
  for (int c = 0; c < kSetChannels; ++c) Put16(&record, 14 + 2 * c, Q14(set.sharedGains[c]));
  for (int m = 0; m < kSharedPartitions; ++m) Put16(&record, 24 + 2 * m, set.bandLimits[m]);
  for (int c = 0; c < kSetChannels; ++c) {
    Put16(&record, 48 + 4 * c, Q14(set.matrix[c][0]));
    Put16(&record, 48 + 4 * c + 2, Q14(set.matrix[c][1]));
  }
  record[69] = 0xFF;  // n = -1: no trailing bytes

  BitWriter bits(&record);
  for (const float* b : blocks) {
    for (int g = 0; g < kGroupsPerBlock; ++g) {
      int32_t values[kGroupValues];
      int width = 0;
      for (int i = 0; i < kGroupValues; ++i) {
        values[i] = static_cast<int32_t>(std::lround(b[g * kGroupValues + i] * scale));
        if (values[i] != 0) width = std::max(width, BitsFor(values[i]));
      }
      width = std::min(width, 31);
      bits.Put(static_cast<uint32_t>(width), 5);
      const int coded = std::min(width, maxWidth);
      for (int32_t v : values) {
        int32_t stored = width > maxWidth ? (v >> (width - maxWidth)) : v;
        bits.Put(static_cast<uint32_t>(stored), coded);
      }
    }
  }
  const uint32_t length = static_cast<uint32_t>(record.size());
  for (int i = 0; i < 4; ++i) record[1 + i] = static_cast<uint8_t>(length >> (8 * i));
  return record;
}

std::vector<uint8_t> BuildCoefficientFile(const std::vector<std::vector<uint8_t>>& records, const std::string& key) {
  if (key.size() != kCoefficientKeyLength) return {};
  std::vector<uint8_t> file(kCoefficientFileDataOffset, 0);
  const char banner[] =
      "Kestrel coefficient file: FFT virtualizer filter sets, 13 scrambled records from byte 24752.\r\n"
      "Built by tools/coeffile from its own filter designs.\r\n";
  std::memcpy(file.data(), banner, sizeof(banner) - 1);
  uint64_t n = 0;
  for (const std::vector<uint8_t>& record : records) {
    size_t start = file.size();
    file.insert(file.end(), record.begin(), record.end());
    n = ApplyCoefficientKeyStream(key.c_str(), n, file.data() + start, record.size());
  }
  return file;
}

bool DecodeFilterSetPayload(const std::vector<uint8_t>& record, std::vector<float>* values) {
  values->clear();
  if (record.size() < kPayloadOffset || record[0] != kBlobVersion) return false;
  const uint32_t length =
      record[1] | static_cast<uint32_t>(record[2]) << 8 | static_cast<uint32_t>(record[3]) << 16 |
      static_cast<uint32_t>(record[4]) << 24;
  if (length > record.size()) return false;
  const int maxWidth = record[12];
  const int exponentMinusOne = static_cast<int8_t>(record[13]) - 1;
  const int trailing = static_cast<int8_t>(record[69]) + 1;
  if (trailing < 0 || trailing > 68) return false;
  const uint8_t mask = record[11];
  int blocks = (mask & kMaskShared) ? 2 * kSharedPartitions : 0;
  for (uint8_t bit : {kMaskFront, kMaskCentre, kMaskFront, kMaskLeftSurround, kMaskRightSurround}) {
    if (mask & bit) blocks += 2 * kChannelPartitions;
  }
  BitReader bits(record, kPayloadOffset + static_cast<size_t>(trailing), length);
  for (int b = 0; b < blocks; ++b) {
    for (int g = 0; g < kGroupsPerBlock; ++g) {
      const int width = static_cast<int>(bits.Get(5));
      const int coded = std::min(width, maxWidth);
      for (int i = 0; i < kGroupValues; ++i) {
        uint32_t raw = bits.Get(coded);
        int64_t v = raw;
        if (coded > 0 && (raw >> (coded - 1)) & 1u) v -= int64_t{1} << coded;  // sign
        if (width > maxWidth) v *= int64_t{1} << (width - maxWidth);
        values->push_back(static_cast<float>(std::ldexp(static_cast<double>(v), -exponentMinusOne)));
      }
    }
  }
  return true;
}

}  // namespace coeffile
