// The application's list of open pop-up dialogs (the skinned message and
// setting dialogs register themselves while they are up), in opening order.
// While any is open the main window's floating panels stay disabled; the main
// window names their windows while it lives.
#pragma once
#include <windows.h>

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

  // The main window's floating panels, disabled while a dialog is open; none
  // while there is no main window (or it is going).
  void SetFloatingPanels(std::vector<HWND> panels) { floatingPanels_ = std::move(panels); }

 private:
  // Enables or disables each floating panel that is still a window.
  void EnableFloatingPanels(BOOL enable) const;

  std::vector<CWnd*> dialogs_;
  std::vector<HWND> floatingPanels_;
};
