// Fixture for the mixer page on the simulated machine before Vista (the
// wave-mixer path): the page host fixture (real driver and its topology's
// mixer) unless a test names another family, its host standing in for the
// main window, and the setting container's two page backgrounds. The page comes from the setting container's page maker.
// No window, GDI object or open mixer may be left.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <w32sim/machine.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/device/mixer_api.h"
#include "app/device/mixer_support.h"
#include "app/pages/mixer/mixer_page.h"
#include "app/pages/setting_tabs.h"
#include "app/resources/app_resources.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/common/system_helpers.h"
#include "tests/app/support/page_host_fixture.h"

namespace mixerpagetest {

// The mixer page with its speaker levels and option dialogs answered by the
// test where it says so; otherwise the page's own.
class StandInMixerPage : public CMixerPage {
 public:
  static inline std::function<IMixerSpeakerLevels*()> speakerLevels;
  static inline std::function<void(DWORD destination, DWORD line, DWORD type, const char* mixer)> recordOptions;
  static inline std::function<void(DWORD endpoint, DWORD formFactor)> endpointOptions;

 protected:
  IMixerSpeakerLevels* NewSpeakerLevels() override {
    return speakerLevels ? speakerLevels() : CMixerPage::NewSpeakerLevels();
  }
  void RunRecordOptions(DWORD destination, DWORD line, DWORD type, const char* mixer) override {
    if (recordOptions) {
      recordOptions(destination, line, type, mixer);
    } else {
      CMixerPage::RunRecordOptions(destination, line, type, mixer);
    }
  }
  void RunEndpointOptions(DWORD endpoint, DWORD formFactor) override {
    if (endpointOptions) {
      endpointOptions(endpoint, formFactor);
    } else {
      CMixerPage::RunEndpointOptions(endpoint, formFactor);
    }
  }
};

class MixerPageTest : public apptest::PageHostTest<CWnd> {
 protected:
  static constexpr int kPageWidth = 439, kPageHeight = 197;

  // XP: the page's wave-mixer path. The system's version is read once per
  // process, so cases of another version run as programs of their own (as
  // CTest runs every case).
  virtual w32sim::WindowsVersion Windows() { return w32sim::WindowsVersion::XP; }
  void BeforePlug() override {
    PageHostTest::BeforePlug();
    w32sim::SetWindowsVersion(Windows());
  }
  // The setting container's two backgrounds are the fixture's own.
  apptest::PageHostShape Shape() const override {
    apptest::PageHostShape shape;
    shape.title = "main";
    shape.skinButtons = true;
    shape.backgroundDC = false;
    return shape;
  }
  void BeforeHost() override {
    ASSERT_EQ(IsOsVistaOrLater(), Windows() != w32sim::WindowsVersion::XP) << "one Windows per process";
    if (Windows() == w32sim::WindowsVersion::XP) {
      ASSERT_NO_FATAL_FAILURE(InstallMixerName());
    }
  }
  void SetUp() override {
    PageHostTest::SetUp();
    MakeBackground(&green_, &greenBitmap_, &greenOld_, "subPanel_Green.png");
    MakeBackground(&brown_, &brownBitmap_, &brownOld_, "subPanel_Brown.png");
  }
  void TearDown() override {
    ClosePage();
    for (auto [dc, bitmap, old] :
         {std::tuple{&green_, &greenBitmap_, greenOld_}, std::tuple{&brown_, &brownBitmap_, brownOld_}}) {
      if (dc->GetSafeHdc() != nullptr) {
        dc->SelectObject(old);
        dc->DeleteDC();
      }
      bitmap->DeleteObject();
    }
    PageHostTest::TearDown();
  }

  // Windows' audio class installer keeps the device's wave-mixer name under
  // its class key, where the SDK finds it.
  static void InstallMixerName() {
    MIXERCAPSA caps = {};
    ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                        "System\\CurrentControlSet\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}\\0000\\"
                        "Drivers\\Mixer\\wdmaud.drv",
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(caps.szPname),
                   static_cast<DWORD>(strlen(caps.szPname) + 1));
    RegCloseKey(key);
    // The SDK reads it when the wrapper opens its objects.
    CDriverInstance2::Release();
    ASSERT_NE(device()->Open(), nullptr);
    char name[256] = {};
    ASSERT_TRUE(device()->KVSUP_W_GetMixerDeviceName(name));
    ASSERT_STREQ(name, caps.szPname);
  }

