// The application's list of open pop-up dialogs (the skinned message and
// setting dialogs register themselves while they are up), in opening order.
// While any is open the main window's floating panels stay disabled; the main
// window gives the switch for them when it exists.
#pragma once
#include <windows.h>

#include <functional>
#include <vector>

class CWnd;

class CPopupDialogs {
 public:
  static CPopupDialogs* GetInstance();

  // Appends the dialog and disables the floating panels; returns 0.
  int AddPopupDialog(CWnd* dialog);
  // Removes the first entry of the dialog; the last one gone enables the
  // floating panels again. Returns 0.
  int RemovePopupDialog(CWnd* dialog);
  const std::vector<CWnd*>& Dialogs() const { return dialogs_; }

  // How the main window enables (TRUE) or disables its floating panels;
  // empty while there is no main window.
  void SetFloatingPanelsSwitch(std::function<void(BOOL enable)> panelsSwitch) {
    panelsSwitch_ = std::move(panelsSwitch);
  }

 private:
  std::vector<CWnd*> dialogs_;
  std::function<void(BOOL)> panelsSwitch_;
};
