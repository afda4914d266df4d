// CWndListDspFunctions: the left half of the main setting page. Above, the
// output controls (system input, sample rate, analog output, S/PDIF); below,
// the DSP functions the current output allows, one row each. The list keeps
// the functions mutually exclusive (SetXDspFuncState), rebuilds its rows for
// the output, and tells the page what changed by posting
// WM_MAINSETTING_REFRESH to its parent.
#pragma once
#include <afxtempl.h>
#include <afxwin.h>
#include <gdiplus.h>

#include "app/pages/dsp/row_dsp_func.h"
#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/flat_combo_box.h"
#include "app/shell/skin/skin_button.h"

#ifndef WM_MAINSETTING_REFRESH
#define WM_MAINSETTING_REFRESH 0x04C8
#endif

// WM_MAINSETTING_REFRESH wParam values posted by the list.
constexpr WPARAM kRefreshCurrentFuncChanged = 200;
constexpr WPARAM kRefreshFuncSwitched = 201;
constexpr WPARAM kRefreshOutputChannel = 210;

// Control ids of the list.
enum DspListControlId {
  IDC_DSP_LIST = 2400,
  IDC_DSP_COMBO_CHANNEL = 2401,
  IDC_DSP_BTN_SPEAKER_TEST = 2402,
  IDC_DSP_BTN_SPEAKER_ADVANCE = 2403,
  IDC_DSP_COMBO_SYSTEM_INPUT = 2406,
  IDC_DSP_BTN_INFORMATION = 2407,
  IDC_DSP_COMBO_SAMPLE_RATE = 2428,
  IDC_DSP_COMBO_SPDIF = 2430,
  IDC_DSP_CHECK_SPDIF = 2431,
  IDC_DSP_BTN_SPDIF_MENU = 2432,
};

class CWndListDspFunctions : public CBaseWnd {
  DECLARE_DYNAMIC(CWndListDspFunctions)

 public:
  // Whether the driver's speaker-test connection can be opened. The
  // connection client is not part of the program yet: without a probe the
  // speaker-test button is not made on Vista and later.
  static BOOL (*s_pfnSpeakerTestAvailable)();

  CWndListDspFunctions();
  ~CWndListDspFunctions() override;

  // Keeps the rectangle (parent coordinates), then creates the window.
  BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
              void* context = nullptr);

  // The list's only way to read or switch a DSP function; see the rules in
  // the implementation. Returns the call's success, 0 where a rule refuses.
  BOOL SetXDspFuncState(int id, BOOL set, int* state);

  void RefreshState() override;
  void RefreshFuncList();
  void RefreshRowStates();
  void RefreshRowStatesAndNotify();
  void OnRowClicked(int id, BOOL label);
  BOOL IsSpeakerTestSelected() const;
  void OnSpeakerTestButton();
  void ApplyDdlUpmix();
  void RefreshSpdifMenuButton();
  void OnSpdifMenuButton();

  void OnChangSpk() override;

  int GetCurrentFunc() const { return m_nCurrentFunc; }
  int GetRowCount() const { return static_cast<int>(m_pList_RowDspFunc.GetSize()); }
  CRowDspFunc* GetRow(int index) const { return m_pList_RowDspFunc[index]; }
  CRowDspFunc* FindRow(int id) const;
  const CRect& RowsArea() const { return m_rcRows; }
  CxSkinButton& SpeakerTestButton() { return m_btnSpeakerTest; }
  CxSkinButton& SpdifMenuButton() { return m_btnSpdifMenu; }
  // The output type for the device's S/PDIF mode and analog output.
  static int getCurrentOutputType();

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnPaint();
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  BOOL IsFuncSupported(int id);
  BOOL IsPrologicUsable(BOOL virtualSpeakerException);
  void RefreshFuncUsableReferToOutput();
  void RefreshFuncUsableVista();
  void TurnOffUnlistedFuncs(const int* kept, int count);
  void BuildRows(const int* ids, int count);
  void ClearRows();
  void InvalidateRows();
  BOOL Refresh2xRows();
  void SelectFirstRow();
  void SelectRow(CRowDspFunc* row);
  void PostRefresh(WPARAM what, LPARAM id);
  void DrawContent(CDC* dc);
  void DrawTitles(CDC* dc);
  void CreateButton(CxSkinButton& button, UINT id, int x, int y, const char* icon, const char* tip, BOOL visible);

  CRect m_rcWindow{0, 0, 0, 0};
  CxSkinButton m_btnSpeakerTest;
  CString m_strSystemInputTitle;
  int m_nSystemInputX = 0, m_nSystemInputY = 0;
  CCJFlatComboBox m_comboSystemInput;
  CxSkinButton m_btnInformation;
  CString m_strAnalogTitle;
  int m_nAnalogX = 0, m_nAnalogY = 0;
  HFONT m_hComboFont = nullptr;
  CCJFlatComboBox m_comboChannel;
  CxSkinButton m_btnSpeakerAdvance;
  CString m_strSampleRateTitle;
  int m_nSampleRateX = 0, m_nSampleRateY = 0;
  CCJFlatComboBox m_comboSampleRate;
  CString m_strSpdifTitle;
  int m_nSpdifX = 0, m_nSpdifY = 0;
  CxSkinButton m_checkSpdif;
  CCJFlatComboBox m_comboSpdif;
  CxSkinButton m_btnSpdifMenu;
  int m_nRememberedSpdif = 0;
  BOOL m_bHdmiSupported = FALSE;
  BOOL m_bHdmiOn = FALSE;
  BOOL m_bNo8Ch = FALSE;
  CTypedPtrArray<CPtrArray, CRowDspFunc*> m_pList_RowDspFunc;
  int m_nCountRow = 0;
  CRect m_rcRows{20, 0, 220, 0};
  int m_nCurrentFunc = -1;
  Gdiplus::Bitmap* m_pListBackground = nullptr;
  CFont m_titleFont;
};
