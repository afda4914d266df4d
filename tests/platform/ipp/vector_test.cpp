// The kit's vector operations and aligned allocation against direct loops.
#include <ipps.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

template <typename T>
std::vector<T> Noise(int n, unsigned seed, T lo = -1, T hi = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<T> u(lo, hi);
  std::vector<T> x(n);
  for (auto& v : x) v = u(rng);
  return x;
}

const int kLengths[] = {1, 3, 4, 17, 1000};

TEST(KitStartUp, InitialisationSucceeds) {
  EXPECT_EQ(ippInit(), ippStsNoErr);
  EXPECT_EQ(ippStaticInit(), ippStsNoErr);
}

TEST(KitMemory, BlocksAreAlignedTo64AndRefuseEmptyRequests) {
  for (int len : {1, 3, 64, 1000, 65537}) {
    Ipp32f* f = ippsMalloc_32f(len);
    Ipp64f* d = ippsMalloc_64f(len);
    Ipp32fc* c = ippsMalloc_32fc(len);
    Ipp8u* b = ippsMalloc_8u(len);
    for (void* p : {static_cast<void*>(f), static_cast<void*>(d), static_cast<void*>(c), static_cast<void*>(b)}) {
      ASSERT_NE(p, nullptr) << len;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << len;
    }
    f[len - 1] = 1.0f;  // the whole block is usable
    d[len - 1] = 1.0;
    c[len - 1] = {1.0f, 2.0f};
    b[len - 1] = 1;
    ippsFree(f);
    ippsFree(d);
    ippsFree(c);
    ippsFree(b);
  }
  EXPECT_EQ(ippsMalloc_32f(0), nullptr);
  EXPECT_EQ(ippsMalloc_64f(-1), nullptr);
  ippsFree(nullptr);
}

TEST(KitVector, DotProductMatchesDirectSum) {
  for (int len : kLengths) {
    SCOPED_TRACE(len);
    auto a = Noise<double>(len, 1);
    auto b = Noise<double>(len, 2);
    long double direct = 0, energy = 0, magnitude = 0;
    for (int i = 0; i < len; ++i) {
      direct += static_cast<long double>(a[i]) * b[i];
      energy += static_cast<long double>(a[i]) * a[i];
      magnitude += std::fabs(static_cast<long double>(a[i]) * b[i]);
    }
    double dp = 0;
    ASSERT_EQ(ippsDotProd_64f(a.data(), b.data(), len, &dp), ippStsNoErr);
    EXPECT_NEAR(dp, static_cast<double>(direct), 4e-16 * static_cast<double>(magnitude));
    ASSERT_EQ(ippsDotProd_64f(a.data(), a.data(), len, &dp), ippStsNoErr);
    EXPECT_NEAR(dp, static_cast<double>(energy), 4e-16 * static_cast<double>(energy));

    auto fa = Noise<float>(len, 3);
    auto fb = Noise<float>(len, 4);
    long double fdirect = 0, fmagnitude = 0;
    for (int i = 0; i < len; ++i) {
      fdirect += static_cast<long double>(fa[i]) * fb[i];
      fmagnitude += std::fabs(static_cast<long double>(fa[i]) * fb[i]);
    }
    float fdp = 0;
    ASSERT_EQ(ippsDotProd_32f(fa.data(), fb.data(), len, &fdp), ippStsNoErr);
    EXPECT_NEAR(fdp, static_cast<double>(fdirect), 1e-7 * static_cast<double>(fmagnitude));
  }
}

TEST(KitVector, AbsAndMaxMatchDirectLoops) {
  for (int len : kLengths) {
    SCOPED_TRACE(len);
    auto x = Noise<double>(len, 5);
    std::vector<double> y(len);
    ASSERT_EQ(ippsAbs_64f(x.data(), y.data(), len), ippStsNoErr);
    for (int i = 0; i < len; ++i) ASSERT_EQ(y[i], std::fabs(x[i])) << i;
    ASSERT_EQ(ippsAbs_64f_I(x.data(), len), ippStsNoErr);
    EXPECT_EQ(x, y);

    // All negative, with the largest at the end, then at the start.
    auto neg = Noise<double>(len, 6, -9.0, -1.0);
    neg.back() = -0.5;
    double m = 0;
    ASSERT_EQ(ippsMax_64f(neg.data(), len, &m), ippStsNoErr);
    EXPECT_EQ(m, -0.5);
    neg.back() = -10.0;
    neg.front() = -0.25;
    ASSERT_EQ(ippsMax_64f(neg.data(), len, &m), ippStsNoErr);
    EXPECT_EQ(m, -0.25);

    auto f = Noise<float>(len, 7);
    float fm = 0;
    ASSERT_EQ(ippsMax_32f(f.data(), len, &fm), ippStsNoErr);
    EXPECT_EQ(fm, *std::max_element(f.begin(), f.end()));
  }
}

