// CDolbyHeadphoneV2: the per-rate records and the per-sample network. The
// 48000 Hz record is the reference; the other rates keep its rate-independent
// weights and take their own delays, with early taps and FIR sections
// resampled from the 48000 Hz ones to their stated lengths.
#include "driver/effects/virtualizer/dolby_headphone_v2.h"

#include <cmath>
#include <cstring>
#include <new>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/framework_log.h"

namespace {

constexpr ULONG kRecord48000Bits[244] = {
    
0x4415C000, 0x3EC2C000, 0x3EC2C000, 0x4459C000, 0x3EAC1000, 0x3EAC1000, 0x44428000, 0x3EB38000, 
    0x3EB38000, 0x44810000, 0x3E9FE000, 0x3E9FE000, 0xBF0D3C6B, 0x3F1E7347, 0x3F0D3C6B, 0x3F1E7347, 
    0x3F10ADCA, 0x3EA8C764, 0x3F10ADCA, 0x3EA8C764, 0x3EFB3800, 0xBF7B3400, 0x3EFB3800, 0x3F7B2400, 
    0xBEF69400, 0x3F800000, 0x3F800000, 0x3F5735B6, 0x3F800000, 0x3F5735B6, 0x3F51EC00, 0x3F51EC00, 
    0x3F68F400, 0x3F800000, 0x3F68F400, 0x3F800000, 0x3F000000, 0x3F000000, 0x3F000000, 0xBF000000, 
    0x3F000000, 0x3F000000, 0x3F000000, 0xBF000000, 0x3F000000, 0x3F000000, 0x3F000000, 0xBF000000, 
    0x41800000, 0x3E195800, 0xBD9ED000, 0x3C290000, 0xBD042000, 0x3D00E000, 0xBC834000, 0x3CAE0000, 
    0xBC3B0000, 0x3C3F8000, 0x3C338000, 0x3BF00000, 0x3C1C8000, 0xBBC20000, 0xBAC40000, 0xBBA80000, 
    0xBB870000, 0x41800000, 0x3E060000, 0xBDBCE000, 0xBCCC8000, 0x3D964000, 0x3D7B4000, 0x3CD20000, 
    0x3AA80000, 0xBC360000, 0x3C250000, 0x3CC60000, 0x3BEC0000, 0x3C430000, 0xBC070000, 0x3AF00000, 
    0x3B600000, 0xBA100000, 0x41800000, 0x3E186000, 0xBDF14000, 0x3CF68000, 0xBDFD2000, 0x3CF58000, 
    0xBDA38000, 0x3D1F4000, 0xBCBF0000, 0x3D0E4000, 0xBC3F0000, 0x3CC48000, 0xBCD78000, 0xBB1C0000, 
    0xBCC60000, 0xBC050000, 0xBC6B0000, 0x41A00000, 0x3AA00000, 0xBD250000, 0x3C6A0000, 0x3DAE4000, 
    0xBDB4C000, 0x3D320000, 0xBBF40000, 0x3C1A0000, 0xBC540000, 0xBB1C0000, 0xBC000000, 0xBB9E0000, 
    0xBBEC0000, 0x3BD80000, 0x3D1B4000, 0x3CE18000, 0x3D008000, 0x3CB28000, 0x3C790000, 0x3C290000, 
    0x41A00000, 0x3B040000, 0xBD2D4000, 0x3C660000, 0x3DAA0000, 0xBDB54000, 0x3D290000, 0xBBF60000, 
    0x3BE20000, 0xBC510000, 0xBBB20000, 0xBBDE0000, 0xBC170000, 0xBB600000, 0xBBC80000, 0xBD62C000, 
    0xBD010000, 0xBD23C000, 0xBCD10000, 0xBC6B0000, 0xBC4C0000, 0x41900000, 0x3A500000, 0x3C450000, 
    0x3D3E4000, 0x3C040000, 0xBD3E8000, 0x3D3C8000, 0xBC888000, 0xBC3C0000, 0x3C5F0000, 0x3D2F0000, 
    0x3C9B0000, 0x3CAF0000, 0xBBC20000, 0x3C2C0000, 0x3A880000, 0x3C820000, 0x3BB60000, 0x3C8B0000, 
    0x41900000, 0xBB0C0000, 0x3C860000, 0x3D2C0000, 0x3C6F0000, 0xBD56C000, 0x3D538000, 0xBCDF8000, 
    0x3C010000, 0xBD4C8000, 0xBD580000, 0xBCBF8000, 0xBD0E8000, 0x3AF80000, 0xBBCC0000, 0xBC5A0000, 
    0xBC250000, 0xBC730000, 0xBC8D8000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 
    0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0xBF800000, 0x3F800000, 0xBF800000, 0x3F800000, 
    0xBF800000, 0x3F000000, 0x3F800000, 0x3F000000, 0x3E8E8400, 0x3C078000, 0xBE16D800, 0x3ED33000, 
    0xBC9C0000, 0xBE02E000, 0x3F007C00, 0xBBB60000, 0xBD4DC000, 0x3EDB4000, 0xBD4C8000, 0xBCD58000, 
    0x3F000000, 0x3F800000, 0x3F000000, 0x3E8E8400, 0x3C078000, 0xBE16D800, 0x3ED33000, 0xBC9C0000, 
    0xBE02E000, 0x3F007C00, 0xBBB60000, 0xBD4DC000, 0x3EDB4000, 0xBD4C8000, 0xBCD58000, 0xBE1C2000, 
    0xBDCD8000, 0x3E98A000, 0x3F6FD800, 0x44164000, 0xBF67E000, 0x3E582000, 0xBEBC2000, 0xBC010000, 
    0x445A4000, 0x3C858000, 0x3F61D800, 0x3EEF7800, 0xBD53C000, 0x44430000, 0xBECA4800, 0xBED14800, 
    0x3F3F2000, 0xBEB0F800, 0x44814000, 0x00000000, };

constexpr LONG kRecord48000Cells = 3588;

float FromBits(ULONG bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

HeadphoneV2Record Parse48000() {
  HeadphoneV2Record r{};
  int i = 0;
  r.tapsPerGroup = 2;
  for (int g = 0; g < 4; ++g) {
    r.earlyDelay[g] = static_cast<LONG>(FromBits(kRecord48000Bits[i++]));
    for (int t = 0; t < 2; ++t) r.earlyTaps[g][t] = FromBits(kRecord48000Bits[i++]);
  }
  for (float& p : r.p) p = FromBits(kRecord48000Bits[i++]);
  for (int j = 0; j < HeadphoneV2Record::kFirSections; ++j) {
    r.firLength[j] = static_cast<LONG>(FromBits(kRecord48000Bits[i++]));
    for (LONG t = 0; t < r.firLength[j]; ++t) r.fir[j][t] = FromBits(kRecord48000Bits[i++]);
  }
  for (float& m : r.m) m = FromBits(kRecord48000Bits[i++]);
  return r;
}

struct RateLayout {
  LONG tapsPerGroup;
  LONG earlyDelay[4];
  LONG firLength[7];
  LONG feedbackDelay[3];
};

// Resamples the 48000 Hz record to another rate's lengths and delays.
HeadphoneV2Record Derive(const HeadphoneV2Record& ref, const RateLayout& layout) {
  HeadphoneV2Record r = ref;
  r.tapsPerGroup = layout.tapsPerGroup;
  for (int g = 0; g < 4; ++g) {
    r.earlyDelay[g] = layout.earlyDelay[g];
    // Same total weight spread over the group's taps.
    const float tap = (ref.earlyTaps[g][0] + ref.earlyTaps[g][1]) / static_cast<float>(layout.tapsPerGroup);
    for (int t = 0; t < HeadphoneV2Record::kMaxTapsPerGroup; ++t) {
      r.earlyTaps[g][t] = t < layout.tapsPerGroup ? tap : 0.0f;
    }
  }
  for (int j = 0; j < HeadphoneV2Record::kFirSections; ++j) {
    const LONG from = ref.firLength[j];
    const LONG to = layout.firLength[j];
    r.firLength[j] = to;
    const double step = static_cast<double>(from - 1) / static_cast<double>(to - 1);
    const double norm = static_cast<double>(from) / static_cast<double>(to);
    for (LONG t = 0; t < HeadphoneV2Record::kMaxFirTaps; ++t) {
      if (t >= to) {
        r.fir[j][t] = 0.0f;
        continue;
      }
      const double at = t * step;
      const LONG i0 = static_cast<LONG>(at);
      const LONG i1 = i0 + 1 < from ? i0 + 1 : i0;
      const double frac = at - i0;
      r.fir[j][t] = static_cast<float>(norm * ((1.0 - frac) * ref.fir[j][i0] + frac * ref.fir[j][i1]));
    }
  }
  r.m[48] = static_cast<float>(layout.feedbackDelay[0]);
  r.m[53] = static_cast<float>(layout.feedbackDelay[1]);
  r.m[58] = static_cast<float>(layout.feedbackDelay[2]);
  return r;
}

struct RecordSet {
  HeadphoneV2Record records[CDolbyHeadphoneV2::kRecordCount];
  RecordSet() {
    records[0] = Parse48000();
    records[1] = Derive(records[0], {2, {550, 800, 715, 948}, {15, 15, 15, 19, 19, 17, 17}, {552, 802, 717}});
    records[2] = Derive(records[0], {3, {399, 580, 518, 687}, {10, 10, 10, 13, 13, 12, 12}, {402, 583, 521}});
    records[3] =
        Derive(records[0], {4, {0x4AF, 0x6CF, 0x615, 0x810}, {34, 34, 34, 42, 42, 38, 38}, {0x4B3, 0x6D3, 0x619}});
    records[4] =
        Derive(records[0], {4, {1102, 1602, 1430, 1897}, {32, 32, 32, 40, 40, 36, 36}, {1106, 1606, 1434}});
  }
};
const RecordSet kRecords;

// Rate index -> slot in kRecords and memory cells.
int Slot(LONG rateIndex) {
  switch (rateIndex) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 16: return 3;
    case 17: return 4;
    default: return -1;
  }
}
constexpr LONG kCells[CDolbyHeadphoneV2::kRecordCount] = {3588, 3307, 2408, 7155, 6595};

constexpr float kScale = 1.0f / 32768.0f;
constexpr float kLfeWeight = 0.707f;  // 0x3F34FDF4

}  // namespace

