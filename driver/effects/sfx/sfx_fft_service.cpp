// CSfxFft and the shared FFT cache of the SFX engines.
#include "driver/effects/sfx/sfx_fft_service.h"

#include <atomic>
#include <cstring>

namespace {

// The cache every CSfxFftService shares. The search order persists for the
// life of the driver; the FFTs go with the last service.
struct SharedFftCache {
  ULONG sizes[kSfxFftSizes] = {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
  CSfxFft* ffts[kSfxFftSizes] = {};
  std::atomic<LONG> instances{0};
  // Held for a few instructions around a lookup and move-to-front, so two
  // engines on different processors cannot tear the tables.
  KSPIN_LOCK lock = 0;
};

SharedFftCache& Cache() {
  static SharedFftCache cache;
  return cache;
}

class CacheGuard {
 public:
  CacheGuard() { KeAcquireSpinLock(&Cache().lock, &irql_); }
  ~CacheGuard() { KeReleaseSpinLock(&Cache().lock, irql_); }
  CacheGuard(const CacheGuard&) = delete;
  CacheGuard& operator=(const CacheGuard&) = delete;

 private:
  KIRQL irql_;
};

// Marks the FFT's work buffer in use; a second caller at the same time goes
// around it.
std::atomic<CSfxFft*> g_workOwner{nullptr};

}  // namespace

// ---- CSfxFft ----------------------------------------------------------------------

CSfxFft::~CSfxFft() { FreeSpec(); }

void CSfxFft::FreeSpec() {
  if (setup != nullptr) ippsFFTFree_C_32f(setup);
  if (work != nullptr) ippsFree(work);
  setup = nullptr;
  work = nullptr;
}

void CSfxFft::SetSize(ULONG s) {
  if (s < 2) return;
  ULONG bits = 0;
  for (ULONG v = s; v != 0; v >>= 1) ++bits;
  const ULONG newOrder = bits - 1;
  if (newOrder == order && size != 0) return;
  order = newOrder;
  size = 1u << newOrder;
  changeFlags |= kSfxParamChanged;
}

LONG CSfxFft::ApplyChanges() {
  if ((changeFlags.exchange(0) & kSfxParamChanged) == 0) return 0;
  FreeSpec();
  if (ippsFFTInitAlloc_C_32f(&setup, static_cast<int>(order), IPP_FFT_NODIV_BY_ANY, ippAlgHintNone) != ippStsNoErr) {
    setup = nullptr;
    error = 1;
    return 1;
  }
  work = ippsMalloc_32f(static_cast<int>(2 * size));
  if (work == nullptr) {
    FreeSpec();
    error = 1;
    return 1;
  }
  error = 0;
  return 1;
}

ULONG CSfxFft::Forward(const float* inRe, const float* inIm, float* outRe, float* outIm, ULONG n) {
  ApplyChanges();
  if (setup == nullptr || n != size) return 0;
  CSfxFft* expected = nullptr;
  if (!g_workOwner.compare_exchange_strong(expected, this, std::memory_order_acquire)) {
    // Another engine holds the work buffer: the kit stages the data itself.
    return ippsFFTFwd_CToC_32f(inRe, inIm, outRe, outIm, setup, nullptr) == ippStsNoErr ? size : 0;
  }
  const IppStatus st = ippsFFTFwd_CToC_32f(inRe, inIm, work, work + size, setup, nullptr);
  if (st == ippStsNoErr) {
    std::memcpy(outRe, work, size * sizeof(float));
    std::memcpy(outIm, work + size, size * sizeof(float));
  }
  g_workOwner.store(nullptr, std::memory_order_release);
  return st == ippStsNoErr ? size : 0;
}

// ---- CSfxFftService ---------------------------------------------------------------

CSfxFftService::CSfxFftService() {
  SharedFftCache& c = Cache();
  CacheGuard guard;
  if (c.instances.load(std::memory_order_relaxed) == 0) {
    for (CSfxFft*& f : c.ffts) f = nullptr;
  }
  c.instances.fetch_add(1, std::memory_order_relaxed);
  status = 0;
}

CSfxFftService::~CSfxFftService() {
  SharedFftCache& c = Cache();
  CSfxFft* gone[kSfxFftSizes] = {};
  {
    CacheGuard guard;
    if (c.instances.fetch_sub(1, std::memory_order_relaxed) == 1) {
      for (int i = 0; i < kSfxFftSizes; ++i) {
        gone[i] = c.ffts[i];
        c.ffts[i] = nullptr;
      }
    }
  }
  for (CSfxFft* f : gone) delete f;
}

int CSfxFftService::Find(ULONG size) {
  for (int i = 0; i < kSfxFftSizes; ++i) {
    if (Cache().sizes[i] == size) return i;
  }
  return -1;
}

CSfxFft* CSfxFftService::Ensure(int position) {
  SharedFftCache& c = Cache();
  if (c.ffts[position] == nullptr) {
    CSfxFft* fft = new CSfxFft;
    if (fft == nullptr) return nullptr;
    fft->SetSize(c.sizes[position]);
    fft->ApplyChanges();
    c.ffts[position] = fft;
  }
  return c.ffts[position];
}

int CSfxFftService::Promote(int position) {
  SharedFftCache& c = Cache();
  if (position <= 4) return position;
  const ULONG size = c.sizes[position];
  CSfxFft* fft = c.ffts[position];
  for (int i = position; i > 0; --i) {
    c.sizes[i] = c.sizes[i - 1];
    c.ffts[i] = c.ffts[i - 1];
  }
  c.sizes[0] = size;
  c.ffts[0] = fft;
  return 0;
}

bool CSfxFftService::Prepare(ULONG size) {
  CacheGuard guard;
  const int position = Find(size);
  if (position < 0) return false;
  CSfxFft* fft = Ensure(position);
  if (fft == nullptr || fft->ErrorWord() != 0) {
    error = 1;
    return false;
  }
  return true;
}

ULONG CSfxFftService::Forward(const float* inRe, const float* inIm, float* outRe, float* outIm, ULONG size) {
  CSfxFft* fft = nullptr;
  {
    CacheGuard guard;
    int position = Find(size);
    if (position < 0) return 0;
    fft = Ensure(position);
    if (fft == nullptr) {
      error = 1;
      return 0;
    }
    Promote(position);
  }
  return fft->Forward(inRe, inIm, outRe, outIm, size);
}

ULONG CSfxFftService::Transform(float* re, float* im, ULONG size) { return Forward(re, im, re, im, size); }

ULONG CSfxFftService::SizeAt(int position) {
  return position >= 0 && position < kSfxFftSizes ? Cache().sizes[position] : 0;
}

const CSfxFft* CSfxFftService::CachedAt(int position) {
  return position >= 0 && position < kSfxFftSizes ? Cache().ffts[position] : nullptr;
}

LONG CSfxFftService::Instances() { return Cache().instances.load(std::memory_order_relaxed); }
