// StreamTagEmbedder: the bit sequence and the section-energy modulation.
#include "sdk/core/stream_tag_embedder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kvsdk {
namespace {

// The sync pattern that heads every bit sequence, copied unchanged and uncoded; it holds
// kStreamTagSyncBits entries.
constexpr uint8_t kSyncBits[kStreamTagSyncBits] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
// Caps the adjustment passes for each bit, so a block whose sections never reach the margin still
// finishes.
constexpr int kMaxPasses = 20;
// Number of samples at each end of a section over which the weight window tapers.
constexpr int kRamp = 20;
constexpr int kFullScale = 32767;

// The per-sample weight comes from the summed magnitudes of the middle and quietest sections, and
// louder material gets a smaller step: a sum of 4000 gives 0.05, 2500 gives 0.5 and 500 gives 1.0.
double Step(int64_t d) {
  if (d > 3000) return 0.05;
  if (d > 1000) return 0.5;
  return 1.0;
}

}  // namespace

namespace stream_tag {

// If (1+w)*x would leave the 16-bit range, the sample clips to ±32767 and the sum grows by the
// magnitude added: x=30000, w=0.5 gives 32767 and +2767. Otherwise x grows by trunc(x*w) and the
// sum by trunc(|new x|*w): x=1000 gives 1500 and +750.
int AmplifySample(int x, double w, int64_t* sum) {
  const int magnitude = std::abs(x);
  if (std::fabs((1.0 + w) * x) > kFullScale) {
    *sum += kFullScale - magnitude;
    return x > 0 ? kFullScale : -kFullScale;
  }
  x += static_cast<int>(std::trunc(x * w));
  *sum += static_cast<int64_t>(std::trunc(std::abs(x) * w));
  return x;
}

// Scales x by 1-w and lowers the sum by trunc(|new x|*w): x=1000, w=0.5 gives 500 and -250.
int AttenuateSample(int x, double w, int64_t* sum) {
  x = static_cast<int>(std::trunc((1.0 - w) * x));
  *sum -= static_cast<int64_t>(std::trunc(std::abs(x) * w));
  return x;
}

}  // namespace stream_tag

// Draws without replacement. Each step removes index Next() % left from the values not yet used,
// and the last value fills the final slot without a draw. A count of 0 gives an empty order, and
// one seed always yields one order.
std::vector<int> StreamTagPermutation(int count, uint32_t seed) {
  std::vector<int> list(count), order(count);
  for (int i = 0; i < count; ++i) list[i] = i;
  CrtRandom random(seed);
  int left = count;
  for (int i = 0; i + 1 < count; ++i) {
    const int r = random.Next() % left;
    order[i] = list[r];
    list.erase(list.begin() + r);
    --left;
  }
  if (count > 0) order[count - 1] = list[0];
  return order;
}

void StreamTagEmbedder::Initialise(const char* tag, int channels, int bits, int sectionFrames, double factor) {
  m_channels = channels;
  m_bits = bits;
  m_sectionFrames = sectionFrames;
  m_factor = factor;
  m_blockCounter = 0;
  m_work.assign(static_cast<size_t>(3) * sectionFrames, 0);

  // The length goes first in 8 bits, most significant bit first, then each byte the same way,
  // zero-padded to whole 21-bit blocks. For "AB" that is 24 bits, (16+8+20)/21 = 2 blocks, 42
  // payload bits and 20+2*48 = 116 sequence bits. A null tag gives one all-zero block.
  const size_t n = tag != nullptr ? strnlen(tag, 255) : 0;
  const int blocks = static_cast<int>((8 * n + 8 + kStreamTagBlockBits - 1) / kStreamTagBlockBits);
  const int count = blocks * kStreamTagBlockBits;
  std::vector<uint8_t> payload(count, 0);
  for (int b = 0; b < 8; ++b) payload[b] = (n >> (7 - b)) & 1;
  for (size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<uint8_t>(tag[i]);
    for (int b = 0; b < 8; ++b) payload[8 + 8 * i + b] = (byte >> (7 - b)) & 1;
  }
  const std::vector<int> order = StreamTagPermutation(count, kStreamTagSeed);

  m_sequence.assign(kSyncBits, kSyncBits + kStreamTagSyncBits);
  // Each block is coded on its own. The two-bit register starts at zero, three zero inputs flush
  // it, and every input emits x^x1^x2 then x^x2, which makes 48 bits per block.
  for (int j = 0; j < blocks; ++j) {
    int x1 = 0, x2 = 0;
    for (int k = 0; k < kStreamTagBlockBits + 3; ++k) {
      const int x = k < kStreamTagBlockBits ? payload[order[j * kStreamTagBlockBits + k]] : 0;
      m_sequence.push_back(static_cast<uint8_t>(x ^ x1 ^ x2));
      m_sequence.push_back(static_cast<uint8_t>(x ^ x2));
      x2 = x1;
      x1 = x;
    }
  }
}

