// The digital output switch against the streams that forbid the digital
// output (copy protection): off while any of them plays, whatever mode the
// control program chooses meanwhile, and back on after the last one.
#include <gtest/gtest.h>

#include "driver/core/topology_filter_tables.h"
#include "tests/driver/core/function_a_rig.h"

namespace {

class DigitalOutputModeTest : public functiona::FunctionARig {
 protected:
  LONG Switch() {
    CNodeValue* value = nullptr;
    EXPECT_EQ(Miniport()->NodeValues()->FindByKey(KEY_DIGITAL_SWITCH, &value), STATUS_SUCCESS);
    return value != nullptr ? value->Get(NODE_CHANNEL_LEFT) : -1;
  }
};

TEST_F(DigitalOutputModeTest, AProtectedStreamKeepsTheOutputOffAcrossAModeChange) {
  Setting(u"DisableSpdifOut", 0);  // the test family's digital output on
  Start();
  ASSERT_EQ(Switch(), 1) << "PCM 48 kHz by default";
  // What a stream does when it is given the digital-output-disable right.
  ASSERT_EQ(Miniport()->AdjustDigitalDisabledStreams(1), 1);
  Miniport()->ApplyDigitalOutputMode(TRUE);
  EXPECT_EQ(Switch(), 0);
  const UCHAR ac3[12] = {16};
  ASSERT_EQ(Set(2, ac3, sizeof(ac3)), STATUS_SUCCESS);
  EXPECT_EQ(Switch(), 0) << "the new mode waits for the protected stream";
  ASSERT_EQ(Miniport()->AdjustDigitalDisabledStreams(-1), 0);
  Miniport()->ApplyDigitalOutputMode(FALSE);
  EXPECT_EQ(Switch(), 1);
}

}  // namespace
