#include "app/pages/karaoke/karaoke_wnd.h"

#include <cstdio>

#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/mixer_support.h"
#include "app/device/vista_karaoake_func.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/product_table.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/notice_dlg.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

IMPLEMENT_DYNAMIC(CKaraokeWnd, CBaseWnd)

BEGIN_MESSAGE_MAP(CKaraokeWnd, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_PAINT()
END_MESSAGE_MAP()

namespace {

// The page's karaoke items.
enum Item { kKaraoke = 0, kMicEffect, kMicEchoGain, kKeyShiftOn, kKeyShift, kVocalOn, kVocalLevel };

constexpr int kNoType = -1;
constexpr int kVocalResetLevel = 50;

// Columns of a row (page coordinates). In the page font the value box holds
// "+100" and the key shift's "+4 #" whole, and the column right of the
// slider "No voice".
constexpr int kCheckLeft = 20, kRadioLeft = 50, kLabelLeft = 76, kLabelRight = 180;
constexpr int kRowLabelLeft = 46;
constexpr int kLowLeft = 180, kSliderLeft = 218, kHighLeft = 340, kBoxLeft = 394, kBoxRight = 436;
constexpr int kRowHeight = 22;

CString CommonFile(const char* name) { return (Settings()->SkinFolder() + "Common\\" + name).c_str(); }
CString KaraokeFile(const char* name) { return (Settings()->SkinFolder() + "Karaoke\\" + name).c_str(); }

const char* const kMagicIcons[4][3] = {
    {"IconMonster_Normal.png", "IconMonster_Click.png", "IDS_KARAOKE_MAGIC_MONSTER"},
    {"IconCartoon_Normal.png", "IconCartoon_Click.png", "IDS_KARAOKE_MAGIC_CARTOON"},
    {"IconMale_Normal.png", "IconMale_Click.png", "IDS_KARAOKE_MAGIC_MALE"},
    {"IconFemale_Normal.png", "IconFemale_Click.png", "IDS_KARAOKE_MAGIC_FEMALE"},
};

}  // namespace

CKaraokeWnd::CKaraokeWnd() = default;

CKaraokeWnd::~CKaraokeWnd() {
  delete m_pSliderTrack;
  delete m_pSliderColor;
  delete m_pSliderThumb;
  m_pSliderTrack = m_pSliderColor = m_pSliderThumb = nullptr;
}

CString CKaraokeWnd::FormatSliderValue(UINT sliderId, int value) {
  CString text;
  switch (sliderId) {
    case IDC_KARAOKE_SLIDER_VOCAL:
      text.Format("%+d", value);
      break;
    case IDC_KARAOKE_SLIDER_KEY:
      if (value > 0) {
        text.Format("%+d #", value);
      } else if (value < 0) {
        text.Format("%+d b", value);
      } else {
        text.Format("%+d", value);
      }
      break;
    default:
      text.Format("%d", value);
      break;
  }
  return text;
}

// ---- Device ----------------------------------------------------------------------------------

BOOL CKaraokeWnd::WriteItem(int item, int value) {
  BOOL ok = FALSE;
  switch (item) {
    case kKaraoke:
      ok = Device()->KVSUP_W_SetKaraokeEnable(value);
      break;
    case kMicEffect:
      ok = Device()->KVSUP_W_SetKaraokeMicEffectState(value);
      break;
    case kMicEchoGain:
      ok = Device()->KVSUP_W_SetKaraokeMicEffectLevel(value);
      break;
    case kKeyShiftOn:
      ok = Device()->KVSUP_W_SetKaraokeKeyShiftEnable(value);
      break;
    case kKeyShift:
      ok = Device()->KVSUP_W_SetKaraokeKeyShiftLevel(value);
      break;
    case kVocalOn:
      ok = Device()->KVSUP_W_SetKaraokeVocalCancelEnable(value);
      break;
    case kVocalLevel:
      ok = Device()->KVSUP_W_SetKaraokeVocalCancelLevel(value);
      break;
  }
  // The listeners hear of every attempt, a failed one too.
  CDevEventInstance::GetInstance()->NotifyDspText(nullptr, -1, "");
  return ok;
}

BOOL CKaraokeWnd::ReadItem(int item, int* value) {
  switch (item) {
    case kKaraoke:
      return Device()->KVSUP_W_GetKaraokeEnable(value);
    case kMicEffect:
      return Device()->KVSUP_W_GetKaraokeMicEffectState(value);
    case kMicEchoGain:
      return Device()->KVSUP_W_GetKaraokeMicEffectLevel(value);
    case kKeyShiftOn:
      return Device()->KVSUP_W_GetKaraokeKeyShiftEnable(value);
    case kKeyShift:
      return Device()->KVSUP_W_GetKaraokeKeyShiftLevel(value);
    case kVocalOn:
      return Device()->KVSUP_W_GetKaraokeVocalCancelEnable(value);
    case kVocalLevel:
      return Device()->KVSUP_W_GetKaraokeVocalCancelLevel(value);
  }
  return FALSE;
}

BOOL CKaraokeWnd::IsMicSourceMissing() { return !IsMicEchoSourceReady(); }

void CKaraokeWnd::SwitchMicEchoOff() {
  if (Device()->KVSUP_W_SetMicEchoEnable(0)) m_nCadrelleEchoOn = 0;
}

void CKaraokeWnd::RestoreMicEcho() {
  if (Device()->KVSUP_W_SetMicEchoEnable(1)) m_nCadrelleEchoOn = 1;
}

BOOL CKaraokeWnd::OfferMicrophone() {
  if (!CNoticeDlg::IsShowMicNotice()) return TRUE;
  CNoticeDlg notice(2, this);
  notice.SetNoticeType(1);
  return notice.DoModal() == IDOK;
}

// ---- Window ----------------------------------------------------------------------------------

CMySlider* CKaraokeWnd::SliderOf(UINT id) {
  switch (id) {
    case IDC_KARAOKE_SLIDER_MIC_ECHO:
      return &m_sliderMicEcho;
    case IDC_KARAOKE_SLIDER_VOCAL:
      return &m_sliderVocal;
    case IDC_KARAOKE_SLIDER_KEY:
      return &m_sliderKey;
    case IDC_KARAOKE_SLIDER_CADRELLE_ECHO:
      return &m_sliderCadrelleEcho;
  }
  return nullptr;
}

CxSkinButton* CKaraokeWnd::ButtonOf(UINT id) {
  switch (id) {
    case IDC_KARAOKE_ON:
      return &m_btnOn;
    case IDC_KARAOKE_RESET:
      return &m_btnReset;
    case IDC_KARAOKE_MIC_EFFECT:
      return &m_checkMicEffect;
    case IDC_KARAOKE_EFFECT_ECHO:
      return &m_radioEcho;
    case IDC_KARAOKE_EFFECT_MAGIC:
      return &m_radioMagic;
    case IDC_KARAOKE_KEY_SHIFT:
      return &m_checkKeyShift;
    case IDC_KARAOKE_VOCAL_CANCEL:
      return &m_checkVocalCancel;
    case IDC_KARAOKE_CADRELLE_ECHO:
      return &m_checkCadrelleEcho;
  }
  if (id >= IDC_KARAOKE_MAGIC_DEFAULT && id <= IDC_KARAOKE_MAGIC_FEMALE) return &m_btnMagic[id - IDC_KARAOKE_MAGIC_DEFAULT];
  return nullptr;
}

std::vector<std::pair<CString, CRect>> CKaraokeWnd::LabelPlaces() const {
  std::vector<std::pair<CString, CRect>> places;
  for (const Label& label : m_labels) places.emplace_back(Text(label.key), label.rect);
  return places;
}

CRect CKaraokeWnd::ValueBoxOf(UINT id) const {
  const CRect* row = nullptr;
  switch (id) {
    case IDC_KARAOKE_SLIDER_MIC_ECHO:
      row = &m_rcMicEffectRow;
      break;
    case IDC_KARAOKE_SLIDER_VOCAL:
      row = &m_rcVocalRow;
      break;
    case IDC_KARAOKE_SLIDER_KEY:
      row = &m_rcKeyShiftRow;
      break;
    case IDC_KARAOKE_SLIDER_CADRELLE_ECHO:
      row = &m_rcEchoRow;
      break;
    default:
      return CRect(0, 0, 0, 0);
  }
  return CRect(kBoxLeft, row->top + 1, kBoxRight, row->top + kRowHeight - 1);
}

BOOL CKaraokeWnd::IsSliderGroupActive(UINT id) const {
  if (m_nKaraokeOn == 0) return FALSE;
  switch (id) {
    case IDC_KARAOKE_SLIDER_MIC_ECHO:
      return m_nMicEffectOn != 0;
    case IDC_KARAOKE_SLIDER_VOCAL:
      return m_nVocalCancelOn != 0;
    case IDC_KARAOKE_SLIDER_KEY:
      return m_nKeyShiftOn != 0;
    case IDC_KARAOKE_SLIDER_CADRELLE_ECHO:
      return m_nCadrelleEchoOn != 0;
  }
  return FALSE;
}

int CKaraokeWnd::KeptValueOf(UINT id) const {
  switch (id) {
    case IDC_KARAOKE_SLIDER_MIC_ECHO:
      return m_nMicEchoGain;
    case IDC_KARAOKE_SLIDER_VOCAL:
      return m_nVocalCancelLevel;
    case IDC_KARAOKE_SLIDER_KEY:
      return m_nKeyShift;
    case IDC_KARAOKE_SLIDER_CADRELLE_ECHO:
      return m_nCadrelleEchoGain;
  }
  return 0;
}

void CKaraokeWnd::LayoutControls() {
  const int shift = m_bCompact ? kCompactShift : 0;
  m_rcMicEffectRow.SetRect(15, 44, kBoxRight, 44 + kRowHeight);
  m_rcMagicRow.SetRect(15, 72, kBoxRight, 72 + kRowHeight + 2);
  m_rcKeyShiftRow.SetRect(15, 110 - shift, kBoxRight, 110 - shift + kRowHeight);
  m_rcVocalRow.SetRect(15, 146 - shift, kBoxRight, 146 - shift + kRowHeight);
  m_rcEchoRow.SetRect(15, 182 - shift, kBoxRight, 182 - shift + kRowHeight);

  m_labels.clear();
  auto rowLabels = [this](const CRect& row, const char* name, const char* low, const char* high, UINT group) {
    m_labels.push_back({CRect(kRowLabelLeft, row.top, kLabelRight, row.bottom), name, DT_LEFT, group});
    m_labels.push_back({CRect(kLowLeft, row.top, kSliderLeft - 2, row.bottom), low, DT_RIGHT, group});
    m_labels.push_back({CRect(kHighLeft, row.top, kBoxLeft - 2, row.bottom), high, DT_LEFT, group});
  };
  if (!m_bCompact) {
    m_labels.push_back({CRect(kLabelLeft, m_rcMicEffectRow.top, kLabelRight, m_rcMicEffectRow.bottom),
                        "IDS_KARAOKE_MIC_ECHO", DT_LEFT, IDC_KARAOKE_SLIDER_MIC_ECHO});
    m_labels.push_back({CRect(kLowLeft, m_rcMicEffectRow.top, kSliderLeft - 2, m_rcMicEffectRow.bottom),
                        "IDS_KARAOKE_LOW", DT_RIGHT, IDC_KARAOKE_SLIDER_MIC_ECHO});
    m_labels.push_back({CRect(kHighLeft, m_rcMicEffectRow.top, kBoxLeft - 2, m_rcMicEffectRow.bottom),
                        "IDS_KARAOKE_HIGH", DT_LEFT, IDC_KARAOKE_SLIDER_MIC_ECHO});
    m_labels.push_back({CRect(kLabelLeft, m_rcMagicRow.top, kLabelRight, m_rcMagicRow.top + kRowHeight),
                        "IDS_KARAOKE_MAGIC_VOICE", DT_LEFT, IDC_KARAOKE_SLIDER_MIC_ECHO});
  }
  rowLabels(m_rcKeyShiftRow, "IDS_KARAOKE_KEY_SHIFTING", "IDS_KARAOKE_LOW", "IDS_KARAOKE_HIGH",
            IDC_KARAOKE_SLIDER_KEY);
  rowLabels(m_rcVocalRow, "IDS_KARAOKE_VOCAL_CANCELLATION", "IDS_KARAOKE_VOICE", "IDS_KARAOKE_NOVOICE",
            IDC_KARAOKE_SLIDER_VOCAL);
  if (m_bCompact && CDSPFuncSDK::IsVoiceExOn()) {
    rowLabels(m_rcEchoRow, "IDS_KARAOKE_MIC_ECHO", "IDS_KARAOKE_LOW", "IDS_KARAOKE_HIGH",
              IDC_KARAOKE_SLIDER_CADRELLE_ECHO);
  }

  const std::string& skin = Settings()->SkinFolder();
  if (m_pSliderTrack == nullptr) m_pSliderTrack = LoadGdiplusBitmap(skin + "Karaoke\\ScrollBar.png");
  if (m_pSliderColor == nullptr) m_pSliderColor = LoadGdiplusBitmap(skin + "Karaoke\\ColorBar.png");
  if (m_pSliderThumb == nullptr) m_pSliderThumb = LoadGdiplusBitmap(skin + "Karaoke\\Thumb.png");
}

void CKaraokeWnd::MakeSlider(CMySlider& slider, UINT id, const CRect& row, int min, int max) {
  const int width = m_pSliderTrack != nullptr ? static_cast<int>(m_pSliderTrack->GetWidth()) : 120;
  const int height = m_pSliderThumb != nullptr ? static_cast<int>(m_pSliderThumb->GetHeight()) : 14;
  const int top = row.top + (row.Height() - height) / 2;
  const CRect rect(kSliderLeft, top, kSliderLeft + width, top + height);
  slider.SetSliderStyle(CMySlider::kHorizontal);
  slider.Create(nullptr, "", WS_CHILD | WS_VISIBLE, rect, this, id);
  slider.SetSkin(m_pSliderTrack, m_pSliderColor, m_pSliderThumb, m_pBackgroundDC, rect);
  slider.SetRangeAndPos(min, max, min <= 0 && max >= 0 ? 0 : min);
}

// Check boxes and radio buttons are the toolkit's check-box kind: the check
// mark shows the checked image; the page sets it from the device.
void CKaraokeWnd::MakeCheck(CxSkinButton& button, UINT id, const CRect& rect, const char* normal,
                            const char* checked) {
  button.Create("", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, rect, this, id);
  button.SetSkin(CommonFile(checked), CommonFile(normal), "NULL", "NULL", "", "", 1, 0, 0);
  button.SetPowerImage(CommonFile(checked));
  button.UpdateBgDC(m_pBackgroundDC, 0, 0);
}

void CKaraokeWnd::ShowChecked(CxSkinButton& button, BOOL checked) {
  button.SetChecked(checked);
  if (button.m_hWnd != nullptr && (button.GetCheck() != 0) != (checked != FALSE)) {
    button.SetCheck(checked ? BST_CHECKED : BST_UNCHECKED);
  }
}

void CKaraokeWnd::MakeTextButton(CxSkinButton& button, UINT id, const CRect& rect, const char* caption) {
  button.Create(caption, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, rect, this, id);
  button.UseDefaultSkin(7);
  button.UpdateBgDC(m_pBackgroundDC, 0, 0);
}

int CKaraokeWnd::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  int micEffect = 0;
  m_bMicEffectRead = ReadItem(kMicEffect, &micEffect);
  if (m_bMicEffectRead) m_nMicEffectOn = m_nMicEffectOnCopy = micEffect;
  m_bCompact = !m_bMicEffectRead || CDSPFuncSDK::IsVoiceExOn();
  LayoutControls();

  MakeSlider(m_sliderMicEcho, IDC_KARAOKE_SLIDER_MIC_ECHO, m_rcMicEffectRow, -12, 12);
  MakeSlider(m_sliderVocal, IDC_KARAOKE_SLIDER_VOCAL, m_rcVocalRow, 0, 100);
  MakeSlider(m_sliderKey, IDC_KARAOKE_SLIDER_KEY, m_rcKeyShiftRow, -4, 4);
  MakeTextButton(m_btnOn, IDC_KARAOKE_ON, CRect(20, 10, 80, 34), "ON");
  MakeTextButton(m_btnReset, IDC_KARAOKE_RESET, CRect(95, 10, 155, 34), "Reset");
  const int micTop = m_rcMicEffectRow.top, magicTop = m_rcMagicRow.top;
  MakeCheck(m_checkMicEffect, IDC_KARAOKE_MIC_EFFECT, CRect(kCheckLeft, micTop, kCheckLeft + 22, micTop + 22),
            "CheckBox_Normal.png", "CheckBox_Checked.png");
  MakeCheck(m_radioEcho, IDC_KARAOKE_EFFECT_ECHO, CRect(kRadioLeft, micTop, kRadioLeft + 22, micTop + 22),
            "RadioBtn_Normal.png", "RadioBtn_Checked.png");
  MakeCheck(m_radioMagic, IDC_KARAOKE_EFFECT_MAGIC, CRect(kRadioLeft, magicTop, kRadioLeft + 22, magicTop + 22),
            "RadioBtn_Normal.png", "RadioBtn_Checked.png");
  MakeTextButton(m_btnMagic[0], IDC_KARAOKE_MAGIC_DEFAULT, CRect(kLowLeft, magicTop, kLowLeft + 62, magicTop + 24),
                 "Default");
  for (int i = 0; i < 4; ++i) {
    const int left = kLowLeft + 68 + 32 * i;
    CxSkinButton& button = m_btnMagic[i + 1];
    button.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(left, magicTop, left + 28, magicTop + 24), this,
                  IDC_KARAOKE_MAGIC_MONSTER + i);
    button.UseDefaultSkin(7);
    button.SetIconImage(KaraokeFile(kMagicIcons[i][0]));
    button.SetDownMask(KaraokeFile(kMagicIcons[i][1]));
    button.SetToolTipText(Text(kMagicIcons[i][2]));
    button.UpdateBgDC(m_pBackgroundDC, 0, 0);
  }
  const int keyTop = m_rcKeyShiftRow.top, vocalTop = m_rcVocalRow.top;
  MakeCheck(m_checkKeyShift, IDC_KARAOKE_KEY_SHIFT, CRect(kCheckLeft, keyTop, kCheckLeft + 22, keyTop + 22),
            "Checkbox_Normal.png", "Checkbox_Checked.png");
  MakeCheck(m_checkVocalCancel, IDC_KARAOKE_VOCAL_CANCEL, CRect(kCheckLeft, vocalTop, kCheckLeft + 22, vocalTop + 22),
            "Checkbox_Normal.png", "Checkbox_Checked.png");

  if (m_bCompact) {
    for (CWnd* hidden : {static_cast<CWnd*>(&m_checkMicEffect), static_cast<CWnd*>(&m_radioEcho),
                         static_cast<CWnd*>(&m_radioMagic), static_cast<CWnd*>(&m_sliderMicEcho)}) {
      hidden->ShowWindow(SW_HIDE);
    }
    for (CxSkinButton& button : m_btnMagic) button.ShowWindow(SW_HIDE);
  }

  int echo = 0;
  if (Device()->KVSUP_W_GetMicEchoEnable(&echo)) {
    m_nCadrelleEchoOn = echo;
    if (echo != 0 && IsMicSourceMissing()) SwitchMicEchoOff();
    m_nRememberedEcho = m_nCadrelleEchoOn;
  }

  m_bHasEchoRow = m_bCompact && CDSPFuncSDK::IsVoiceExOn();
  if (m_bHasEchoRow) {
    const int echoTop = m_rcEchoRow.top;
    MakeCheck(m_checkCadrelleEcho, IDC_KARAOKE_CADRELLE_ECHO, CRect(kCheckLeft, echoTop, kCheckLeft + 22, echoTop + 22),
              "CheckBox_Normal.png", "CheckBox_Checked.png");
    MakeSlider(m_sliderCadrelleEcho, IDC_KARAOKE_SLIDER_CADRELLE_ECHO, m_rcEchoRow, -12, 12);
  }

  m_font.DeleteObject();
  m_font.CreatePointFont(Settings()->FontSize() * 96 / Dpi(), Settings()->FontFace().c_str());
  RefreshState();
  return 0;
}

