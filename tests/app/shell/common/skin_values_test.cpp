// The skin's value parsers: comma-separated numbers, and the default each
// parser gives for text of the wrong shape.
#include "app/shell/common/skin_values.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Each part is read as an int. A separator at the end adds no part, but "," alone gives one 0 and
// an empty middle part gives 0. An empty text gives no parts. Values out of range are clamped to
// INT_MAX or INT_MIN.
TEST(SkinValuesTest, SplitTakesEachPartAndIgnoresATrailingSeparator) {
  const struct {
    const char* text;
    std::vector<int> values;
  } cases[] = {
      {"10,20", {10, 20}}, {"10,20,", {10, 20}}, {" 7, x", {7, 0}},  {"", {}},
      {",", {0}},          {"-3", {-3}},         {"1,,2", {1, 0, 2}},
      // Out of range, as the Windows runtime's atoi: the nearest int.
      {"99999999999,-99999999999", {INT_MAX, INT_MIN}},
      {"99999999999999999999999", {INT_MAX}},
  };
  for (const auto& c : cases) {
    std::vector<int> values;
    SplitToIntArray(c.text, ',', &values);
    EXPECT_EQ(values, c.values) << '"' << c.text << '"';
  }
}

// A point needs exactly two numbers, a rect four and a colour three. Any other count gives zeros,
// or 0xFFFFFF for a colour. The colour puts the first number in the low byte, so "5,6,7" becomes
// 0x070605, and a part above 255 gives 0.
TEST(SkinValuesTest, PointRectAndColourTakeExactlyTheirCount) {
  const struct {
    const char* text;
    POINT point;
    RECT rect;
    DWORD colour;
  } cases[] = {
      {"5,6", {5, 6}, {0, 0, 0, 0}, 0xFFFFFF},
      {"5,6,7", {0, 0}, {0, 0, 0, 0}, 0x070605},
      {"1,2,3", {0, 0}, {0, 0, 0, 0}, 0x030201},
      {"170,48,490,235", {0, 0}, {170, 48, 490, 235}, 0xFFFFFF},
      {"255,0,0", {0, 0}, {0, 0, 0, 0}, 0x0000FF},
      {"256,0,0", {0, 0}, {0, 0, 0, 0}, 0x000000},
      {"1,2", {1, 2}, {0, 0, 0, 0}, 0xFFFFFF},
      {"", {0, 0}, {0, 0, 0, 0}, 0xFFFFFF},
  };
  // Every text goes through all three parsers, so each case also checks that the other two refuse
  // it.
  for (const auto& c : cases) {
    const POINT point = ParsePointValue(c.text);
    const RECT rect = ParseRectValue(c.text);
    EXPECT_EQ(point.x, c.point.x) << c.text;
    EXPECT_EQ(point.y, c.point.y) << c.text;
    EXPECT_EQ(rect.left, c.rect.left) << c.text;
    EXPECT_EQ(rect.top, c.rect.top) << c.text;
    EXPECT_EQ(rect.right, c.rect.right) << c.text;
    EXPECT_EQ(rect.bottom, c.rect.bottom) << c.text;
    EXPECT_EQ(ParseColorValue(c.text), c.colour) << c.text;
  }
}

}  // namespace
