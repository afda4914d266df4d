// CDolbyHeadphoneV2 against a straightforward model of its network written
// here from the design (one float ring addressed modulo its length, every
// step as the design lists it): the 48000 Hz impulse responses match
// sample for sample; the derived records of the other rates clear their own
// memory lengths; layouts that feed nothing ring out to silence; outputs are
// whole 16-bit steps; the log lines are the object's own.
#include "driver/effects/virtualizer/dolby_headphone_v2.h"

#include <ksim/debug_log.h>
#include <ksim/pool.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "driver/engine/aligned_pool.h"
#include "tests/support/kernel_fixture.h"

namespace {

float F(ULONG bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The reference network over the flat 48000 Hz record.
class ReferenceNetwork {
 public:
  // Loads the 244 record words as floats and starts a zeroed ring of 3588 cells. Step reads r in
  // sections: four triples of delay and two taps at r[0..11], gains P from r[12], FIR groups from
  // r[48] and output weights M from r[179].
  explicit ReferenceNetwork(const ULONG* bits) : r(244), mem(3588, 0.0f) {
    for (int i = 0; i < 244; ++i) r[static_cast<size_t>(i)] = F(bits[i]);
  }
  // in: L, R, Ls, Rs, C, LFE, Lb, Rb at 16-bit scale; code 5 or 7.
  void Step(const float in[8], int code, float* yl, float* yr) {
    const long len = 3588;
    const long b = pos;
    pos = (pos + 1) % len;
    // cell maps any offset, negative ones included, into the ring relative to this step's base b.
    // Because b advances one cell per Step, a value written at offset k is read at offset k-1 on
    // the next step, and that is how every delay slides. Example with b=0: offset -1 gives ((-1 %
    // 3588) + 3588) % 3588 = 3587.
    auto cell = [&](long k) -> float& { return mem[static_cast<size_t>((((b + k) % len) + len) % len)]; };
    const float* P = &r[12];
    const float* M = &r[12 + 36 + 131];
    const float s = 1.0f / 32768.0f;
    float E[4];
    long cur = 0;
    // Each early tap moves cur back by its record delay, blends two neighbouring cells with its
    // two weights, then skips two more cells. So c lies 8 cells plus the four delays below the
    // base.
    for (int i = 0; i < 4; ++i) {
      cur -= static_cast<long>(r[static_cast<size_t>(3 * i)]);
      E[i] = cell(cur) * r[static_cast<size_t>(3 * i + 1)] + cell(cur - 1) * r[static_cast<size_t>(3 * i + 2)];
      cur -= 2;
    }
    const long c = cur;
    const float lfe = F(0x3F34FDF4) * s * in[5];
    float IL = s * in[0] + lfe, IR = s * in[1] + lfe, IC = s * in[4];
    // Code 5 sends planes 2 and 3 to the X pair and leaves Y silent. Any other code takes X from
    // planes 6 and 7, and only code 7 also sends planes 2 and 3 to Y.
    float X1 = code == 5 ? s * in[2] : s * in[6], X2 = code == 5 ? s * in[3] : s * in[7];
    float Y1 = code == 7 ? s * in[2] : 0.0f, Y2 = code == 7 ? s * in[3] : 0.0f;
    float In[4] = {P[0] * IR + P[1] * X2, P[2] * IL + P[3] * X1, P[4] * Y1 + P[5] * IC, P[6] * Y2 + P[7] * IC};
    cell(c) = In[0];
    float v[4];
    // Four sections, six cells apart. Each one sums its input with five older cells and stores the
    // doubled sum one cell lower. It then clears another cell and plants the next section's input
    // where the next step reads it as that section's newest old cell.
    for (int k = 0; k < 4; ++k) {
      const long x = c - 1 - 6 * k;
      v[k] = 2.0f * (P[8] * In[k] + P[9] * cell(x) + P[10] * cell(x - 1) + P[11] * (cell(x - 2) + cell(x - 4)) +
                     P[12] * (cell(x - 3) + cell(x - 5)));
      cell(x - 1) = v[k];
      cell(x - 3) = 0.0f;
      if (k < 3) cell(x - 5) = In[k + 1];
    }
    const float Cg = P[13] * IC;
    // Q0 pairs the left input with the last early tap and Q1 pairs the right input with the first,
    // so the taps cross sides.
    const float Q0 = P[14] * IL + P[15] * E[3], Q1 = P[16] * IR + P[17] * E[0];
    const float Q2 = P[20] * X1 + P[21] * E[1], Q3 = P[22] * X2 + P[23] * E[2];
    const long x3 = c - 19;
    cell(x3 - 5) = Cg;
    long y = x3 - 7, z = 0;
    size_t at = 12 + 36;
    float Fj[7];
    // Seven FIR groups. Each is preceded in the record by its length L and is applied to every
    // second cell from y downward. Between groups one cell is cleared and y steps down 2L+1. The
    // end of the last group fixes z.
    for (int j = 0; j < 7; ++j) {
      const long L = static_cast<long>(r[at++]);
      float sum = 0.0f;
      for (long t = 0; t < L; ++t) sum += cell(y - 2 * t) * r[at + static_cast<size_t>(t)];
      at += static_cast<size_t>(L);
      Fj[j] = sum;
      if (j < 6) {
        cell(y - 2 * L + 1) = 0.0f;
        y = y - 2 * L - 1;
      } else {
        z = y - 2 * L + 1;
      }
    }
    float S = 0.0f, T = 0.0f;
    for (int j = 0; j < 7; ++j) S += M[j] * Fj[j];
    for (int j = 0; j < 7; ++j) T += M[j + 7] * Fj[j];
    cell(z) = S;
    float a[11];
    // The ten cells below z are captured before the even ones are overwritten. L therefore mixes
    // old contents with the fresh centre, Q and Y values under M[14..28]. The right side repeats
    // this ten cells lower with M[29..43].
    for (int i = 1; i <= 10; ++i) a[i] = cell(z - i);
    cell(z - 2) = Cg;
    cell(z - 4) = Q0;
    cell(z - 6) = P[18] * Y1;
    cell(z - 8) = Q2;
    float L = M[14] * S + M[15] * a[1] + M[16] * a[2] + M[17] * Cg + M[18] * a[3] + M[19] * a[4] + M[20] * Q0 +
              M[21] * a[5] + M[22] * a[6] + M[23] * (P[18] * Y1) + M[24] * a[7] + M[25] * a[8] + M[26] * Q2 +
              M[27] * a[9] + M[28] * a[10];
    cell(z - 10) = T;
    const long z2 = z - 10;
    for (int i = 1; i <= 10; ++i) a[i] = cell(z2 - i);
    cell(z2 - 2) = Cg;
    cell(z2 - 4) = Q1;
    cell(z2 - 6) = P[19] * Y2;
    cell(z2 - 8) = Q3;
    float R = M[29] * T + M[30] * a[1] + M[31] * a[2] + M[32] * Cg + M[33] * a[3] + M[34] * a[4] + M[35] * Q1 +
              M[36] * a[5] + M[37] * a[6] + M[38] * (P[19] * Y2) + M[39] * a[7] + M[40] * a[8] + M[41] * Q3 +
              M[42] * a[9] + M[43] * a[10];
    // Each section output is added to its early tap. Four lines each store a weighted mix of all
    // four, spaced by the record-held gaps w[4].
    const float A[4] = {v[0] + E[0], v[1] + E[1], v[2] + E[2], v[3] + E[3]};
    long u = z2 - 10;
    for (int line = 0; line < 4; ++line) {
      const float* w = &M[44 + 5 * line];
      cell(u) = w[0] * A[0] + w[1] * A[1] + w[2] * A[2] + w[3] * A[3];
      if (line < 3) u -= static_cast<long>(w[4]);
    }
    *yl = Round16(L);
    *yr = Round16(R);
  }
  // Clamps at a threshold just under full scale, then adds 65536.5 so truncation rounds to nearest
  // on a positive value. The uint16-then-int16 casts then remove the offset. Example: y=-0.5 gives
  // 49152.5, which truncates to 49152 and reads back as -16384; y=-1 gives -32768.
  static float Round16(float y) {
    if (y >= F(0x3F7FFF00)) y = 32767.0f / 32768.0f;
    if (y < -F(0x3F7FFF00)) y = -1.0f;
    return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(static_cast<long>(65536.5f + 32768.0f * y))));
  }