  // The container's background of a view: the page's part of the main
  // window with the view's panel image over it.
  void MakeBackground(CDC* dc, CBitmap* bitmap, CBitmap** old, const char* image) {
    CClientDC screen(&parent);
    bitmap->CreateCompatibleBitmap(&screen, kPageWidth, kPageHeight);
    dc->CreateCompatibleDC(&screen);
    *old = dc->SelectObject(bitmap);
    dc->FillSolidRect(0, 0, kPageWidth, kPageHeight, RGB(0, 0, 0));
    Gdiplus::Bitmap picture(AnsiToWide(settings()->SkinFolder() + image).data());
    Gdiplus::Graphics graphics(dc->GetSafeHdc());
    graphics.DrawImage(&picture, 0, 0, static_cast<INT>(picture.GetWidth()), static_cast<INT>(picture.GetHeight()));
  }

  void OpenPage() {
    std::unique_ptr<CBaseWnd> made(MakeSettingPage(1, &green_, &brown_));
    ASSERT_NE(dynamic_cast<CMixerPage*>(made.get()), nullptr) << "tab 1 is the mixer page";
    page_ = std::make_unique<StandInMixerPage>();
    page_->m_pBackgroundDC = &green_;
    page_->m_pSecondBackgroundDC = &brown_;
    ASSERT_TRUE(
        page_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, kPageWidth, kPageHeight), &parent, 10006));
    apptest::Pump();
  }
  CMixerPage& page() { return *page_; }
  // The page, and the record-side support it may have made (one per process
  // in the program, one per test here).
  void ClosePage() {
    if (page_ && page_->m_hWnd != nullptr) page_->DestroyWindow();
    page_.reset();
    CMixerSupport::ReleaseInstance();
  }

  void Command(UINT id) {
    page_->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    apptest::Pump();
  }
  // A click in the middle of a page button.
  void Click(CWnd* button) {
    ASSERT_NE(button, nullptr);
    CRect r;
    button->GetClientRect(&r);
    ASSERT_TRUE(w32sim::InjectClick(button->m_hWnd, r.Width() / 2, r.Height() / 2));
    apptest::Pump();
  }

  // What a program of its own reads from the device's mixer now.
  struct LineState {
    int volume = -1, balance = -1, mute = -1;
  };
  static LineState ReadLine(DWORD destination, DWORD lineId) {
    HMIXER mixer = nullptr;
    LineState state;
    EXPECT_TRUE(CMixerApi::OpenMixerByName(&mixer, nullptr, nullptr));
    CMixerApi::SetLineControlVolume(mixer, destination, FALSE, lineId, &state.volume, &state.balance);
    if (destination == CMixerApi::kSpeakers) CMixerApi::SetPlaybackLineMute(mixer, FALSE, lineId, &state.mute);
    CMixerApi::CloseMixer(&mixer);
    return state;
  }
  static void WriteLine(DWORD destination, DWORD lineId, int volume, int balance) {
    HMIXER mixer = nullptr;
    EXPECT_TRUE(CMixerApi::OpenMixerByName(&mixer, nullptr, nullptr));
    EXPECT_TRUE(CMixerApi::SetLineControlVolume(mixer, destination, TRUE, lineId, &volume, &balance));
    CMixerApi::CloseMixer(&mixer);
  }
  static DWORD ReadRecordSource() {
    HMIXER mixer = nullptr;
    EXPECT_TRUE(CMixerApi::OpenMixerByName(&mixer, nullptr, nullptr));
    DWORD lineId = 0xBAD;
    CMixerApi::SetRecordSource(mixer, FALSE, &lineId);
    CMixerApi::CloseMixer(&mixer);
    return lineId;
  }

  // The display names of the playback or record columns, space-separated,
  // "|" after a column with no balance, "-" after one with its volume off.
  std::string Columns(BOOL playback) const {
    std::string text;
    const DWORD count = playback ? page_->GetPlaybackLineCount() : page_->GetRecordLineCount();
    for (DWORD k = 0; k < count; ++k) {
      if (!text.empty()) text += ", ";
      const int c = static_cast<int>(k);
      text += playback ? page_->GetPlaybackDisplayName(c) : page_->GetRecordDisplayName(c);
      CMySlider* volume =
          page_->GetSlider((playback ? CMixerPage::kIdPlaybackVolume : CMixerPage::kIdRecordVolume) + k);
      CMySlider* balance =
          page_->GetSlider((playback ? CMixerPage::kIdPlaybackBalance : CMixerPage::kIdRecordBalance) + k);
      if (volume != nullptr && !volume->IsSliderEnabled()) text += "-";
      if (balance != nullptr && !balance->IsSliderEnabled()) text += "|";
    }
    return text;
  }

  CWnd& parent = host;
  std::unique_ptr<CMixerPage> page_;
  CDC green_, brown_;
  CBitmap greenBitmap_, brownBitmap_;
  CBitmap* greenOld_ = nullptr;
  CBitmap* brownOld_ = nullptr;
};

}  // namespace mixerpagetest
