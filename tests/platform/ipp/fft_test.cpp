// The kit's FFTs and DFTs against a direct DFT in long double, for every size
// and precision the effects use, with each scaling flag; plus buffer
// placement, thread use and the error results.
#include <ipps.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Signal = std::vector<std::complex<double>>;
using Wide = std::complex<long double>;

// Five transform flavours: power-of-two FFTs in interleaved single, split single (separate real
// and imaginary arrays) and interleaved double precision, plus arbitrary-length DFTs in single and
// double precision. The "32f" kind is the only one routed through RunSplit.
enum class Kind { kFft32fc, kFft32f, kFft64fc, kDft32fc, kDft64fc };

// How the caller's arrays sit: separate and aligned, one array for source and
// destination, or both shifted off the vector alignment by one real.
// kMisaligned: half an element off the allocation; kElementOffset: one whole
// element off (natural alignment, but not the vector code's).
enum class Placement { kSeparate, kInPlace, kMisaligned, kElementOffset };

// Gives readable names for SCOPED_TRACE and RecordProperty keys; "?" appears only for a value
// outside the enum.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFft32fc: return "FFT_C_32fc";
    case Kind::kFft32f: return "FFT_C_32f";
    case Kind::kFft64fc: return "FFT_C_64fc";
    case Kind::kDft32fc: return "DFT_C_32fc";
    case Kind::kDft64fc: return "DFT_C_64fc";
  }
  return "?";
}

// Maps the library's four scaling flags to short labels. Any other value, such as a combination of
// flags, prints as "?".
const char* FlagName(int flag) {
  switch (flag) {
    case IPP_FFT_NODIV_BY_ANY: return "NODIV";
    case IPP_FFT_DIV_FWD_BY_N: return "DIV_FWD";
    case IPP_FFT_DIV_INV_BY_N: return "DIV_INV";
    case IPP_FFT_DIV_BY_SQRTN: return "DIV_SQRTN";
  }
  return "?";
}

// Chooses the tolerance in Bound: 3e-7 per stage for these three kinds, 6e-16 for the double
// kinds.
bool SinglePrecision(Kind kind) { return kind == Kind::kFft32fc || kind == Kind::kFft32f || kind == Kind::kDft32fc; }

// One transform of any kind behind a uniform face. `size` is the order for FFTs
// and the length for DFTs.
class KitTransform {
 public:
  // Builds exactly one spec, the one matching `kind`, and keeps the library's status so tests can
  // assert on it instead of failing inside the constructor.
  KitTransform(Kind kind, int size, int flag) : kind_(kind) {
    switch (kind) {
      case Kind::kFft32fc: status_ = ippsFFTInitAlloc_C_32fc(&fft32fc_, size, flag, ippAlgHintAccurate); break;
      case Kind::kFft32f: status_ = ippsFFTInitAlloc_C_32f(&fft32f_, size, flag, ippAlgHintNone); break;
      case Kind::kFft64fc: status_ = ippsFFTInitAlloc_C_64fc(&fft64fc_, size, flag, ippAlgHintAccurate); break;
      case Kind::kDft32fc: status_ = ippsDFTInitAlloc_C_32fc(&dft32fc_, size, flag, ippAlgHintAccurate); break;
      case Kind::kDft64fc: status_ = ippsDFTInitAlloc_C_64fc(&dft64fc_, size, flag, ippAlgHintAccurate); break;
    }
    // DFT sizes are already lengths, and FFT sizes are orders, so order 10 gives 1 << 10 = 1024
    // points and order 0 gives a single point.
    length_ = (kind == Kind::kDft32fc || kind == Kind::kDft64fc) ? size : 1 << size;
  }
  // Frees whichever spec pointer is set. Only one can be set, because the constructor fills a
  // single member, so `freed` holds that spec's result.
  ~KitTransform() {
    IppStatus freed = ippStsNoErr;
    if (fft32fc_) freed = ippsFFTFree_C_32fc(fft32fc_);
    if (fft32f_) freed = ippsFFTFree_C_32f(fft32f_);
    if (fft64fc_) freed = ippsFFTFree_C_64fc(fft64fc_);
    if (dft32fc_) freed = ippsDFTFree_C_32fc(dft32fc_);
    if (dft64fc_) freed = ippsDFTFree_C_64fc(dft64fc_);
    EXPECT_EQ(freed, ippStsNoErr);
  }
  KitTransform(const KitTransform&) = delete;
  KitTransform& operator=(const KitTransform&) = delete;