void CKaraokeWnd::OnDestroy() {
  CBaseWnd::OnDestroy();
  m_sliderVocal.DestroyWindow();
  m_sliderKey.DestroyWindow();
  m_sliderMicEcho.DestroyWindow();
  if (m_bHasEchoRow) m_sliderCadrelleEcho.DestroyWindow();
  if (m_bCapture) {
    ReleaseCapture();
    m_bCapture = FALSE;
  }
}

void CKaraokeWnd::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  if (m_pBackgroundDC != nullptr) dc.BitBlt(0, 0, client.Width(), client.Height(), m_pBackgroundDC, 0, 0, SRCCOPY);
  DrawTexts(&dc, FALSE);
}

// ---- State -----------------------------------------------------------------------------------

void CKaraokeWnd::RefreshState() {
  if (!IsMicEchoSourceReady()) {
    int micEffect = 0;
    if (ReadItem(kMicEffect, &micEffect) && micEffect == 1) WriteItem(kMicEffect, 0);
    if (m_bHasEchoRow) {
      int echo = 0;
      if (Device()->KVSUP_W_GetMicEchoEnable(&echo)) {
        m_nCadrelleEchoOn = echo;
        if (echo != 0) SwitchMicEchoOff();
      }
      m_nRememberedEcho = m_nCadrelleEchoOn;
    }
  }
  int value = 0;
  if (ReadItem(kKaraoke, &value)) m_nKaraokeOn = value;
  if (ReadItem(kKeyShiftOn, &value)) m_nKeyShiftOn = value;
  if (ReadItem(kVocalOn, &value)) m_nVocalCancelOn = value;
  m_bMicEffectRead = ReadItem(kMicEffect, &value);
  if (m_bMicEffectRead) m_nMicEffectOn = m_nMicEffectOnCopy = value;
  if (ReadItem(kKeyShift, &value)) m_nKeyShift = value;
  if (ReadItem(kVocalLevel, &value)) m_nVocalCancelLevel = value;
  if (ReadItem(kMicEchoGain, &value)) m_nMicEchoGain = value;
  if (Device()->KVSUP_W_GetKaraokeMagicVoice(&value)) m_nMagicVoice = value;
  m_nMicEffectType = Device()->KVSUP_W_GetKaraokeMicEffectType(&value) ? value : kNoType;
  UpdateButtons();
  UpdateSliders();
  DrawTextsNow();
}

