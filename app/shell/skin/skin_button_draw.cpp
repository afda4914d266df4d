// CxSkinButton's drawing: the background copy, then the face of the state
// (disabled, check box, pushed or checked, hover, focus, normal), its icon or
// overlay, and the caption.
#include "app/shell/skin/skin_button.h"

#include "app/shell/common/app_settings.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

namespace {


Gdiplus::ColorMatrix HalfAlphaMatrix() {
  Gdiplus::ColorMatrix m{};
  for (int i = 0; i < 5; ++i) m.m[i][i] = 1.0f;
  m.m[3][3] = 0.5f;
  return m;
}

int WidthOf(Gdiplus::Bitmap* image) { return image != nullptr ? static_cast<int>(image->GetWidth()) : 0; }
int HeightOf(Gdiplus::Bitmap* image) { return image != nullptr ? static_cast<int>(image->GetHeight()) : 0; }

// The whole image at its own size at (x, y), through `matrix` when given.
void DrawAtOwnSize(Gdiplus::Graphics* graphics, Gdiplus::Bitmap* image, int x, int y,
                   const Gdiplus::ColorMatrix* matrix) {
  const int w = WidthOf(image), h = HeightOf(image);
  if (w == 0 || h == 0) return;
  if (matrix == nullptr) {
    graphics->DrawImage(image, Gdiplus::Rect(x, y, w, h));
    return;
  }
  Gdiplus::ImageAttributes attributes;
  attributes.SetColorMatrix(matrix);
  graphics->DrawImage(image, Gdiplus::Rect(x, y, w, h), 0, 0, w, h, Gdiplus::UnitPixel, &attributes);
}

void FillButtonFace(CDC* dc, const CRect& rect) {
  CBrush face(::GetSysColor(COLOR_BTNFACE));
  dc->FillRect(&rect, &face);
}

}  // namespace

BOOL CxSkinButton::IsOnButton() const {
  POINT cursor;
  return ::GetCursorPos(&cursor) && ::WindowFromPoint(cursor) == m_hWnd;
}

void CxSkinButton::DrawImageSlices(Gdiplus::Graphics* graphics, Gdiplus::Bitmap* image, int left, int top,
                                   int right, int bottom) {
  DrawImageThreeSlice(graphics, image, left, top, right, bottom, m_stretch, kSliceCap, kSliceCap);
}

void CxSkinButton::DrawButtonImage(CDC* dc, Gdiplus::Bitmap* image, int left, int top, int right, int bottom,
                                   BOOL grey, Gdiplus::Bitmap* overlay) {
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  const Gdiplus::Rect whole(left, top, right - left, bottom - top);
  if (image != m_normal) {
    DrawImageSlices(&graphics, image, left, top, right, bottom);
  } else if (m_showPressed) {
    if (m_pressed != nullptr) graphics.DrawImage(m_pressed, whole);
  } else if (m_active && m_power != nullptr) {
    graphics.DrawImage(m_power, whole);
    if (m_downMask != nullptr) overlay = m_downMask;
  } else if (m_normal != nullptr) {
    graphics.DrawImage(m_normal, whole);
  }
  if (overlay == nullptr) overlay = m_icon;
  if (overlay == nullptr) return;
  const int w = WidthOf(overlay), h = HeightOf(overlay);
  const int x = m_iconAlign == kIconLeft    ? left + 3
                : m_iconAlign == kIconRight ? right - w - 3
                                            : left + (right - left - w + 1) / 2;
  const int y = top + (bottom - top - h + 1) / 2;
  const Gdiplus::ColorMatrix greyMatrix = GreyMatrix();
  DrawAtOwnSize(&graphics, overlay, x, y, grey ? &greyMatrix : nullptr);
}