const ULONG* CDolbyHeadphoneV2::Record48000Bits() { return kRecord48000Bits; }

LONG CDolbyHeadphoneV2::RateIndex(LONG rate) {
  switch (rate) {
    case 48000: return 0;
    case 44100: return 1;
    case 32000: return 2;
    case 96000: return 16;
    case 88200: return 17;
    default: return 1;
  }
}

const HeadphoneV2Record* CDolbyHeadphoneV2::Record(LONG rateIndex) {
  const int slot = Slot(rateIndex);
  return slot < 0 ? nullptr : &kRecords.records[slot];
}

LONG CDolbyHeadphoneV2::MemoryCells(LONG rateIndex) {
  const int slot = Slot(rateIndex);
  return slot < 0 ? 0 : kCells[slot];
}

CDolbyHeadphoneV2::CDolbyHeadphoneV2()
    : activeRateIndex(0),
      activeChannelCode(0),
      requestedRateIndex(0),
      requestedChannelCode(0),
      memoryLength(kRecord48000Cells),
      base(0),
      position(0) {
  FrameworkLog("CDolbyHeadphoneV2::CDolbyHeadphoneV2()");
}

CDolbyHeadphoneV2* CDolbyHeadphoneV2::Create(LONG rate, LONG channelCode) {
  void* block = AlignedPoolAlloc(sizeof(CDolbyHeadphoneV2));
  if (block == nullptr) return nullptr;
  CDolbyHeadphoneV2* object = new (block) CDolbyHeadphoneV2;
  object->Init();
  object->Set(rate, channelCode);
  return object;
}

