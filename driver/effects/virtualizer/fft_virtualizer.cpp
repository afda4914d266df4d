// CFftVirtualizer: filter-set blobs to spectra, and the 512-frame block
// convolution. Each 512-point complex transform carries two real blocks (the
// previous one in the real part, the current one in the imaginary part)
// modulated by e^(i pi k / 1024) / sqrt(2); the conjugated accumulation fed to
// a forward transform is the inverse, and the output rotation keeps the part
// that belongs to the current block.
#include "driver/effects/virtualizer/fft_virtualizer.h"

#include <cmath>
#include <cstring>
#include <new>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/coefficient_file_loader.h"
#include "driver/engine/engine_settings.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

constexpr float kInputScale = 1.0f / 32768.0f;
constexpr float kFilterScale = 0.0055242716f;  // 1 / sqrt(32768)
constexpr LONG kFormatVersion = 2;
constexpr int kGroupValues = 16;
constexpr int kGroupsPerBlock = CFftVirtualizer::kBlockFrames / kGroupValues;

// T[k] = sin(pi k / 1024) / sqrt(2), six decimals; shared by every object.
struct RotationTable {
  float t[CFftVirtualizer::kBlockFrames + 1];
  RotationTable() {
    for (int k = 0; k <= CFftVirtualizer::kBlockFrames; ++k) {
      const double v = std::sin(3.14159265358979323846 * k / 1024.0) / std::sqrt(2.0);
      t[k] = static_cast<float>(std::floor(v * 1e6 + 0.5) / 1e6);
    }
  }
};
const RotationTable kRotation;

inline void AddConjProduct(Ipp32fc* acc, const Ipp32fc& a, const Ipp32fc& b) {
  const float re = a.re * b.re - a.im * b.im;
  const float im = a.re * b.im + a.im * b.re;
  acc->re += re;
  acc->im -= im;
}

}  // namespace

// Reads a blob byte by byte; every byte past the record length reads as 0.
class CFftVirtualizer::BitReader {
 public:
  BitReader(const UCHAR* blob, ULONG limit, ULONG start) : data(blob), end(limit), pos(start) {}
  LONG Byte() {
    const LONG v = pos < end ? data[pos] : 0;
    ++pos;
    return v;
  }
  LONG Int8() { return static_cast<signed char>(static_cast<UCHAR>(Byte())); }
  LONG Int16() {
    const LONG lo = Byte();
    const LONG hi = Int8();
    return lo | (hi * 256);
  }
  // n bits, least significant first, as an unsigned value.
  ULONG Bits(int n) {
    ULONG value = 0;
    for (int i = 0; i < n; ++i) {
      if (bit == 0) current = static_cast<UCHAR>(Byte());
      if ((current >> bit) & 1u) value |= 1u << i;
      bit = (bit + 1) & 7;
    }
    return value;
  }
  ULONG Position() const { return pos; }

 private:
  const UCHAR* data;
  ULONG end;
  ULONG pos;
  int bit = 0;
  UCHAR current = 0;
};

CFftVirtualizer::CFftVirtualizer(UCHAR** source, CWdmDriverContext* owner)
    : blockPosition(0),
      roomKey(1),
      roomRate(48000),
      reloadFlag(0),
      blobSource(source),
      engine(owner),
      settings(owner != nullptr ? owner->Settings : nullptr),
      activeKey(0),
      fftSpec(nullptr),
      channelSlot(0),
      sharedSlot(0) {
  std::memset(blobTable, 0, sizeof(blobTable));
  std::memset(setTable, 0, sizeof(setTable));
  std::memset(inputGains, 0, sizeof(inputGains));
  std::memset(matrix, 0, sizeof(matrix));
  std::memset(bandCount, 0, sizeof(bandCount));
  std::memset(channelFilters, 0, sizeof(channelFilters));
  std::memset(sharedFilter, 0, sizeof(sharedFilter));
  std::memset(channelDelay, 0, sizeof(channelDelay));
  std::memset(sharedDelay, 0, sizeof(sharedDelay));
  std::memset(sharedInput, 0, sizeof(sharedInput));
  ClearBuffers();
}