void CxSkinButton::DrawItem(LPDRAWITEMSTRUCT item) {
  if (m_hidden) return;
  CDC* dc = CDC::FromHandle(item->hDC);
  const CRect r(item->rcItem);
  if (m_bgDc != nullptr) dc->BitBlt(0, 0, r.Width(), r.Height(), m_bgDc, 0, 0, SRCCOPY);

  // A drag in or out of a pressed button: the state change redraws.
  if (m_pressTracking && GetCapture() == this) {
    const BOOL on = IsOnButton(), pushed = (item->itemState & ODS_SELECTED) != 0;
    if (on && !pushed) {
      SetState(TRUE);
      return;
    }
    if (!on && pushed) {
      SetState(FALSE);
      return;
    }
  }

  CString text;
  GetWindowText(text);
  CRect textRect(r.left + m_textMargin + 2, r.top, r.right - m_textMargin - 2, r.bottom);
  dc->SetBkMode(TRANSPARENT);
  const CAppSettings* settings = CAppSettings::GetInstance();
  CFont pointFont;
  const int dpi = Dpi();
  pointFont.CreatePointFont(m_fontSize * 96 / dpi, settings->FontFace().c_str(), dc);
  CFont* previousFont = dc->SelectObject(&pointFont);

  const UINT state = item->itemState;
  if (state & ODS_DISABLED) {
    if (m_disabled == nullptr) {
      FillButtonFace(dc, r);
    } else if (m_disabled == m_normal) {
      Gdiplus::Bitmap* face = m_active && m_power != nullptr ? m_power : m_normal;
      Gdiplus::Graphics graphics(dc->GetSafeHdc());
      graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
      const Gdiplus::ColorMatrix half = HalfAlphaMatrix();
      Gdiplus::ImageAttributes attributes;
      attributes.SetColorMatrix(&half);
      graphics.DrawImage(face, Gdiplus::Rect(0, 0, r.Width(), r.Height()), 0, 0, WidthOf(face), HeightOf(face),
                         Gdiplus::UnitPixel, &attributes);
    } else {
      DrawButtonImage(dc, m_disabled, r.left, r.top, r.right, r.bottom, TRUE, nullptr);
    }
    dc->SetTextColor(m_disabledTextColor);
    dc->DrawText(text, &textRect, m_textFormat | DT_VCENTER | DT_SINGLELINE);
  } else {
    if (m_kind == kCheckBox) {
      m_iconAlign = kIconLeft;
      m_textFormat = DT_LEFT;
      Gdiplus::Bitmap* box = SendMessage(BM_GETCHECK) ? m_icon : m_normal;
      Gdiplus::Graphics graphics(dc->GetSafeHdc());
      const Gdiplus::ColorMatrix grey = GreyMatrix();
      DrawAtOwnSize(&graphics, box, r.left + 3, r.top + (r.Height() - HeightOf(box) + 1) / 2, &grey);
    } else if ((state & ODS_SELECTED) || m_checked) {
      DrawButtonImage(dc, m_pressed != nullptr ? m_pressed : m_normal, r.left, r.top, r.right, r.bottom, FALSE,
                      m_downMask);
      textRect.OffsetRect(1, 1);
    } else if (m_normal == nullptr) {
      FillButtonFace(dc, r);
    } else if (m_hover && m_hoverImage != nullptr) {
      DrawButtonImage(dc, m_hoverImage, r.left, r.top, r.right, r.bottom, FALSE, m_overMask);
    // A focus image that could not be read draws nothing: the normal face
    // stays rather than the focused button losing it.
    } else if ((state & ODS_FOCUS) && WidthOf(m_focus) > 0) {
      DrawButtonImage(dc, m_focus, r.left, r.top, r.right, r.bottom, FALSE, nullptr);
    } else {
      DrawButtonImage(dc, m_normal, r.left, r.top, r.right, r.bottom, FALSE, nullptr);
    }
    if (m_icon != nullptr) {
      if (m_iconAlign == kIconLeft) textRect.left += WidthOf(m_icon) + 5;
      if (m_iconAlign == kIconRight) textRect.right -= WidthOf(m_icon);
    }
    if (!text.IsEmpty()) {
      dc->SetTextColor(m_active ? m_activeTextColor : m_textColor);
      CFont* own = GetFont();
      CFont* beforeOwn = own != nullptr ? dc->SelectObject(own) : nullptr;
      dc->DrawText(text, &textRect, m_textFormat | DT_VCENTER | DT_SINGLELINE);
      if (beforeOwn != nullptr) dc->SelectObject(beforeOwn);
    }
  }
  dc->SelectObject(previousFont);
  pointFont.DeleteObject();
}
