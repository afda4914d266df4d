// The VoIP application list dialog as the screen shows it: its built-in
// names, the list and the two buttons at their places, the rows' text. For
// a person to look at: VOIP_APP_LIST_PNG saves the dialog's picture there.
// With the shared default button faces loaded, as the program's start loads
// them, the built-in names are still plain labels.
#include <cstdint>
#include <cstdlib>

#include "app/pages/voip/dlg_voip_app_list.h"
#include "app/pages/voip/voip_app_list.h"
#include "tests/app/pages/voip/voip_fixture.h"

namespace voiptest {
namespace {

TEST_F(VoipTest, AppListDialogOnScreen) {
  ASSERT_TRUE(SetVoipAppListValue(1, "C:\\Program Files\\Chat\\Caller.exe"));
  ASSERT_TRUE(SetVoipAppListValue(2, "C:\\Tools\\Talker.exe"));
  CDlgVoipAppList dialog(&main);
  bool checked = false;
  OnNextModal([&](CWnd&) {
    checked = true;
    EXPECT_EQ(ChildRect(dialog, IDC_VOIP_APP_BUILT_IN), CRect(26, 50, 26 + 8 * 5, 65));
    EXPECT_EQ(ChildRect(dialog, IDC_VOIP_APP_BUILT_IN + 1), CRect(26, 68, 26 + 8 * 13, 83));
    CRect client;
    dialog.GetClientRect(&client);
    EXPECT_EQ(ChildRect(dialog, IDC_VOIP_APP_LIST), CRect(25, 86, client.Width() - 25, 155));
    EXPECT_EQ(ChildRect(dialog, IDC_VOIP_APP_ADD), CRect(36, 175, 86, 191));
    EXPECT_EQ(ChildRect(dialog, IDC_VOIP_APP_REMOVE), CRect(91, 175, 141, 191));
    ASSERT_EQ(dialog.List().GetItemCount(), 2);
    EXPECT_EQ(dialog.List().GetItemText(1, 0), CString("Talker"));
    CString caption;
    dialog.GetWindowText(caption);
    EXPECT_EQ(caption, CString("VOIP"));

    dialog.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    w32sim::WindowImage image;
    ASSERT_TRUE(w32sim::CaptureWindow(dialog.m_hWnd, &image));
    if (const char* png = std::getenv("VOIP_APP_LIST_PNG")) {
      EXPECT_TRUE(w32sim::SaveWindowPng(dialog.m_hWnd, png));
    }
    // The list's rows show dark text on its light face; the first row's
    // name is in its first 18 pixels.
    const CRect list = ChildRect(dialog, IDC_VOIP_APP_LIST);
    int dark = 0;
    for (int y = list.top + 2; y < list.top + 18; ++y) {
      for (int x = list.left + 2; x < list.left + 60; ++x) dark += (image.At(x, y) & 0xFF) < 0x60 ? 1 : 0;
    }
    EXPECT_GT(dark, 10) << "the first row's name";
    // The built-in names are written in the grey 0x606060.
    for (int i = 0; i < 2; ++i) {
      const CRect name = ChildRect(dialog, IDC_VOIP_APP_BUILT_IN + i);
      int grey = 0;
      for (int y = name.top; y < name.bottom; ++y) {
        for (int x = name.left; x < name.right; ++x) grey += (image.At(x, y) & 0xFFFFFF) == 0x606060 ? 1 : 0;
      }
      EXPECT_GT(grey, 2) << "name " << i;
    }
    dialog.SendMessage(WM_COMMAND, IDOK);
  });
  dialog.DoModal();
  apptest::Pump();
  EXPECT_TRUE(checked);
  RegDeleteKeyA(HKEY_CURRENT_USER, GetVoiceExKeyPath());
}

// The shared default button faces, loaded as the program's start loads them,
// for as long as the test holds this.
struct DefaultButtonFaces {
  DefaultButtonFaces() { CxSkinButton::LoadDefaultSkins(); }
  ~DefaultButtonFaces() { CxSkinButton::FreeDefaultSkins(); }
};

TEST_F(VoipTest, AppListBuiltInNamesArePlainLabelsWithTheDefaultFaces) {
  const DefaultButtonFaces faces;  // outlives the dialog's buttons
  CDlgVoipAppList dialog(&main);
  bool checked = false;
  OnNextModal([&](CWnd&) {
    checked = true;
    dialog.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    w32sim::WindowImage image;
    ASSERT_TRUE(w32sim::CaptureWindow(dialog.m_hWnd, &image));
    // A button without images is the plain face; every pixel of a name is
    // that face, its grey text or a blend of the two. The default button
    // picture (dark, blue-grey) is none of them.
    const COLORREF faceColour = GetSysColor(COLOR_BTNFACE);
    const int face[3] = {GetRValue(faceColour), GetGValue(faceColour), GetBValue(faceColour)};
    const int grey = 0x60;
    for (int i = 0; i < 2; ++i) {
      const CRect name = ChildRect(dialog, IDC_VOIP_APP_BUILT_IN + i);
      int facePixels = 0, greyPixels = 0, otherPixels = 0;
      for (int y = name.top; y < name.bottom; ++y) {
        for (int x = name.left; x < name.right; ++x) {
          const uint32_t p = image.At(x, y);
          const int rgb[3] = {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                              static_cast<int>(p & 0xFF)};
          // How far toward the grey, from the mean of the channels.
          double t = 0;
          for (int c = 0; c < 3; ++c) t += static_cast<double>(face[c] - rgb[c]) / (face[c] - grey) / 3;
          int off = 0;
          for (int c = 0; c < 3; ++c) off += std::abs(rgb[c] - static_cast<int>(face[c] + t * (grey - face[c])));
          facePixels += rgb[0] == face[0] && rgb[1] == face[1] && rgb[2] == face[2] ? 1 : 0;
          greyPixels += rgb[0] == grey && rgb[1] == grey && rgb[2] == grey ? 1 : 0;
          otherPixels += t < -0.05 || t > 1.05 || off > 12 ? 1 : 0;
        }
      }
      EXPECT_EQ(otherPixels, 0) << "name " << i << ": nothing but the plain face and the grey text";
      EXPECT_GT(facePixels, name.Width() * name.Height() / 2) << "name " << i << ": the plain face around the text";
      EXPECT_GT(greyPixels, 2) << "name " << i << ": its text";
    }
    dialog.SendMessage(WM_COMMAND, IDOK);
  });
  dialog.DoModal();
  apptest::Pump();
  EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace voiptest