CFftVirtualizer* CFftVirtualizer::Create(CWdmDriverContext* engine, LONG key, LONG rate) {
  void* block = AlignedPoolAlloc(sizeof(CFftVirtualizer));
  if (block == nullptr) return nullptr;
  CFftVirtualizer* object = new (block) CFftVirtualizer(engine != nullptr ? engine->CoefficientTable : nullptr, engine);
  if (!object->InitFft() || !object->LoadFilterSets()) {
    Destroy(object);
    return nullptr;
  }
  object->SetRoom(key, rate);
  return object;
}

void CFftVirtualizer::Destroy(CFftVirtualizer* object) {
  if (object == nullptr) return;
  object->FreeFft();
  object->~CFftVirtualizer();
  AlignedPoolFree(object);
}

void CFftVirtualizer::ClearBuffers() {
  std::memset(inputHistory, 0, sizeof(inputHistory));
  std::memset(outputBuffer, 0, sizeof(outputBuffer));
  blockPosition = 0;
  std::memset(previousInput, 0, sizeof(previousInput));
  std::memset(transformBuffer, 0, sizeof(transformBuffer));
  std::memset(leftAccumulator, 0, sizeof(leftAccumulator));
  std::memset(rightAccumulator, 0, sizeof(rightAccumulator));
  std::memset(transformWork, 0, sizeof(transformWork));
}

bool CFftVirtualizer::InitFft() {
  if (fftSpec != nullptr) return true;
  return ippsFFTInitAlloc_C_32fc(&fftSpec, 9, IPP_FFT_NODIV_BY_ANY, ippAlgHintAccurate) == ippStsNoErr &&
         fftSpec != nullptr;
}

void CFftVirtualizer::FreeFft() {
  if (fftSpec != nullptr) ippsFFTFree_C_32fc(fftSpec);
  fftSpec = nullptr;
}

bool CFftVirtualizer::LoadFilterSets() {
  if (blobSource == nullptr || !CopyCoefficientBlobs(blobSource, blobTable)) return false;
  std::memset(previousInput, 0, sizeof(previousInput));
  if (!ResetFilterState()) return false;
  ClearBuffers();
  reloadFlag.store(0, std::memory_order_relaxed);
  return true;
}

bool CFftVirtualizer::ResetFilterState() {
  std::memset(channelDelay, 0, sizeof(channelDelay));
  std::memset(sharedDelay, 0, sizeof(sharedDelay));
  const bool scanned = ScanBlobs();
  return SelectFilterSet(1, 48000) && scanned;
}

LONG CFftVirtualizer::RateFromCode(LONG code) {
  switch (code) {
    case 0: return 48000;
    case 1: return 44100;
    case 2: return 32000;
    case 3: return 22050;
    case 16: return 192000;
    case 17: return 96000;
    case -1: return -1;
    default: return 0;
  }
}

bool CFftVirtualizer::ParseBlobHeader(const UCHAR* blob, BlobHeader* h) {
  if (blob == nullptr || blob[0] != kFormatVersion) return false;
  BitReader r(blob, 5, 1);
  h->length = static_cast<LONG>(r.Byte() | r.Byte() << 8 | r.Byte() << 16 | static_cast<ULONG>(r.Byte()) << 24);
  // The loader hands out records of at least a header; the reader stops at L.
  if (h->length < 11) return false;
  BitReader f(blob, static_cast<ULONG>(h->length), 5);
  f.Int16();
  f.Int8();
  f.Int8();
  h->key = f.Int8();
  const LONG code = f.Int8();
  h->rate = RateFromCode(code);
  if (h->rate == 0) return false;
  h->mask = f.Int8();
  h->maxWidth = f.Int8();
  h->exponent = f.Int8();
  for (SHORT& g : h->gains) g = static_cast<SHORT>(f.Int16());
  for (SHORT& b : h->bandLimits) b = static_cast<SHORT>(f.Int16());
  for (auto& m : h->matrix) {
    m[0] = static_cast<SHORT>(f.Int16());
    m[1] = static_cast<SHORT>(f.Int16());
  }
  f.Int8();
  h->trailingCount = f.Int8();
  // Safe forms: limits above 256 would count more partitions than exist, a
  // longer tail than the parse area would overflow it, and a negative width
  // cannot be decoded (0 decodes zeros; 32 and above leave every group whole).
  for (SHORT b : h->bandLimits) {
    if (b > kMaxBandLimit) return false;
  }
  if (h->trailingCount < -1 || h->trailingCount > kParseAreaBytes - 1) return false;
  if (h->maxWidth < 0) return false;
  for (LONG i = 0; i <= h->trailingCount; ++i) h->trailing[i] = static_cast<UCHAR>(f.Byte());
  h->payloadOffset = f.Position();
  return true;
}

