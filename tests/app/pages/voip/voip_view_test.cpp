// The VoIP page as the screen shows it. For a person to look at:
// VOIP_PAGE_PNG saves the page's picture there.
#include <cstdlib>

#include "tests/app/pages/voip/voip_fixture.h"

namespace voiptest {
namespace {

TEST_F(VoipTest, EchoCancellationPageOnScreen) {
  ASSERT_TRUE(device()->SetAECEnable(0));
  CVoipWnd& page = OpenPage();
  auto capture = [&page](w32sim::WindowImage* image) {
    page.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ASSERT_TRUE(w32sim::CaptureWindow(page.m_hWnd, image));
    ASSERT_EQ(image->width, kPageWidth);
    ASSERT_EQ(image->height, kPageHeight);
  };
  w32sim::WindowImage off, on;
  capture(&off);
  page.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_VOIP_AEC, BN_CLICKED), reinterpret_cast<LPARAM>(page.AecBox().m_hWnd));
  apptest::Pump();
  ASSERT_TRUE(page.IsAecOn());
  capture(&on);
  if (const char* png = std::getenv("VOIP_PAGE_PNG")) {
    EXPECT_TRUE(w32sim::SaveWindowPng(page.m_hWnd, png));
  }

  auto count = [](const w32sim::WindowImage& image, const CRect& r, auto test) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) n += test(image.At(x, y) & 0xFFFFFF) ? 1 : 0;
    }
    return n;
  };
  // The label's text in RGB(200, 200, 200) beside the box.
  auto grey = [](uint32_t rgb) { return rgb == 0xC8C8C8u; };
  EXPECT_GT(count(on, page.AecLabelRect(), grey), 10);
  // The value box in its own colour, with the volume's digits on it.
  const CRect value = page.ValueBoxRect();
  const uint32_t box = (CVoipWnd::kValueBoxColor & 0xFF) << 16 | (CVoipWnd::kValueBoxColor & 0xFF00) |
                       (CVoipWnd::kValueBoxColor >> 16 & 0xFF);
  EXPECT_EQ(on.At(value.left + 1, value.top + 1) & 0xFFFFFF, box);
  auto notBox = [=](uint32_t rgb) { return rgb != box; };
  EXPECT_GT(count(on, value, notBox), 5) << "the digits";
  // The picture: drawn at (186, 12); only its echo-cancellation layer changes.
  const CRect picture(CVoipWnd::kImageX, CVoipWnd::kImageY, CVoipWnd::kImageX + 240, CVoipWnd::kImageY + 170);
  auto background = [](uint32_t rgb) { return rgb == (RGB(20, 20, 20) & 0xFFFFFF); };
  EXPECT_EQ(count(on, picture, background), 0) << "the picture covers its place";
  int changed = 0;
  for (int y = picture.top; y < picture.bottom; ++y) {
    for (int x = picture.left; x < picture.right; ++x) changed += off.At(x, y) != on.At(x, y) ? 1 : 0;
  }
  EXPECT_GT(changed, 100) << "the echo-cancellation layer";
  // The "Mic Volume" label: grey while echo cancellation is off, bright once on.
  const CRect label = page.MicVolumeLabelRect();
  auto bright = [](uint32_t rgb) { return (rgb & 0xFF) > 0xC0 && (rgb >> 8 & 0xFF) > 0xC0 && (rgb >> 16 & 0xFF) > 0xC0; };
  auto drawn = [](uint32_t rgb) { return (rgb & 0xFF) > 0x40; };
  EXPECT_GT(count(off, label, drawn), 10);
  EXPECT_EQ(count(off, label, bright), 0);
  EXPECT_GT(count(on, label, bright), 10);
}

}  // namespace
}  // namespace voiptest