void CKaraokeWnd::UpdateButtons() {
  if (m_hWnd == nullptr) return;
  const BOOL on = m_nKaraokeOn != 0;
  const BOOL effect = on && m_nMicEffectOn != 0;
  m_btnOn.SetChecked(on);
  m_btnReset.EnableWindow(on);
  m_checkMicEffect.EnableWindow(on);
  m_checkKeyShift.EnableWindow(on);
  m_checkVocalCancel.EnableWindow(on);
  ShowChecked(m_checkMicEffect, m_nMicEffectOn != 0);
  m_radioEcho.EnableWindow(effect);
  m_radioMagic.EnableWindow(effect);
  ShowChecked(m_radioEcho, m_nMicEffectType == 0);
  ShowChecked(m_radioMagic, m_nMicEffectType == 1);
  for (int i = 0; i < 5; ++i) {
    m_btnMagic[i].EnableWindow(effect && m_nMicEffectType == 1);
    m_btnMagic[i].SetChecked(m_nMagicVoice == i);
  }
  ShowChecked(m_checkKeyShift, m_nKeyShiftOn != 0);
  ShowChecked(m_checkVocalCancel, m_nVocalCancelOn != 0);
  if (m_bHasEchoRow) UpdateMicEchoButton();
}

void CKaraokeWnd::UpdateMicEchoButton() {
  int echo = 0;
  if (Device()->KVSUP_W_GetMicEchoEnable(&echo)) m_nCadrelleEchoOn = echo;
  m_checkCadrelleEcho.EnableWindow(m_nKaraokeOn != 0);
  ShowChecked(m_checkCadrelleEcho, m_nCadrelleEchoOn != 0 || m_nRememberedEcho != 0);
}

