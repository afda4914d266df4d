// CxSkinButton's images: the shared default sets, the skin setters and the
// ownership rule (a button frees only images no one else shows).
#include "app/shell/skin/skin_button.h"

#include <string>
#include <vector>

#include "app/shell/common/app_settings.h"
#include "app/shell/skin/skin_drawing.h"
#include "app/shell/skin/toolkit_skin_files.h"

namespace {

enum { kSet1Normal, kSet1Down, kSet1Disable, kSet1Over, kSet1Power, kSet1Count };
enum { kSetNormal, kSetClick, kSetOver, kSetCount };

Gdiplus::Bitmap* g_set1[kSet1Count] = {};
Gdiplus::Bitmap* g_set3[kSetCount] = {};
Gdiplus::Bitmap* g_set7[kSetCount] = {};
// Set-3 images of earlier loads: buttons may still show them, so they live
// (and stay shared) until the default sets are freed. Held past the exit's
// destructors, as the sets themselves are, so the images stay reachable.
std::vector<Gdiplus::Bitmap*>& EarlierSet3() {
  static auto* earlier = new std::vector<Gdiplus::Bitmap*>;
  return *earlier;
}

bool IsSharedImage(const Gdiplus::Bitmap* image) {
  if (image == nullptr) return false;
  for (const Gdiplus::Bitmap* shared : g_set1) {
    if (shared == image) return true;
  }
  for (int i = 0; i < kSetCount; ++i) {
    if (g_set3[i] == image || g_set7[i] == image) return true;
  }
  for (const Gdiplus::Bitmap* earlier : EarlierSet3()) {
    if (earlier == image) return true;
  }
  return false;
}

template <size_t N>
void LoadSet(Gdiplus::Bitmap* (&set)[N], const char* const (&files)[N]) {
  const std::string folder = CAppSettings::GetInstance()->SkinFolder();
  for (size_t i = 0; i < N; ++i) set[i] = LoadGdiplusBitmap(folder + files[i]);
}

template <size_t N>
void FreeSet(Gdiplus::Bitmap* (&set)[N]) {
  for (Gdiplus::Bitmap*& image : set) {
    delete image;
    image = nullptr;
  }
}

// A face the skin names but whose file cannot be read is kept as an empty
// image: the button draws without it rather than falling back to another face.
Gdiplus::Bitmap* LoadImageFile(const CString& path) {
  Gdiplus::Bitmap* image = LoadGdiplusBitmap(std::string(path));
  return image != nullptr ? image : new Gdiplus::Bitmap(0, 0);
}

}  // namespace

void CxSkinButton::LoadDefaultSkins() {
  FreeDefaultSkins();
  LoadSet(g_set1, toolkit_skin::kButtonSet1);
  LoadSet(g_set7, toolkit_skin::kButtonSet7);
}

void CxSkinButton::LoadBtn3Skin() {
  // Loaded again on every call; the previous set is not freed.
  for (Gdiplus::Bitmap*& image : g_set3) {
    if (image != nullptr) EarlierSet3().push_back(image);
    image = nullptr;
  }
  LoadSet(g_set3, toolkit_skin::kButtonSet3);
}

void CxSkinButton::FreeDefaultSkins() {
  FreeSet(g_set1);
  FreeSet(g_set3);
  FreeSet(g_set7);
  for (Gdiplus::Bitmap* image : EarlierSet3()) delete image;
  EarlierSet3().clear();
}

CxSkinButton::CxSkinButton()
    : m_fontSize(CAppSettings::GetInstance()->FontSize()),
      m_normal(g_set1[kSet1Normal]),
      m_pressed(g_set1[kSet1Down]),
      m_disabled(g_set1[kSet1Disable]),
      m_hoverImage(g_set1[kSet1Over]),
      m_power(g_set1[kSet1Power]),
      m_textColor(CAppSettings::GetInstance()->TextColor()) {}

void CxSkinButton::ReleaseIfUnused(Gdiplus::Bitmap* image) {
  if (image == nullptr || IsSharedImage(image)) return;
  for (const Gdiplus::Bitmap* held : {m_icon, m_downMask, m_overMask, m_normal, m_pressed, m_disabled, m_hoverImage,
                                      m_power, m_focus}) {
    if (held == image) return;
  }
  delete image;
}

void CxSkinButton::ReplaceImage(Gdiplus::Bitmap*& slot, Gdiplus::Bitmap* image) {
  Gdiplus::Bitmap* old = slot;
  slot = image;
  if (old != image) ReleaseIfUnused(old);
}

void CxSkinButton::FreeImages() {
  for (Gdiplus::Bitmap** slot : {&m_icon, &m_downMask, &m_overMask, &m_normal, &m_pressed, &m_disabled,
                                 &m_hoverImage, &m_power, &m_focus}) {
    ReplaceImage(*slot, nullptr);
  }
}

void CxSkinButton::SetSkin(CString icon, CString normal, CString pressed, CString hover, CString disabled,
                           CString focus, short drawMode, short offset, short margin) {
  if (!icon.IsEmpty()) ReplaceImage(m_icon, LoadImageFile(icon));
  if (!normal.IsEmpty()) ReplaceImage(m_normal, LoadImageFile(normal));
  if (!pressed.IsEmpty()) ReplaceImage(m_pressed, pressed == "NULL" ? nullptr : LoadImageFile(pressed));
  if (!hover.IsEmpty()) ReplaceImage(m_hoverImage, hover == "NULL" ? nullptr : LoadImageFile(hover));
  if (!disabled.IsEmpty()) {
    ReplaceImage(m_disabled, LoadImageFile(disabled));
  } else if (!normal.IsEmpty()) {
    ReplaceImage(m_disabled, m_normal);  // drawn as the normal image at half transparency
  }
  // "NULL" asks for no focus face: the focused button keeps its own face.
  if (!focus.IsEmpty()) ReplaceImage(m_focus, focus == "NULL" ? nullptr : LoadImageFile(focus));
  m_drawMode = drawMode < 0 ? 0 : drawMode > 2 ? 2 : drawMode;
  m_offset = offset;
  m_textMargin = margin < 0 ? 0 : margin;
}

void CxSkinButton::UseDefaultSkin(int set) {
  Gdiplus::Bitmap** images = set == 3 ? g_set3 : set == 7 ? g_set7 : nullptr;
  if (images == nullptr) return;
  ReplaceImage(m_normal, images[kSetNormal]);
  ReplaceImage(m_pressed, images[kSetClick]);
  ReplaceImage(m_hoverImage, images[kSetOver]);
  ReplaceImage(m_power, images[kSetClick]);
  m_activeTextColor = set == 3 ? 0x0093FF : 0xCCC440;
}

void CxSkinButton::UseNoImages() { FreeImages(); }

void CxSkinButton::SetPowerImage(CString path) {
  if (!path.IsEmpty()) ReplaceImage(m_power, LoadImageFile(path));
}

void CxSkinButton::SetIconImage(CString path) {
  if (!path.IsEmpty()) ReplaceImage(m_icon, LoadImageFile(path));
}

void CxSkinButton::SetDownMask(CString path) {
  if (!path.IsEmpty()) ReplaceImage(m_downMask, LoadImageFile(path));
}

void CxSkinButton::SetOverMask(CString path) {
  if (!path.IsEmpty()) ReplaceImage(m_overMask, LoadImageFile(path));
}

void CxSkinButton::DisableHoverImage() {
  ReplaceImage(m_hoverImage, nullptr);
  ReplaceImage(m_overMask, nullptr);
}