 private:
  std::vector<float> r;
  std::vector<float> mem;
  long pos = 0;
};

class DolbyHeadphoneV2Test : public ktest::KernelTest {
 protected:
  void TearDown() override {
    CDolbyHeadphoneV2::Destroy(hp);
    KernelTest::TearDown();
  }
  // Runs the planes through in 128-frame calls; returns left and right.
  void Run(std::vector<std::vector<float>>& planes, std::vector<float>* l, std::vector<float>* r) {
    // The object keeps its state between calls, so successive Runs continue one stream. Every
    // caller passes a length that is a multiple of 128, such as 128*60.
    const size_t n = planes[0].size();
    l->resize(n);
    r->resize(n);
    for (size_t at = 0; at < n; at += 128) {
      float* in[8];
      for (int c = 0; c < 8; ++c) in[c] = planes[static_cast<size_t>(c)].data() + at;
      std::vector<float> outL(128), outR(128);
      float* out[2] = {outL.data(), outR.data()};
      hp->UpdateParams(in, out, 128);
      std::copy(outL.begin(), outL.end(), l->begin() + static_cast<long>(at));
      std::copy(outR.begin(), outR.end(), r->begin() + static_cast<long>(at));
    }
  }
  CDolbyHeadphoneV2* hp = nullptr;
};

