// CHDMITab: the two-button tab at the left edge of the main setting page.
// It shows which output is on (HDMI or the analog RCA outputs), gives each
// button a tooltip, and hands a click on the other output to the main
// window, which switches the device and posts WM_HDMI_OUTPUT_CHANGED back to
// the page (whose handler calls Refresh).
#pragma once
#include <afxcmn.h>
#include <afxwin.h>
#include <gdiplus.h>

// Posted by the main window to the main setting page after it switched the output.
#ifndef WM_HDMI_OUTPUT_CHANGED
#define WM_HDMI_OUTPUT_CHANGED 0x0C00
#endif

// What the main window offers the tab: switching the output. The main
// window class derives from it; the tab finds it as the program's main window.
class IHdmiOutputSelection {
 public:
  virtual ~IHdmiOutputSelection() = default;
  virtual void SelectHdmiOutput() = 0;
  virtual void SelectAnalogOutput() = 0;
};

class CHDMITab {
 public:
  static constexpr UINT_PTR kHdmiToolId = 1;
  static constexpr UINT_PTR kAnalogToolId = 2;

  CHDMITab();
  virtual ~CHDMITab();
  CHDMITab(const CHDMITab&) = delete;
  CHDMITab& operator=(const CHDMITab&) = delete;

  // Keeps the parent (the main setting page) and the tab's place in its
  // client area, loads the images, sets up the tooltips and reads the switch.
  void Create(CWnd* parent, int left, int top, int right, int bottom);
  // Draws the tab for the switch as read last.
  void Draw(CDC* dc);
  // Reads the switch again and repaints the tab (on WM_HDMI_OUTPUT_CHANGED).
  void Refresh();
  // TRUE when the click (parent's client coordinates) was on one of the two
  // buttons: the page passes such a click no further.
  BOOL OnLButtonDown(UINT flags, int x, int y);
  // Mouse moves and button releases of the parent, for the tooltips.
  void OnMouseMove(UINT flags, int x, int y);
  void RelayEvent(UINT message, WPARAM wParam, LPARAM lParam);

  // Where the selections go; without one, the program's main window when it
  // offers them.
  void SetOutputSelection(IHdmiOutputSelection* selection) { m_pSelection = selection; }

  int GetHDMIOutput() const { return m_nHDMIOutput; }
  CRect GetRect() const { return CRect(m_nLeft, m_nTop, m_nRight, m_nBottom); }
  const CRect& HdmiClickArea() const { return m_rcHdmiClick; }
  const CRect& AnalogClickArea() const { return m_rcAnalogClick; }
  const CRect& HdmiToolRect() const { return m_rcHdmiTool; }
  const CRect& AnalogToolRect() const { return m_rcAnalogTool; }
  CToolTipCtrl& ToolTip() { return m_toolTip; }

 private:
  IHdmiOutputSelection* Selection() const;
  void FreeImages();

  CWnd* m_pParent = nullptr;
  int m_nLeft = 0, m_nTop = 0, m_nRight = 0, m_nBottom = 0;
  int m_nHDMIOutput = 0;
  CRect m_rcHdmiClick;
  CRect m_rcAnalogClick;
  Gdiplus::Bitmap* m_pTabHdmiOn = nullptr;   // "subPanel_tab1.png"
  Gdiplus::Bitmap* m_pTabHdmiOff = nullptr;  // "subPanel_tab2.png"
  CRect m_rcHdmiTool;
  CRect m_rcAnalogTool;
  Gdiplus::Bitmap* m_pHdmiOn = nullptr;
  Gdiplus::Bitmap* m_pHdmiOff = nullptr;
  Gdiplus::Bitmap* m_pRcaOn = nullptr;
  Gdiplus::Bitmap* m_pRcaOff = nullptr;
  CToolTipCtrl m_toolTip;
  IHdmiOutputSelection* m_pSelection = nullptr;
};
