// The speaker settings and front-panel dialogs on the simulated device, run
// modally with the person's answers scripted from inside their loops: what
// each speaker configuration offers, swaps and headphone gain ending in the
// driver, the high-gain warning answered both ways, failed first reads, and
// the dialog's picture.
#include <gtest/gtest.h>
#include <w32sim/screen.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "app/pages/speaker_settings/speaker_env.h"
#include "app/shell/common/popup_dialogs.h"
#include "app/shell/common/product_table.h"
#include "tests/app/pages/control_sets/page_driver_fixture.h"
#include "tests/sdk/core/request_trace.h"

namespace pagetest {
namespace {

// Property items this device does not serve: the front-panel type and the
// headphone impedance (gain) mode, answered by the trace in the driver's place.
constexpr ULONG kFrontPanelTypeItem = 129;
constexpr ULONG kImpedanceItem = 118;

class SpeakerEnvTest : public PageDriverTest {
 protected:
  static CRect PlaceOf(CWnd& control) {
    CRect r;
    control.GetWindowRect(&r);
    control.GetParent()->ScreenToClient(&r);
    return r;
  }
  static int Swap(UINT id) {
    int value = -1;
    EXPECT_TRUE(CSpeakerEnv::AccessSwap(id, FALSE, &value));
    return value;
  }
  static int Impedance() {
    int mode = -1;
    EXPECT_TRUE(device()->KV_GetImpedanceMode(&mode));
    return mode;
  }
  // Runs the dialog; `act` runs inside its loop and must end it.
  INT_PTR Run(CMessageDlg& dialog, std::function<void()> act) {
    OnNextModal([act = std::move(act)](CWnd&) { act(); });
    return dialog.DoModal();
  }
  static void Choose(CSpeakerEnv& dialog, int entry) {
    dialog.GainList().SetCurSel(entry);
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SPEAKER_HP_GAIN, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(dialog.GainList().m_hWnd));
  }
  static void Press(CWnd& dialog, UINT id) {
    CWnd* button = dialog.GetDlgItem(id);
    ASSERT_NE(button, nullptr) << id;
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button->m_hWnd));
  }
  static bool Visible(CWnd& dialog, UINT id) {
    CWnd* control = dialog.GetDlgItem(id);
    return control != nullptr && control->IsWindowVisible();
  }
};

// Which swaps each configuration offers, where, and checked as the driver holds them.
TEST_F(SpeakerEnvTest, SwapBoxesPerConfiguration) {
  struct Case {
    int code;
    bool centreBass, sideBack;
  } cases[] = {{6, true, false}, {7, true, true}, {4, false, false}, {5, false, false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(c.code));
    ASSERT_TRUE(device()->SetSwapCenterBass(1));
    ASSERT_TRUE(device()->SetSwapSideBack(0));
    CSpeakerEnv dialog(&page);
    bool ran = false;
    EXPECT_EQ(Run(dialog,
                  [&] {
                    ran = true;
                    CRect client;
                    dialog.GetClientRect(&client);
                    const int w = client.Width();
                    CButton* centre = dialog.SwapBox(IDC_SPEAKER_SWAPCENTERBASS);
                    CButton* side = dialog.SwapBox(IDC_SPEAKER_SWAPSIDEBACK);
                    ASSERT_EQ(centre != nullptr, c.centreBass) << c.code;
                    ASSERT_EQ(side != nullptr, c.sideBack) << c.code;
                    if (centre != nullptr) {
                      EXPECT_EQ(PlaceOf(*centre), CRect(30, 50, w - 30, 70)) << c.code;
                      EXPECT_EQ(centre->GetCheck(), BST_CHECKED) << c.code;
                    }
                    if (side != nullptr) {
                      EXPECT_EQ(PlaceOf(*side), CRect(30, 80, w - 30, 100)) << c.code;
                      EXPECT_EQ(side->GetCheck(), BST_UNCHECKED) << c.code;
                    }
                    EXPECT_EQ(dialog.GetDlgItem(IDC_SPEAKER_HP_GAIN), nullptr) << "speakers: no gain list";
                    Press(dialog, IDOK);
                  }),
              IDOK)
        << c.code;
    EXPECT_TRUE(ran) << c.code;
  }
}

