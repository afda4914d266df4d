// The DSP information dialog: its text for each combination of technologies
// the device reports (a scripted device), and the dialog itself on the
// simulated machine's device, opened from the information panel and as the
// screen shows it.
#include "app/pages/dsp_info/dsp_info_dlg.h"

#include <gtest/gtest.h>
#include <w32sim/screen.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "app/device/dsp_func_sdk.h"
#include "app/panels/info_dlg.h"
#include "app/resources/resource.h"
#include "app/shell/common/popup_dialogs.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/app/support/programmable_driver.h"
#include "tests/app/support/app_device_fixture.h"
#include "tests/app/panels/panels_fixture.h"
#include "tests/sdk/core/device_sound.h"

namespace {

// The five notices of the shipped language file, after a blank line.
constexpr char kNoticeBlock[] =
    "\n\nManufactured under license from the technology owner.\n"
    "The names of the surround technologies are trademarks of their owners.\n"
    "Confidential unpublished works.\nAll rights reserved.\nSee the product documentation for details.";

void WriteLanguage() {
  apptest::InstallShippedLanguageFile();
  CAppSettings* settings = CAppSettings::GetInstance();
  settings->InitModulePaths();
  settings->LoadResourceStrings(0);
}

// The technologies in the dialog's order.
enum Tech { kDdl = 1, kDts = 2, kDh = 4, kDvs = 8, kPl2x = 16, kNeo = 32 };

class DspInfoTextTest : public apptest::AppFilesTest {
 protected:
  void SetUp() override {
    AppFilesTest::SetUp();
    WriteLanguage();
    // A device that has the technologies of `present` and answers the
    // version of those in `readable` ("v" and the technology's bit).
    device_ = apptest::ProgrammableDriver::Install(apptest::ProgrammableDriver::Device::kScripted);
    device_->Answer("IsSpdifModeSupported",
                    [this](int mode) { return (mode == 16 && (present & kDdl)) || (mode == 32 && (present & kDts)); });
    device_->Answer("GetDhOn", [this](int* v) { return Has(kDh, v); });
    device_->Answer("GetVsOn", [this](int* v) { return Has(kDvs, v); });
    device_->Answer("GetPlOn", [this](int* v) { return Has(kPl2x, v); });
    device_->Answer("GetNeoOn", [this](int* v) { return Has(kNeo, v); });
    device_->Answer("GetDigitalLiveVersion", [this](char* t) { return Version(kDdl, t); });
    device_->Answer("GetDTSInteractiveVersion", [this](char* t) { return Version(kDts, t); });
    device_->Answer("GetDolbyHeadphoneVersion", [this](char* t) { return Version(kDh, t); });
    device_->Answer("GetDolbyVirtualSpeakerState", [this](char* t) { return Version(kDvs, t); });
    device_->Answer("GetPrologicIIxVersion", [this](char* t) { return Version(kPl2x, t); });
    device_->Answer("GetNeoPCVersion", [this](char* t) { return Version(kNeo, t); });
    CDSPFuncSDK::ForgetCachedValues();
  }
  void TearDown() override {
    CDriverInstance2::Release();
    CDSPFuncSDK::ForgetCachedValues();
    AppFilesTest::TearDown();
  }
  BOOL Has(int tech, int* v) const {
    *v = 0;
    return (present & tech) != 0;
  }
  BOOL Version(int tech, char* text) const {
    if (!(readable & tech)) return FALSE;
    if (unterminated & tech) {
      std::memset(text, 'x', CDSPInfoDlg::kVersionBytes);
      return TRUE;
    }
    std::snprintf(text, CDSPInfoDlg::kVersionBytes, "v%d", tech);
    return TRUE;
  }

