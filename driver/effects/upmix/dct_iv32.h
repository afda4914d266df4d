// CDctIv32: the 32-point type-IV cosine transform of the filter-bank upmixer,
// X[m] = sum_k x[k] cos(pi (2k + 1)(2m + 1) / 128), computed from two
// 16-point type-IV transforms on a 16 x 16 cosine table. The transform is its
// own transpose, so the same call serves analysis and synthesis.
#pragma once

class CDctIv32 {
 public:
  static constexpr unsigned kSize = 32;
  static constexpr unsigned kHalf = kSize / 2;

  // Fills the tables; Transform is valid only after it.
  void BuildTables();
  // in and out may not overlap.
  void Transform(const double in[kSize], double out[kSize]) const;

 private:
  // v through the 16-point type-IV kernel cos((2j + 1)(2m + 1) pi / 64).
  void Transform16(const double v[kHalf], double out[kHalf]) const;

  double cos16[kHalf][kHalf] = {};  // cos((2j + 1)(2i + 1) pi / 64)
  double post128[kSize] = {};       // 1 / (2 cos((2m + 1) pi / 128))
  double post64[kHalf] = {};        // 1 / (2 cos((2m + 1) pi / 64))
};
