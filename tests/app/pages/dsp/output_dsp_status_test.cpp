// The per-output memory of the DSP switches on the real driver: moving
// between outputs saves the old output's switches and restores the new
// one's, across analog, S/PDIF PCM, live AC-3 and DTS-format outputs.
#include "tests/app/pages/dsp/dsp_list_fixture.h"

namespace dsplisttest {
namespace {

using F = COutputDspStatus::Func;

class OutputDspStatusTest : public DspListTest {
 protected:
  // A list of the seven output types, each read from the driver.
  void CreateList() {
    for (int type : {0x100, 0x101, 0x102, 0x103, 0x104, 0x200, 0x201}) {
      auto* record = new COutputDspStatus(type);
      record->readStatusFromDriver();
      EXPECT_TRUE(statuses.Add(record));
    }
  }
  // Saves the old output's switches, moves the device, restores the new one's.
  void Move(int analogIndex, int spdifMode) {
    const int oldType = CWndListDspFunctions::getCurrentOutputType();
    ASSERT_TRUE(statuses.Read(oldType));
    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(kSpkCode[analogIndex]));
    ASSERT_TRUE(device()->KVSUP_W_SetSpdifStatus(spdifMode));
    ASSERT_TRUE(statuses.Write(CWndListDspFunctions::getCurrentOutputType()));
  }
  COutputDspStatusList statuses;
};

TEST_F(OutputDspStatusTest, SwitchesFollowTheOutput) {
  SetDevice(4, 0, {});  // 7.1, S/PDIF PCM
  CreateList();
  SetSwitches({.prologic = 1});
  Move(0, 0);  // headphones: the record read at the start
  EXPECT_EQ(Read(), Switches{});
  SetSwitches({.neo = 1, .headphone = 1});
  Move(0, 16);  // live AC-3 encoder
  // The encoder's record has no Dolby Headphone: it stays as it was until
  // the list's rebuild for the new output switches it off.
  EXPECT_EQ(Read(), Switches{.headphone = 1});
  SetSwitches({.prologic = 1});
  Move(0, 32);  // DTS-format encoder
  EXPECT_EQ(Read(), Switches{});
  SetSwitches({.neo = 1});
  Move(0, 16);
  EXPECT_EQ(Read(), Switches{.prologic = 1});
  Move(0, 0);  // back to PCM headphones
  EXPECT_EQ(Read(), (Switches{.neo = 1, .headphone = 1}));
  Move(4, 0);
  EXPECT_EQ(Read().prologic, 1);
  EXPECT_EQ(Read().neo, 0);
  Move(0, 32);
  EXPECT_EQ(Read().neo, 1);
  EXPECT_EQ(Read().prologic, 0);

  // What the records hold: the headphone record keeps Dolby Headphone, the
  // others never read or write it.
  const COutputDspStatus* headphones = statuses.Find(0x100);
  ASSERT_NE(headphones, nullptr);
  EXPECT_TRUE(headphones->Result(F::kHeadphone));
  EXPECT_EQ(headphones->State(F::kHeadphone), 1);
  EXPECT_FALSE(headphones->Result(F::kVSpeaker));
  const COutputDspStatus* surround = statuses.Find(0x104);
  ASSERT_NE(surround, nullptr);
  EXPECT_FALSE(surround->Result(F::kHeadphone));
  EXPECT_FALSE(surround->Result(F::kVSpeaker));
  EXPECT_TRUE(surround->Result(F::kPrologic2X));
}

// Writing a four-speaker record restores only the decoders; a headphone
// record restores Dolby Headphone as well. The shifter is kept, not written.
TEST_F(OutputDspStatusTest, WhatAWriteRestores) {
  SetDevice(0, 0, {.prologic = 1, .headphone = 1});
  COutputDspStatus headphones(0x100), four(0x102);
  ASSERT_TRUE(headphones.readStatusFromDriver());
  ASSERT_TRUE(four.readStatusFromDriver());
  EXPECT_EQ(four.State(F::kHeadphone), 0) << "not read for four speakers";
  SetSwitches({.shifter = 1, .neo = 1});
  four.writeStatusIntoDriver();
  EXPECT_EQ(Read(), (Switches{.shifter = 1, .prologic = 1}));
  headphones.SetState(F::kShifter, 0);
  headphones.writeStatusIntoDriver();
  EXPECT_EQ(Read(), (Switches{.shifter = 1, .prologic = 1, .headphone = 1}));
}

TEST_F(OutputDspStatusTest, IllegalTypesAndDuplicates) {
  SetDevice(4, 0, {.prologic = 1});
  for (int type : {0, 0x20, 0x105, 0x1FF, 0x202, -1}) {
    COutputDspStatus record(type);
    EXPECT_EQ(record.GetOutputType(), kOutputTypeIllegal) << type;
    EXPECT_FALSE(record.readStatusFromDriver()) << type;
    EXPECT_FALSE(record.writeStatusIntoDriver()) << type;
  }
  EXPECT_EQ(OutputTypeFromAnalogIndex(-1), kOutputTypeIllegal);
  EXPECT_EQ(OutputTypeFromAnalogIndex(5), kOutputTypeIllegal);
  EXPECT_EQ(OutputTypeFromAnalogIndex(3), 0x103);

  COutputDspStatusList list;
  EXPECT_FALSE(list.Read(0x104));
  EXPECT_FALSE(list.Write(0x104));
  EXPECT_TRUE(list.Add(new COutputDspStatus(0x104)));
  auto* again = new COutputDspStatus(0x104);
  again->readStatusFromDriver();
  EXPECT_FALSE(list.Add(again)) << "one record per type";
  EXPECT_EQ(list.GetSize(), 1);
  EXPECT_EQ(list.Find(0x104)->State(F::kPrologic2X), 1) << "the pairs of the newer record";
  EXPECT_EQ(CWndListDspFunctions::getCurrentOutputType(), 0x104);
}

}  // namespace
}  // namespace dsplisttest
