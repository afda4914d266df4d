// The karaoke effect chain interface: refused by this driver, and, over
// stand-in items of a driver that serves it, each family of methods with its
// word order (equalizer band checks, the dynamic stages' argument order,
// the reverb's selected read and field replacement, the two reverb switches).
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/include/kv_karaoke_effect_chain.h"
#include "tests/sdk/core/feature_fixture.h"

namespace {

using sdktest::Bits;
using sdktest::Expected;
using sdktest::Words;
using sdktest::WordAt;

// Chain gives item 1200 an 8-byte answer of words 1 and 80 before the lookup, and with it the
// feature is served; without it, ThisDriverRefusesIt sees E_FAIL and no object.
class KaraokeEffectChainTest : public sdktest::FeatureTest {
 protected:
  IKvDKaraAudioEffect* Chain() {
    trace_->StandIn(1200, Words({1, 80}, 8));
    return Feature<IKvDKaraAudioEffect>("IKvDKaraAudioEffect");
  }
};

TEST_F(KaraokeEffectChainTest, ThisDriverRefusesIt) {
  EXPECT_EQ(Feature<IUnknown>("IKvDKaraAudioEffect", E_FAIL), nullptr);
}

TEST_F(KaraokeEffectChainTest, EachMethodFamilySendsItsWords) {
  auto* fx = Chain();
  ASSERT_NE(fx, nullptr);
  // The 124 bytes are words 0 to 29, each holding its own index, with the bypass flag in byte 120.
  // GetEQAll's three ten-word arrays therefore come out as q[3]=3, f[0]=10 and g[9]=29, with
  // bypass 1.
  std::vector<uint8_t> eqAll(124, 0);
  for (uint32_t i = 0; i < 30; ++i) std::memcpy(eqAll.data() + 4 * i, &i, 4);
  eqAll[120] = 1;
  trace_->StandIn(1300, Words({0, 9000}, 8));
  trace_->StandIn(1400, eqAll);
  trace_->StandIn(1402, Words({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 40));
  trace_->StandIn(1404, Words({}, 1));
  trace_->StandIn(1405, Words({}, 12));
  trace_->StandIn(1500, Words({1, 2, 3, 4, 5, 6}, 24));
  trace_->StandIn(1600, Words({}, 24));
  trace_->StandIn(1603, Words({}, 4));
  DWORD v = 0, q[10], f[10], g[10], t, r, a, rl, k, b;
  BYTE bypass = 0;
  const DWORD ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Each entry is a label, the call, its HRESULT, and the ordered G and S records it must leave
  // with their leading words. GetEQ band 0, GetEQ type 3 and SetEQ band 11 must leave no record at
  // all, so they are refused before any request. SetEQ's band 1 goes out as word 0.
  ExpectTraces({
      {"SetLPFFrequency", [&] { return fx->SetLPFFrequency(12000); }, S_OK, {{'G', 1300, {}}, {'S', 1300, {0, 12000}}}},
      {"SetHPFAll", [&] { return fx->SetHPFAll(0, 100); }, S_OK, {{'S', 1200, {0, 100}}}},
      {"GetEQAll", [&] { return fx->GetEQAll(q, f, g, &bypass); }, S_OK, {{'G', 1400, {}}}},
      {"GetEQ frequency band 10", [&] { return fx->GetEQ(1, 10, &v); }, S_OK, {{'G', 1402, {}}}},
      {"GetEQ band 0", [&] { return fx->GetEQ(1, 0, &v); }, E_FAIL, {}},
      {"GetEQ type 3", [&] { return fx->GetEQ(3, 5, &v); }, E_FAIL, {}},
      {"SetEQ gain band 1", [&] { return fx->SetEQ(2, 1, 77); }, S_OK, {{'S', 1405, {2, 0, 77}}}},
      {"SetEQ band 11", [&] { return fx->SetEQ(2, 11, 77); }, E_FAIL, {}},
      {"SetEQBypass 0x101", [&] { return fx->SetEQBypass(0x101); }, S_OK, {{'S', 1404, {}}}},
      {"SetEQAll", [&] { return fx->SetEQAll(ten, ten, ten, 0x201); }, S_OK, {{'S', 1400, {1, 2, 3}}}},
      {"SetDynamicBoostAll", [&] { return fx->SetDynamicBoostAll(11, 13, 14, 15, 12, 16); }, S_OK,
       {{'S', 1500, {11, 12, 13, 14, 15, 16}}}},
      {"GetCompressorRatio", [&] { return fx->GetCompressorRatio(&v); }, S_OK, {{'G', 1603, {}}}},
  });
  EXPECT_EQ(q[3], 3u);
  EXPECT_EQ(f[0], 10u);
  EXPECT_EQ(g[9], 29u);
  EXPECT_EQ(bypass, 1);
  EXPECT_EQ(trace_->StoodIn(1404), std::vector<uint8_t>{1}) << "the single byte";
  EXPECT_EQ(trace_->StoodIn(1400)[120], 1);
  // Band 10 reads the tenth word of item 1402, which is 100, so frequency bands run from 1 to 10.
  ASSERT_EQ(fx->GetEQ(1, 10, &v), S_OK);
  EXPECT_EQ(v, 100u) << "the last frequency word";
  trace_->StandIn(1500, Words({1, 2, 3, 4, 5, 6}, 24));
  ASSERT_EQ(fx->GetDynamicBoostAll(&t, &r, &a, &rl, &k, &b), S_OK);
  // Words 1 to 6 come back as t=1, k=2, r=3, a=4, rl=5, b=6. This is the same word order in which
  // SetDynamicBoostAll(11,13,14,15,12,16) sent 11 to 16.
  EXPECT_EQ((std::vector<DWORD>{t, r, a, rl, k, b}), (std::vector<DWORD>{1, 3, 4, 5, 2, 6}));
}

TEST_F(KaraokeEffectChainTest, ReverbIsReadBySelectionAndWrittenWhole) {
  auto* fx = Chain();
  ASSERT_NE(fx, nullptr);
  // Fourteen words, with the decay time 1.0 in word 5 and the reflections 7 in word 7, which the
  // later reads return.
  std::vector<uint8_t> environment = Words({6, 0, 5, 6, Bits(0.5f), Bits(1.0f), Bits(0.8f), 7, Bits(0.02f), 9,
                                            Bits(0.04f), Bits(1.0f), Bits(1.0f), Bits(5000.0f)},
                                           56);
  trace_->StandInSelected(24, environment);
  // SetReverbDecayTime sends the selector word, reads the record back, and writes it whole with
  // only word 5 changed to 1.5. SetReverbEnable(0x101) writes the two switches, {0,1} then {2,1}.
  ExpectTraces({
      {"SetReverbDecayTime", [&] { return fx->SetReverbDecayTime(1.5f); }, S_OK,
       {{'S', 24, {0x80000006, 0, 0}}, {'G', 24, {0x80000006}}, {'S', 24, {6, 0, 5, 6, Bits(0.5f), Bits(1.5f), Bits(0.8f), 7}}}},
      {"SetReverbEnable", [&] { return fx->SetReverbEnable(0x101); }, S_OK, {{'S', 24, {0, 1}}, {'S', 24, {2, 1}}}},
  });
  float decay = 0;
  int reflections = 0;
  trace_->StandInSelected(24, environment);
  ASSERT_EQ(fx->GetReverbDecayTime(&decay), S_OK);
  EXPECT_EQ(decay, 1.0f);
  ASSERT_EQ(fx->GetReverbReflections(&reflections), S_OK);
  EXPECT_EQ(reflections, 7);
  trace_->StandIn(24, Words({}, 4));  // refused: the enable writes stop at the first
  trace_->Take();
  EXPECT_EQ(fx->SetReverbEnable(1), E_FAIL);
  EXPECT_EQ(trace_->Take(KV_CATEGORY_DEVCTRL).size(), 1u);
}

}  // namespace
