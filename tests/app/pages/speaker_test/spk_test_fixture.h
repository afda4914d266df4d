// Fixture for the speaker test page: the page host fixture with the device
// set to 7.1 speakers, the default skin without texts and the speaker clips.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <w32sim/machine.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <memory>
#include <string>
#include <vector>

#include "app/pages/speaker_test/wnd_spk_test.h"
#include "app/players/speaker_clip_resources.h"
#include "tests/app/support/page_host_fixture.h"

namespace spktest {

class SpkTestPageTest : public apptest::PageHostTest<CWnd> {
 protected:
  static constexpr int kPageSize = 200;

  // The version the page sees (its player follows it).
  virtual w32sim::WindowsVersion Windows() { return w32sim::WindowsVersion::Seven; }
  void BeforePlug() override {
    // Here, before anything of the application asks for the version.
    w32sim::SetWindowsVersion(Windows());
    PageHostTest::BeforePlug();
    machine_.SetSpeakerConfiguration(7);  // 7.1: the engine keeps eight channels apart
  }
  // The page shows no language texts: the skin alone.
  apptest::PageHostShape Shape() const override {
    apptest::PageHostShape shape;
    shape.width = shape.height = kPageSize;
    shape.title = "setting";
    shape.texts = false;
    shape.backgroundDC = false;
    return shape;
  }
  void BeforeHost() override { ASSERT_TRUE(RegisterSpeakerClipResources(nullptr)); }
  void TearDown() override {
    ClosePage();
    PageHostTest::TearDown();
    w32sim::SetWindowsVersion(w32sim::WindowsVersion::Seven);
  }

  CWndSpkTest& OpenPage() {
    page_ = std::make_unique<CWndSpkTest>();
    const CRect rect(0, 0, kPageSize, kPageSize);
    page_->InitSkin(rect, "", "", 0, 0, 0, 0);
    EXPECT_TRUE(page_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, rect, &parent, 3390));
    apptest::Pump();
    return *page_;
  }
  void ClosePage() {
    if (page_ && page_->m_hWnd != nullptr) page_->DestroyWindow();
    page_.reset();
  }

  CWnd& parent = host;
  std::unique_ptr<CWndSpkTest> page_;
};

}  // namespace spktest
