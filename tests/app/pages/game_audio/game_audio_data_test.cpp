// The game-audio values: the items' texts and ranges, the switches, the
// reset, and what an unknown code or an index out of range gives.
#include <gtest/gtest.h>

#include <vector>

#include "app/pages/game_audio/wnd_jq30_data.h"

namespace {

// Every case starts from the object's first state (it lives for the program).
class GameAudioData : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < CWndJq30Data::kSwitchCount; ++i) CWndJq30Data::GetInstance()->SetSwitch(i, 1);
    CWndJq30Data::GetInstance()->ResetValues();
  }
};

TEST_F(GameAudioData, ItemsGiveTheirTextsOverTheirRanges) {
  struct Case {
    int code, max;
    std::vector<const char*> texts;
  };
  const Case cases[] = {
      {0, 4, {"X1.0", "X0.8", "X0.6", "X0.4", "X0.2"}},
      {1, 4, {"X1.0", "X1.2", "X1.5", "X2.0", "X3.0"}},
      {2, 4, {"30", "45", "60", "90", "120"}},
      {3, 3, {"+3dB", "+6dB", "+9dB", "+12dB"}},
  };
  CWndJq30Data* data = CWndJq30Data::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(data->ItemIndex(c.code), c.code);
    int min = -1, max = -1;
    ASSERT_TRUE(data->GetRange(c.code, &min, &max));
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, c.max);
    for (int i = 0; i <= c.max; ++i) EXPECT_STREQ(CWndJq30Data::FormatValue(c.code, i), c.texts[i]);
    EXPECT_STREQ(CWndJq30Data::FormatValue(c.code, -1), "");
    EXPECT_STREQ(CWndJq30Data::FormatValue(c.code, c.max + 1), "") << "an index past the table reads nothing";
  }
  const char* gains[] = {"+3", "+6", "+9", "+12"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(CWndJq30Data::FormatGainLabel(i), gains[i]);
  const int angles[] = {30, 45, 60, 90, 120};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(CWndJq30Data::SectorAngle(i), angles[i]);
  EXPECT_STREQ(CWndJq30Data::FormatGainLabel(4), "");
  EXPECT_STREQ(CWndJq30Data::FormatGainLabel(-1), "");
  EXPECT_EQ(CWndJq30Data::SectorAngle(5), 0);
}

TEST_F(GameAudioData, UnknownCodesAndSwitchesAreRefused) {
  CWndJq30Data* data = CWndJq30Data::GetInstance();
  for (int code : {-1, 4, 1000}) {
    SCOPED_TRACE(code);
    int min = 7, max = 7, value = 7;
    EXPECT_EQ(data->ItemIndex(code), -1);
    EXPECT_FALSE(data->GetRange(code, &min, &max));
    EXPECT_FALSE(data->GetValue(code, &value));
    EXPECT_FALSE(data->SetValue(code, 1));
    EXPECT_EQ(min + max + value, 21) << "nothing written";
    EXPECT_STREQ(CWndJq30Data::FormatValue(code, 0), "");
  }
  data->SetSwitch(3, 0);
  data->SetSwitch(-1, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(data->GetSwitch(i), 1) << "neighbours untouched";
  EXPECT_EQ(data->GetSwitch(3), 0);
  EXPECT_EQ(data->GetSwitch(-1), 0);
}

TEST_F(GameAudioData, OneObjectKeepsValuesUntilReset) {
  CWndJq30Data* data = CWndJq30Data::GetInstance();
  EXPECT_EQ(CWndJq30Data::GetInstance(), data);
  for (int code = 0; code < 4; ++code) ASSERT_TRUE(data->SetValue(code, 0));
  data->SetSwitch(CWndJq30Data::kRadar, 0);
  int value = -1;
  ASSERT_TRUE(CWndJq30Data::GetInstance()->GetValue(3, &value));
  EXPECT_EQ(value, 0);
  data->ResetValues();
  const int defaults[] = {2, 2, 2, 1};
  for (int code = 0; code < 4; ++code) {
    ASSERT_TRUE(data->GetValue(code, &value));
    EXPECT_EQ(value, defaults[code]) << code;
  }
  EXPECT_EQ(data->GetSwitch(CWndJq30Data::kRadar), 0) << "the reset leaves the switches";
}

}  // namespace
