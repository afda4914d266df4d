#include "tools/skin-gallery/gallery_dialog.h"

#include <resource_script.h>

#include "app/shell/common/app_settings.h"
#include "app/shell/skin/skin_drawing.h"

namespace skin_gallery {

namespace {

std::string SkinPath(const char* relative) { return CAppSettings::GetInstance()->SkinFolder() + relative; }

std::unique_ptr<Gdiplus::Bitmap> LoadSkinImage(const char* relative) {
  return std::unique_ptr<Gdiplus::Bitmap>(LoadGdiplusBitmap(SkinPath(relative)));
}

}  // namespace

void AddGalleryResources() {
  // The size is the skin's: SetSkin sizes the window to the background image.
  rc::Script script;
  script.dialogs = {
      {static_cast<WORD>(kGalleryTemplate), 0, 0, 100, 60, WS_POPUP, 0, "Skin gallery", "MS Sans Serif", 8, {}}};
  rc::AddResourceScript(nullptr, script);
}

BEGIN_MESSAGE_MAP(CSkinGalleryDialog, CSkinDialog)
  ON_WM_NCHITTEST()
END_MESSAGE_MAP()

CSkinGalleryDialog::CSkinGalleryDialog() : CSkinDialog(kGalleryTemplate, nullptr) {}

CSkinGalleryDialog::~CSkinGalleryDialog() {
  if (m_hWnd != nullptr) DestroyWindow();
}

BOOL CSkinGalleryDialog::CreateAt(int x, int y) {
  if (!Create(kGalleryTemplate, nullptr)) return FALSE;
  SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(SW_SHOW);
  UpdateWindow();
  return TRUE;
}

LRESULT CSkinGalleryDialog::OnNcHitTest(CPoint point) { return OnNcHitTestDragClient(this, point); }

BOOL CSkinGalleryDialog::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  SetSkin(SkinPath("main.jpg").c_str(), SkinPath("Mask.bmp").c_str());
  CreateButtons();
  CreateSliders();
  CreateCombo();
  return TRUE;
}

void CSkinGalleryDialog::CreateButtons() {
  const CString normal = SkinPath("Common\\Btn1_Normal.png").c_str(), down = SkinPath("Common\\Btn1_Down.png").c_str(),
                over = SkinPath("Common\\Btn1_Over.png").c_str(), disabled = SkinPath("Common\\Btn1_Disable.png").c_str();
  for (size_t i = 0; i < std::size(kButtons); ++i) {
    const ButtonExhibit& exhibit = kButtons[i];
    CxSkinButton& button = m_buttons[i];
    button.Create(exhibit.label, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(exhibit.rect), this,
                  kFirstStateButton + static_cast<UINT>(i));
    button.SetSkin("", normal, down, over, disabled, "", 1, 0, 0);
    button.UpdateBgDC(&m_dcMem, 0, 0);
    switch (exhibit.look) {
      case ButtonLook::kPressed:
        button.SetState(TRUE);
        break;
      case ButtonLook::kDisabled:
        button.EnableWindow(FALSE);
        break;
      case ButtonLook::kActive:
        button.SetPowerImage(SkinPath("Common\\Btn1_Power.png").c_str());
        button.SetChecked(TRUE);
        break;
      default:  // the hover look comes from the pointer (see the program's tour)
        break;
    }
  }
  auto place = [this](CxSkinButton& button, UINT id, DWORD style, POINT at, const char* label, int width) {
    button.Create(label, WS_CHILD | WS_VISIBLE | style, CRect(at.x, at.y, at.x + width, at.y + kCheckSize), this, id);
    button.UpdateBgDC(&m_dcMem, 0, 0);
  };
  // Each its own group: a radio button's check clears only its group's others.
  place(m_checkBox, kCheckBoxId, BS_AUTOCHECKBOX | WS_GROUP, kCheckBoxAt, "Checked", kCheckBoxWidth);
  m_checkBox.SetSkin(SkinPath("Common\\CheckBox_Checked.png").c_str(), SkinPath("Common\\CheckBox_Normal.png").c_str(),
                     "", "NULL", "", "", 1, 0, 0);
  m_checkBox.SetCheck(BST_CHECKED);
  place(m_radioOn, kRadioOnId, BS_AUTORADIOBUTTON | WS_GROUP, kRadioOnAt, "", kCheckSize + 6);
  place(m_radioOff, kRadioOffId, BS_AUTORADIOBUTTON, kRadioOffAt, "", kCheckSize + 6);
  for (CxSkinButton* radio : {&m_radioOn, &m_radioOff}) {
    radio->SetSkin("", SkinPath("Common\\RadioBtn_Normal.png").c_str(), SkinPath("Common\\RadioBtn_Checked.png").c_str(),
                   "NULL", "", "", 1, 0, 0);
    radio->SetStretch(FALSE);
  }
  m_radioOn.SetCheck(BST_CHECKED);
}

CMySlider* CSkinGalleryDialog::CreateSlider(CMySlider& slider, UINT id, int style, Gdiplus::Bitmap* track,
                                            Gdiplus::Bitmap* thumb, POINT at, SIZE size, int pos) {
  const CRect rect(at.x, at.y, at.x + size.cx, at.y + size.cy);
  if (!slider.Create(nullptr, "", WS_CHILD | WS_VISIBLE | WS_GROUP, rect, this, id)) return nullptr;
  slider.SetSliderStyle(style);
  slider.SetSkin(track, nullptr, thumb, &m_dcMem, rect);
  slider.SetRangeAndPos(0, 100, pos);
  slider.EnableValueTip(TRUE);
  return &slider;
}

void CSkinGalleryDialog::CreateSliders() {
  m_trackH = LoadSkinImage("DSP\\2xFunc\\sliderTrack_H.png");
  m_thumbH = LoadSkinImage("DSP\\2xFunc\\SliderThumbBtn_H_Normal.png");
  m_trackV = LoadSkinImage("DSP\\2xFunc\\sliderTrack_V.png");
  m_thumbV = LoadSkinImage("DSP\\2xFunc\\SliderThumbBtn_V_Normal.png");
  m_wheel = LoadSkinImage("Common\\btnWheel_gray.png");
  auto size = [](Gdiplus::Bitmap* image) {
    return image != nullptr ? SIZE{static_cast<LONG>(image->GetWidth()), static_cast<LONG>(image->GetHeight())}
                            : SIZE{0, 0};
  };
  // Linear sliders take their size from the images: the track's length, the thumb's breadth.
  CreateSlider(m_horizontal, kHorizontalSliderId, CMySlider::kHorizontal, m_trackH.get(), m_thumbH.get(),
               kHorizontalAt, {size(m_trackH.get()).cx, size(m_thumbH.get()).cy}, kHorizontalPos);
  CreateSlider(m_vertical, kVerticalSliderId, CMySlider::kVertical, m_trackV.get(), m_thumbV.get(), kVerticalAt,
               {size(m_thumbV.get()).cx, size(m_trackV.get()).cy}, kVerticalPos);
  CreateSlider(m_rotary, kRotarySliderId, CMySlider::kRotary, nullptr, m_wheel.get(), kRotaryAt,
               {kRotarySize, kRotarySize}, kRotaryPos);
}

void CSkinGalleryDialog::CreateCombo() {
  m_combo.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWN, CRect(kComboRect), this, kComboId);
  for (const char* preset : {"Normal", "Concert hall", "Late night"}) m_combo.AddString(preset);
  m_combo.SetCurSel(0);
}

}  // namespace skin_gallery