bool CFftVirtualizer::ScanBlobs() {
  bool all = true;
  for (int i = 0; i < kBlobCount; ++i) {
    BlobHeader header;
    if (blobTable[i] != nullptr && ParseBlobHeader(blobTable[i], &header)) {
      setTable[i] = {header.rate, header.key};
    } else {
      setTable[i] = {0, 0};
      all = false;
    }
  }
  return all;
}

// One block of 512 values: decoded, scaled, rotated and transformed into transformWork.
void CFftVirtualizer::DecodeBlock(BitReader* reader, const BlobHeader& header) {
  const float scale = std::ldexp(1.0f, -(static_cast<int>(header.exponent) - 1));
  for (int g = 0; g < kGroupsPerBlock; ++g) {
    const int width = static_cast<int>(reader->Bits(5));
    const int coded = width < header.maxWidth ? width : static_cast<int>(header.maxWidth);
    for (int i = 0; i < kGroupValues; ++i) {
      int64_t v = reader->Bits(coded);
      if (coded > 0 && ((v >> (coded - 1)) & 1)) v -= int64_t{1} << coded;
      if (width > header.maxWidth) v *= int64_t{1} << (width - header.maxWidth);
      const float x = static_cast<float>(v) * scale * kFilterScale;
      const int k = g * kGroupValues + i;
      transformBuffer[k].re = x * kRotation.t[kBlockFrames - k];
      transformBuffer[k].im = x * kRotation.t[k];
    }
  }
  ippsFFTFwd_CToC_32fc(transformBuffer, transformWork, fftSpec, nullptr);
}

bool CFftVirtualizer::SelectFilterSet(LONG key, LONG rate) {
  int index = -1;
  for (int i = 0; i < kBlobCount; ++i) {
    if (setTable[i].key == key && (setTable[i].rate == rate || setTable[i].rate == -1) && setTable[i].rate != 0) {
      index = i;
      break;
    }
  }
  if (index < 0 || fftSpec == nullptr) return false;
  BlobHeader header;
  if (blobTable[index] == nullptr || !ParseBlobHeader(blobTable[index], &header)) return false;

  activeKey = header.key;
  for (int c = 0; c < kChannels; ++c) {
    inputGains[c] = static_cast<float>(header.gains[c]) / 16384.0f;
    matrix[c][0] = static_cast<float>(header.matrix[c][0]) / 16384.0f;
    matrix[c][1] = static_cast<float>(header.matrix[c][1]) / 16384.0f;
  }
  std::memset(bandCount, 0, sizeof(bandCount));
  for (SHORT b : header.bandLimits) {
    for (LONG k = 0; k < b; ++k) {
      ++bandCount[k];
      ++bandCount[kBlockFrames - 1 - k];
    }
  }

  BitReader reader(blobTable[index], static_cast<ULONG>(header.length), header.payloadOffset);
  if (header.mask & 1) {
    for (int ear = 0; ear < 2; ++ear) {
      for (int m = 0; m < kSharedPartitions; ++m) {
        DecodeBlock(&reader, header);
        for (int k = 0; k < kBlockFrames; ++k) sharedFilter[k][m][ear] = transformWork[k];
      }
    }
  } else {
    std::memset(sharedFilter, 0, sizeof(sharedFilter));
  }
  const LONG channelBits[kChannels] = {2, 4, 2, 8, 16};
  // Block order per channel: left 0, left 1, right 0, right 1 -> indices 0, 2, 1, 3.
  const int slotOfBlock[4] = {0, 2, 1, 3};
  for (int c = 0; c < kChannels; ++c) {
    if (header.mask & channelBits[c]) {
      for (int b = 0; b < 4; ++b) {
        DecodeBlock(&reader, header);
        for (int k = 0; k < kBlockFrames; ++k) channelFilters[c][k][slotOfBlock[b]] = transformWork[k];
      }
    } else {
      std::memset(channelFilters[c], 0, sizeof(channelFilters[c]));
    }
  }
  return true;
}