  apptest::ProgrammableDriver* device_ = nullptr;
  int present = 0, readable = 0;
  int unterminated = 0;  // technologies whose getter fills the whole buffer, no terminator
};

TEST_F(DspInfoTextTest, LinesAndNoticesForEachCombination) {
  const int all = kDdl | kDts | kDh | kDvs | kPl2x | kNeo;
  const std::string allLines =
      "\nDolby Digital Live Version v1\nDTS Interactive Version v2\nDolby Headphone Version v4"
      "\nDolby Virtual Speaker Version v8\nDolby Pro Logic IIx Version v16\nDTS Neo:PC Version v32";
  const struct {
    int present, readable;
    std::string text;
  } cases[] = {
      {0, all, ""},  // nothing: an empty text area
      {kDdl, all, "\nDolby Digital Live Version v1" + std::string(kNoticeBlock)},
      {kDts, all, "\nDTS Interactive Version v2"},  // no notices for this owner's technology
      {kNeo, all, "\nDTS Neo:PC Version v32"},
      {kDts | kNeo, all, "\nDTS Interactive Version v2\nDTS Neo:PC Version v32"},
      {kDh, all, "\nDolby Headphone Version v4" + std::string(kNoticeBlock)},
      {kDvs | kPl2x, all,
       "\nDolby Virtual Speaker Version v8\nDolby Pro Logic IIx Version v16" + std::string(kNoticeBlock)},
      {all, all, allLines + kNoticeBlock},
      // A version that cannot be read leaves its line out, its notices in.
      {kDh, 0, kNoticeBlock},
      {kDts | kNeo, 0, ""},
      {all, kDts | kNeo, "\nDTS Interactive Version v2\nDTS Neo:PC Version v32" + std::string(kNoticeBlock)},
  };
  for (const auto& c : cases) {
    present = c.present;
    readable = c.readable;
    CDSPInfoDlg dialog;
    dialog.BuildInfoText();
    EXPECT_EQ(std::string(dialog.GetInfoText()), c.text) << "present " << c.present << " readable " << c.readable;
    // Built again, the text starts over.
    dialog.BuildInfoText();
    EXPECT_EQ(std::string(dialog.GetInfoText()), c.text);
  }
  // A getter that fills the whole buffer gives a line of the buffer less its last byte.
  present = kNeo;
  readable = kNeo;
  unterminated = kNeo;
  CDSPInfoDlg dialog;
  dialog.BuildInfoText();
  EXPECT_EQ(std::string(dialog.GetInfoText()),
            "\nDTS Neo:PC Version " + std::string(CDSPInfoDlg::kVersionBytes - 1, 'x'));
}

// The dialog on the simulated machine's R307B with its virtualizers.
class DspInfoDialogTest : public apptest::AppDeviceTest {
 protected:
  static void SetUpTestSuite() { AddAppResources(nullptr); }
  void SetUp() override {
    AppDeviceTest::SetUp();
    apptest::ProgramFiles::WriteDefaultSkin();
    WriteLanguage();
    settings()->LoadSkinSettings();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    windows_ = w32sim::LiveWindowCount();
    objects_ = w32sim::LiveGdiObjectCount();
    ASSERT_TRUE(helper_.CreateEx(0, nullptr, "helper", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  }
  void TearDown() override {
    helper_.DestroyWindow();
    apptest::Pump();
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    Gdiplus::GdiplusShutdown(gdiplus_);
    AppDeviceTest::TearDown();
  }

  // Runs `act` on the open dialog titled `title` once its modal loop takes messages.
  class Helper : public CWnd {
   public:
    std::function<void()> act;

   protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
      if (message == WM_APP + 7 && act) {
        std::function<void()> run = std::move(act);
        run();
      }
      return CWnd::WindowProc(message, wParam, lParam);
    }
  };
  void OnNextModal(std::function<void()> act) {
    helper_.act = std::move(act);
    helper_.PostMessage(WM_APP + 7);
  }

  static CRect ChildRect(CWnd& dialog, UINT id) {
    CWnd* child = dialog.GetDlgItem(id);
    if (child == nullptr) return CRect(-1, -1, -1, -1);
    CRect r;
    child->GetWindowRect(&r);
    dialog.ScreenToClient(&r);
    return r;
  }

  Helper helper_;

 private:
  ULONG_PTR gdiplus_ = 0;
  size_t windows_ = 0, objects_ = 0;
};

// The device's technologies, each line as the SDK answers it, then the
// notices; the dialog shows that text, its buttons at their places, is a
// registered pop-up while open, and OK ends it. DSP_INFO_PNG saves its picture.
TEST_F(DspInfoDialogTest, ShowsTheDevicesVersionsAndEndsWithOk) {
  int state = 0;
  ASSERT_TRUE(CDSPFuncSDK::SetXDolbyHeadphoneState(FALSE, &state)) << "this device has the virtualizers";
  std::string expected;
  char version[CDSPInfoDlg::kVersionBytes] = {};
  if (CDSPFuncSDK::IsSpdifModeSupported(16) && device()->KVSUP_W_GetDigitalLiveVersion(version)) {
    expected += std::string("\nDolby Digital Live Version ") + version;
  }
  ASSERT_TRUE(device()->GetDolbyHeadphoneVersion(version));
  ASSERT_GT(std::strlen(version), 0u);
  expected += std::string("\nDolby Headphone Version ") + version;

  std::unique_ptr<CDialog> made(MakeDspInfoDialog());
  auto* dialog = dynamic_cast<CDSPInfoDlg*>(made.get());
  ASSERT_NE(dialog, nullptr);
  const std::string text = static_cast<LPCSTR>(dialog->GetInfoText());
  EXPECT_EQ(text.find(expected.substr(0, expected.find("\nDolby Headphone"))), 0u);
  EXPECT_NE(text.find(std::string("\nDolby Headphone Version ") + version), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - std::strlen(kNoticeBlock)), kNoticeBlock);

