// Fixture for tests of the skin toolkit's windows: the application's files
// world with GDI+ started, the default skin written on demand into the
// program folder's Skin\, a message pump that offers each message to the
// MFC windows' PreTranslateMessage first (as the application's loop does),
// and checks that no window, GDI object or queued message was left.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <ksim/files.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <string>

#include "tests/app/shell/skin/solid_bmp.h"
#include "tests/app/support/app_files_fixture.h"
#include "tools/default-skin/skin_writer.h"
#include "tests/app/support/pump.h"

namespace skintest {

constexpr char kSkinFolder[] = "C:\\Program Files\\Orvane\\Skin\\";

class SkinWindowTest : public apptest::AppFilesTest {
 protected:
  void SetUp() override {
    AppFilesTest::SetUp();
    windows_ = w32sim::LiveWindowCount();
    objects_ = w32sim::LiveGdiObjectCount();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
  }
  void TearDown() override {
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    MSG left;
    int leftCount = 0;
    while (PeekMessageA(&left, nullptr, 0, 0, PM_REMOVE)) ++leftCount;
    EXPECT_EQ(leftCount, 0) << "messages were left in the queue";
    Gdiplus::GdiplusShutdown(token_);
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    AppFilesTest::TearDown();
  }

  // The default skin in the program folder.
  static void WriteDefaultSkin() {
    ASSERT_EQ(ksim::CreateStateDirectory(u"\\??\\C:\\Program Files\\Orvane\\Skin"), STATUS_SUCCESS);
    std::string folder;
    ASSERT_EQ(ksim::NtPathToHostPath(u"\\??\\C:\\Program Files\\Orvane\\Skin", &folder), STATUS_SUCCESS);
    std::string error;
    ASSERT_TRUE(skin::WriteDefaultSkin(folder, &error)) << error;
  }


  // Until the queue is empty; each message first through the
  // PreTranslateMessage of its window and the windows above it.
  static void Pump() { apptest::Pump(apptest::Loop::kPreTranslate); }

 private:
  ULONG_PTR token_ = 0;
  size_t windows_ = 0, objects_ = 0;
};

}  // namespace skintest