  IppStatus status() const { return status_; }
  int length() const { return length_; }

  // Dispatches on kind. `fwd` chooses the forward or inverse call. Every call passes no caller
  // buffer, so the transform works in its own area. Output is converted back to double for
  // comparison.
  Signal Run(bool fwd, const Signal& in, Placement placement = Placement::kSeparate) const {
    switch (kind_) {
      case Kind::kFft32fc:
        return RunInterleaved<Ipp32fc>(in, placement, [&](const Ipp32fc* s, Ipp32fc* d) {
          return fwd ? ippsFFTFwd_CToC_32fc(s, d, fft32fc_, nullptr) : ippsFFTInv_CToC_32fc(s, d, fft32fc_, nullptr);
        });
      case Kind::kFft64fc:
        return RunInterleaved<Ipp64fc>(in, placement, [&](const Ipp64fc* s, Ipp64fc* d) {
          return fwd ? ippsFFTFwd_CToC_64fc(s, d, fft64fc_, nullptr) : ippsFFTInv_CToC_64fc(s, d, fft64fc_, nullptr);
        });
      case Kind::kDft32fc:
        return RunInterleaved<Ipp32fc>(in, placement, [&](const Ipp32fc* s, Ipp32fc* d) {
          return fwd ? ippsDFTFwd_CToC_32fc(s, d, dft32fc_, nullptr) : ippsDFTInv_CToC_32fc(s, d, dft32fc_, nullptr);
        });
      case Kind::kDft64fc:
        return RunInterleaved<Ipp64fc>(in, placement, [&](const Ipp64fc* s, Ipp64fc* d) {
          return fwd ? ippsDFTFwd_CToC_64fc(s, d, dft64fc_, nullptr) : ippsDFTInv_CToC_64fc(s, d, dft64fc_, nullptr);
        });
      case Kind::kFft32f: return RunSplit(fwd, in, placement);
    }
    return {};
  }

 private:
  // Shared driver for the interleaved kinds: C is the library's complex struct and Fn receives
  // source and destination pointers of that type.
  template <typename C, typename Fn>
  static Signal RunInterleaved(const Signal& in, Placement placement, Fn transform) {
    const size_t n = in.size();
    // For Ipp32fc (8 bytes) kMisaligned shifts by 4 bytes and kElementOffset by 8; for Ipp64fc (16
    // bytes) by 8 and 16. The 64 extra bytes allocated below cover the largest shift.
    const size_t shift =
        placement == Placement::kMisaligned ? sizeof(C) / 2 : (placement == Placement::kElementOffset ? sizeof(C) : 0);
    Ipp8u* srcBlock = ippsMalloc_8u(static_cast<int>(n * sizeof(C) + 64));
    Ipp8u* dstBlock = ippsMalloc_8u(static_cast<int>(n * sizeof(C) + 64));
    auto* src = reinterpret_cast<C*>(srcBlock + shift);
    // In place means the transform reads and overwrites `src`. The second block is still allocated
    // and freed so the cleanup path stays the same for every placement.
    auto* dst = placement == Placement::kInPlace ? src : reinterpret_cast<C*>(dstBlock + shift);
    for (size_t i = 0; i < n; ++i) {
      // decltype picks float or double to match C, so the same loop narrows to single precision or
      // copies doubles unchanged.
      src[i].re = static_cast<decltype(src[i].re)>(in[i].real());
      src[i].im = static_cast<decltype(src[i].im)>(in[i].imag());
    }
    // The result is copied out even on a failed status, so an error shows up both here and as a
    // spectrum mismatch.
    EXPECT_EQ(transform(src, dst), ippStsNoErr);
    Signal out(n);
    for (size_t i = 0; i < n; ++i) out[i] = {static_cast<double>(dst[i].re), static_cast<double>(dst[i].im)};
    ippsFree(srcBlock);
    ippsFree(dstBlock);
    return out;
  }

