// The controls dialog: its template as the program's resource script holds
// it, and the CDialog that fills the lists, sets the states and gives the
// controls their tooltips.
#include "tools/gdi-gallery/controls_dialog.h"

#include <afxcmn.h>
#include <resource_script.h>

namespace gallery {
namespace {

// Built once, on the first call, as a function-local static, so the registration in
// CreateControlsDialog refers to one lasting object. The dialog is kDialogDlu in size: 220 x 150
// units, about 330 x 244 pixels at 6 x 13 pixels per 4 x 8 units. WS_GROUP on Music starts the
// radio group, and WS_GROUP on the Name label ends it, so the group holds only the two radios. The
// combo's height of 60 is its dropped list. The five trailing sections are empty here.
const rc::Script& Script() {
  static const rc::Script script{
      {{kControlsDialog, 0, 0, static_cast<short>(kDialogDlu.right), static_cast<short>(kDialogDlu.bottom),
        WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, "Kestrel controls", "MS Sans Serif", 8,
        {{"Button", "Play", kPlayButton, 10, 10, 50, 14, WS_VISIBLE | WS_TABSTOP},
         {"Button", "Mute", kMuteCheck, 70, 12, 50, 10, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
         {"Button", "Music", kMusicRadio, 130, 8, 50, 10, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON},
         {"Button", "Movie", kMovieRadio, 130, 20, 50, 10, WS_VISIBLE | BS_AUTORADIOBUTTON},
         {"Static", "Name:", kNameLabel, 10, 36, 30, 10, WS_VISIBLE | WS_GROUP | SS_RIGHT},
         {"Edit", "Speakers", kNameEdit, 44, 34, 76, 12, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL},
         {"ComboBox", "", kModeCombo, 130, 34, 80, 60, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST},
         {"SysListView32", "", kProgramList, 10, 54, 200, 60,
          WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS},
         {"Static", "Hover a control for its tip.", kMessage, 10, 118, 140, 8, WS_VISIBLE},
         {"Button", kOkText, IDOK, static_cast<short>(kOkDlu.left), static_cast<short>(kOkDlu.top),
          static_cast<short>(kOkDlu.right - kOkDlu.left), static_cast<short>(kOkDlu.bottom - kOkDlu.top),
          WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON}}}},
      {}, {}, {}, {}, {}};
  return script;
}

class CControlsDialog : public CDialog {
 public:
  CControlsDialog() = default;

 protected:
  // Index 1 of the combo is "Movie", and row 1 of the list is game.exe. Returning TRUE leaves the
  // focus to the system, which gives it to the first tab stop.
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // Controls are used through objects attached to them, not by casting a temporary CWnd.
    mode_.SubclassDlgItem(kModeCombo, this);
    for (const char* mode : {"Music", "Movie", "Game"}) mode_.AddString(mode);
    mode_.SetCurSel(1);
    CheckDlgButton(kMuteCheck, BST_CHECKED);
    CheckRadioButton(kMusicRadio, kMovieRadio, kMusicRadio);
    list_.SubclassDlgItem(kProgramList, this);
    list_.InsertColumn(0, "Program", LVCFMT_LEFT, 150);
    list_.InsertColumn(1, "Mode", LVCFMT_LEFT, 140);
    const char* rows[][2] = {{"player.exe", "Music"}, {"game.exe", "Game"}, {"viewer.exe", "Movie"}};
    // The count of 3 is the number of rows above, and each row gives its item text and its column
    // 1 text.
    for (int i = 0; i < 3; ++i) {
      list_.InsertItem(i, rows[i][0]);
      list_.SetItemText(i, 1, rows[i][1]);
    }
    list_.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    EnableToolTips(TRUE);
    return TRUE;
  }
  // Checks `check` and unchecks the other buttons whose IDs lie from `first` to `last`. This
  // relies on kMusicRadio (102) and kMovieRadio (103) being consecutive.
  void CheckRadioButton(int first, int last, int check) { ::CheckRadioButton(m_hWnd, first, last, check); }
  // Treats idFrom as the hovered control's window handle and takes its ID from it. The tip is the
  // control's own window text. Controls with no text, such as the combo and the list, get "A
  // control". snprintf cuts the text to fit szText. Returning TRUE marks the notification handled.
  BOOL OnToolTipText(UINT, NMHDR* header, LRESULT*) {
    auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
    CString text;
    GetDlgItem(::GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom)))->GetWindowText(text);
    std::snprintf(info->szText, sizeof info->szText, "%s", text.IsEmpty() ? "A control" : text.GetString());
    return TRUE;
  }
  // The dialog is modeless, so OK and Cancel destroy the window rather than ending a modal loop.
  // PostNcDestroy then frees the object, so it must always be made with new.
  void OnOK() override { DestroyWindow(); }
  void OnCancel() override { DestroyWindow(); }
  void PostNcDestroy() override { delete this; }
  // Both are attached to their controls in OnInitDialog, before any use.
  CComboBox mode_;
  CListCtrl list_;
  DECLARE_MESSAGE_MAP()
};

// Routes every tooltip text request (TTN_NEEDTEXT, id 0) to OnToolTipText.
BEGIN_MESSAGE_MAP(CControlsDialog, CDialog)
  ON_NOTIFY_EX(TTN_NEEDTEXT, 0, &CControlsDialog::OnToolTipText)
END_MESSAGE_MAP()

}  // namespace

// The static registers the script once per process; its result is not checked. When Create fails
// there is no window, so PostNcDestroy never runs and the object is deleted here instead.
HWND CreateControlsDialog(int x, int y) {
  static const bool added = rc::AddResourceScript(nullptr, Script());
  (void)added;
  auto* dialog = new CControlsDialog;
  if (!dialog->Create(kControlsDialog)) {
    delete dialog;
    return nullptr;
  }
  dialog->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  dialog->ShowWindow(SW_SHOW);
  // Drawn now, face first and then each control, for a picture taken at once.
  dialog->UpdateWindow();
  // Walks the children from the first child through each next sibling, so every control paints
  // before the handle is returned.
  for (HWND c = ::GetWindow(dialog->m_hWnd, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) ::UpdateWindow(c);
  return dialog->m_hWnd;
}

}  // namespace gallery
