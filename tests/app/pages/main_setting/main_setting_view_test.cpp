// The main setting page as the screen shows it, on an eight-channel and on
// a stereo device: the outputs each device offers in the channel combo, the
// function rows, the picture's parts at their places, and every label inside
// its place as the platform measures the skin's face. For a person to look
// at: MAIN_SETTING_PNG_DIR saves "<dir>/main_setting_<device>.png".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/shell/common/app_settings.h"
#include "app/shell/common/gdiplus_text.h"

#include "tests/app/pages/main_setting/main_setting_fixture.h"

namespace dsplisttest {
namespace {

class MainSettingViewTest : public MainSettingTest {
 protected:
  // Shows the page as the container does (refreshed, then painted) and checks
  // its picture.
  void CheckPicture(const char* device) {
    CWndMainSetting& main = OpenPage();
    main.RefreshState();
    apptest::Pump();
    host_.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    w32sim::WindowImage image;
    ASSERT_TRUE(w32sim::CaptureWindow(host_.m_hWnd, &image));
    if (const char* dir = std::getenv("MAIN_SETTING_PNG_DIR")) {
      EXPECT_TRUE(w32sim::SaveWindowPng(host_.m_hWnd, std::string(dir) + "/main_setting_" + device + ".png"));
    }
    ASSERT_EQ(image.width, kMainWidth);
    ASSERT_EQ(image.height, kMainHeight);
    auto rgb = [&](int x, int y) -> uint32_t {
      if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
        ADD_FAILURE() << "(" << x << ", " << y << ") is outside the picture";
        return 0xFFFFFFu;
      }
      return image.At(x, y) & 0xFFFFFF;
    };
    CWndListDspFunctions& list = *main.GetDspList();
    // The views area: the shifter's room (the current row) drawn over the
    // page background, which shows right of it.
    const CRect views = main.ViewsRect();
    EXPECT_EQ(rgb(views.left + 190, 120), 0u);
    int room = 0;
    for (int y = 40; y < 180; y += 4) {
      for (int x = views.left + 4; x < views.left + 154; x += 4) room += rgb(x, y) != 0 ? 1 : 0;
    }
    EXPECT_GT(room, 100) << "the room's picture";
    // The analog-output title in light grey above the channel combo (its
    // stems' edges blended with the dark background).
    CRect combo;
    list.ChannelCombo().GetWindowRect(&combo);
    host_.ScreenToClient(&combo);
    int title = 0;
    for (int y = combo.top - 12; y < combo.top; ++y) {
      for (int x = 12; x < 100; ++x) {
        const uint32_t c = rgb(x, y);
        bool near = true;  // within 15 of 0xC8C8C8 in each channel
        for (int shift : {0, 8, 16}) near = near && std::abs(static_cast<int>((c >> shift) & 0xFF) - 0xC8) < 16;
        title += near ? 1 : 0;
      }
    }
    EXPECT_GT(title, 10) << "the analog-output title";
    // The chosen output's name in dark text on the combo's white face.
    int dark = 0;
    for (int y = combo.top + 3; y < combo.top + 17; ++y) {
      for (int x = combo.left + 3; x < combo.left + 60; ++x) dark += (rgb(x, y) & 0xFF) < 0x80 ? 1 : 0;
    }
    EXPECT_GT(dark, 5) << "the chosen output's name";
    // Left of the unselected rows' backgrounds the rows area is dark.
    if (RowsOf(list).find(' ') != std::string::npos) {
      EXPECT_EQ(rgb(22, list.RowsArea().top + 20), 0x0F0F0Fu);
    }
  }

