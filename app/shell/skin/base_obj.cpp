#include "app/shell/skin/base_obj.h"
#include "app/shell/skin/skin_drawing.h"

#include <memory>

#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"

CBaseObj::CBaseObj(const CString& name) : m_strName(name) {}

CBaseObj::~CBaseObj() { FreeImages(); }

BOOL CBaseObj::Create(int id, int x, int y) {
  m_bVisible = TRUE;
  m_nId = id;
  MoveTo(x, y);
  return TRUE;
}

BOOL CBaseObj::IsNullPath(const CString& path) { return path.IsEmpty() || path.CompareNoCase("NULL") == 0; }

BOOL CBaseObj::SetSkin(const CString& state0, const CString& state1, const CString& state2, const CString& state3,
                       const CString& caption, int captionX, int captionY) {
  if (IsNullPath(state0)) return FALSE;
  m_strImagePaths[0] = state0;
  m_strImagePaths[1] = state1;
  m_strImagePaths[2] = state2;
  m_strImagePaths[3] = state3;
  m_strCaptionPath = caption;
  m_nCaptionX = captionX;
  m_nCaptionY = captionY;
  return LoadImages();
}

BOOL CBaseObj::LoadImages() {
  FreeImages();
  for (int i = 0; i < kStateCount; ++i) {
    if (!IsNullPath(m_strImagePaths[i])) m_pImages[i] = LoadGdiplusBitmap(std::string(m_strImagePaths[i]));
  }
  // A first image that cannot be read is accepted: the object has no size
  // and draws nothing.
  if (IsNullPath(m_strImagePaths[0])) return FALSE;
  const CAppSettings* app = CAppSettings::GetInstance();
  const UINT width = m_pImages[0] != nullptr ? m_pImages[0]->GetWidth() : 0;
  const UINT height = m_pImages[0] != nullptr ? m_pImages[0]->GetHeight() : 0;
  m_size = CSize(static_cast<int>(width * app->ScaleX()), static_cast<int>(height * app->ScaleY()));
  if (m_position.x < 0 || m_position.y < 0) m_position = CPoint(m_size.cx / 2, m_size.cy / 2);
  if (!IsNullPath(m_strCaptionPath)) m_pCaption = LoadGdiplusBitmap(std::string(m_strCaptionPath));
  CalcRect();
  return TRUE;
}

void CBaseObj::FreeImages() {
  for (Gdiplus::Bitmap*& image : m_pImages) {
    delete image;
    image = nullptr;
  }
  delete m_pCaption;
  m_pCaption = nullptr;
}

void CBaseObj::MoveTo(int x, int y) {
  m_position = CPoint(x, y);
  CalcRect();
}

void CBaseObj::SetSize(int width, int height) {
  m_size = CSize(width, height);
  CalcRect();
}

void CBaseObj::CalcRect() {
  m_rect.left = m_position.x - m_size.cx / 2;
  m_rect.top = m_position.y - m_size.cy / 2;
  m_rect.right = m_rect.left + m_size.cx + 2;
  m_rect.bottom = m_rect.top + m_size.cy + 2;
}

BOOL CBaseObj::HitTest(int x, int y) const {
  if (!m_bVisible || m_nState == kDisabledState) return FALSE;
  return m_rect.PtInRect(CPoint(x, y));
}

Gdiplus::Bitmap* CBaseObj::CurrentImage() const {
  Gdiplus::Bitmap* image = m_nState >= 0 && m_nState < kStateCount ? m_pImages[m_nState] : nullptr;
  return image != nullptr ? image : m_pImages[0];
}

BOOL CBaseObj::CheckVisibleForDraw() const {
  if (m_bVisible) return TRUE;
  KvLogLine("object invisible , id: %d\n", m_nId);
  return FALSE;
}

void CBaseObj::Draw(CDC* dc) {
  if (dc == nullptr || !CheckVisibleForDraw()) return;
  Gdiplus::Graphics graphics(dc->m_hDC);
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  if (Gdiplus::Bitmap* image = CurrentImage()) {
    graphics.DrawImage(image, m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height());
  }
  if (m_pCaption == nullptr) return;
  const CAppSettings* app = CAppSettings::GetInstance();
  const int width = static_cast<int>(m_pCaption->GetWidth() * app->ScaleX());
  const int height = static_cast<int>(m_pCaption->GetHeight() * app->ScaleY());
  const int x = m_nCaptionX < 0 ? m_rect.left + (m_rect.right - width - m_rect.left) / 2 : m_rect.left + m_nCaptionX;
  const int y = m_nCaptionY < 0 ? m_rect.top + (m_rect.bottom - height - m_rect.top) / 2 : m_rect.top + m_nCaptionY;
  if (m_nState == kDisabledState) {
    const Gdiplus::ColorMatrix grey = GreyMatrix();
    Gdiplus::ImageAttributes attributes;
    attributes.SetColorMatrix(&grey);
    graphics.DrawImage(m_pCaption, Gdiplus::Rect(x, y, width, height), 0, 0, static_cast<INT>(m_pCaption->GetWidth()),
                       static_cast<INT>(m_pCaption->GetHeight()), Gdiplus::UnitPixel, &attributes);
  } else {
    graphics.DrawImage(m_pCaption, x, y, width, height);
  }
}