bool CFftVirtualizer::SetRoom(LONG key, LONG rate) {
  roomKey.store(key, std::memory_order_relaxed);
  roomRate.store(rate, std::memory_order_relaxed);
  reloadFlag.store(1, std::memory_order_release);
  return true;
}

void CFftVirtualizer::Process(float* const* inPlanes, float* const* outPlanes, ULONG frames) {
  LONG speakerConfig = 1;
  float g = 32768.0f;
  if (settings != nullptr) {
    speakerConfig = LoadWord(settings->SpeakerConfig);
    if (speakerConfig == 1 && LoadWord(settings->HeadphoneVirtualizerEnable) == 0) return;
    if (speakerConfig == 4 && LoadWord(settings->VirtualSpeakerEnable) == 0) return;
    if (LoadWord(settings->DecoderBoost) != 0) g = 65536.0f;
  }
  if (reloadFlag.load(std::memory_order_acquire) != 0) {
    const LONG key = roomKey.load(std::memory_order_relaxed);
    const LONG rate = roomRate.load(std::memory_order_relaxed);
    // A key with no set for the rate leaves the active set in place.
    LoadFilterSets();
    SelectFilterSet(key, rate);
    // A failed reload is not retried every block; the next SetRoom asks again.
    reloadFlag.store(0, std::memory_order_relaxed);
  }
  const bool headphones = speakerConfig == 1;
  // Engine planes: L, R, Ls, Rs, C, LFE, Lb, Rb.
  const float* l = inPlanes[0];
  const float* r = inPlanes[1];
  const float* ls = inPlanes[2];
  const float* rs = inPlanes[3];
  const float* c = inPlanes[4];
  const float* lfe = inPlanes[5];
  float* outL = outPlanes[0];
  float* outR = outPlanes[1];

  // Pieces never cross a block end, whatever the caller's frame count.
  ULONG done = 0;
  while (done < frames) {
    ULONG piece = static_cast<ULONG>(kBlockFrames - blockPosition);
    if (piece > frames - done) piece = frames - done;
    for (ULONG i = 0; i < piece; ++i) {
      const ULONG n = done + i;
      float* in = inputHistory[blockPosition + static_cast<LONG>(i)];
      const float low = headphones ? lfe[n] : 0.0f;
      in[0] = (headphones ? l[n] + low : l[n]) * kInputScale;
      in[1] = c[n] * kInputScale;
      in[2] = (headphones ? r[n] + low : r[n]) * kInputScale;
      in[3] = ls[n] * kInputScale;
      in[4] = rs[n] * kInputScale;
    }
    blockPosition += static_cast<LONG>(piece);
    if (blockPosition == kBlockFrames) {
      ProcessBlock();
      blockPosition = 0;
    }
    for (ULONG i = 0; i < piece; ++i) {
      const LONG at = (blockPosition + static_cast<LONG>(i)) & (kBlockFrames - 1);
      outL[done + i] = g * outputBuffer[at][0];
      outR[done + i] = g * outputBuffer[at][1];
    }
    done += piece;
  }
}