void CKaraokeWnd::UpdateSliders() {
  if (m_hWnd == nullptr) return;
  const BOOL on = m_nKaraokeOn != 0;
  m_sliderMicEcho.SetPos(m_nMicEchoGain);
  m_sliderMicEcho.EnableSlider(on && m_nMicEffectOn != 0 && m_nMicEffectType == 0);
  m_sliderVocal.SetPos(m_nVocalCancelLevel);
  m_sliderVocal.EnableSlider(on && m_nVocalCancelOn != 0);
  m_sliderKey.SetPos(m_nKeyShift);
  m_sliderKey.EnableSlider(on && m_nKeyShiftOn != 0);
  if (m_bHasEchoRow) UpdateMicEchoSlider();
}

void CKaraokeWnd::UpdateMicEchoSlider() {
  int gain = 0;
  if (Device()->KVSUP_W_GetMicEchoGain(&gain)) m_nCadrelleEchoGain = gain;
  m_sliderCadrelleEcho.SetPos(m_nCadrelleEchoGain);
  m_sliderCadrelleEcho.EnableSlider(m_nKaraokeOn != 0 && m_nCadrelleEchoOn != 0);
}

// ---- Texts -----------------------------------------------------------------------------------

void CKaraokeWnd::DrawValueBox(CDC* dc, UINT id) {
  const CRect box = ValueBoxOf(id);
  dc->FillSolidRect(&box, kValueBoxColour);
  CRect text = box;
  text.top += box.Height() / 5;
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(IsSliderGroupActive(id) ? Settings()->ActiveTextColor() : RGB(0, 0, 0));
  dc->DrawText(FormatSliderValue(id, KeptValueOf(id)), -1, &text, DT_CENTER | DT_TOP | DT_SINGLELINE);
}

