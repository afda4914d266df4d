// The DSP function list's rules on the real driver: for an output, an S/PDIF
// mode and the five switches, a sequence of clicks on parts of the rows ends
// in the switches the driver reports, the rows the list shows and the
// WM_MAINSETTING_REFRESH messages the page receives.
#include <vector>

#include "tests/app/pages/dsp/dsp_list_fixture.h"

namespace dsplisttest {
namespace {

struct RowClick {
  int id;
  DspListTest::Part part;
};

struct RuleCase {
  const char* name;
  int analogIndex;
  int spdifMode;
  Switches before;
  const char* rowsBefore;
  std::vector<RowClick> clicks;
  Switches after;
  const char* rowsAfter;
  std::vector<Refresh> refreshes;
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

constexpr auto kText = DspListTest::kText;
constexpr auto kCheck = DspListTest::kCheck;
constexpr auto kMiddle = DspListTest::kMiddle;

const RuleCase kRuleCases[] = {
    {"HeadphonesPrologicNeedsDolbyHeadphone", 0, 0, {}, "2415-* 2416- 2417- 2410", {{2416, kCheck}, {2417, kText}},
     {}, "2415-* 2416- 2417- 2410", {}},
    {"HeadphonesCheckOfAnOffFunctionSelectsAndSwitches", 0, 0, {}, "2415-* 2416- 2417- 2410", {{2410, kCheck}},
     {.headphone = 1}, "2415 2416 2417 2410+*", {{200, 2410}}},
    {"NeoOnSwitchesPrologicOff", 0, 0, {.prologic = 1, .headphone = 1}, "2415* 2416+ 2417 2410+", {{2417, kCheck}},
     {.neo = 1, .headphone = 1}, "2415 2416 2417+* 2410+", {{200, 2417}}},
    {"PrologicOnSwitchesNeoOff", 0, 0, {.neo = 1, .headphone = 1}, "2415* 2416 2417+ 2410+", {{2416, kCheck}},
     {.prologic = 1, .headphone = 1}, "2415 2416+* 2417 2410+", {{200, 2416}}},
    // Dolby Headphone off takes the decoder down with it and the shifter becomes unusable.
    {"LabelSelectsThenSecondLabelSwitches", 0, 0, {.prologic = 1, .headphone = 1}, "2415* 2416+ 2417 2410+",
     {{2410, kText}, {2410, kText}}, {}, "2415- 2416- 2417- 2410*",
     {{200, 2410}, {201, 2415}, {201, 2410}}},
    {"CheckOfTheCurrentFunctionThatIsOnSwitchesItOff", 4, 0, {.prologic = 1}, "2415* 2416+ 2417",
     {{2416, kText}, {2416, kCheck}}, {}, "2415 2416* 2417", {{200, 2416}, {201, 2416}}},
    {"SurroundLabelTwiceSwitchesOn", 4, 0, {}, "2415* 2416 2417", {{2416, kText}, {2416, kText}}, {.prologic = 1},
     "2415 2416+* 2417", {{200, 2416}, {201, 2416}}},
    {"MiddleOfTheSelectedRowDoesNothing", 4, 0, {}, "2415* 2416 2417", {{2415, kMiddle}}, {}, "2415* 2416 2417", {}},
    {"SurroundShifterOnByItsCheck", 3, 0, {}, "2415* 2416 2417", {{2415, kCheck}}, {.shifter = 1},
     "2415+* 2416 2417", {{201, 2415}}},
    // On two speakers the virtual speaker takes Pro Logic IIx along.
    {"TwoSpeakersVirtualSpeakerCarriesPrologic", 1, 0, {}, "2415-* 2411", {{2411, kCheck}},
     {.prologic = 1, .vspeaker = 1}, "2415 2411+*", {{200, 2411}}},
    {"TwoSpeakersVirtualSpeakerOffCarriesPrologicOff", 1, 0, {.vspeaker = 1}, "2415* 2411+",
     {{2411, kText}, {2411, kCheck}}, {}, "2415- 2411*", {{200, 2411}, {201, 2415}, {201, 2411}}},
    // Reading the virtual speaker copies it into Pro Logic IIx as well.
    {"TwoSpeakersShifterWithVirtualSpeaker", 1, 0, {.vspeaker = 1}, "2415* 2411+", {{2415, kCheck}},
     {.shifter = 1, .prologic = 1, .vspeaker = 1}, "2415+* 2411+", {{201, 2415}}},
    // While the S/PDIF encoder runs the list is that of six channels: the
    // virtualizers go off; the live AC-3 encoder's upmix switches Pro Logic IIx on.
    {"LiveAc3EncoderFromHeadphones", 0, 16, {.headphone = 1}, "2415* 2416+ 2417", {{2417, kCheck}},
     {.neo = 1}, "2415 2416 2417+*", {{200, 2417}}},
    {"DtsEncoderFromTwoSpeakers", 1, 32, {.vspeaker = 1}, "2415* 2416 2417", {{2416, kCheck}}, {.prologic = 1},
     "2415 2416+* 2417", {{200, 2416}}},
};

class DspListRules : public DspListTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(DspListRules, ClicksEndInDriverStateRowsAndMessages) {
  const RuleCase& c = GetParam();
  SetDevice(c.analogIndex, c.spdifMode, c.before);
  OpenList();
  EXPECT_EQ(Rows(), c.rowsBefore);
  for (const RowClick& click : c.clicks) Click(click.id, click.part);
  EXPECT_EQ(Read(), c.after);
  EXPECT_EQ(Rows(), c.rowsAfter);
  EXPECT_EQ(page.refreshes, c.refreshes);
}

// A switch the driver refuses changes nothing and tells the page nothing:
// the shifter's check on headphones once Dolby Headphone went off behind the
// list's back (the row still shows usable until the next refresh).
TEST_F(DspListTest, ARefusedSwitchPostsNothing) {
  SetDevice(0, 0, {.headphone = 1});
  OpenList();
  ASSERT_EQ(Rows(), "2415* 2416 2417 2410+");
  device()->KVSUP_W_SetDolbyHeadphoneEnable(0);
  CDSPFuncSDK::ForgetCachedValues();
  Click(2415, kCheck);
  EXPECT_EQ(Read(), Switches{});
  EXPECT_EQ(Rows(), "2415* 2416 2417 2410+");
  EXPECT_EQ(page.refreshes, std::vector<Refresh>{});
}

INSTANTIATE_TEST_SUITE_P(Table, DspListRules, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dsplisttest
