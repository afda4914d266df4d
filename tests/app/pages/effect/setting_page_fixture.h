// Fixture for a setting page on the simulated machine: the device of the
// panel device fixture (real driver under the application device layer)
// behind a wrapper that traces the page's writes and can refuse them, the
// default skin, an English language file with the pages' texts, GDI+, the
// shared button images, a dark background DC standing in for the setting
// container's, and a plain parent window. No window or GDI object may be left.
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
#include "tests/app/panels/panel_device_fixture.h"
#include "tests/app/panels/panels_fixture.h"

namespace pagetest {

constexpr COLORREF kBackground = RGB(24, 24, 24);

// The application's device wrapper on the real device: the page's writes
// traced ("Env(4)", "Crossover(120)", "Large(0,1)", ...), chosen ones
// refused before they reach the device, and the speaker code reported
// replaced when a test sets one.
class TracingDriver : public CDriverInstance2 {
 public:
  std::vector<std::string> writes;
  std::set<std::string> refused;  // "Env", "Size", "FlexOn", "Crossover", "Large"
  std::optional<int> speakerCode;
  bool speakerReadFails = false;

  BOOL KVSUP_W_SetEnvironmentMode(int v) override {
    return Write("Env", std::to_string(v)) && CDriverInstance2::KVSUP_W_SetEnvironmentMode(v);
  }
  BOOL KVSUP_W_SetEnvironmentSize(int v) override {
    return Write("Size", std::to_string(v)) && CDriverInstance2::KVSUP_W_SetEnvironmentSize(v);
  }
  BOOL KVSUP_W_SetFlexBassEnable(int v) override {
    return Write("FlexOn", std::to_string(v)) && CDriverInstance2::KVSUP_W_SetFlexBassEnable(v);
  }
  BOOL KVSUP_W_SetFlexBassCrossover(int v) override {
    return Write("Crossover", std::to_string(v)) && CDriverInstance2::KVSUP_W_SetFlexBassCrossover(v);
  }
  BOOL KVSUP_W_SetLargeSpeakers(int speaker, int large) override {
    return Write("Large", std::to_string(speaker) + "," + std::to_string(large)) &&
           CDriverInstance2::KVSUP_W_SetLargeSpeakers(speaker, large);
  }
  BOOL KVSUP_W_GetSpkData(int* code) override {
    if (speakerReadFails) return FALSE;
    if (!speakerCode) return CDriverInstance2::KVSUP_W_GetSpkData(code);
    *code = *speakerCode;
    return TRUE;
  }

 private:
  bool Write(const std::string& what, const std::string& value) {
    writes.push_back(what + "(" + value + ")");
    return refused.count(what) == 0;
  }
};

// Counts the "something changed" notices the pages send.
class DspTextCounter : public CDevEventNotify {
 public:
  int count = 0;
  void OnDspText(int, std::string) override { ++count; }
};

class SettingPageTest : public paneltest::PanelDeviceTest {
 protected:
  static constexpr int kPageWidth = 439, kPageHeight = 197;

  static void SetUpTestSuite() { AddAppResources(nullptr); }
  void SetUp() override {
    PanelDeviceTest::SetUp();
    paneltest::InstallSkinAndTexts();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    CxSkinButton::LoadDefaultSkins();
    driver = new TracingDriver;
    CDriverInstance2::Replace(driver);
    ASSERT_NE(driver->Open(), nullptr);
    windows_ = w32sim::LiveWindowCount();
    objects_ = w32sim::LiveGdiObjectCount();
    ASSERT_TRUE(host.CreateEx(0, nullptr, "container", WS_POPUP | WS_VISIBLE, 100, 100, kPageWidth, kPageHeight,
                              nullptr, nullptr));
    CDC* screen = host.GetDC();
    background.CreateCompatibleDC(screen);
    backgroundBitmap_.CreateCompatibleBitmap(screen, kPageWidth, kPageHeight);
    host.ReleaseDC(screen);
    oldBitmap_ = background.SelectObject(&backgroundBitmap_);
    background.FillSolidRect(0, 0, kPageWidth, kPageHeight, kBackground);
    paneltest::Pump();
  }
  void TearDown() override {
    ClosePage();
    if (host.m_hWnd != nullptr) host.DestroyWindow();
    paneltest::Pump();
    background.SelectObject(oldBitmap_);
    background.DeleteDC();
    backgroundBitmap_.DeleteObject();
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    CxSkinButton::FreeDefaultSkins();
    Gdiplus::GdiplusShutdown(gdiplus_);
    PanelDeviceTest::TearDown();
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
    paneltest::Pump();
    driver->writes.clear();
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
    paneltest::Pump();
  }
  // Chooses a list entry as the user does: the selection, then its notice.
  static void Choose(CComboBox& list, int index) {
    list.SetCurSel(index);
    list.GetParent()->SendMessage(WM_COMMAND, MAKEWPARAM(list.GetDlgCtrlID(), CBN_SELCHANGE),
                                  reinterpret_cast<LPARAM>(list.m_hWnd));
    paneltest::Pump();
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

  CWnd host;
  CDC background;
  TracingDriver* driver = nullptr;

 private:
  std::unique_ptr<CWnd> page_;
  CBitmap backgroundBitmap_;
  CBitmap* oldBitmap_ = nullptr;
  ULONG_PTR gdiplus_ = 0;
  size_t windows_ = 0, objects_ = 0;
};

}  // namespace pagetest