// Each click sends the box's new state; closing writes nothing more.
TEST_F(SpeakerEnvTest, SwapClicksEndInTheDriver) {
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(7));
  ASSERT_TRUE(device()->SetSwapCenterBass(0));
  ASSERT_TRUE(device()->SetSwapSideBack(0));
  CSpeakerEnv dialog(&page);
  std::vector<std::pair<int, int>> seen;
  Run(dialog, [&] {
    auto click = [&](UINT id) {
      dialog.SwapBox(id)->SendMessage(BM_CLICK);
      seen.emplace_back(Swap(IDC_SPEAKER_SWAPCENTERBASS), Swap(IDC_SPEAKER_SWAPSIDEBACK));
    };
    click(IDC_SPEAKER_SWAPCENTERBASS);
    click(IDC_SPEAKER_SWAPSIDEBACK);
    click(IDC_SPEAKER_SWAPCENTERBASS);
    Press(dialog, CMessageDlg::kCloseButtonId);
  });
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {0, 1}}));
  EXPECT_EQ(Swap(IDC_SPEAKER_SWAPCENTERBASS), 0);
  EXPECT_EQ(Swap(IDC_SPEAKER_SWAPSIDEBACK), 1);
}

// Headphones: the gain list in force; a low gain goes at once, a high gain
// waits for the warning's answer (No/close put the selection back and send
// nothing, Yes sends it).
TEST_F(SpeakerEnvTest, HeadphoneGainWithTheHighGainWarning) {
  sdktest::RequestTrace trace(machine_.AdapterDevice()->DriverObject);
  trace.StandIn(kImpedanceItem, std::vector<uint8_t>{0, 0, 0, 0});
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(1));
  ASSERT_TRUE(device()->KV_SetImpedanceMode(0));
  CSpeakerEnv dialog(&page);
  Run(dialog, [&] {
    ASSERT_NE(dialog.GetDlgItem(IDC_SPEAKER_HP_GAIN), nullptr);
    EXPECT_EQ(PlaceOf(dialog.GainList()).TopLeft(), CPoint(30, 100));
    EXPECT_EQ(dialog.GainList().GetCount(), 3);
    EXPECT_EQ(dialog.Title(), "Headphone gain");
    EXPECT_EQ(dialog.SwapBox(IDC_SPEAKER_SWAPCENTERBASS), nullptr);

    struct Step {
      const char* name;
      int choose;     // gain entry chosen, or -1
      UINT answer;    // warning button pressed, or 0
      bool warning;   // warning up after the step
      int selection;  // list selection after the step
      int driver;     // impedance mode in the driver after the step
    } steps[] = {
        {"choose medium", 1, 0, true, 1, 0},
        {"answer Cancel", -1, IDC_SPEAKER_GAIN_WARNING_CANCEL, false, 0, 0},
        {"choose high", 2, 0, true, 2, 0},
        {"answer OK", -1, IDC_SPEAKER_GAIN_WARNING_OK, false, 2, 2},
        {"choose low: no warning", 0, 0, false, 0, 0},
        {"choose medium again", 1, 0, true, 1, 0},
        {"close the warning", -1, IDC_SPEAKER_GAIN_WARNING_CLOSE, false, 0, 0},
        {"the same entry again", 0, 0, false, 0, 0},
    };
    for (const Step& s : steps) {
      if (s.choose >= 0) Choose(dialog, s.choose);
      if (s.answer != 0) Press(dialog, s.answer);
      EXPECT_EQ(dialog.IsWarningShown() != FALSE, s.warning) << s.name;
      EXPECT_EQ(dialog.GainList().GetCurSel(), s.selection) << s.name;
      EXPECT_EQ(Impedance(), s.driver) << s.name;
      for (UINT id : {IDC_SPEAKER_GAIN_WARNING_OK, IDC_SPEAKER_GAIN_WARNING_CANCEL, IDC_SPEAKER_GAIN_WARNING_CLOSE}) {
        EXPECT_EQ(Visible(dialog, id), s.warning) << s.name << " " << id;
        auto* button = dynamic_cast<CxSkinButton*>(dialog.GetDlgItem(id));
        ASSERT_NE(button, nullptr) << id;
        EXPECT_EQ(button->GetKind(), CxSkinButton::kPushButton) << "drawn as a face, not a check box: " << id;
      }
      EXPECT_EQ(Visible(dialog, IDC_SPEAKER_HP_GAIN), !s.warning) << s.name;
      EXPECT_EQ(Visible(dialog, IDOK), !s.warning) << s.name;
      EXPECT_EQ(Visible(dialog, CMessageDlg::kCloseButtonId), !s.warning) << s.name;
      EXPECT_EQ(dialog.Title(), s.warning ? "Warning" : "Headphone gain") << s.name;
      EXPECT_EQ(dialog.Content(),
                s.warning ? "High gain can be very loud. Turn the volume down before you put the headphones on."
                          : "Choose the gain that suits your headphones.")
          << s.name;
    }
    Press(dialog, IDOK);
  });
  EXPECT_EQ(Impedance(), 0) << "closing writes nothing";
}