// For each layout and each plane, a fresh object and a fresh reference see impulses of 30000 at
// frame 0 and -12000 at frame 500. Each output sample must equal the reference exactly, with no
// tolerance.
TEST_F(DolbyHeadphoneV2Test, ImpulseResponsesMatchTheReferenceNetworkAt48000) {
  for (int code : {5, 7}) {
    for (int channel = 0; channel < 8; ++channel) {
      CDolbyHeadphoneV2::Destroy(hp);
      hp = CDolbyHeadphoneV2::Create(48000, code);
      ASSERT_NE(hp, nullptr);
      ReferenceNetwork ref(CDolbyHeadphoneV2::Record48000Bits());
      const size_t n = 128 * 60;
      std::vector<std::vector<float>> planes(8, std::vector<float>(n, 0.0f));
      planes[static_cast<size_t>(channel)][0] = 30000.0f;
      planes[static_cast<size_t>(channel)][500] = -12000.0f;
      // The reference reads this untouched copy, so nothing done to planes during Run can alter
      // the expected values.
      std::vector<std::vector<float>> copy = planes;
      std::vector<float> l, r;
      Run(planes, &l, &r);
      double energy = 0.0;
      for (size_t i = 0; i < n; ++i) {
        float in[8];
        for (int c = 0; c < 8; ++c) in[c] = copy[static_cast<size_t>(c)][i];
        float el, er;
        ref.Step(in, code, &el, &er);
        ASSERT_EQ(l[i], el) << "code " << code << " channel " << channel << " sample " << i;
        ASSERT_EQ(r[i], er) << "code " << code << " channel " << channel << " sample " << i;
        energy += static_cast<double>(el) * el + static_cast<double>(er) * er;
      }
      // Channels the layout uses are heard.
      const bool used = channel != 6 && channel != 7 ? true : code == 7;
      EXPECT_EQ(energy > 0.0, used) << code << " " << channel;
    }
  }
}

// Input at four times full scale drives the clamp, and floor equality shows each output is a whole
// 16-bit step.
TEST_F(DolbyHeadphoneV2Test, StereoAndQuadLayoutsRingOutToSilenceAndOutputsAreWhole16BitSteps) {
  hp = CDolbyHeadphoneV2::Create(48000, 5);
  ASSERT_NE(hp, nullptr);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> full(-32768.0f, 32767.0f);
  std::vector<std::vector<float>> planes(8, std::vector<float>(128 * 40));
  for (auto& p : planes) {
    for (float& v : p) v = full(gen) * 4.0f;  // far beyond full scale
  }
  std::vector<float> l, r;
  Run(planes, &l, &r);
  for (size_t i = 0; i < l.size(); ++i) {
    ASSERT_EQ(l[i], std::floor(l[i]));
    ASSERT_GE(l[i], -32768.0f);
    ASSERT_LE(r[i], 32767.0f);
  }
  // Set switches the running object. After 41 passes over the same loud planes, the whole last
  // pass must be exactly zero: codes 1 and 3 admit no input, and the state left from code 5 has
  // fully decayed.
  for (LONG code : {1, 3}) {
    hp->Set(48000, code);
    Run(planes, &l, &r);
    for (int again = 0; again < 40; ++again) Run(planes, &l, &r);  // the tail dies away
    for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << code << " " << i;
  }
}