  // The split-format FFT takes four separate float arrays. In place, both destinations alias their
  // sources.
  Signal RunSplit(bool fwd, const Signal& in, Placement placement) const {
    const int n = static_cast<int>(in.size());
    // Offsets are counted in floats: 1 float is 4 bytes and 2 floats are 8 bytes, the same byte
    // offsets the interleaved single kind uses. The 16 spare floats per block cover the shift.
    const int shift = placement == Placement::kMisaligned ? 1 : (placement == Placement::kElementOffset ? 2 : 0);
    std::vector<Ipp32f*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(ippsMalloc_32f(n + 16));
    Ipp32f* srcRe = blocks[0] + shift;
    Ipp32f* srcIm = blocks[1] + shift;
    Ipp32f* dstRe = placement == Placement::kInPlace ? srcRe : blocks[2] + shift;
    Ipp32f* dstIm = placement == Placement::kInPlace ? srcIm : blocks[3] + shift;
    for (int i = 0; i < n; ++i) {
      srcRe[i] = static_cast<float>(in[i].real());
      srcIm[i] = static_cast<float>(in[i].imag());
    }
    IppStatus status = fwd ? ippsFFTFwd_CToC_32f(srcRe, srcIm, dstRe, dstIm, fft32f_, nullptr)
                           : ippsFFTInv_CToC_32f(srcRe, srcIm, dstRe, dstIm, fft32f_, nullptr);
    EXPECT_EQ(status, ippStsNoErr);
    Signal out(n);
    for (int i = 0; i < n; ++i) out[i] = {dstRe[i], dstIm[i]};
    for (Ipp32f* block : blocks) ippsFree(block);
    return out;
  }

  Kind kind_;
  IppStatus status_ = ippStsErr;
  int length_ = 0;
  IppsFFTSpec_C_32fc* fft32fc_ = nullptr;
  IppsFFTSpec_C_32f* fft32f_ = nullptr;
  IppsFFTSpec_C_64fc* fft64fc_ = nullptr;
  IppsDFTSpec_C_32fc* dft32fc_ = nullptr;
  IppsDFTSpec_C_64fc* dft64fc_ = nullptr;
};

// Seeded noise whose samples are exact in single precision, so both
// precisions and the reference start from the same numbers.
Signal Noise(int n, unsigned seed) {
  // A fixed seed makes each case reproducible. Drawing floats and widening them to double keeps
  // every sample exactly representable in all three precisions.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Signal x(n);
  for (auto& v : x) {
    float re = u(rng);
    float im = u(rng);
    v = {re, im};
  }
  return x;
}

double Rms(const Signal& x) {
  long double sum = 0;
  // Sums |v|^2 in long double; the callers' lengths are all at least 1, so the division by size is
  // never by zero.
  for (const auto& v : x) sum += std::norm(Wide(v.real(), v.imag()));
  return std::sqrt(static_cast<double>(sum / x.size()));
}

// Bins compared against the direct DFT: all of them up to 2048 points, else
// a seeded sample of 384 plus the edges.
std::vector<int> BinsToCheck(int n) {
  // Checking every bin costs N^2 work. Above 2048 points (orders 12 to 15, length 4099) a sample
  // of bins keeps the direct reference affordable.
  std::vector<int> bins;
  if (n <= 2048) {
    for (int k = 0; k < n; ++k) bins.push_back(k);
    return bins;
  }
  // Bins 0, 1, N/2 and N-1 are always checked. The random picks are seeded by N, so the same size
  // always checks the same bins; a repeated pick only checks that bin again.
  bins = {0, 1, n / 2, n - 1};
  std::mt19937 rng(static_cast<unsigned>(n));
  std::uniform_int_distribution<int> pick(0, n - 1);
  for (int i = 0; i < 384; ++i) bins.push_back(pick(rng));
  return bins;
}