void StreamTagEmbedder::Amplify(int section, int64_t sums[3], int index) {
  // The sample at section*L+index is scaled by window weight index, and that section's running sum
  // is kept current.
  int16_t& x = m_work[static_cast<size_t>(section) * m_sectionFrames + index];
  x = static_cast<int16_t>(stream_tag::AmplifySample(x, m_window[index], &sums[section]));
}

void StreamTagEmbedder::Attenuate(int section, int64_t sums[3], int index) {
  int16_t& x = m_work[static_cast<size_t>(section) * m_sectionFrames + index];
  x = static_cast<int16_t>(stream_tag::AttenuateSample(x, m_window[index], &sums[section]));
}

void StreamTagEmbedder::EmbedBit(int bit, int64_t sums[3], int iMax, int iMid, int iMin) {
  const int L = m_sectionFrames;
  // The window rises from 0.002 to e over the first 20 samples and falls back over the last 20.
  // With e=1.0, g is 0.0499, window[0] is 0.002, window[19] is 0.9501, the middle is 1.0 and
  // window[L-1] is 0.002.
  const double e = Step(sums[iMid] + sums[iMin]);
  const double g = (e - 0.002) / kRamp;
  m_window.assign(L, e);
  for (int i = 0; i < L; ++i) {
    if (i < kRamp) m_window[i] = e - g * (kRamp - i);
    if (i >= L - kRamp) m_window[i] = e - g * (i - (L - 21));
  }
  // Bit 1 needs the max-to-mid gap to exceed the mid-to-min gap by t, and bit 0 needs the reverse.
  // True means the target is not met yet, so another pass runs.
  auto margin = [&](bool one) {
    const double a = static_cast<double>(sums[iMax] - sums[iMid]);
    const double b = static_cast<double>(sums[iMid] - sums[iMin]);
    const double t = m_factor * static_cast<double>(sums[iMax] + 2 * sums[iMid] + sums[iMin]);
    return one ? t > a - b : t > b - a;
  };
  // A 1 raises the loudest section and lowers the middle one. Swapping the sums when the middle
  // drops below the minimum keeps the three sums in the order margin expects.
  if (bit == 1) {
    for (int pass = 0; pass < kMaxPasses && margin(true); ++pass) {
      for (int i = 0; i < L; ++i) Amplify(iMax, sums, i);
      for (int i = 0; i < L; ++i) {
        Attenuate(iMid, sums, i);
        if (sums[iMid] < sums[iMin]) {
          std::swap(sums[iMid], sums[iMin]);
          break;
        }
      }
    }
    return;
  }
  // A 0 lowers the quietest section, then raises the middle and lowers the loudest, swapping sums
  // whenever the middle's passes the loudest's.
  for (int pass = 0; pass < kMaxPasses && margin(false); ++pass) {
    for (int i = 0; i < L; ++i) Attenuate(iMin, sums, i);
    for (int i = 0; i < L; ++i) {
      Amplify(iMid, sums, i);
      if (sums[iMid] > sums[iMax]) {
        std::swap(sums[iMid], sums[iMax]);
        break;
      }
    }
    for (int i = 0; i < L; ++i) {
      Attenuate(iMax, sums, i);
      if (sums[iMid] > sums[iMax]) {
        std::swap(sums[iMid], sums[iMax]);
        break;
      }
    }
  }
}

bool StreamTagEmbedder::Process(const int16_t* in, int16_t* out, int frames) {
  const int L = m_sectionFrames;
  // Every check runs before any write, so on false out is left as it was.
  if (L <= 0 || frames != 3 * L || in == nullptr || out == nullptr || m_channels <= 0 || m_sequence.empty()) {
    return false;
  }
  // All channels of a block carry the same bit, and the sequence wraps once the counter passes its
  // length.
  const int bit = m_sequence[m_blockCounter % m_sequence.size()];
  int64_t sums[3] = {0, 0, 0};
  for (int c = 0; c < m_channels; ++c) {
    for (int f = 0; f < frames; ++f) {
      const int16_t x = in[static_cast<size_t>(f) * m_channels + c];
      m_work[f] = x;
      sums[f / L] += std::abs(static_cast<int>(x));
    }
    // Ranks the three sections by sum. Sums {500, 900, 700} give iMax 1, iMin 0 and iMid 2, and a
    // tie between sections 0 and 1 makes 0 the maximum.
    int iMax = sums[0] < sums[1] ? 1 : 0;
    int iMin = 1 - iMax, iMid;
    if (sums[2] > sums[iMax]) {
      iMid = iMax;
      iMax = 2;
    } else if (sums[2] > sums[iMin]) {
      iMid = 2;
    } else {
      iMid = iMin;
      iMin = 2;
    }
    EmbedBit(bit, sums, iMax, iMid, iMin);
    // Channel c is read fully into m_work before any of it is written, so in and out may be the
    // same buffer.
    for (int f = 0; f < frames; ++f) out[static_cast<size_t>(f) * m_channels + c] = m_work[f];
  }
  ++m_blockCounter;
  return true;
}

}  // namespace kvsdk