// A non-number or an infinity in the input plays as silence: the output is
// exactly that of the same input with a zero there, and the reverberator
// does not carry it on.
TEST_F(DolbyHeadphoneV2Test, NonNumbersInTheInputPlayAsSilence) {
  // Clean and poisoned planes differ only at plane i, frame 300+7i, where clean holds 0 and
  // poisoned holds a NaN, +inf or -inf. Two fresh objects must then give identical outputs over
  // all 20 blocks.
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> level(-8000.0f, 8000.0f);
  std::vector<std::vector<float>> clean(8, std::vector<float>(128 * 20));
  for (auto& p : clean) {
    for (float& v : p) v = level(gen);
  }
  auto poisoned = clean;
  const float bad[] = {std::nanf(""), INFINITY, -INFINITY};
  for (size_t i = 0; i < 3; ++i) {
    clean[i][300 + 7 * i] = 0.0f;
    poisoned[i][300 + 7 * i] = bad[i];
  }
  std::vector<float> cl, cr, pl, pr;
  hp = CDolbyHeadphoneV2::Create(48000, 7);
  ASSERT_NE(hp, nullptr);
  Run(clean, &cl, &cr);
  CDolbyHeadphoneV2::Destroy(hp);
  hp = CDolbyHeadphoneV2::Create(48000, 7);
  ASSERT_NE(hp, nullptr);
  Run(poisoned, &pl, &pr);
  EXPECT_EQ(pl, cl);
  EXPECT_EQ(pr, cr);
}

// Create logs the constructor, Init and Set lines. The update line must appear once, on the first
// processing call after Set.
TEST_F(DolbyHeadphoneV2Test, RatesPickTheirRecordsAndLogTheirWork) {
  ksim::ClearDebugOutput();
  hp = CDolbyHeadphoneV2::Create(96000, 5);
  ASSERT_NE(hp, nullptr);
  EXPECT_TRUE(ksim::DebugOutputContains("CDolbyHeadphoneV2::CDolbyHeadphoneV2()"));
  EXPECT_TRUE(ksim::DebugOutputContains("CDolbyHeadphoneV2::Init()"));
  EXPECT_TRUE(ksim::DebugOutputContains("CDolbyHeadphoneV2::Set(), rate = 96000, chans = 5"));
  std::vector<std::vector<float>> planes(8, std::vector<float>(128, 1000.0f));
  std::vector<float> l, r;
  Run(planes, &l, &r);
  size_t updates = 0;
  for (const std::string& line : ksim::DebugOutput()) {
    updates += line.find("CDolbyHeadphoneV2::UpdateParams(), parameters updated") != std::string::npos;
  }
  EXPECT_EQ(updates, 1u);
  EXPECT_EQ(hp->MemoryLength(), 7155);
  struct Case {
    LONG rate, index, cells, taps, firFirst;
  };
  // Each case gives a rate's record index, ring length, taps per group and first FIR length. 22050
  // is expected to share index 1 and its record with 44100.
  for (const Case c : {Case{48000, 0, 3588, 2, 16}, Case{44100, 1, 3307, 2, 15}, Case{32000, 2, 2408, 3, 10},
                       Case{96000, 16, 7155, 4, 34}, Case{88200, 17, 6595, 4, 32}, Case{22050, 1, 3307, 2, 15}}) {
    hp->Set(c.rate, 5);
    Run(planes, &l, &r);
    EXPECT_EQ(hp->ActiveRateIndex(), c.index) << c.rate;
    EXPECT_EQ(hp->MemoryLength(), c.cells) << c.rate;
    const HeadphoneV2Record* rec = CDolbyHeadphoneV2::Record(c.index);
    EXPECT_EQ(rec->tapsPerGroup, c.taps);
    EXPECT_EQ(rec->firLength[0], c.firFirst);
    double sum = 0.0;
    for (float v : l) sum += std::fabs(v);
    EXPECT_GT(sum, 0.0) << c.rate;
  }
  // A channel code outside 0..7 is dropped.
  hp->Set(48000, 9);
  Run(planes, &l, &r);
  EXPECT_EQ(hp->ActiveChannelCode(), 5);
  EXPECT_EQ(hp->ActiveRateIndex(), 1);
  // Out of memory: no object.
  ksim::FailAllocationsWithTag(kEnginePoolTag, 1);
  EXPECT_EQ(CDolbyHeadphoneV2::Create(48000, 5), nullptr);
  ksim::ClearPoolFaults();
}

}  // namespace
