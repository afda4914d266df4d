// CBaseWnd: the base window of every setting page. It is a device-event
// listener for its lifetime, keeps the page's name, background image and
// rectangle, an off-screen DC for double-buffered painting and the page
// cursor, and re-reads the device in RefreshState.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include <functional>

#include "app/device/dev_event_notify.h"

class CxSkinButton;

class CBaseWnd : public CWnd, public CDevEventNotify {
  DECLARE_DYNAMIC(CBaseWnd)

 public:
  CBaseWnd();
  ~CBaseWnd() override;

  virtual CString GetName();
  virtual Gdiplus::Bitmap* GetBackground();
  // Reads the device state into the page's controls; empty here.
  virtual void RefreshState();
  // Empty; no page overrides it and nothing calls it.
  virtual void Unused();

  // A refresh request runs the page's RefreshState.
  void OnRefresh(int unused) override;

  // Stores the page rectangle, name and layout values; a non-empty
  // background path is loaded (a file that cannot be read leaves an empty
  // bitmap).
  void InitSkin(const RECT& pageRect, const CString& name, const CString& backgroundPath, int textLeft, int textTop,
                int textRight, int textBottom);
  // (Re)makes the off-screen DC and a bitmap of the client size in it.
  void PrepareMemDC();
  void FreeMemDC();
  // The off-screen DC (made when missing) holding the container's background
  // from (`sourceX`, `sourceY`), or black without one; null when no DC can be
  // made. Pages paint over it and copy it to the screen.
  CDC* MemDCWithBackground(int sourceX = 0, int sourceY = 0);
  // A page's WM_PAINT, double-buffered: the off-screen DC with the
  // background from (`sourceX`, `sourceY`), `draw` over it, then the client
  // area to the screen; nothing is painted when no off-screen DC can be made.
  void PaintBuffered(const std::function<void(CDC*)>& draw, int sourceX = 0, int sourceY = 0);
  // Makes `box` a check box of the page: a push button showing `normal`, and
  // `checked` while checked, over the page's background.
  void CreateCheckBox(CxSkinButton& box, UINT id, const CRect& rect, const CString& normal, const CString& checked);

  // The setting container's memory DC with this page's background (not
  // owned); set before the page window is made.
  CDC* m_pBackgroundDC = nullptr;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

  DWORD m_dwReserved[2] = {0, 0};  // zeroed at construction, not read
  HCURSOR m_hCursor = nullptr;
  CRect m_rcPage{0, 0, 0, 0};
  CString m_strName;
  Gdiplus::Bitmap* m_pBackground = nullptr;
  CRect m_rcText{0, 0, 0, 0};  // the derived page's text area
  CFont m_font;
  CDC* m_pMemDC = nullptr;
  CBitmap* m_pOldBitmap = nullptr;
  CBitmap* m_pMemBitmap = nullptr;
};