// X[k] = sum x[n] e^(sign j 2 pi k n / N) in long double.
std::vector<Wide> DirectDft(const Signal& x, int sign, const std::vector<int>& bins) {
  const int64_t n = static_cast<int64_t>(x.size());
  const long double pi = 3.141592653589793238462643383279502884L;
  // Twiddles are built once per call for all N angles 2*pi*m/N, with the sign folded into the
  // sine. Each bin then reuses the table rather than calling cos and sin per term.
  std::vector<long double> cosine(n), sine(n);
  for (int64_t m = 0; m < n; ++m) {
    long double angle = 2 * pi * static_cast<long double>(m) / static_cast<long double>(n);
    cosine[m] = std::cos(angle);
    sine[m] = sign * std::sin(angle);
  }
  std::vector<Wide> out;
  for (int k : bins) {
    long double re = 0, im = 0;
    int64_t m = 0;  // k * i mod N
    for (int64_t i = 0; i < n; ++i) {
      re += x[i].real() * cosine[m] - x[i].imag() * sine[m];
      im += x[i].real() * sine[m] + x[i].imag() * cosine[m];
      // Keeps m equal to k*i mod N without a multiply. With N=8 and k=3, m runs 0, 3, 6, 1, 4 and
      // so on. Since k < N, one subtraction always suffices.
      m += k;
      if (m >= n) m -= n;
    }
    out.push_back({re, im});
  }
  return out;
}

// Largest error over the checked bins, relative to the RMS of the exact
// (scaled) spectrum, which Parseval gives as scale * sqrt(N) * rms(x).
double SpectrumError(const Signal& got, const Signal& x, int sign, double scale) {
  const int n = static_cast<int>(x.size());
  std::vector<int> bins = BinsToCheck(n);
  std::vector<Wide> expected = DirectDft(x, sign, bins);
  long double worst = 0;
  for (size_t b = 0; b < bins.size(); ++b) {
    // The library output is compared against the unscaled reference times the flag's scale. Both
    // sides are in long double, so the reference adds no rounding of its own.
    Wide diff = Wide(got[bins[b]].real(), got[bins[b]].imag()) - static_cast<long double>(scale) * expected[b];
    worst = std::max(worst, std::abs(diff));
  }
  // Normalising by the exact spectrum's RMS makes the figure a relative error. For N=1024 and rms
  // 0.8 with no scaling, the divisor is 32*0.8 = 25.6.
  return static_cast<double>(worst) / (scale * std::sqrt(static_cast<double>(n)) * Rms(x));
}

// Error bound: a few units of rounding per butterfly stage.
double Bound(Kind kind, int n) {
  // The stage count is ceil(log2 N), floored at 1 so sizes 1 and 2 still get a bound. For example
  // 1024 points in single precision gives 10*3e-7 = 3e-6, and DFT length 100 gives 7 stages.
  double stages = std::max(1.0, std::ceil(std::log2(static_cast<double>(n))));
  return (SinglePrecision(kind) ? 3e-7 : 6e-16) * stages;
}

// Factor the library applies in one direction. With DIV_BY_SQRTN at N=1024 both directions scale
// by 1/32. NODIV and any unrecognised flag give 1.
double Scale(int flag, int n, bool forward) {
  switch (flag) {
    case IPP_FFT_DIV_FWD_BY_N: return forward ? 1.0 / n : 1.0;
    case IPP_FFT_DIV_INV_BY_N: return forward ? 1.0 : 1.0 / n;
    case IPP_FFT_DIV_BY_SQRTN: return 1.0 / std::sqrt(static_cast<double>(n));
  }
  return 1.0;
}

struct AccuracyCase {
  Kind kind;
  int size;  // order (FFT) or length (DFT)
  int flag;
};