void CDolbyHeadphoneV2::Destroy(CDolbyHeadphoneV2* object) {
  if (object == nullptr) return;
  object->~CDolbyHeadphoneV2();
  AlignedPoolFree(object);
}

void CDolbyHeadphoneV2::Init() {
  FrameworkLog("CDolbyHeadphoneV2::Init()");
  activeRateIndex = 0;
  activeChannelCode = 0;
  requestedRateIndex.store(0, std::memory_order_relaxed);
  requestedChannelCode.store(0, std::memory_order_relaxed);
  base = 0;
  position = 0;
  memoryLength = kRecord48000Cells;
  std::memset(memory, 0, sizeof(float) * static_cast<size_t>(memoryLength));
}

void CDolbyHeadphoneV2::Set(LONG rate, LONG channelCode) {
  FrameworkLog("CDolbyHeadphoneV2::Set(), rate = %d, chans = %d", static_cast<int>(rate),
               static_cast<int>(channelCode));
  requestedRateIndex.store(RateIndex(rate), std::memory_order_relaxed);
  requestedChannelCode.store(channelCode, std::memory_order_relaxed);
}

void CDolbyHeadphoneV2::UpdateParams(float* const* inPlanes, float* const* outPlanes, ULONG frames) {
  const LONG rateIndex = requestedRateIndex.load(std::memory_order_relaxed);
  const LONG code = requestedChannelCode.load(std::memory_order_relaxed);
  if (rateIndex != activeRateIndex || code != activeChannelCode) {
    if (Record(rateIndex) != nullptr && code >= 0 && code <= 7) {
      activeRateIndex = rateIndex;
      activeChannelCode = code;
      base = 0;
      position = 0;
      memoryLength = MemoryCells(rateIndex);
      std::memset(memory, 0, sizeof(float) * static_cast<size_t>(memoryLength));
      FrameworkLog("CDolbyHeadphoneV2::UpdateParams(), parameters updated");
    } else {
      requestedRateIndex.store(activeRateIndex, std::memory_order_relaxed);
      requestedChannelCode.store(activeChannelCode, std::memory_order_relaxed);
    }
  }
  const HeadphoneV2Record& rec = *Record(activeRateIndex);
  for (ULONG n = 0; n < frames; ++n) {
    float in[8];
    for (int ch = 0; ch < 8; ++ch) {
      // A non-number would live on in the reverberator's rings: play it as silence.
      const float v = inPlanes[ch] != nullptr ? inPlanes[ch][n] : 0.0f;
      in[ch] = std::isfinite(v) ? v : 0.0f;
    }
    float left;
    float right;
    RenderSample(rec, in, &left, &right);
    outPlanes[0][n] = left;
    outPlanes[1][n] = right;
  }
}