void CFftVirtualizer::ProcessBlock() {
  if (activeKey == 0 || activeKey == 4) {
    for (int j = 0; j < kBlockFrames; ++j) {
      float left = 0.0f;
      float right = 0.0f;
      for (int ch = 0; ch < kChannels; ++ch) {
        left += matrix[ch][0] * inputHistory[j][ch];
        right += matrix[ch][1] * inputHistory[j][ch];
      }
      outputBuffer[j][0] = left;
      outputBuffer[j][1] = right;
    }
    return;
  }
  if (fftSpec == nullptr) return;
  for (int ch = 0; ch < kChannels; ++ch) {
    for (int j = 0; j < kBlockFrames; ++j) {
      const float re = previousInput[ch][j];
      const float im = inputHistory[j][ch];
      const float wr = kRotation.t[kBlockFrames - j];
      const float wi = kRotation.t[j];
      transformBuffer[j].re = re * wr - im * wi;
      transformBuffer[j].im = re * wi + im * wr;
      previousInput[ch][j] = im;
    }
    ippsFFTFwd_CToC_32fc(transformBuffer, transformWork, fftSpec, nullptr);
    AccumulateChannel(ch, ch == 0);
  }
  AccumulateShared();
  ippsFFTFwd_CToC_32fc(leftAccumulator, transformWork, fftSpec, nullptr);
  std::memcpy(leftAccumulator, transformWork, sizeof(leftAccumulator));
  ippsFFTFwd_CToC_32fc(rightAccumulator, transformWork, fftSpec, nullptr);
  std::memcpy(rightAccumulator, transformWork, sizeof(rightAccumulator));
  WriteOutput();
}

void CFftVirtualizer::AccumulateChannel(int ch, bool first) {
  if (first) {
    channelSlot = channelSlot == 0 ? 1 : channelSlot - 1;
    std::memset(leftAccumulator, 0, sizeof(leftAccumulator));
    std::memset(rightAccumulator, 0, sizeof(rightAccumulator));
    std::memset(sharedInput, 0, sizeof(sharedInput));
  }
  const int p = channelSlot;
  const int q = 1 - p;
  const float gain = inputGains[ch];
  for (int k = 0; k < kBlockFrames; ++k) {
    Ipp32fc& old = channelDelay[ch][k][p];
    sharedInput[k].re += gain * old.re;
    sharedInput[k].im += gain * old.im;
    old = transformWork[k];
    const Ipp32fc* f = channelFilters[ch][k];
    const Ipp32fc& z = transformWork[k];
    const Ipp32fc& prev = channelDelay[ch][k][q];
    AddConjProduct(&leftAccumulator[k], f[0], z);
    AddConjProduct(&rightAccumulator[k], f[1], z);
    AddConjProduct(&leftAccumulator[k], f[2], prev);
    AddConjProduct(&rightAccumulator[k], f[3], prev);
  }
}

void CFftVirtualizer::AccumulateShared() {
  sharedSlot = sharedSlot == 0 ? kSharedPartitions - 1 : sharedSlot - 1;
  const int s = sharedSlot;
  for (int k = 0; k < kBlockFrames; ++k) {
    sharedDelay[k][s] = sharedInput[k];
    const LONG count = bandCount[k];
    for (LONG m = 0; m < count; ++m) {
      const Ipp32fc& h = sharedDelay[k][(s + m) % kSharedPartitions];
      AddConjProduct(&leftAccumulator[k], sharedFilter[k][m][0], h);
      AddConjProduct(&rightAccumulator[k], sharedFilter[k][m][1], h);
    }
  }
}

void CFftVirtualizer::WriteOutput() {
  for (int n = 0; n < kBlockFrames; ++n) {
    const float tn = kRotation.t[n];
    const float tc = kRotation.t[kBlockFrames - n];
    outputBuffer[n][0] = -(leftAccumulator[n].re * tn + leftAccumulator[n].im * tc);
    outputBuffer[n][1] = -(rightAccumulator[n].re * tn + rightAccumulator[n].im * tc);
  }
}
