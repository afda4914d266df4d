// The shifter room on screen: speaker images where the model puts them, the
// disabled look with the shifter off, the caption, a hidden view, and an
// upmix picture whose sound field shows only while the decoder is on. For a
// person to look at: SHIFTER_ROOM_PNG (SHIFTER_UPMIX_PNG) saves the page's
// picture of the room (the Pro Logic IIx field) there; with an
// X display (xvfb-run) SHIFTER_SCREEN_PNG saves the X screen showing it.
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/pages/shifter/shifter_volume_panel.h"
#include "app/shell/common/gdiplus_text.h"
#include "tests/app/pages/shifter/shifter_fixture.h"

namespace shiftertest {
namespace {

class ShifterViewTest : public ShifterTest {
 protected:
  w32sim::WindowImage Capture() {
    page.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    apptest::Pump();
    w32sim::WindowImage image;
    EXPECT_TRUE(w32sim::CaptureWindow(page.m_hWnd, &image));
    return image;
  }
  // Pixels of `rgb` in the 24 x 24 square of an object centred at a view point.
  static int CountAround(const w32sim::WindowImage& image, CPoint view, uint32_t rgb) {
    int count = 0;
    for (int y = view.y - 12; y < view.y + 12; ++y) {
      for (int x = view.x - 12; x < view.x + 12; ++x) {
        const int px = x + kRoomLeft, py = y + kRoomTop;
        if (px >= 0 && py >= 0 && px < image.width && py < image.height) {
          count += (image.At(px, py) & 0xFFFFFF) == rgb ? 1 : 0;
        }
      }
    }
    return count;
  }
  static uint32_t SkinPixel(const char* file, int x, int y) {
    const std::string path = settings()->SkinFolder() + "DSP\\Shifter\\" + file;
    Gdiplus::Bitmap image(AnsiToWide(path).data());
    Gdiplus::Color colour;
    EXPECT_EQ(image.GetPixel(x, y, &colour), Gdiplus::Ok) << file;
    return colour.GetValue();
  }
  static constexpr uint32_t kSpeakerBody = 0x9AA7B4, kDisabledBody = 0x4A4F56, kRoom = 0x1A334C;
};

TEST_F(ShifterViewTest, RoomPicture) {
  CShifterRoom& room = OpenRoom();
  room.Reset();
  SetDriverSpeaker(0, -0.6f, 0.1f);
  room.Refresh(TRUE);
  const CPoint left = room.ModelToView(-0.6f, 0.1f);
  ASSERT_EQ(room.GetObjectById(0)->GetPosition(), left);
  const w32sim::WindowImage image = Capture();
  if (const char* png = std::getenv("SHIFTER_ROOM_PNG")) {
    EXPECT_TRUE(w32sim::SaveWindowPng(page.m_hWnd, png));
  }
  const char* screen = std::getenv("SHIFTER_SCREEN_PNG");
  if (screen != nullptr && w32sim::StartPresenter()) {
    EXPECT_TRUE(w32sim::PresenterSync());
    EXPECT_TRUE(w32sim::SaveScreenPng(screen));
    w32sim::StopPresenter();
  }
  ASSERT_EQ(image.width, RoomPage::kWidth);
  EXPECT_EQ(image.At(kRoomLeft + 3, kRoomTop + 3) & 0xFFFFFF, kRoom) << "the room picture at the view's place";
  EXPECT_EQ(image.At(kRoomLeft - 3, kRoomTop + 3) & 0xFFFFFF, 0x282828u) << "the page left of it";
  EXPECT_GT(CountAround(image, left, kSpeakerBody), 150) << "the front left speaker where the model puts it";
  EXPECT_EQ(CountAround(image, CPoint(75, 75), kSpeakerBody), 0) << "only its marker at its default place";
  EXPECT_GT(CountAround(image, CPoint(157, 75), kSpeakerBody), 150) << "the front right at its default";
  // The caption, centred above the view's bottom.
  int caption = 0;
  for (int y = kRoomTop + 232 - 20; y < kRoomTop + 232 - 5; ++y) {
    for (int x = kRoomLeft + 60; x < kRoomLeft + 172; ++x) caption += (image.At(x, y) & 0xFFFFFF) != kRoom ? 1 : 0;
  }
  EXPECT_GT(caption, 20);
  EXPECT_EQ(room.GetLabel(), "7.1 Virtual Speaker Shifter");

  // Shifter off: the disabled images, nothing to pick up.
  ASSERT_TRUE(device()->KVSUP_W_SetVSpeakerEnable(0));
  room.Refresh(FALSE);
  const w32sim::WindowImage off = Capture();
  EXPECT_EQ(CountAround(off, left, kSpeakerBody), 0);
  EXPECT_GT(CountAround(off, left, kDisabledBody), 150);
  EXPECT_EQ(room.GetObjectById(CShifterRoom::kListenerId)->GetState(), CBaseObj::kDisabledState);
  EXPECT_EQ(room.GetMarker(0)->GetState(), 0) << "markers stay as they are";
  EXPECT_TRUE(w32sim::InjectDrag(page.m_hWnd, {left.x + kRoomLeft, left.y + kRoomTop}, {60, 200}));
  EXPECT_EQ(room.GetObjectById(0)->GetPosition(), left);

  // Hidden: nothing drawn.
  room.Show(FALSE, 0);
  CDC* dc = page.GetDC();
  EXPECT_FALSE(room.Draw(dc));
  page.ReleaseDC(dc);
  const w32sim::WindowImage hidden = Capture();
  EXPECT_EQ(hidden.At(kRoomLeft + 3, kRoomTop + 3) & 0xFFFFFF, 0x282828u);
}

// Mode 2: the sound field and the fan only while Pro Logic IIx is on.
TEST_F(ShifterViewTest, UpmixPicture) {
  ASSERT_TRUE(device()->KVSUP_W_SetPrologic2XState(0));
  room_ = std::make_unique<CShifterRoom>();
  ASSERT_TRUE(room_->Create(&page, CRect(kRoomLeft, kRoomTop, kRoomLeft, kRoomTop)));
  page.room = room_.get();
  room_->Show(TRUE, CShifterRoom::kModePrologic);
  room_->Refresh(FALSE);
  const w32sim::WindowImage off = Capture();
  EXPECT_EQ(room_->GetLabel(), "Dolby Pro Logic IIx");
  // The centre of the room area: background under a frame clear there.
  const uint32_t frame = SkinPixel("ProLIIx_mask.png", 116, 116);
  ASSERT_EQ(frame >> 24, 0u) << "the default skin's frame is clear in the middle";
  EXPECT_EQ(off.At(kRoomLeft + 116, kRoomTop + 100) & 0xFFFFFF, SkinPixel("ShifteBG_blue.png", 116, 100) & 0xFFFFFF)
      << "no sound field while off";
  ASSERT_TRUE(device()->KVSUP_W_SetPrologic2XState(1));
  room_->Refresh(FALSE);
  const w32sim::WindowImage on = Capture();
  if (const char* png = std::getenv("SHIFTER_UPMIX_PNG")) {
    EXPECT_TRUE(w32sim::SaveWindowPng(page.m_hWnd, png));
  }
  int changed = 0;
  for (int y = 40; y < 200; ++y) {
    for (int x = 40; x < 200; ++x) {
      changed += off.At(kRoomLeft + x, kRoomTop + y) != on.At(kRoomLeft + x, kRoomTop + y) ? 1 : 0;
    }
  }
  EXPECT_GT(changed, 500) << "the sound field shows";
}

// The volume panel under the room: eight cells 38 x 16 apart in two rows,
// each speaker's level read from the driver, painted only while shown.
TEST_F(ShifterViewTest, VolumePanel) {
  SetDriverDistance0dB(0.5f);
  CShifterRoom& room = OpenRoom();
  room.Reset();
  SetDriverSpeaker(4, -0.32f / std::sqrt(2.0f), -0.32f / std::sqrt(2.0f));
  CShifterVolumePanel panel;
  ASSERT_TRUE(panel.Create(&page, 100, 200, 260, 240, 1));
  const char* labels[8] = {"L", "R", "C", "Sub", "LS", "RS", "LB", "RB"};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(panel.GetCellRect(i).TopLeft(), CPoint(103 + (i % 4) * 38, 205 + (i / 4) * 16));
    EXPECT_EQ(panel.GetLabel(i), labels[i]);
    // 40 log10(0.5 / 0.4315) for the defaults, 40 log10(0.5 / 0.3239) for the moved one.
    EXPECT_EQ(panel.GetLevel(i), i == 4 ? 7 : 2);
  }
  CDC* dc = page.GetDC();
  EXPECT_EQ(panel.DrawPanel(dc), 0) << "not shown";
  panel.SetVisible(TRUE);
  EXPECT_EQ(panel.DrawPanel(nullptr), 0);
  EXPECT_EQ(panel.DrawPanel(dc), 1);
  page.ReleaseDC(dc);
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(page.m_hWnd, &image));
  int labelBack = 0;
  for (int y = 205; y < 220; ++y) {
    for (int x = 103; x < 120; ++x) labelBack += (image.At(x, y) & 0xFFFFFF) == 0x00FAFFu ? 1 : 0;
  }
  EXPECT_GT(labelBack, 5) << "the first cell's label on its light back";
}

}  // namespace
}  // namespace shiftertest