TEST(KitVector, SquareRootIsExactAndGivesNaNForNegatives) {
  for (int len : kLengths) {
    auto x = Noise<float>(len, 8, 0.0f, 100.0f);
    auto y = x;
    ASSERT_EQ(ippsSqrt_32f_I(y.data(), len), ippStsNoErr);
    for (int i = 0; i < len; ++i) ASSERT_EQ(y[i], std::sqrt(x[i])) << i;
    auto d = Noise<double>(len, 9, 0.0, 100.0);
    auto e = d;
    ASSERT_EQ(ippsSqrt_64f_I(e.data(), len), ippStsNoErr);
    for (int i = 0; i < len; ++i) ASSERT_EQ(e[i], std::sqrt(d[i])) << i;
  }
  // A negative element becomes NaN, the rest are still done, and the call
  // warns with a positive code.
  float mixed[4] = {4.0f, -1.0f, 0.0f, 9.0f};
  EXPECT_EQ(ippsSqrt_32f_I(mixed, 4), ippStsSqrtNegArg);
  EXPECT_EQ(mixed[0], 2.0f);
  EXPECT_TRUE(std::isnan(mixed[1]));
  EXPECT_EQ(mixed[2], 0.0f);
  EXPECT_EQ(mixed[3], 3.0f);
  double one = -2.0;
  EXPECT_EQ(ippsSqrt_64f_I(&one, 1), ippStsSqrtNegArg);
  EXPECT_TRUE(std::isnan(one));
}

TEST(KitVector, CosineAndSineMatchTheIdentities) {
  // Angles over several turns, both signs: cos^2 + sin^2 = 1, and known points exact.
  auto x = Noise<float>(200, 11, -20.0f, 20.0f);
  std::vector<float> c(200), s(200);
  ASSERT_EQ(ippsCos_32f_A24(x.data(), c.data(), 200), ippStsNoErr);
  ASSERT_EQ(ippsSin_32f_A24(x.data(), s.data(), 200), ippStsNoErr);
  for (int i = 0; i < 200; ++i) {
    EXPECT_NEAR(c[i], std::cos(static_cast<double>(x[i])), 1e-6) << i;
    EXPECT_NEAR(s[i], std::sin(static_cast<double>(x[i])), 1e-6) << i;
  }
  float zero = 0.0f, out = -1.0f;
  ASSERT_EQ(ippsCos_32f_A24(&zero, &out, 1), ippStsNoErr);
  EXPECT_EQ(out, 1.0f);
  ASSERT_EQ(ippsSin_32f_A24(&zero, &out, 1), ippStsNoErr);
  EXPECT_EQ(out, 0.0f);
  EXPECT_EQ(ippsCos_32f_A24(nullptr, &out, 1), ippStsNullPtrErr);
  EXPECT_EQ(ippsSin_32f_A24(&zero, &out, 0), ippStsSizeErr);
}

TEST(KitVector, FillsAndCopies) {
  auto x = Noise<float>(50, 10);
  std::vector<float> y(50, 7.0f);
  ASSERT_EQ(ippsCopy_32f(x.data(), y.data(), 50), ippStsNoErr);
  EXPECT_EQ(x, y);
  // Overlapping move forwards by 3.
  ASSERT_EQ(ippsMove_32f(y.data(), y.data() + 3, 47), ippStsNoErr);
  for (int i = 0; i < 47; ++i) ASSERT_EQ(y[i + 3], x[i]) << i;
  ASSERT_EQ(ippsSet_32f(2.5f, y.data(), 50), ippStsNoErr);
  EXPECT_EQ(y, std::vector<float>(50, 2.5f));
  ASSERT_EQ(ippsZero_32f(y.data(), 50), ippStsNoErr);
  EXPECT_EQ(y, std::vector<float>(50, 0.0f));
}

TEST(KitVector, RefusesBadLengthsAndNullPointers) {
  double d[4] = {1, 2, 3, 4};
  float f[4] = {1, 2, 3, 4};
  double r = 0;
  float fr = 0;
  EXPECT_EQ(ippsDotProd_64f(d, d, 0, &r), ippStsSizeErr);
  EXPECT_EQ(ippsDotProd_64f(d, nullptr, 4, &r), ippStsNullPtrErr);
  EXPECT_EQ(ippsDotProd_64f(d, d, 4, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(ippsDotProd_32f(f, f, -1, &fr), ippStsSizeErr);
  EXPECT_EQ(ippsAbs_64f(d, d, 0), ippStsSizeErr);
  EXPECT_EQ(ippsAbs_64f(nullptr, d, 4), ippStsNullPtrErr);
  EXPECT_EQ(ippsAbs_64f_I(nullptr, 4), ippStsNullPtrErr);
  EXPECT_EQ(ippsMax_64f(d, 0, &r), ippStsSizeErr);
  EXPECT_EQ(ippsMax_64f(d, 4, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(ippsMax_32f(nullptr, 4, &fr), ippStsNullPtrErr);
  EXPECT_EQ(ippsSqrt_32f_I(f, 0), ippStsSizeErr);
  EXPECT_EQ(ippsSqrt_32f_I(nullptr, 4), ippStsNullPtrErr);
  EXPECT_EQ(ippsSqrt_64f_I(d, -7), ippStsSizeErr);
  EXPECT_EQ(ippsZero_32f(f, 0), ippStsSizeErr);
  EXPECT_EQ(ippsCopy_32f(nullptr, f, 4), ippStsNullPtrErr);
  // Nothing was written by a refused call.
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(f[0], 1.0f);
}

}  // namespace