// Headphones whose impedance mode cannot be read: no swaps, no gain list.
TEST_F(SpeakerEnvTest, HeadphonesWithoutImpedanceRead) {
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(1));
  CSpeakerEnv dialog(&page);
  Run(dialog, [&] {
    EXPECT_EQ(dialog.GetDlgItem(IDC_SPEAKER_HP_GAIN), nullptr);
    EXPECT_EQ(dialog.SwapBox(IDC_SPEAKER_SWAPCENTERBASS), nullptr);
    EXPECT_EQ(dialog.SwapBox(IDC_SPEAKER_SWAPSIDEBACK), nullptr);
    EXPECT_EQ(dialog.Title(), "Speaker settings");
    Press(dialog, IDOK);
  });
}

// The product with code 202 lists its own gain texts; the mode in force is selected.
TEST_F(SpeakerEnvTest, GainTextsByProduct) {
  sdktest::RequestTrace trace(machine_.AdapterDevice()->DriverObject);
  trace.StandIn(kImpedanceItem, std::vector<uint8_t>{0, 0, 0, 0});
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(1));
  ASSERT_TRUE(device()->KV_SetImpedanceMode(2));
  for (int product : {201, 202}) {
    SetProductCode(product);
    CSpeakerEnv dialog(&page);
    CString first;
    int selection = -1;
    Run(dialog, [&] {
      dialog.GainList().GetLBText(0, first);
      selection = dialog.GainList().GetCurSel();
      Press(dialog, IDOK);
    });
    EXPECT_EQ(first, product == 202 ? "Low impedance headphones (up to 32 ohm)" : "Low gain");
    EXPECT_EQ(selection, 2);
  }
  SetProductCode(0);
}

// A failed first read ends either dialog at once, registering nothing.
TEST_F(SpeakerEnvTest, FailedFirstReadEndsTheDialog) {
  const size_t popups = CPopupDialogs::GetInstance()->Dialogs().size();
  FailSpeakerData(true);
  {
    CSpeakerEnv dialog(&page);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  }
  EXPECT_TRUE(Logged("CDriverInstance::GetInstance()->KVSUP_W_GetSpkData Return : 0"));
  {
    CFrontPanelConfigDlg dialog(&page);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  }
  FailSpeakerData(false);
  {
    CFrontPanelConfigDlg dialog(&page);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL) << "this device has no front-panel type";
  }
  EXPECT_TRUE(Logged("CDriverInstance::GetInstance()->KV_GetFrontPanelMode FAIL !"));
  EXPECT_EQ(CPopupDialogs::GetInstance()->Dialogs().size(), popups);
}

