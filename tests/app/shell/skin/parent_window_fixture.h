// Fixture for tests of the skin toolkit's child windows: GDI+ started on the
// file fixture, the program at its installed path with the application's
// resource script and its skin folder, a top-level parent window at
// (100, 100) that records the slider messages posted to it, and a check that
// the test left no window behind. Helpers make a parent background to skin
// from and one-colour images in memory or in the skin folder.
#pragma once
#include <afxwin.h>
#include <dbghelp.h>
#include <w32sim/modules.h>
#include <w32sim/user.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/resources/app_resources.h"
#include "app/shell/common/app_settings.h"
#include "tests/app/shell/skin/solid_bmp.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/platform/gdiplus/gdiplus_test_support.h"
#include "tests/app/support/pump.h"

namespace skintest {

struct Posted {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const Posted&) const = default;
};

// The sliders' messages to their parent: WM_MYSLIDER_POSCHANGING ..
// WM_MYSLIDER_TIPCHANGED.
constexpr UINT kFirstSliderMessage = 0x600, kLastSliderMessage = 0x603;

// Keeps the slider messages it receives, in order.
class RecordingParent : public CWnd {
 public:
  std::vector<Posted> posted;
  // Called as each one arrives (the sender's state is as it was then).
  std::function<void(const Posted&)> onPosted;
  std::vector<UINT> Messages() const {
    std::vector<UINT> out;
    for (const Posted& p : posted) out.push_back(p.message);
    return out;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message >= kFirstSliderMessage && message <= kLastSliderMessage) {
      posted.push_back({message, wParam, lParam});
      if (onPosted) onPosted(posted.back());
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// A memory DC of the parent's background: one colour.
class ParentBackground {
 public:
  ParentBackground(int width, int height, COLORREF colour) {
    dc.CreateCompatibleDC(nullptr);
    bitmap.CreateCompatibleBitmap(&dc, width, height);
    old = dc.SelectObject(&bitmap);
    dc.FillSolidRect(0, 0, width, height, colour);
  }
  ~ParentBackground() {
    dc.SelectObject(old);
    dc.DeleteDC();
  }
  CDC dc;
  CBitmap bitmap;
  CBitmap* old = nullptr;
};

// A GDI+ image of one colour.
inline Gdiplus::Bitmap* SolidImage(int width, int height, Gdiplus::ARGB colour) {
  auto* image = new Gdiplus::Bitmap(width, height);
  Gdiplus::Graphics(image).Clear(Gdiplus::Color(colour));
  return image;
}

class ParentWindowTest : public ktest::GdiplusTest {
 protected:
  static constexpr int kParentX = 100, kParentY = 100;

  static void SetUpTestSuite() { AddAppResources(nullptr); }
  void SetUp() override {
    GdiplusTest::SetUp();
    // The program at its installed path, its skin folder beside it.
    w32sim::ModuleDefinition program;
    program.path = apptest::kProgramPath;
    w32sim::SetMainModule(program);
    CAppSettings::GetInstance()->InitModulePaths();
    CAppSettings::GetInstance()->LoadSkinSettings();
    windows_ = w32sim::LiveWindowCount();
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, kParentX, kParentY, 400, 300, nullptr,
                                nullptr));
    Pump();
  }
  void TearDown() override {
    if (parent.m_hWnd != nullptr) parent.DestroyWindow();
    Pump();
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    w32sim::ModuleDefinition program;
    program.path = "C:\\Program Files\\Kestrel\\kestrel.exe";
    w32sim::SetMainModule(program);
    GdiplusTest::TearDown();
  }

  static void Pump() { apptest::Pump(); }

  // Writes a one-colour image under the skin folder, making its folders.
  static void WriteSkinImage(const std::string& relative, int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    const std::string path = CAppSettings::GetInstance()->SkinFolder() + relative;
    ASSERT_TRUE(MakeSureDirectoryPathExists(path.c_str()));
    WriteWhole(path.c_str(), SolidBmp(width, height, r, g, b));
  }

  RecordingParent parent;

 private:
  size_t windows_ = 0;
};

}  // namespace skintest
