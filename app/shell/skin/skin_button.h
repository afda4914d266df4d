// CxSkinButton: the owner-drawn button of every page and dialog. It draws
// itself from skin images per state (normal, pressed, disabled, hover, focus,
// active) with an icon or state overlays, acts as a push button, check box or
// radio button, copies the parent's background under itself so transparent
// images blend with the skin, shows a tooltip and swaps the class cursor
// while the mouse is over it.
#pragma once
#include <afxwin.h>
#include <commctrl.h>
#include <gdiplus.h>

// Posted to the other members of a radio button's group when it is checked.
#define WM_SKINBUTTON_RADIO 0x500

class CxSkinButton : public CButton {
 public:
  enum Kind { kPushButton = 0, kCheckBox = 2, kRadioButton = 4 };
  enum IconAlign { kIconLeft = 1, kIconCentre = 2, kIconRight = 3 };
  static constexpr int kSliceCap = 15;  // three-slice caps of the non-normal faces
  static constexpr int kToolTipChars = 80;  // TTN_NEEDTEXT's buffer, terminator included

  CxSkinButton();
  ~CxSkinButton() override;
  CxSkinButton(const CxSkinButton&) = delete;
  CxSkinButton& operator=(const CxSkinButton&) = delete;

  // Each non-empty path replaces its image; "NULL" as the pressed or hover
  // path means none; an empty disabled path with a normal path makes the
  // disabled look the normal image at half transparency.
  void SetSkin(CString icon, CString normal, CString pressed, CString hover, CString disabled, CString focus,
               short drawMode, short offset, short margin);
  // The shared image set 3 or 7 as normal, pressed, hover and active images.
  void UseDefaultSkin(int set);
  // No image at all, the shared default set included: the plain button face
  // under the caption (for a text link).
  void UseNoImages();
  // Each loads the image from `path` and replaces the previous one; an
  // empty path changes nothing.
  void SetPowerImage(CString path);
  void SetIconImage(CString path);
  void SetDownMask(CString path);
  void SetOverMask(CString path);
  // No hover image and no hover overlay from now on.
  void DisableHoverImage();
  // The active flag: the power image and the active text colour, no hover look.
  void SetChecked(BOOL active);
  BOOL IsActive() const { return m_active; }
  void SetToolTipText(CString text) { m_toolTip = text; }
  // Copies what the parent's background DC shows under the button (offsets
  // add to the button's place in the parent's window).
  void UpdateBgDC(CDC* parentDc, int offsetX, int offsetY);

  // Look settings the pages change after creation.
  void SetFontSize(int tenthsOfPoint) { m_fontSize = tenthsOfPoint; }
  void SetTextColor(COLORREF color) { m_textColor = color; }
  void SetActiveTextColor(COLORREF color) { m_activeTextColor = color; }
  void SetDisabledTextColor(COLORREF color) { m_disabledTextColor = color; }
  void SetTextFormat(UINT format) { m_textFormat = format; }
  void SetIconAlign(int align) { m_iconAlign = align; }
  void SetShowPressed(BOOL show) { m_showPressed = show; }
  BOOL IsShowPressed() const { return m_showPressed; }
  void SetStretch(BOOL stretch) { m_stretch = stretch; }
  void SetHidden(BOOL hidden) { m_hidden = hidden; }

  Kind GetKind() const { return m_kind; }
  BOOL IsHovering() const { return m_hover; }

  // The shared default sets: Btn1 (normal, pressed, disabled, hover, active)
  // and Btn7; set 3 loads on its own. Buttons show them and never free them.
  static void LoadDefaultSkins();
  static void LoadBtn3Skin();
  static void FreeDefaultSkins();

 protected:
  void PreSubclassWindow() override;
  INT_PTR OnToolHitTest(CPoint point, tagTOOLINFOA* info) const override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void DrawItem(LPDRAWITEMSTRUCT item) override;

  int OnCreate(LPCREATESTRUCT create);
  BOOL OnEraseBkgnd(CDC* dc);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnLButtonUp(UINT flags, CPoint point);
  void OnLButtonDblClk(UINT flags, CPoint point);
  void OnMouseMove(UINT flags, CPoint point);
  void OnMouseLeave();
  void OnKillFocus(CWnd* newFocus);
  void OnKeyDown(UINT key, UINT repeat, UINT flags);
  void OnDestroy();
  LRESULT OnSetCheck(WPARAM wParam, LPARAM lParam);
  LRESULT OnGetCheck(WPARAM wParam, LPARAM lParam);
  LRESULT OnGroupRadio(WPARAM wParam, LPARAM lParam);
  BOOL OnNeedToolTipText(UINT id, NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  void DrawButtonImage(CDC* dc, Gdiplus::Bitmap* image, int left, int top, int right, int bottom, BOOL grey,
                       Gdiplus::Bitmap* overlay);
  void DrawImageSlices(Gdiplus::Graphics* graphics, Gdiplus::Bitmap* image, int left, int top, int right,
                       int bottom);
  void SetHoverCursor(BOOL on);
  BOOL CancelLeaveTracking();
  BOOL IsOnButton() const;
  void PostToGroup();
  // Puts `image` in `slot` and frees what the slot held when nothing else
  // holds it (a shared default image or another slot of this button).
  void ReplaceImage(Gdiplus::Bitmap*& slot, Gdiplus::Bitmap* image);
  void ReleaseIfUnused(Gdiplus::Bitmap* image);
  void FreeImages();
  void FreeBackground();

  BOOL m_showPressed = FALSE;
  BOOL m_active = FALSE;
  BOOL m_stretch = TRUE;
  int m_fontSize;
  CDC* m_bgDc = nullptr;
  CBitmap* m_bgBitmap = nullptr;
  CBitmap* m_bgOldBitmap = nullptr;
  bool m_bgReady = false;
  bool m_bgUpdated = false;
  BOOL m_hidden = FALSE;
  BOOL m_checked = FALSE;
  Kind m_kind = kPushButton;
  bool m_hover = false;
  bool m_pressTracking = false;
  CString m_toolTip;
  Gdiplus::Bitmap* m_icon = nullptr;
  Gdiplus::Bitmap* m_downMask = nullptr;
  Gdiplus::Bitmap* m_overMask = nullptr;
  Gdiplus::Bitmap* m_normal;
  Gdiplus::Bitmap* m_pressed;
  Gdiplus::Bitmap* m_disabled;
  Gdiplus::Bitmap* m_hoverImage;
  Gdiplus::Bitmap* m_power;
  Gdiplus::Bitmap* m_focus = nullptr;
  int m_textMargin = 0;
  COLORREF m_textColor;
  UINT m_textFormat = DT_CENTER;
  COLORREF m_activeTextColor = 0xFFF000;
  COLORREF m_disabledTextColor = 0x323232;
  int m_offset = 0;
  short m_drawMode = 1;
  int m_iconAlign = kIconCentre;
  BOOL m_cursorSwitched = FALSE;
  HCURSOR m_classCursor = nullptr;
  HCURSOR m_hoverCursor = nullptr;
};