void CKaraokeWnd::DrawTexts(CDC* dc, BOOL restoreBackground) {
  CFont* old = m_font.m_hObject != nullptr ? dc->SelectObject(&m_font) : nullptr;
  dc->SetBkMode(TRANSPARENT);
  for (const Label& label : m_labels) {
    if (restoreBackground && m_pBackgroundDC != nullptr) {
      dc->BitBlt(label.rect.left, label.rect.top, label.rect.Width(), label.rect.Height(), m_pBackgroundDC,
                 label.rect.left, label.rect.top, SRCCOPY);
    }
    dc->SetTextColor(IsSliderGroupActive(label.group) ? Settings()->ActiveTextColor()
                                                      : Settings()->DisabledTextColor());
    CRect rect = label.rect;
    dc->DrawText(Text(label.key), -1, &rect, label.format | DT_VCENTER | DT_SINGLELINE);
  }
  if (!m_bCompact) DrawValueBox(dc, IDC_KARAOKE_SLIDER_MIC_ECHO);
  DrawValueBox(dc, IDC_KARAOKE_SLIDER_KEY);
  DrawValueBox(dc, IDC_KARAOKE_SLIDER_VOCAL);
  if (m_bHasEchoRow) DrawValueBox(dc, IDC_KARAOKE_SLIDER_CADRELLE_ECHO);
  if (old != nullptr) dc->SelectObject(old);
}

