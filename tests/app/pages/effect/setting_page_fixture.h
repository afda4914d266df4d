// Fixture for a setting page of the effect and flexible bass tabs: the page
// host fixture with the shared button images and a dark background, the
// device's wrapper a programmable double that traces the page's writes and
// can refuse them.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/device/dev_event_instance.h"
#include "app/resources/app_resources.h"
#include "app/shell/skin/skin_button.h"
#include "tests/app/support/page_host_fixture.h"
#include "tests/app/support/programmable_driver.h"

namespace pagetest {

constexpr COLORREF kBackground = RGB(24, 24, 24);

// Counts the "something changed" notices the pages send.
class DspTextCounter : public CDevEventNotify {
 public:
  int count = 0;
  void OnDspText(int, std::string) override { ++count; }
};

class SettingPageTest : public apptest::PageHostTest<CWnd> {
 protected:
  static constexpr int kPageWidth = 439, kPageHeight = 197;

  apptest::PageHostShape Shape() const override {
    apptest::PageHostShape shape;
    shape.skinButtons = true;
    shape.background = kBackground;
    return shape;
  }
  // The device's wrapper traces the page's writes and answers as the test
  // programs it; everything else goes to the real driver.
  void BeforeHost() override { driver = apptest::ProgrammableDriver::Install(); }
  void TearDown() override {
    ClosePage();
    PageHostTest::TearDown();
  }

  // Makes the page as the setting container does: its background set, its
  // window over the container's page rectangle.
  template <typename Page>
  Page& OpenPage(UINT id) {
    auto page = std::make_unique<Page>();
    Page& made = *page;
    made.m_pBackgroundDC = &background;
    EXPECT_TRUE(made.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, kPageWidth, kPageHeight), &host, id));
    page_ = std::move(page);
    apptest::Pump();
    driver->ClearTrace();
    return made;
  }
  void ClosePage() {
    if (page_ && page_->m_hWnd != nullptr) page_->DestroyWindow();
    page_.reset();
  }

  // Clicks a button as the user does, with the mouse over it.
  static void Click(CWnd& parent, UINT id) {
    CWnd* button = parent.GetDlgItem(id);
    ASSERT_NE(button, nullptr) << id;
    button->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    button->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    apptest::Pump();
  }
  // Chooses a list entry as the user does: the selection, then its notice.
  static void Choose(CComboBox& list, int index) {
    list.SetCurSel(index);
    list.GetParent()->SendMessage(WM_COMMAND, MAKEWPARAM(list.GetDlgCtrlID(), CBN_SELCHANGE),
                                  reinterpret_cast<LPARAM>(list.m_hWnd));
    apptest::Pump();
  }

  // The window's picture; saved for a person to look at when `env` names a
  // file, and with an X display (xvfb-run) the X screen showing it when
  // `screenEnv` does.
  static w32sim::WindowImage Picture(CWnd& window, const char* env, const char* screenEnv = nullptr) {
    window.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    w32sim::WindowImage image;
    EXPECT_TRUE(w32sim::CaptureWindow(window.m_hWnd, &image));
    if (const char* png = std::getenv(env)) {
      EXPECT_TRUE(w32sim::SaveWindowPng(window.m_hWnd, png));
    }
    const char* screen = screenEnv != nullptr ? std::getenv(screenEnv) : nullptr;
    if (screen != nullptr && w32sim::StartPresenter()) {
      EXPECT_TRUE(w32sim::PresenterSync());
      EXPECT_TRUE(w32sim::SaveScreenPng(screen));
      w32sim::StopPresenter();
    }
    return image;
  }
  // A pixel of the picture as 0xRRGGBB; points outside it fail the test.
  static uint32_t Rgb(const w32sim::WindowImage& image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
      ADD_FAILURE() << "(" << x << ", " << y << ") is outside the picture";
      return 0;
    }
    return image.At(x, y) & 0xFFFFFF;
  }
  static uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
  // Pixels of `rect` that differ from the background.
  static int Drawn(const w32sim::WindowImage& image, const CRect& rect) {
    int count = 0;
    for (int y = rect.top; y < rect.bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) count += Rgb(image, x, y) != Rgb(kBackground) ? 1 : 0;
    }
    return count;
  }
  // A child's rectangle in its parent's client coordinates.
  static CRect ChildRect(CWnd& parent, UINT id) {
    CWnd* child = parent.GetDlgItem(id);
    if (child == nullptr) return CRect(-1, -1, -1, -1);
    CRect r;
    child->GetWindowRect(&r);
    parent.ScreenToClient(&r);
    return r;
  }

  // The speaker code the device reports (its other answers are the real driver's).
  void ReportSpeakerCode(int code) {
    driver->Answer("GetSpkData", [code](int* v) {
      *v = code;
      return TRUE;
    });
  }
  void FailSpeakerReads(bool fail) {
    if (fail) {
      driver->failing.insert("GetSpkData");
    } else {
      driver->failing.erase("GetSpkData");
    }
  }

  apptest::ProgrammableDriver* driver = nullptr;

 private:
  std::unique_ptr<CWnd> page_;
};

}  // namespace pagetest
