// CDctIv32: the type-IV kernel times 2 cos((2m + 1) pi / 128) is a type-III
// kernel on the pairwise sums x[k] + x[k - 1]; its odd inputs form a 16-point
// type-IV transform and its even inputs become one through
// cos(2j a) = (cos((2j + 1) a) + cos((2j - 1) a)) / (2 cos a).
#include "driver/effects/upmix/dct_iv32.h"

#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

void CDctIv32::BuildTables() {
  for (unsigned j = 0; j < kHalf; ++j)
    for (unsigned i = 0; i < kHalf; ++i) cos16[j][i] = std::cos((2 * j + 1) * (2 * i + 1) * kPi / 64);
  for (unsigned m = 0; m < kSize; ++m) post128[m] = 1 / (2 * std::cos((2 * m + 1) * kPi / 128));
  for (unsigned m = 0; m < kHalf; ++m) post64[m] = 1 / (2 * std::cos((2 * m + 1) * kPi / 64));
}

void CDctIv32::Transform16(const double v[kHalf], double out[kHalf]) const {
  for (unsigned m = 0; m < kHalf; ++m) {
    double sum = 0;
    for (unsigned j = 0; j < kHalf; ++j) sum += v[j] * cos16[j][m];
    out[m] = sum;
  }
}

void CDctIv32::Transform(const double in[kSize], double out[kSize]) const {
  // u[k] = x[k] + x[k - 1]; odd u feed the type-IV half directly, even u
  // as q[j] = u[2j] + u[2j + 2] with u[0] counted twice (cos 0 = 2 cos a / (2 cos a)).
  double u[kSize + 1];
  u[0] = in[0];
  for (unsigned k = 1; k < kSize; ++k) u[k] = in[k] + in[k - 1];
  u[kSize] = 0;
  double odd[kHalf], even[kHalf];
  for (unsigned j = 0; j < kHalf; ++j) {
    odd[j] = u[2 * j + 1];
    even[j] = u[2 * j] + u[2 * j + 2];
  }
  even[0] += u[0];
  double e[kHalf], o[kHalf];
  Transform16(even, e);
  Transform16(odd, o);
  for (unsigned m = 0; m < kHalf; ++m) {
    const double em = e[m] * post64[m];
    out[m] = (em + o[m]) * post128[m];
    out[kSize - 1 - m] = (em - o[m]) * post128[kSize - 1 - m];
  }
}