void CKaraokeWnd::DrawTextsNow() {
  if (m_hWnd == nullptr || !IsWindowVisible()) return;
  CClientDC dc(this);
  DrawTexts(&dc, TRUE);
}

// ---- Commands --------------------------------------------------------------------------------

BOOL CKaraokeWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  if (HIWORD(wParam) != BN_CLICKED) return CBaseWnd::OnCommand(wParam, lParam);
  switch (id) {
    case IDC_KARAOKE_MIC_EFFECT:
      OnButtonMicEnable();
      return TRUE;
    case IDC_KARAOKE_EFFECT_ECHO:
      OnMicEffectEcho();
      return TRUE;
    case IDC_KARAOKE_EFFECT_MAGIC:
      OnMicEffectMagicVoice();
      return TRUE;
    case IDC_KARAOKE_VOCAL_CANCEL:
      OnVocalCancelButton();
      return TRUE;
    case IDC_KARAOKE_KEY_SHIFT:
      OnKeyShiftButton();
      return TRUE;
    case IDC_KARAOKE_RESET:
      OnReset();
      return TRUE;
    case IDC_KARAOKE_ON:
      OnKaraokeButton();
      return TRUE;
    case IDC_KARAOKE_CADRELLE_ECHO:
      OnButtonCadrelleMicEcho();
      return TRUE;
  }
  if (id >= IDC_KARAOKE_MAGIC_DEFAULT && id <= IDC_KARAOKE_MAGIC_FEMALE) {
    OnMagicVoice(id);
    return TRUE;
  }
  return CBaseWnd::OnCommand(wParam, lParam);
}

