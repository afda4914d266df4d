// The open pop-up dialogs and the floating panels they keep disabled.
#include "app/shell/common/popup_dialogs.h"

#include <algorithm>

CPopupDialogs* CPopupDialogs::GetInstance() {
  // A function-local static, made on the first call and destroyed at program exit.
  static CPopupDialogs list;
  return &list;
}

int CPopupDialogs::AddPopupDialog(CWnd* dialog) {
  // Duplicates are kept, so a dialog added twice must be removed twice before the panels come
  // back.
  dialogs_.push_back(dialog);
  EnableFloatingPanels(FALSE);
  return 0;
}

int CPopupDialogs::RemovePopupDialog(CWnd* dialog) {
  auto it = std::find(dialogs_.begin(), dialogs_.end(), dialog);
  if (it != dialogs_.end()) dialogs_.erase(it);
  // This also runs for a dialog that was never added, so such a call with no dialogs open enables
  // the panels.
  if (dialogs_.empty()) EnableFloatingPanels(TRUE);
  return 0;
}

void CPopupDialogs::EnableFloatingPanels(BOOL enable) const {
  for (HWND panel : floatingPanels_) {
    // Panels whose windows are already gone are skipped.
    if (::IsWindow(panel)) ::EnableWindow(panel, enable);
  }
}
