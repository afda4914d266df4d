// CAsioConfigDialog: the never-shown dialog behind the tray menu's ASIO
// entry. It picks the device's ASIO driver from the installed ones, lets the
// driver settle its bit-depth setting once, and opens the driver's control
// panel; then it destroys itself.
#pragma once
#include <afxwin.h>
#include <asiodrivers.h>
#include <resource_script.h>

class CAsioConfigDialog : public CDialog {
 public:
  enum { IDD = 147 };
  // Asks the dialog to open the loaded driver's control panel and go.
  static constexpr UINT kOpenControlPanel = 0x761;

  // The one dialog, made and created when there is none.
  static CAsioConfigDialog* CreateInstance(CWnd* parent);
  // Null when none.
  static CAsioConfigDialog* GetInstance();

  using CDialog::Create;
  BOOL Create(CWnd* parent);
  // The ASIO driver's "BitDepthSupport" setting exists for the user.
  static BOOL IsBitDepthSupportRegExist();
  // The driver the dialog takes from `count` names: the first after the
  // product line's word, else the first; -1 for none.
  static int ChooseDriver(char* const* names, int count);

  // The dialog's template in the program's resource script.
  static const rc::Dialog& Template();

 protected:
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void PostNcDestroy() override;

 private:
  explicit CAsioConfigDialog(CWnd* parent);
  ~CAsioConfigDialog() override;

  AsioDrivers* m_pDrivers = nullptr;
  static CAsioConfigDialog* s_pInstance;
};