void CKaraokeWnd::OnKaraokeButton() {
  const int wanted = m_nKaraokeOn != 0 ? 0 : 1;
  int back = -1;
  const BOOL ok = WriteItem(kKaraoke, wanted) && ReadItem(kKaraoke, &back) && back == wanted;
  if (ok && m_bHasEchoRow) {
    if (wanted == 0) {
      m_nRememberedEcho = m_nCadrelleEchoOn;
      SwitchMicEchoOff();
    } else if (m_nRememberedEcho != 0) {
      RestoreMicEcho();
    }
  }
  RefreshState();
}

void CKaraokeWnd::OnKeyShiftButton() {
  const int wanted = m_nKeyShiftOn != 0 ? 0 : 1;
  if (!WriteItem(kKeyShiftOn, wanted)) {
    UpdateButtons();
    return;
  }
  if (wanted != 0 && m_nKaraokeOn == 0) {
    WriteItem(kKaraoke, 1);
    ReadItem(kKaraoke, &m_nKaraokeOn);
  }
  m_nKeyShiftOn = wanted;
  UpdateButtons();
  UpdateSliders();
  DrawTextsNow();
}

void CKaraokeWnd::OnVocalCancelButton() {
  const int wanted = m_nVocalCancelOn != 0 ? 0 : 1;
  if (!WriteItem(kVocalOn, wanted)) {
    UpdateButtons();
    return;
  }
  if (wanted != 0 && m_nKaraokeOn == 0) {
    WriteItem(kKaraoke, 1);
    ReadItem(kKaraoke, &m_nKaraokeOn);
  }
  m_nVocalCancelOn = wanted;
  UpdateButtons();
  UpdateSliders();
  DrawTextsNow();
}

void CKaraokeWnd::OnButtonMicEnable() {
  KvLogLine("### CKaraokeWnd::OnButtonMicEnable()\n");
  KvLogLine("OnButtonMicEnable pci_type(%d) \n", GetProductCode());
  DoCheckMicEchoInput_Mic();
}

void CKaraokeWnd::DoCheckMicEchoInput_Mic() {
  const int wanted = m_nMicEffectOn != 0 ? 0 : 1;
  const BOOL missing = IsMicSourceMissing();
  KvLogLine("DoCheckMicEchoInput_Mic\tbSetMicEchoEnable(%d), bMicDeviceSelectNow(%d),  \n", wanted, !missing);
  if (wanted != 0 && missing && !OfferMicrophone()) {
    UpdateButtons();
    return;
  }
  if (IsOsVistaOrLater() && wanted != 0 && missing) CVistaKaraoakeFunc::GetInstance()->SetMicDefault();
  if (WriteItem(kMicEffect, wanted)) m_nMicEffectOn = m_nMicEffectOnCopy = wanted;
  UpdateButtons();
  UpdateSliders();
  DrawTextsNow();
}

void CKaraokeWnd::OnMicEffectEcho() {
  if (!Device()->KVSUP_W_SetKaraokeMicEffectType(0)) {
    UpdateButtons();
    return;
  }
  m_nMicEffectType = 0;
  UpdateButtons();
  UpdateSliders();
  DrawTextsNow();
}

void CKaraokeWnd::OnMicEffectMagicVoice() {
  if (!Device()->KVSUP_W_SetKaraokeMicEffectType(1)) {
    UpdateButtons();
    return;
  }
  m_nMicEffectType = 1;
  UpdateButtons();
  UpdateSliders();
  DrawTextsNow();
}

void CKaraokeWnd::OnMagicVoice(UINT id) {
  const int voice = static_cast<int>(id - IDC_KARAOKE_MAGIC_DEFAULT);
  if (m_nKaraokeOn == 0 || m_nMicEffectType != 1 || voice == m_nMagicVoice) return;
  if (!Device()->KVSUP_W_SetKaraokeMagicVoice(voice)) return;
  if (m_nMagicVoice >= 0 && m_nMagicVoice < 5) m_btnMagic[m_nMagicVoice].SetChecked(FALSE);
  m_btnMagic[voice].SetChecked(TRUE);
  m_nMagicVoice = voice;
}

void CKaraokeWnd::OnButtonCadrelleMicEcho() {
  KvLogLine("OnButtonCadrelleMicEcho pci_type(%d) \n", GetProductCode());
  ToggleMicEcho();
}

