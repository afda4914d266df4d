// CGraphicControl and CGraphicSlider: windowless controls drawn into their
// owner's DC (the speaker shifter's volume panel). The slider shows a
// background and a fill up to its position; it takes no mouse input.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

class CGraphicControl {
 public:
  CGraphicControl() = default;
  CGraphicControl(const CGraphicControl&) = delete;
  CGraphicControl& operator=(const CGraphicControl&) = delete;

  virtual void Draw(CDC*) {}
  // Input, for controls that take it (none of the toolkit's do).
  virtual void OnLButtonDown(UINT, int, int) {}
  virtual void OnLButtonUp(UINT, int, int) {}
  virtual void OnMouseMove(UINT, int, int) {}
  virtual void OnLButtonDblClk(UINT, int, int) {}
  virtual int ResetHover() {
    m_bHover = FALSE;
    return 0;
  }

  int Create(CWnd* owner, int left, int top, int right, int bottom, int id, const CString& text);
  CRect GetRect() const { return CRect(m_nLeft, m_nTop, m_nRight, m_nBottom); }
  int GetId() const { return m_nId; }
  // The whole owner window: the control has no window of its own.
  void Invalidate(BOOL erase);

 protected:
  // Not virtual: the base's slots are its operations alone. Protected, so
  // that nothing deletes a control through the base.
  ~CGraphicControl() = default;

  int m_nLeft = 0, m_nTop = 0, m_nRight = 0, m_nBottom = 0;
  int m_nId = 0;
  CString m_strText;
  BOOL m_bHover = FALSE;
  CWnd* m_pOwner = nullptr;
  CString m_strText2;
  BOOL m_bEnabled = TRUE;
};

class CGraphicSlider : public CGraphicControl {
 public:
  enum SliderStyle { kVertical = 0, kHorizontal = 1, kPlain = 2 };
  static constexpr int kUnset = -10000;

  CGraphicSlider() = default;
  // After the base's slots.
  virtual ~CGraphicSlider();

  // Also loads the style's background, fill and thumb from the skin folder.
  int Create(CWnd* owner, int left, int top, int right, int bottom, int id, int style, const CString& text);
  // Takes the images (owned from then on) and lays them out, scaled by the
  // application's scale factors.
  void SetImages(Gdiplus::Bitmap* background, Gdiplus::Bitmap* fill, Gdiplus::Bitmap* thumb);
  // Ignored when a = b; the larger is the maximum.
  void SetRange(int a, int b);
  // FALSE for a position out of range, an empty range or the current one.
  BOOL SetPos(int pos, BOOL redraw);
  int GetPos() const { return m_nPos; }
  // When clear, the fill is drawn at a fifth of its opacity.
  void SetFillOpaque(BOOL opaque) { m_bFillOpaque = opaque; }
  void Draw(CDC* dc) override;

  CPoint GetOffset() const { return CPoint(m_nOffsetX, m_nOffsetY); }
  CPoint GetFill() const { return CPoint(m_nFillX, m_nFillY); }
  int GetTravel() const { return m_nTravel; }
  Gdiplus::Bitmap* GetBackgroundImage() const { return m_pBackground; }
  Gdiplus::Bitmap* GetFillImage() const { return m_pFill; }
  Gdiplus::Bitmap* GetThumbImage() const { return m_pThumb; }

 private:
  void FreeImages();

  int m_nStyle = kVertical;
  int m_nPos = kUnset;
  int m_nMax = 0, m_nMin = 0;
  BOOL m_bFillOpaque = TRUE;
  Gdiplus::Bitmap* m_pBackground = nullptr;
  Gdiplus::Bitmap* m_pFill = nullptr;
  Gdiplus::Bitmap* m_pThumb = nullptr;
  int m_nOffsetX = 0, m_nOffsetY = 0;
  int m_nFillX = 0, m_nFillY = 0;
  int m_nTravel = 0;
};