// Builds the list in three groups: sizes the effects call, edge orders and non-power-of-two DFT
// lengths, and a sweep of all four flags across every kind.
std::vector<AccuracyCase> AccuracyCases() {
  std::vector<AccuracyCase> cases;
  // The sizes and flags the effects use...
  for (int order : {9, 10}) cases.push_back({Kind::kFft32fc, order, IPP_FFT_NODIV_BY_ANY});
  for (int order = 3; order <= 15; ++order) cases.push_back({Kind::kFft32f, order, IPP_FFT_NODIV_BY_ANY});
  for (int order : {6, 7}) cases.push_back({Kind::kFft64fc, order, IPP_FFT_DIV_FWD_BY_N});
  // ...the edges of the order range and DFT lengths that are not powers of two...
  for (int order : {0, 1, 2, 12}) cases.push_back({Kind::kFft32fc, order, IPP_FFT_NODIV_BY_ANY});
  for (int order : {0, 1, 12}) cases.push_back({Kind::kFft64fc, order, IPP_FFT_NODIV_BY_ANY});
  for (int length : {1, 3, 7, 100, 384, 1000, 4099}) cases.push_back({Kind::kDft32fc, length, IPP_FFT_NODIV_BY_ANY});
  for (int length : {5, 100, 1000}) cases.push_back({Kind::kDft64fc, length, IPP_FFT_NODIV_BY_ANY});
  // ...and every scaling flag on every kind.
  for (int flag : {IPP_FFT_DIV_FWD_BY_N, IPP_FFT_DIV_INV_BY_N, IPP_FFT_DIV_BY_SQRTN, IPP_FFT_NODIV_BY_ANY}) {
    cases.push_back({Kind::kFft32fc, 9, flag});
    cases.push_back({Kind::kFft32f, 6, flag});
    cases.push_back({Kind::kFft64fc, 8, flag});
    cases.push_back({Kind::kDft32fc, 100, flag});
    cases.push_back({Kind::kDft64fc, 100, flag});
  }
  return cases;
}

// Produces names such as "FFT_C_32f_order9_NODIV" or "DFT_C_32fc_len100_DIV_FWD", used as trace
// text and as property keys.
std::string CaseName(const AccuracyCase& c) {
  return std::string(KindName(c.kind)) + (c.kind == Kind::kDft32fc || c.kind == Kind::kDft64fc ? "_len" : "_order") +
         std::to_string(c.size) + "_" + FlagName(c.flag);
}

TEST(KitFft, ForwardAndInverseMatchDirectDftWithTheirScaling) {
  // Incrementing the seed gives every case its own noise, while a rerun still reproduces the same
  // inputs.
  unsigned seed = 1;
  for (const AccuracyCase& c : AccuracyCases()) {
    SCOPED_TRACE(CaseName(c));
    KitTransform t(c.kind, c.size, c.flag);
    ASSERT_EQ(t.status(), ippStsNoErr);
    const int n = t.length();
    Signal x = Noise(n, seed++);
    // The forward transform is matched with sign -1 and the inverse with +1, each against the
    // scale that flag assigns to that direction, using the same input x.
    double forwardError = SpectrumError(t.Run(true, x), x, -1, Scale(c.flag, n, true));
    double inverseError = SpectrumError(t.Run(false, x), x, +1, Scale(c.flag, n, false));
    EXPECT_LE(forwardError, Bound(c.kind, n));
    EXPECT_LE(inverseError, Bound(c.kind, n));
    char figure[64];
    // The measured errors are stored as test properties, so the XML report shows the actual
    // margins and not just pass or fail.
    std::snprintf(figure, sizeof(figure), "fwd %.3g inv %.3g", forwardError, inverseError);
    ::testing::Test::RecordProperty(CaseName(c), figure);
  }
}