void CKaraokeWnd::ToggleMicEcho() {
  m_nRememberedEcho = 0;
  const int wanted = m_nCadrelleEchoOn != 0 ? 0 : 1;
  if (wanted != 0 && IsMicSourceMissing()) {
    if (!OfferMicrophone()) {
      UpdateMicEchoButton();
      return;
    }
    MakeMicTheRecordSource();
  }
  if (Device()->KVSUP_W_SetMicEchoEnable(wanted)) {
    m_nCadrelleEchoOn = m_nRememberedEcho = wanted;
    ShowChecked(m_checkCadrelleEcho, wanted != 0);
  }
  UpdateMicEchoButton();
  UpdateMicEchoSlider();
  DrawTextsNow();
}

void CKaraokeWnd::OnReset() {
  if (WriteItem(kMicEchoGain, 0)) m_nMicEchoGain = 0;
  if (WriteItem(kKeyShift, 0)) m_nKeyShift = 0;
  if (WriteItem(kVocalLevel, kVocalResetLevel)) m_nVocalCancelLevel = kVocalResetLevel;
  if (m_nMagicVoice >= 0 && m_nMagicVoice < 5) m_btnMagic[m_nMagicVoice].SetChecked(FALSE);
  m_nMagicVoice = 0;
  if (Device()->KVSUP_W_SetKaraokeMagicVoice(0)) m_btnMagic[0].SetChecked(TRUE);
  if (m_bHasEchoRow && Device()->KVSUP_W_SetMicEchoGain(0)) m_nCadrelleEchoGain = 0;
  UpdateButtons();
  UpdateSliders();
  DrawTextsNow();
}

// ---- Sliders and record source ---------------------------------------------------------------

LRESULT CKaraokeWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MYSLIDER_POSCHANGING) {
    for (UINT id : {IDC_KARAOKE_SLIDER_MIC_ECHO, IDC_KARAOKE_SLIDER_VOCAL, IDC_KARAOKE_SLIDER_KEY,
                    IDC_KARAOKE_SLIDER_CADRELLE_ECHO}) {
      CMySlider* slider = SliderOf(id);
      if (reinterpret_cast<WPARAM>(slider) == wParam && slider->m_hWnd != nullptr) OnSliderChange(slider);
    }
  }
  return CBaseWnd::WindowProc(message, wParam, lParam);
}

void CKaraokeWnd::OnSliderChange(CMySlider* slider) {
  const int pos = slider->GetPos();
  UINT id = 0;
  BOOL ok = FALSE;
  if (slider == &m_sliderMicEcho) {
    id = IDC_KARAOKE_SLIDER_MIC_ECHO;
    ok = WriteItem(kMicEchoGain, pos);
    if (ok) m_nMicEchoGain = pos;
  } else if (slider == &m_sliderVocal) {
    id = IDC_KARAOKE_SLIDER_VOCAL;
    ok = WriteItem(kVocalLevel, pos);
    if (ok) m_nVocalCancelLevel = pos;
  } else if (slider == &m_sliderKey) {
    id = IDC_KARAOKE_SLIDER_KEY;
    ok = WriteItem(kKeyShift, pos);
    if (ok) m_nKeyShift = pos;
  } else if (slider == &m_sliderCadrelleEcho) {
    id = IDC_KARAOKE_SLIDER_CADRELLE_ECHO;
    ok = Device()->KVSUP_W_SetMicEchoGain(pos);
    if (ok) m_nCadrelleEchoGain = pos;
  } else {
    return;
  }
  if (!ok) {
    slider->SetPos(KeptValueOf(id));
    return;
  }
  if (IsWindowVisible()) {
    CClientDC dc(this);
    CFont* old = m_font.m_hObject != nullptr ? dc.SelectObject(&m_font) : nullptr;
    DrawValueBox(&dc, id);
    if (old != nullptr) dc.SelectObject(old);
  }
}

void CKaraokeWnd::OnRecordSourceChange() {
  if (!IsMicSourceMissing()) return;
  int echo = 0;
  if (Device()->KVSUP_W_GetMicEchoEnable(&echo)) m_nCadrelleEchoOn = echo;
  if (m_nCadrelleEchoOn != 0) {
    SwitchMicEchoOff();
  } else if (m_nRememberedEcho == 0) {
    return;
  }
  m_nRememberedEcho = 0;
  UpdateMicEchoButton();
  UpdateMicEchoSlider();
  DrawTextsNow();
}

void CKaraokeWnd::OnMixerControlChange() {
  if (m_bHasEchoRow) OnRecordSourceChange();
}

// The endpoint callback is how a change of the default capture device
// arrives from Vista on, so it re-checks the source there too.
void CKaraokeWnd::OnCallbackVistaMixer(int /*type*/, GUID /*endpoint*/) {
  if (m_bHasEchoRow) OnRecordSourceChange();
}
