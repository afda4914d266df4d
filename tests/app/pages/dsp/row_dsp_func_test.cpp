// The DSP function rows: which part of a row a click hits, how an unusable
// row is drawn, and the shared images' life.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "tests/app/pages/dsp/dsp_list_fixture.h"

namespace dsplisttest {
namespace {

// Records the clicks rows post to their owner.
class ClickOwner : public CWnd {
 public:
  std::vector<Refresh> clicks;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_DSPROW_CLICK) clicks.emplace_back(wParam, lParam);
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// A black memory picture a row draws into, given back when it goes.
class RowCanvas {
 public:
  RowCanvas(int width, int height) {
    screen_.Attach(::GetDC(nullptr));
    dc_.CreateCompatibleDC(&screen_);
    bitmap_.CreateCompatibleBitmap(&screen_, width, height);
    old_ = dc_.SelectObject(&bitmap_);
    dc_.FillSolidRect(0, 0, width, height, RGB(0, 0, 0));
  }
  ~RowCanvas() {
    dc_.SelectObject(old_);
    bitmap_.DeleteObject();
    dc_.DeleteDC();
    ::ReleaseDC(nullptr, screen_.Detach());
  }
  CDC& dc() { return dc_; }

 private:
  CDC screen_, dc_;
  CBitmap bitmap_;
  CBitmap* old_ = nullptr;
};

// A check row of `id` at (20, 10), 200 by 16, drawn into `dc` selected or not.
void DrawCheckRow(CRowDspFunc* row, CDC* dc, int id, BOOL selected) {
  row->Init(nullptr, 20, 10, 220, 26, id, CRowDspFunc::kKindCheck);
  row->SetSelected(selected);
  row->Draw(dc);
}

struct HitCase {
  BOOL selected, usable, visible;
  int x;
  BOOL hit;
  int posted;  // lParam posted, -1 none
};

// The row at (20, 100): label (25..205) unselected, selected area (20..208),
// with the default skin's 180- and 188-pixel backgrounds.
const HitCase kHitCases[] = {
    {FALSE, TRUE, TRUE, 50, TRUE, 1},    {FALSE, TRUE, TRUE, 45, TRUE, 1},   {FALSE, TRUE, TRUE, 44, TRUE, 0},
    {FALSE, TRUE, TRUE, 25, TRUE, 0},    {FALSE, TRUE, TRUE, 24, FALSE, -1}, {FALSE, TRUE, TRUE, 205, FALSE, -1},
    {FALSE, TRUE, TRUE, 204, TRUE, 1},   {TRUE, TRUE, TRUE, 206, TRUE, 1},   {TRUE, TRUE, TRUE, 207, TRUE, 1},
    {TRUE, TRUE, TRUE, 205, TRUE, -1},   {TRUE, TRUE, TRUE, 100, TRUE, -1},  {TRUE, TRUE, TRUE, 44, TRUE, 0},
    {TRUE, TRUE, TRUE, 20, TRUE, 0},     {TRUE, TRUE, TRUE, 45, TRUE, -1},   {FALSE, FALSE, TRUE, 50, FALSE, -1},
    {TRUE, FALSE, TRUE, 30, FALSE, -1},  {FALSE, TRUE, FALSE, 50, FALSE, -1},
};

TEST_F(DspListTest, RowHitParts) {
  ClickOwner owner;
  ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  for (const HitCase& c : kHitCases) {
    SCOPED_TRACE(testing::Message() << "selected " << c.selected << " usable " << c.usable << " visible "
                                    << c.visible << " x " << c.x);
    CRowDspFunc row;
    row.Init(&owner, 20, 100, 220, 116, 2416, CRowDspFunc::kKindCheck);
    EXPECT_EQ(row.LabelRect(), CRect(25, 100, 205, 116));
    EXPECT_EQ(row.SelectedRect(), CRect(20, 100, 208, 116));
    row.SetSelected(c.selected);
    row.SetUsable(c.usable);
    row.SetVisible(c.visible ? SW_SHOW : SW_HIDE);
    owner.clicks.clear();
    EXPECT_EQ(row.HitTest(0, c.x, 110), c.hit);
    EXPECT_EQ(row.HoverTest(0, c.x, 110), c.hit);
    apptest::Pump();
    if (c.posted < 0) {
      EXPECT_TRUE(owner.clicks.empty());
    } else {
      EXPECT_EQ(owner.clicks, (std::vector<Refresh>{{2416, c.posted}}));
    }
  }
  owner.DestroyWindow();
}

// An unusable row draws its check box at a fifth of its opacity: over the
// row's background every pixel moves a fifth of the way to the usable look.
TEST_F(DspListTest, UnusableRowFadesItsCheckBox) {
  auto draw = [](int kind, BOOL usable, BOOL on) {
    RowCanvas canvas(240, 40);
    CDC& dc = canvas.dc();
    CRowDspFunc row;
    row.Init(nullptr, 20, 10, 220, 26, 2416, kind);
    row.SetUsable(usable);
    row.SetOn(on);
    row.Draw(&dc);
    std::vector<COLORREF> pixels;
    for (int y = 13; y < 27; ++y) {
      for (int x = 28; x < 42; ++x) pixels.push_back(dc.GetPixel(x, y));  // the check image at (28, 13)
    }
    return pixels;
  };
  for (BOOL on : {FALSE, TRUE}) {
    const auto background = draw(CRowDspFunc::kKindNone, TRUE, on);
    const auto usable = draw(CRowDspFunc::kKindCheck, TRUE, on);
    const auto faded = draw(CRowDspFunc::kKindCheck, FALSE, on);
    int differing = 0;
    for (size_t i = 0; i < usable.size(); ++i) {
      for (int shift : {0, 8, 16}) {
        const int b = (background[i] >> shift) & 0xFF, u = (usable[i] >> shift) & 0xFF,
                  f = (faded[i] >> shift) & 0xFF;
        if (u != b) ++differing;
        EXPECT_NEAR(f - b, 0.2 * (u - b), 2.0) << "pixel " << i;
      }
    }
    EXPECT_GT(differing, 20) << "the check image is drawn";
  }
}

// Every row draws its name on its face, selected or not.
TEST_F(DspListTest, EveryRowDrawsItsName) {
  for (const int id : {DSP_ROW_HEADPHONE, DSP_ROW_VSPEAKER, DSP_ROW_SHIFTER, DSP_ROW_PROLOGIC2X, DSP_ROW_NEOPC,
                       DSP_ROW_SPEAKER_TEST}) {
    for (const BOOL selected : {FALSE, TRUE}) {
      RowCanvas canvas(320, 40);
      CDC& dc = canvas.dc();
      CRowDspFunc row;
      DrawCheckRow(&row, &dc, id, selected);
      const int faceRight = selected ? row.SelectedRect().right : row.LabelRect().right;
      int lit = 0;
      // The name's pixels: where a column is not the face's plain colour.
      for (int x = row.SelectedRect().left + 23; x < faceRight; ++x) {
        lit += dc.GetPixel(x, 12) != dc.GetPixel(x, 24) || dc.GetPixel(x, 17) != dc.GetPixel(x, 12);
      }
      EXPECT_GT(lit, 10) << row.Text() << (selected ? " selected" : "") << ": the name is drawn";
    }
  }
}

// The selected row's face covers the same columns as the faces of the rows
// below it: neither wider nor moved.
TEST_F(DspListTest, SelectedRowLinesUpWithTheOthers) {
  auto extent = [](BOOL selected) {
    RowCanvas canvas(240, 40);
    CDC& dc = canvas.dc();
    CRowDspFunc row;
    DrawCheckRow(&row, &dc, DSP_ROW_HEADPHONE, selected);
    int left = 240, right = -1;
    for (int x = 0; x < 240; ++x) {
      if (dc.GetPixel(x, 18) != RGB(0, 0, 0)) left = std::min(left, x), right = std::max(right, x);
    }
    return std::pair{left, right};
  };
  const auto plain = extent(FALSE), selected = extent(TRUE);
  EXPECT_GT(plain.second - plain.first, 150) << "the face is drawn";
  EXPECT_EQ(selected, plain) << plain.first << "-" << plain.second << " vs " << selected.first << "-" << selected.second;
}

TEST_F(DspListTest, SharedImagesLiveWithTheRows) {
  EXPECT_EQ(CRowDspFunc::LiveRows(), 0);
  EXPECT_FALSE(CRowDspFunc::ImagesLoaded());
  {
    CRowDspFunc first, second;
    EXPECT_EQ(CRowDspFunc::LiveRows(), 2);
    EXPECT_TRUE(CRowDspFunc::ImagesLoaded());
  }
  EXPECT_FALSE(CRowDspFunc::ImagesLoaded()) << "the last row released them";
  CRowDspFunc again;
  EXPECT_TRUE(CRowDspFunc::ImagesLoaded()) << "the next row loads them again";
  again.Init(nullptr, 0, 0, 200, 16, 2410, CRowDspFunc::kKindCheck);
  EXPECT_EQ(again.Text(), "Dolby Headphone");
}

}  // namespace
}  // namespace dsplisttest