namespace {

// Clamp and round to a whole 16-bit step, as float.
float ToSample16(float y) {
  if (y >= 0.99998474f) y = 32767.0f / 32768.0f;
  if (y < -0.99998474f) y = -1.0f;
  const float v = 65536.5f + 32768.0f * y;
  const LONG whole = static_cast<LONG>(v);
  return static_cast<float>(static_cast<SHORT>(static_cast<USHORT>(whole & 0xFFFF)));
}

}  // namespace

void CDolbyHeadphoneV2::RenderSample(const HeadphoneV2Record& rec, const float in[8], float* left, float* right) {
  const float* p = rec.p;
  const float* m = rec.m;
  base = position;
  position = position + 1 == memoryLength ? 0 : position + 1;

  // Early taps.
  float e[4];
  LONG cursor = 0;
  for (int g = 0; g < 4; ++g) {
    cursor -= rec.earlyDelay[g];
    float sum = 0.0f;
    for (LONG t = 0; t < rec.tapsPerGroup; ++t) sum += Cell(cursor - t) * rec.earlyTaps[g][t];
    e[g] = sum;
    cursor -= rec.tapsPerGroup;
  }
  const LONG c = cursor;

  // Inputs; planes L, R, Ls, Rs, C, LFE, Lb, Rb.
  float il = 0.0f, ir = 0.0f, ic = 0.0f, x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
  if (activeChannelCode == 5 || activeChannelCode == 7) {
    il = kScale * in[0] + kLfeWeight * kScale * in[5];
    ir = kScale * in[1] + kLfeWeight * kScale * in[5];
    ic = kScale * in[4];
    if (activeChannelCode == 5) {
      x1 = kScale * in[2];
      x2 = kScale * in[3];
    } else {
      x1 = kScale * in[6];
      x2 = kScale * in[7];
      y1 = kScale * in[2];
      y2 = kScale * in[3];
    }
  }
  float inputs[4];
  inputs[0] = p[0] * ir + p[1] * x2;
  inputs[1] = p[2] * il + p[3] * x1;
  inputs[2] = p[4] * y1 + p[5] * ic;
  inputs[3] = p[6] * y2 + p[7] * ic;
  Cell(c) = inputs[0];

  // Diffusion sections.
  float v[4];
  for (int k = 0; k < 4; ++k) {
    const LONG x = c - 1 - 6 * k;
    v[k] = 2.0f * (p[8] * inputs[k] + p[9] * Cell(x) + p[10] * Cell(x - 1) + p[11] * (Cell(x - 2) + Cell(x - 4)) +
                   p[12] * (Cell(x - 3) + Cell(x - 5)));
    Cell(x - 1) = v[k];
    Cell(x - 3) = 0.0f;
    if (k < 3) Cell(x - 5) = inputs[k + 1];
  }
  float a[4];
  for (int k = 0; k < 4; ++k) a[k] = v[k] + e[k];
  const float cg = p[13] * ic;
  const float q0 = p[14] * il + p[15] * e[3];
  const float q1 = p[16] * ir + p[17] * e[0];
  const float q2 = p[20] * x1 + p[21] * e[1];
  const float q3 = p[22] * x2 + p[23] * e[2];
  const LONG x3 = c - 19;
  Cell(x3 - 5) = cg;

  // Sparse FIR sections.
  float f[HeadphoneV2Record::kFirSections];
  LONG y = x3 - 7;
  LONG z = 0;
  for (int j = 0; j < HeadphoneV2Record::kFirSections; ++j) {
    const LONG length = rec.firLength[j];
    float sum = 0.0f;
    for (LONG t = 0; t < length; ++t) sum += Cell(y - 2 * t) * rec.fir[j][t];
    f[j] = sum;
    if (j < HeadphoneV2Record::kFirSections - 1) {
      Cell(y - 2 * length + 1) = 0.0f;
      y = y - 2 * length - 1;
    } else {
      z = y - 2 * length + 1;
    }
  }
  float s = 0.0f;
  float t = 0.0f;
  for (int j = 0; j < HeadphoneV2Record::kFirSections; ++j) s += m[j] * f[j];
  for (int j = 0; j < HeadphoneV2Record::kFirSections; ++j) t += m[j + 7] * f[j];
  Cell(z) = s;

  // Left mixer.
  float o[11];
  for (int i = 1; i <= 10; ++i) o[i] = Cell(z - i);
  const float sideL = p[18] * y1;
  Cell(z - 2) = cg;
  Cell(z - 4) = q0;
  Cell(z - 6) = sideL;
  Cell(z - 8) = q2;
  const float yl = m[14] * s + m[15] * o[1] + m[16] * o[2] + m[17] * cg + m[18] * o[3] + m[19] * o[4] + m[20] * q0 +
                   m[21] * o[5] + m[22] * o[6] + m[23] * sideL + m[24] * o[7] + m[25] * o[8] + m[26] * q2 +
                   m[27] * o[9] + m[28] * o[10];
  Cell(z - 10) = t;

  // Right mixer.
  const LONG zr = z - 10;
  for (int i = 1; i <= 10; ++i) o[i] = Cell(zr - i);
  const float sideR = p[19] * y2;
  Cell(zr - 2) = cg;
  Cell(zr - 4) = q1;
  Cell(zr - 6) = sideR;
  Cell(zr - 8) = q3;
  const float yr = m[29] * t + m[30] * o[1] + m[31] * o[2] + m[32] * cg + m[33] * o[3] + m[34] * o[4] + m[35] * q1 +
                   m[36] * o[5] + m[37] * o[6] + m[38] * sideR + m[39] * o[7] + m[40] * o[8] + m[41] * q3 +
                   m[42] * o[9] + m[43] * o[10];

  // Feedback reverberator.
  LONG u = zr - 10;
  Cell(u) = m[44] * a[0] + m[45] * a[1] + m[46] * a[2] + m[47] * a[3];
  u -= static_cast<LONG>(m[48]);
  Cell(u) = m[49] * a[0] + m[50] * a[1] + m[51] * a[2] + m[52] * a[3];
  u -= static_cast<LONG>(m[53]);
  Cell(u) = m[54] * a[0] + m[55] * a[1] + m[56] * a[2] + m[57] * a[3];
  u -= static_cast<LONG>(m[58]);
  Cell(u) = m[59] * a[0] + m[60] * a[1] + m[61] * a[2] + m[62] * a[3];

  *left = ToSample16(yl);
  *right = ToSample16(yr);
}