  // Every label of the page inside its place, from the extents the platform
  // gives its texts in the skin's face (at 96 dpi): each function's name,
  // bold in a 13-pixel cell from 23 right and 2 below its row's corner, inside
  // its button short of the rounded end, selected or not, and below the
  // S/PDIF box, as the shifter row's buttons are; the titles (a 13-pixel cell
  // from x 12) inside the list; each choice of each box inside the box's text
  // area, left of its drop button.
  void CheckLabels() {
    CWndMainSetting& main = OpenPage();
    CWndListDspFunctions& list = *main.GetDspList();
    const std::string face = CAppSettings::GetInstance()->FontFace();
    auto logFont = [&](LONG height, LONG weight) {
      LOGFONTA lf{};
      lf.lfHeight = height;
      lf.lfWeight = weight;
      std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face.c_str());
      return lf;
    };
    CClientDC dc(&list);
    CRect spdif;
    ASSERT_NE(list.GetDlgItem(IDC_DSP_COMBO_SPDIF), nullptr);
    list.GetDlgItem(IDC_DSP_COMBO_SPDIF)->GetWindowRect(&spdif);
    list.ScreenToClient(&spdif);
    {
      Gdiplus::Graphics graphics(dc.GetSafeHdc());
      const LOGFONTA rowLog = logFont(13, FW_BOLD);
      const Gdiplus::Font rowFont(dc.GetSafeHdc(), &rowLog);
      const CRect rows = list.RowsArea();
      for (const int id : {DSP_ROW_HEADPHONE, DSP_ROW_VSPEAKER, DSP_ROW_SHIFTER, DSP_ROW_PROLOGIC2X, DSP_ROW_NEOPC}) {
        CRowDspFunc row;
        row.Init(nullptr, rows.left, rows.top, rows.right, rows.top + 16, id, CRowDspFunc::kKindCheck);
        const POINT size = MeasureStringGdiplus(&graphics, row.Text(), &rowFont, 0, 0);
        const CRect text(CPoint(row.RowRect().left + 23, row.RowRect().top + 2), CSize(size.x, size.y));
        for (const CRect& button : {row.LabelRect(), row.SelectedRect()}) {
          EXPECT_LE(text.right, button.right - 4) << row.Text() << " past its button's end";
          EXPECT_LE(text.bottom, button.bottom) << row.Text();
        }
        EXPECT_GE(text.top, spdif.bottom) << row.Text() << " under the S/PDIF box";
      }
    }
    // The first row's buttons clear the S/PDIF box's bottom line.
    const CRowDspFunc* shifter = list.FindRow(DSP_ROW_SHIFTER);
    ASSERT_NE(shifter, nullptr);
    EXPECT_GE(shifter->LabelRect().top, spdif.bottom);
    EXPECT_GE(shifter->SelectedRect().top, spdif.bottom);
    CRect client;
    list.GetClientRect(&client);
    CFont titleFont;
    const LOGFONTA titleLog = logFont(13, FW_NORMAL);
    ASSERT_TRUE(titleFont.CreateFontIndirect(&titleLog));
    CFont* old = dc.SelectObject(&titleFont);
    for (const char* key : {"IDS_DSP_FUNC_TITLE_System_Input", "IDS_DSP_FUNC_TITLE_Sample_Rate",
                            "IDS_DSP_FUNC_TITLE_Analog_Out", "IDS_DSP_FUNC_TITLE_SPDIF_Out",
                            "IDS_DSP_FUNC_TITLE_HDMI_AudioFormat", "IDS_DSP_FUNC_TITLE_HDMI_Speakers"}) {
      const CString title = CAppSettings::GetInstance()->GetLangString(key).c_str();
      EXPECT_LE(12 + dc.GetTextExtent(title).cx, client.right) << title;
    }
    int boxes = 0;
    for (const UINT id : {IDC_DSP_COMBO_SYSTEM_INPUT, IDC_DSP_COMBO_SAMPLE_RATE, IDC_DSP_COMBO_CHANNEL,
                          IDC_DSP_COMBO_SPDIF}) {
      auto* combo = static_cast<CComboBox*>(list.GetDlgItem(id));
      if (combo == nullptr) continue;
      ++boxes;
      CRect box;
      combo->GetClientRect(&box);
      dc.SelectObject(combo->GetFont());
      for (int i = 0; i < combo->GetCount(); ++i) {
        CString choice;
        combo->GetLBText(i, choice);
        EXPECT_LE(4 + dc.GetTextExtent(choice).cx, box.right - box.Height() - 2) << choice;
      }
    }
    EXPECT_GE(boxes, 3);
    dc.SelectObject(old);
  }
};

// The labels on the eight-channel device, with its five function rows.
TEST_F(MainSettingViewTest, LabelsFitTheirPlaces) {
  SetDevice(4, 0, {});
  CheckLabels();
}

// The eight-channel device offers every analog output and the surround rows.
TEST_F(MainSettingViewTest, EightChannelDevice) {
  SetDevice(4, 0, {});
  CheckPicture("8ch");
  CWndListDspFunctions& list = *main_->GetDspList();
  EXPECT_EQ(Items(list.ChannelCombo()), (std::vector<DWORD_PTR>{0, 1, 2, 3, 4}));
  EXPECT_EQ(list.ChannelCombo().GetItemData(list.ChannelCombo().GetCurSel()), 4u);
  EXPECT_EQ(RowsOf(list), "2415* 2416 2417");
}

class StereoViewTest : public MainSettingViewTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override { return *kestrel::sim::FindFamily("r318"); }
};

// The stereo device offers headphones and two speakers only.
TEST_F(StereoViewTest, StereoDevice) {
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(4));
  CDSPFuncSDK::ForgetCachedValues();
  CheckPicture("stereo");
  CWndListDspFunctions& list = *main_->GetDspList();
  EXPECT_EQ(Items(list.ChannelCombo()), (std::vector<DWORD_PTR>{0, 1}));
  EXPECT_EQ(list.ChannelCombo().GetItemData(list.ChannelCombo().GetCurSel()), 1u);
  EXPECT_EQ(RowsOf(list), "2415-*") << "no virtualizer: the shifter alone, greyed";
}

// The greyed shifter alone under the S/PDIF box, and the stereo device's choices.
TEST_F(StereoViewTest, LabelsFitTheirPlaces) {
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(4));
  CDSPFuncSDK::ForgetCachedValues();
  CheckLabels();
}

}  // namespace
}  // namespace dsplisttest
