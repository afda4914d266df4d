// Fixture for the shifter room: the page host fixture with the default skin,
// except a 232 x 232 room picture, its host a plain page window that hosts one
// room at (20, 10): it paints the room, forwards its mouse messages to it
// and records the WM_MAINSETTING_REFRESH messages the room posts. The test
// reads the driver through an SDK tree of its own.
#pragma once
#include <afxwin.h>
#include <cairo.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/pages/shifter/shifter_room.h"
#include "app/resources/app_resources.h"
#include "sdk/include/kv_feature_iids.h"
#include "sdk/include/kv_virtualizers.h"
#include "tests/app/support/page_host_fixture.h"

namespace shiftertest {

using Refresh = std::pair<WPARAM, LPARAM>;

class RoomPage : public CWnd {
 public:
  CShifterRoom* room = nullptr;
  std::vector<Refresh> refreshes;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
    switch (message) {
      case WM_MAINSETTING_REFRESH:
        refreshes.emplace_back(wParam, lParam);
        break;
      case WM_LBUTTONDOWN:
        if (room != nullptr) room->OnLButtonDown(static_cast<UINT>(wParam), x, y);
        return 0;
      case WM_MOUSEMOVE:
        if (room != nullptr) room->OnMouseMove(static_cast<UINT>(wParam), x, y);
        return 0;
      case WM_LBUTTONUP:
        if (room != nullptr) room->OnLButtonUp(static_cast<UINT>(wParam), x, y);
        return 0;
      case WM_PAINT: {
        CPaintDC dc(this);
        dc.FillSolidRect(0, 0, kWidth, kHeight, RGB(40, 40, 40));
        if (room != nullptr) room->Draw(&dc);
        return 0;
      }
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }

 public:
  static constexpr int kWidth = 280, kHeight = 260;
};

class ShifterTest : public apptest::PageHostTest<RoomPage> {
 protected:
  static constexpr int kRoomLeft = 20, kRoomTop = 10, kRoomSide = 232;

  // The room's page counts GDI objects only.
  apptest::PageHostShape Shape() const override {
    apptest::PageHostShape shape;
    shape.width = RoomPage::kWidth;
    shape.height = RoomPage::kHeight;
    shape.title = "page";
    shape.backgroundDC = false;
    shape.countWindows = false;
    return shape;
  }
  void BeforeHost() override { WriteRoomPicture(); }
  void SetUp() override {
    PageHostTest::SetUp();
    // An SDK tree of the test's own, to measure what reached the driver.
    sdkDevice_ = CreateDevice();
    category_ = DevCtrlCategory(sdkDevice_);
    instance_ = FirstInstance(category_);
    audio_ = AudioOf(instance_);
    ASSERT_NE(audio_, nullptr);
    ASSERT_EQ(audio_->QueryInterface(IID_IKvVirtualSpeaker, reinterpret_cast<void**>(&shifter_)), S_OK);
  }
  void TearDown() override {
    page.room = nullptr;
    room_.reset();
    PageHostTest::TearDown();
  }
  void BeforeLeakCheck() override {
    for (IUnknown* held : std::initializer_list<IUnknown*>{shifter_, audio_, instance_, category_, sdkDevice_}) {
      if (held != nullptr) held->Release();
    }
  }

  // The room picture the shifter's geometry is laid out for (232 x 232).
  static void WriteRoomPicture() {
    std::string skin;
    ASSERT_EQ(ksim::NtPathToHostPath(u"\\??\\C:\\Program Files\\Orvane\\Skin", &skin), STATUS_SUCCESS);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kRoomSide, kRoomSide);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0x1A / 255.0, 0x33 / 255.0, 0x4C / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(surface, (skin + "/DSP/Shifter/ShifteBG.png").c_str()),
              CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
  }

  // A room in mode 1 at (20, 10), shown, the shifter switch as given.
  CShifterRoom& OpenRoom(int shifterOn = 1) {
    EXPECT_TRUE(device()->KVSUP_W_SetVSpeakerEnable(shifterOn));
    room_ = std::make_unique<CShifterRoom>();
    EXPECT_TRUE(room_->Create(&page, CRect(kRoomLeft, kRoomTop, kRoomLeft, kRoomTop)));
    page.room = room_.get();
    room_->Show(TRUE, CShifterRoom::kModeShifter);
    apptest::Pump();
    page.refreshes.clear();
    return *room_;
  }

  struct Place {
    float x, z;
  };
  Place DriverSpeaker(int index) {
    float xyz[3] = {9, 9, 9};
    EXPECT_EQ(shifter_->GetVSpeakerPosition(index, xyz), S_OK) << index;
    return {xyz[0], xyz[2]};
  }
  Place DriverHead() {
    float xyz[3] = {9, 9, 9};
    EXPECT_EQ(shifter_->GetHeadPosition(xyz), S_OK);
    return {xyz[0], xyz[2]};
  }
  void SetDriverSpeaker(int index, float x, float z) {
    ASSERT_EQ(shifter_->SetVSpeakerPosition(index, x, 0.05f, z), S_OK) << index;
  }
  // Levels follow from the places: 40 log10(distance0dB / distance) in dB.
  void SetDriverDistance0dB(float distance) { ASSERT_EQ(shifter_->SetDistance0dB(distance), S_OK); }

  RoomPage& page = host;
  std::unique_ptr<CShifterRoom> room_;
  IKvVirtualSpeaker* shifter_ = nullptr;

 private:
  IKvDevice* sdkDevice_ = nullptr;
  IKvDeviceCategory* category_ = nullptr;
  IKvDeviceInstance* instance_ = nullptr;
  IKvAudio* audio_ = nullptr;
};

}  // namespace shiftertest