TEST(KitFft, InverseOfForwardRestoresTheSignal) {
  for (Kind kind : {Kind::kFft32fc, Kind::kFft32f, Kind::kFft64fc, Kind::kDft32fc, Kind::kDft64fc}) {
    for (int flag : {IPP_FFT_DIV_FWD_BY_N, IPP_FFT_DIV_INV_BY_N, IPP_FFT_DIV_BY_SQRTN, IPP_FFT_NODIV_BY_ANY}) {
      const bool dft = kind == Kind::kDft32fc || kind == Kind::kDft64fc;
      SCOPED_TRACE(std::string(KindName(kind)) + " " + FlagName(flag));
      // FFTs use order 10 (1024 points). DFTs use length 384, which is not a power of two.
      KitTransform t(kind, dft ? 384 : 10, flag);
      ASSERT_EQ(t.status(), ippStsNoErr);
      const int n = t.length();
      Signal x = Noise(n, 77);
      // Forward then inverse multiplies by N overall without scaling. DIV_FWD and DIV_INV each
      // divide once by N, and SQRTN divides twice by sqrt(N), so those three give back x itself.
      Signal back = t.Run(false, t.Run(true, x));
      // Only "no scaling" leaves the factor N on the round trip.
      const double gain = flag == IPP_FFT_NODIV_BY_ANY ? n : 1.0;
      double worst = 0;
      for (int i = 0; i < n; ++i) worst = std::max(worst, std::abs(back[i] / gain - x[i]));
      // Twice the single-transform bound, since the two passes each add their own rounding.
      EXPECT_LE(worst / Rms(x), 2 * Bound(kind, n));
    }
  }
}

// The bits must not depend on where the caller's arrays sit or on which
// transform instance runs: encoder decisions compare exact float values.
TEST(KitFft, ResultBitsDoNotDependOnPlacementOrInstance) {
  // Each kind is paired with its size, an order for FFTs and a length for DFTs. DFT length 1000
  // exercises the non-power-of-two path.
  const std::vector<std::pair<Kind, int>> kinds = {
      {Kind::kFft32fc, 10}, {Kind::kFft32f, 10}, {Kind::kFft64fc, 7}, {Kind::kDft32fc, 1000}, {Kind::kDft64fc, 100}};
  for (const auto& [kind, size] : kinds) {
    SCOPED_TRACE(KindName(kind));
    KitTransform first(kind, size, IPP_FFT_DIV_FWD_BY_N);
    KitTransform second(kind, size, IPP_FFT_DIV_FWD_BY_N);
    ASSERT_EQ(first.status(), ippStsNoErr);
    Signal x = Noise(first.length(), 5);
    for (bool forward : {true, false}) {
      // The separate, aligned layout on the first instance is the reference that every other
      // layout must match byte for byte.
      Signal reference = first.Run(forward, x, Placement::kSeparate);
      const size_t bytes = reference.size() * sizeof(reference[0]);
      for (Placement p : {Placement::kInPlace, Placement::kMisaligned, Placement::kElementOffset}) {
        // memcmp compares the raw doubles, so even a last-bit difference from a vector path taken
        // for aligned data fails here.
        EXPECT_EQ(std::memcmp(first.Run(forward, x, p).data(), reference.data(), bytes), 0)
            << "placement " << static_cast<int>(p) << (forward ? " forward" : " inverse");
      }
      // A second spec built with identical arguments must produce identical bits, so results
      // cannot depend on per-instance state.
      EXPECT_EQ(std::memcmp(second.Run(forward, x).data(), reference.data(), bytes), 0);
    }
  }
}