  struct Seen {
    CString title, shown;
    CRect client, close, ok, textRect;
    bool okVisible = false, registered = false, titleDrawn = false, textDrawn = false, closeIconDrawn = false;
  } seen;
  OnNextModal([&] {
    HWND handle = ::FindWindowA("#32770", "DSP Information");
    ASSERT_NE(handle, nullptr);
    CWnd& window = *CWnd::FromHandle(handle);
    window.GetWindowText(seen.title);
    window.GetClientRect(&seen.client);
    seen.close = ChildRect(window, IDCANCEL);
    seen.ok = ChildRect(window, IDOK);
    seen.okVisible = window.GetDlgItem(IDOK)->IsWindowVisible() != FALSE;
    seen.textRect = ChildRect(window, CDSPInfoDlg::kTextControlId);
    window.GetDlgItem(CDSPInfoDlg::kTextControlId)->GetWindowText(seen.shown);
    for (CWnd* open : CPopupDialogs::GetInstance()->Dialogs()) seen.registered = seen.registered || open == &window;
    window.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    w32sim::WindowImage image;
    ASSERT_TRUE(w32sim::CaptureWindow(handle, &image));
    if (const char* png = std::getenv("DSP_INFO_PNG")) {
      EXPECT_TRUE(w32sim::SaveWindowPng(handle, png));
    }
    // White title pixels in the top band left of the close button; dark
    // text pixels in the text area's first lines (the background is light grey).
    auto count = [&](int left, int top, int right, int bottom, auto&& is) {
      int n = 0;
      for (int y = top; y < bottom && y < image.height; ++y) {
        for (int x = left; x < right && x < image.width; ++x) n += is(image.At(x, y) & 0xFFFFFF) ? 1 : 0;
      }
      return n;
    };
    seen.titleDrawn = count(5, 0, 120, 20, [](uint32_t c) { return c == 0xFFFFFFu; }) > 20;
    // Text pixels stand out from the background just left of the text area.
    auto luma = [](uint32_t c) { return static_cast<int>(((c >> 16) & 0xFF) * 3 + ((c >> 8) & 0xFF) * 6 + (c & 0xFF)); };
    int textPixels = 0;
    for (int y = seen.textRect.top; y < seen.textRect.top + 40; ++y) {
      const int ref = luma(image.At(seen.textRect.left - 3, y) & 0xFFFFFF);
      textPixels += count(seen.textRect.left, y, seen.textRect.left + 150, y + 1,
                          [&](uint32_t c) { return std::abs(luma(c) - ref) > 400; });
    }
    seen.textDrawn = textPixels > 20;
    // The close button's cross: light pixels on its dark face.
    seen.closeIconDrawn = count(seen.close.left + 8, seen.close.top + 8, seen.close.right - 8, seen.close.bottom - 8,
                                [](uint32_t c) { return (c & 0xFF) > 0xC0 && ((c >> 8) & 0xFF) > 0xC0; }) > 5;
    window.SendMessage(WM_COMMAND, IDOK);
  });
  EXPECT_EQ(dialog->DoModal(), IDOK);
  EXPECT_STREQ(seen.title, "DSP Information");
  const int w = seen.client.Width(), h = seen.client.Height();
  EXPECT_EQ(seen.close, CRect(w - 45, 2, w - 15, 32));
  EXPECT_EQ(seen.ok, CRect((w - 80) / 2, h - 25 - 30, (w - 80) / 2 + 80, h - 25));
  EXPECT_TRUE(seen.okVisible);
  EXPECT_EQ(seen.textRect, CRect(15, 50, w, seen.ok.top - 10));
  EXPECT_EQ(std::string(seen.shown), text);
  EXPECT_TRUE(seen.registered);
  EXPECT_TRUE(seen.titleDrawn) << "the window text in white at the top";
  EXPECT_TRUE(seen.textDrawn) << "the version lines in the text area";
  EXPECT_TRUE(seen.closeIconDrawn) << "the close button shows its icon";
  EXPECT_TRUE(CPopupDialogs::GetInstance()->Dialogs().empty()) << "unregistered when it ends";
}

// The information panel's "Dsp Info" opens this dialog, its text built.
TEST_F(DspInfoDialogTest, InformationPanelOpensIt) {
  struct Panel : CInfoDlg {
    Panel() : CInfoDlg(nullptr) {}
    CDialog* Make() { return NewDspInfoDialog(); }
  } panel;
  std::unique_ptr<CDialog> made(panel.Make());
  auto* dialog = dynamic_cast<CDSPInfoDlg*>(made.get());
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(std::string(dialog->GetInfoText()).find("\nDolby Headphone Version "), std::string::npos);
}

}  // namespace
