// CBaseWnd: the base window of every setting page. It is a device-event
// listener for its lifetime, keeps the page's name, background image and
// rectangle, an off-screen DC for double-buffered painting and the page
// cursor, and re-reads the device in RefreshState.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include "app/device/dev_event_notify.h"

class CBaseWnd : public CWnd, public CDevEventNotify {
  DECLARE_DYNAMIC(CBaseWnd)

 public:
  CBaseWnd();
  ~CBaseWnd() override;

  virtual CString GetName();
  virtual Gdiplus::Bitmap* GetBackground();
  // Reads the device state into the page's controls; empty here.
  virtual void RefreshState();

  // A refresh request runs the page's RefreshState.
  void OnRefresh(int unused) override;

  // Stores the page rectangle, name and layout values; a non-empty
  // background path is loaded (a file that cannot be read leaves none).
  void InitSkin(const RECT& pageRect, const CString& name, const CString& backgroundPath, int textLeft, int textTop,
                int textRight, int textBottom);
  // (Re)makes the off-screen DC and a bitmap of the client size in it.
  void PrepareMemDC();
  void FreeMemDC();
  // The off-screen DC (made when missing) holding the container's background
  // from (`sourceX`, `sourceY`), or black without one; null when no DC can be
  // made. Pages paint over it and copy it to the screen.
  CDC* MemDCWithBackground(int sourceX = 0, int sourceY = 0);

  // The setting container's memory DC with this page's background (not
  // owned); set before the page window is made.
  CDC* m_pBackgroundDC = nullptr;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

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