// Several threads sharing one transform (as the 3D objects do), some of them
// in place so they contend for its work area.
TEST(KitFft, OneTransformServesSeveralThreadsAtOnce) {
  IppsFFTSpec_C_32fc* fft = nullptr;
  // A single spec is shared by all threads without locking, so the test relies on the transform
  // being reentrant.
  ASSERT_EQ(ippsFFTInitAlloc_C_32fc(&fft, 10, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate), ippStsNoErr);
  constexpr int kThreads = 4;
  constexpr int kN = 1024;
  std::vector<std::vector<Ipp32fc>> inputs(kThreads, std::vector<Ipp32fc>(kN));
  std::vector<std::vector<Ipp32fc>> expected(kThreads, std::vector<Ipp32fc>(kN));
  // Expected outputs are computed one at a time before any thread starts, giving each thread a
  // single-threaded answer to match exactly.
  for (int t = 0; t < kThreads; ++t) {
    Signal x = Noise(kN, 100 + t);
    for (int i = 0; i < kN; ++i) inputs[t][i] = {static_cast<float>(x[i].real()), static_cast<float>(x[i].imag())};
    ASSERT_EQ(ippsFFTFwd_CToC_32fc(inputs[t].data(), expected[t].data(), fft, nullptr), ippStsNoErr);
  }
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread captures its own index and writes only its own mismatches slot, so the counters
    // need no lock. The inputs are only read.
    threads.emplace_back([&, t] {
      std::vector<Ipp32fc> work(kN);
      for (int round = 0; round < 200; ++round) {
        work = inputs[t];
        // Even threads transform in place and odd threads out of place, so both entry points run
        // against the same spec at once for 200 rounds.
        IppStatus status = (t % 2 == 0) ? ippsFFTFwd_CToC_32fc_I(work.data(), fft, nullptr)
                                        : ippsFFTFwd_CToC_32fc(inputs[t].data(), work.data(), fft, nullptr);
        if (status != ippStsNoErr ||
            std::memcmp(work.data(), expected[t].data(), kN * sizeof(Ipp32fc)) != 0) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Counters are read only after every join, so all writes from the threads are visible.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  EXPECT_EQ(ippsFFTFree_C_32fc(fft), ippStsNoErr);
}

TEST(KitFft, RefusesBadArgumentsWithTheLibraryCodes) {
  IppsFFTSpec_C_32fc* fft32fc = nullptr;
  IppsFFTSpec_C_32f* fft32f = nullptr;
  IppsFFTSpec_C_64fc* fft64fc = nullptr;
  IppsDFTSpec_C_32fc* dft32fc = nullptr;
  IppsDFTSpec_C_64fc* dft64fc = nullptr;

  // Creation.
  EXPECT_EQ(ippsFFTInitAlloc_C_32fc(nullptr, 9, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate), ippStsNullPtrErr);
  // Orders must be non-negative and bounded above, so -1 and 40 are both refused with the order
  // code.
  EXPECT_EQ(ippsFFTInitAlloc_C_32fc(&fft32fc, -1, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate), ippStsFftOrderErr);
  EXPECT_EQ(ippsFFTInitAlloc_C_32f(&fft32f, 40, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone), ippStsFftOrderErr);
  // Flag 0 is none of the four scaling flags, and DIV_FWD together with DIV_INV is contradictory.
  // Both give the flag error.
  EXPECT_EQ(ippsFFTInitAlloc_C_64fc(&fft64fc, 6, 0, ippAlgHintAccurate), ippStsFftFlagErr);
  EXPECT_EQ(ippsFFTInitAlloc_C_64fc(&fft64fc, 6, IPP_FFT_DIV_FWD_BY_N | IPP_FFT_DIV_INV_BY_N, ippAlgHintAccurate),
            ippStsFftFlagErr);
  // DFT lengths must be positive, so zero and negative lengths give the size error, not the FFT
  // order error.
  EXPECT_EQ(ippsDFTInitAlloc_C_32fc(&dft32fc, 0, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate), ippStsSizeErr);
  EXPECT_EQ(ippsDFTInitAlloc_C_64fc(&dft64fc, -5, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate), ippStsSizeErr);
  // After the refusals above, these outputs must remain untouched, so a failed init leaves no
  // half-built spec to free.
  EXPECT_EQ(fft32fc, nullptr);
  EXPECT_EQ(fft64fc, nullptr);

  // Valid specs of each kind are made for the null-pointer and wrong-kind checks that follow.
  ASSERT_EQ(ippsFFTInitAlloc_C_32fc(&fft32fc, 9, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate), ippStsNoErr);
  ASSERT_EQ(ippsFFTInitAlloc_C_32f(&fft32f, 9, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone), ippStsNoErr);
  ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&fft64fc, 6, IPP_FFT_DIV_FWD_BY_N, ippAlgHintAccurate), ippStsNoErr);
  ASSERT_EQ(ippsDFTInitAlloc_C_32fc(&dft32fc, 512, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate), ippStsNoErr);
  ASSERT_EQ(ippsDFTInitAlloc_C_64fc(&dft64fc, 64, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate), ippStsNoErr);

  std::vector<Ipp32fc> c32(512);
  std::vector<Ipp64fc> c64(512);
  std::vector<Ipp32f> re(512), im(512);

  // Null pointers.
  EXPECT_EQ(ippsFFTFwd_CToC_32fc(nullptr, c32.data(), fft32fc, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(ippsFFTFwd_CToC_32fc(c32.data(), nullptr, fft32fc, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(ippsFFTFwd_CToC_32fc(c32.data(), c32.data(), nullptr, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(ippsFFTInv_CToC_32f(re.data(), nullptr, re.data(), im.data(), fft32f, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(ippsFFTFwd_CToC_64fc(c64.data(), c64.data(), nullptr, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(ippsFFTGetBufSize_C_64fc(fft64fc, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(ippsFFTFree_C_32fc(nullptr), ippStsNullPtrErr);
  EXPECT_EQ(ippsDFTFwd_CToC_32fc(c32.data(), nullptr, dft32fc, nullptr), ippStsNullPtrErr);

  // A transform of another kind, however it got its type.
  auto* fake32fc = reinterpret_cast<IppsFFTSpec_C_32fc*>(fft64fc);
  // Casting a real spec of another kind to this type must be detected from the spec's contents,
  // not its C++ type, and refused with the context error.
  EXPECT_EQ(ippsFFTFwd_CToC_32fc(c32.data(), c32.data(), fake32fc, nullptr), ippStsContextMatchErr);
  EXPECT_EQ(ippsFFTFwd_CToC_32fc(c32.data(), c32.data(), reinterpret_cast<IppsFFTSpec_C_32fc*>(dft32fc), nullptr),
            ippStsContextMatchErr);
  EXPECT_EQ(ippsFFTFwd_CToC_32fc(c32.data(), c32.data(), reinterpret_cast<IppsFFTSpec_C_32fc*>(fft32f), nullptr),
            ippStsContextMatchErr);
  EXPECT_EQ(ippsFFTFwd_CToC_32f(re.data(), im.data(), re.data(), im.data(),
                                reinterpret_cast<IppsFFTSpec_C_32f*>(fft32fc), nullptr),
            ippStsContextMatchErr);
  EXPECT_EQ(ippsFFTInv_CToC_64fc(c64.data(), c64.data(), reinterpret_cast<IppsFFTSpec_C_64fc*>(dft64fc), nullptr),
            ippStsContextMatchErr);
  EXPECT_EQ(ippsDFTFwd_CToC_64fc(c64.data(), c64.data(), reinterpret_cast<IppsDFTSpec_C_64fc*>(fft64fc), nullptr),
            ippStsContextMatchErr);
  // A zero-filled block that no init call produced must also be refused rather than used as a
  // spec.
  Ipp32u garbage[64] = {};
  EXPECT_EQ(ippsFFTFwd_CToC_32fc(c32.data(), c32.data(), reinterpret_cast<IppsFFTSpec_C_32fc*>(garbage), nullptr),
            ippStsContextMatchErr);
  // Freeing through the wrong type is refused and leaves the spec intact, so the correct free of
  // fft64fc below still succeeds.
  EXPECT_EQ(ippsFFTFree_C_32fc(fake32fc), ippStsContextMatchErr);

  // Buffer sizes are positive, so a caller that allocates one gets a block.
  int size = 0;
  // A positive size means a caller that allocates the reported amount always gets a usable block.
  EXPECT_EQ(ippsFFTGetBufSize_C_64fc(fft64fc, &size), ippStsNoErr);
  EXPECT_GT(size, 0);

  EXPECT_EQ(ippsFFTFree_C_32fc(fft32fc), ippStsNoErr);
  EXPECT_EQ(ippsFFTFree_C_32f(fft32f), ippStsNoErr);
  EXPECT_EQ(ippsFFTFree_C_64fc(fft64fc), ippStsNoErr);
  EXPECT_EQ(ippsDFTFree_C_32fc(dft32fc), ippStsNoErr);
  EXPECT_EQ(ippsDFTFree_C_64fc(dft64fc), ippStsNoErr);
}

}  // namespace