// A device that keeps a front-panel type: AC97 starts checked; a click on
// HD Audio sends type 0.
TEST_F(SpeakerEnvTest, FrontPanelType) {
  sdktest::RequestTrace trace(machine_.AdapterDevice()->DriverObject);
  trace.StandIn(kFrontPanelTypeItem, std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0});
  CFrontPanelConfigDlg dialog(&page);
  Run(dialog, [&] {
    EXPECT_EQ(dialog.Radio(CFrontPanelConfigDlg::kAc97).GetCheck(), BST_CHECKED);
    EXPECT_EQ(dialog.Radio(CFrontPanelConfigDlg::kHdAudio).GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(PlaceOf(dialog.Radio(CFrontPanelConfigDlg::kAc97)).top, 105);
    dialog.Radio(CFrontPanelConfigDlg::kHdAudio).SendMessage(BM_CLICK);
    EXPECT_EQ(trace.StoodIn(kFrontPanelTypeItem)[4], 0);
    dialog.Radio(CFrontPanelConfigDlg::kAc97).SendMessage(BM_CLICK);
    EXPECT_EQ(trace.StoodIn(kFrontPanelTypeItem)[4], 1);
    Press(dialog, IDOK);
  });
}

// The 7.1 dialog as the screen shows it: the two swap texts in their rows,
// the title in the skin's strip. SPEAKER_SETTINGS_PNG saves the picture.
TEST_F(SpeakerEnvTest, SevenOneDialogOnScreen) {
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(7));
  // The answer buttons show the shared default faces, as in the program.
  CxSkinButton::LoadDefaultSkins();
  struct FreeSkins {
    ~FreeSkins() { CxSkinButton::FreeDefaultSkins(); }
  } freeSkins;
  CSpeakerEnv dialog(&page);
  w32sim::WindowImage image;
  CRect client, ok;
  Run(dialog, [&] {
    dialog.GetClientRect(&client);
    dialog.GetDlgItem(IDOK)->GetWindowRect(&ok);
    dialog.ScreenToClient(&ok);
    dialog.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ASSERT_TRUE(w32sim::CaptureWindow(dialog.m_hWnd, &image));
    if (const char* png = std::getenv("SPEAKER_SETTINGS_PNG")) {
      EXPECT_TRUE(w32sim::SaveWindowPng(dialog.m_hWnd, png));
    }
    Press(dialog, IDOK);
  });
  ASSERT_EQ(image.width, client.Width());
  ASSERT_EQ(image.height, client.Height());
  // Colours in a box: a row of text has more than the background's few.
  auto colours = [&](const CRect& r) {
    std::vector<uint32_t> seen;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        const uint32_t c = image.At(x, y) & 0xFFFFFF;
        if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
      }
    }
    return seen.size();
  };
  const int w = client.Width();
  EXPECT_GT(colours(CRect(30, 50, w - 30, 70)), colours(CRect(30, 110, w - 30, 130)) + 1) << "centre/bass row";
  EXPECT_GT(colours(CRect(30, 80, w - 30, 100)), colours(CRect(30, 110, w - 30, 130)) + 1) << "side/back row";
  int titlePixels = 0;
  for (int y = 3; y < 22; ++y) {
    for (int x = 20; x < 160; ++x) titlePixels += (image.At(x, y) & 0xFFFFFF) == 0xFFFFFFu ? 1 : 0;
  }
  EXPECT_GT(titlePixels, 20) << "the white title";
  // The OK label stands out from its face: light text on the dark default face.
  auto luma = [&](int x, int y) {
    const uint32_t c = image.At(x, y);
    return static_cast<int>(((c >> 16 & 0xFF) * 3 + (c >> 8 & 0xFF) * 6 + (c & 0xFF)) / 10);
  };
  const int face = luma(ok.left + 6, ok.top + ok.Height() / 2);
  int label = 0;
  for (int y = ok.top + 4; y < ok.bottom - 4; ++y) {
    for (int x = ok.left + 20; x < ok.right - 20; ++x) label += luma(x, y) > face + 100 ? 1 : 0;
  }
  EXPECT_LT(face, 0x80) << "the dark face";
  EXPECT_GT(label, 10) << "the label's light ink";
}

}  // namespace
}  // namespace pagetest
