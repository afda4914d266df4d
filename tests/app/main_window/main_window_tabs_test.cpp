// The setting container's tab buttons as a person sees them on an X display
// while clicking through them: every tab keeps its button face after clicks,
// and the selected tab shows the active face. The Tab key's order over the
// window and its pages.
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <w32sim/screen.h>

#include <cstdlib>
#include <string>

#include "app/panels/setting_container.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/skin/skin_button.h"
#include "tests/app/main_window/main_window_fixture.h"
#include "tests/support/test_artifacts.h"
#include "tests/support/xtest_input.h"
#include "tests/support/xvfb_server.h"

namespace {

using mainwindowtest::MainWindowTest;
using mainwindowtest::Pump;

// A pixel of a skin image as 0xRRGGBB, or 0x1000000 when it cannot be read.
uint32_t SkinPixel(const char* file, int x, int y) {
  Gdiplus::Bitmap image(AnsiToWide(CAppSettings::GetInstance()->SkinFolder() + file).data());
  Gdiplus::Color colour;
  if (image.GetWidth() == 0 || image.GetPixel(x, y, &colour) != Gdiplus::Ok) return 0x1000000;
  return colour.GetValue() & 0xFFFFFF;
}

int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift : {0, 8, 16}) d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
  return d;
}

TEST_F(MainWindowTest, TabButtonsKeepTheirFacesAndTheSelectedOneIsActive) {
  ktest::XvfbServer server;
  if (!server.Start(1024, 768)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(w32sim::StartPresenter(server.display().c_str()));
  struct PresenterStop {
    ~PresenterStop() { w32sim::StopPresenter(); }  // before the server goes
  } presenterStop;
  // The shared button faces, as the program loads them at start.
  CxSkinButton::LoadDefaultSkins();
  COrvaneAudioCenterDlg* window = MakeWindow();
  Restore();
  ktest::XTestInput input(server.display());
  ASSERT_TRUE(input.ok());
  ASSERT_NE(input.WaitForHandle(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window->m_hWnd))), 0u);
  CSettingContainer* container = window->GetSettingContainer();
  ASSERT_NE(container, nullptr);

  // The sample point: on the face's left cap (drawn at its own size), clear
  // of the caption, where the two faces differ most.
  int kSampleX = 0, kSampleY = 0, most = -1;
  for (int y = 2; y < 22; ++y) {
    for (int x = 1; x < 12; ++x) {
      const int d = Distance(SkinPixel("Common\\Btn1_Normal.png", x, y), SkinPixel("Common\\Btn1_Power.png", x, y));
      if (d > most) most = d, kSampleX = x, kSampleY = y;
    }
  }
  const uint32_t normal = SkinPixel("Common\\Btn1_Normal.png", kSampleX, kSampleY);
  const uint32_t active = SkinPixel("Common\\Btn1_Power.png", kSampleX, kSampleY);
  ASSERT_GT(Distance(normal, active), 40) << "the skin tells the two faces apart";
  const int tabs[] = {0, 1, 2};
  auto sample = [&](int tab) {
    CRect rect;
    container->FindTab(tab)->m_pButton->GetWindowRect(&rect);  // screen = X root coordinates
    return input.PixelAt(rect.left + kSampleX, rect.top + kSampleY);
  };
  for (int clicked : {1, 2, 0, 2}) {
    CRect rect;
    container->FindTab(clicked)->m_pButton->GetWindowRect(&rect);
    input.Click(rect.CenterPoint().x, rect.CenterPoint().y);
    ASSERT_TRUE(input.WaitUntil([&] {
      Pump();
      return container->GetCurrentIndex() == clicked;
    })) << "tab " << clicked << " selected by the click";
    ASSERT_TRUE(w32sim::PresenterSync());
    // Each tab shows a face (not the strip under it), nearer the face its
    // state wants than the other one.
    for (int tab : tabs) {
      CRect button;
      container->FindTab(tab)->m_pButton->GetWindowRect(&button);
      const uint32_t seen = sample(tab);
      const uint32_t under = input.PixelAt(button.left - 3, button.top + kSampleY);
      const uint32_t wanted = tab == clicked ? active : normal, other = tab == clicked ? normal : active;
      EXPECT_GT(Distance(seen, under), 24) << "tab " << tab << " after a click on " << clicked << ": no face";
      EXPECT_LT(Distance(seen, wanted), Distance(seen, other))
          << "tab " << tab << " after a click on " << clicked << ": 0x" << std::hex << seen;
    }
  }
  EXPECT_TRUE(w32sim::SaveScreenPng((ktest::ArtifactDirectory() / "main_window_tabs.png").string()));
  // The buttons go before the shared faces they show.
  window->DestroyWindow();
  window_ = nullptr;
  Pump();
  CxSkinButton::FreeDefaultSkins();
}

// Tab and Shift+Tab move as Windows' dialog manager moves them with the
// styles the window gives its controls and pages: no control is a tab stop
// and no page a control parent, so the order is empty and a Tab leaves the
// keyboard on the control a click gave it.
TEST_F(MainWindowTest, TabFindsNoStopOnTheWindowOrItsPages) {
  COrvaneAudioCenterDlg* window = MakeWindow();
  Restore();
  std::vector<HWND> all;
  ::EnumChildWindows(
      window->m_hWnd,
      [](HWND child, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  ASSERT_GT(all.size(), 10u);
  HWND clicked = nullptr;
  for (HWND c : all) {
    EXPECT_FALSE(::GetWindowLongA(c, GWL_STYLE) & WS_TABSTOP) << ::GetDlgCtrlID(c);
    EXPECT_FALSE(::GetWindowLongA(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) << ::GetDlgCtrlID(c);
    if (clicked == nullptr && ::GetParent(c) == window->m_hWnd && ::IsWindowVisible(c) && ::IsWindowEnabled(c)) clicked = c;
  }
  EXPECT_EQ(::GetNextDlgTabItem(window->m_hWnd, nullptr, FALSE), nullptr);
  EXPECT_EQ(::GetNextDlgTabItem(window->m_hWnd, nullptr, TRUE), nullptr);
  ASSERT_NE(clicked, nullptr);
  ::SetFocus(clicked);
  MSG tab{clicked, WM_KEYDOWN, VK_TAB, 1, 0, {}};
  EXPECT_TRUE(::IsDialogMessageA(window->m_hWnd, &tab));  // the dialog's keyboard took it
  EXPECT_EQ(::GetFocus(), clicked);
  Pump();
}

}  // namespace
