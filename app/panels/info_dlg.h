// CInfoDlg: the application's information ("About") box. It shows the product
// and application version, the versions the SDK and the driver report, the
// hook library's file version, the technology logos the device supports, a
// web link to the vendor and a "Dsp Info" button that opens the DSP
// information dialog over it.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include <string>
#include <vector>

#include "app/shell/skin/skin_button.h"

// Sent by the main window to an open pop-up before it ends it (tray Exit).
#define WM_POPUP_CLOSE 1888

// One logo of the logo column.
class CLogo : public CObject {
 public:
  // Loads `name` from the skin's Info folder.
  explicit CLogo(const std::string& name);
  ~CLogo() override;
  CLogo(const CLogo&) = delete;
  CLogo& operator=(const CLogo&) = delete;

  // The image's size; 0 x 0 when the file could not be loaded.
  int Width() const;
  int Height() const;

  std::string m_strFile;  // the file's name in the skin's Info folder
  Gdiplus::Bitmap* m_pImage = nullptr;
  BOOL m_bVisible = TRUE;
};

class CInfoDlg : public CDialog {
 public:
  // The vendor's address when the settings file has no [WEB] Website.
  static constexpr char kVendorWebSite[] = "www.orvane.com";
  static constexpr char kDefaultAppVersion[] = "0.2.3.27";

  explicit CInfoDlg(CWnd* parent);
  ~CInfoDlg() override;

  // Where OnPaint draws each visible logo, top to bottom.
  std::vector<CRect> LogoPlaces() const;
  const std::vector<CLogo*>& Logos() const { return m_logos; }
  // The address the web link shows.
  CString GetWebLinkText() const;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The DSP information dialog "Dsp Info" runs (owned by the caller).
  virtual CDialog* NewDspInfoDialog();

  afx_msg void OnDestroy();
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* window, UINT kind);
  afx_msg LRESULT OnNcHitTest(CPoint point);
  afx_msg void OnDspInfo();
  afx_msg void OnClose();
  DECLARE_MESSAGE_MAP()

  CString m_strController, m_strDriverVersion, m_strDirectXVersion, m_str3DEngine;
  CString m_strHookVersion = "N/A", m_strAsioVersion = "N/A";
  CxSkinButton m_webLink;
  CFont m_linkFont;
  std::vector<CLogo*> m_logos;
  CxSkinButton m_closeButton;
  CxSkinButton m_dspInfoButton;
  Gdiplus::Bitmap* m_pBackground = nullptr;
  CBrush m_buttonBrush;
  CDialog* m_pOpenChild = nullptr;

 private:
  void CreateButtons();
  void SetLabels();
  void SetProductLine();
  void ReadFileVersions();
  void CreateWebLink();
  void LoadLogos();
  void ReadDeviceTexts();
  void FreeLogos();
};
