// The equalizer page: presets, band sliders, user presets and their INI, and
// the scale drawn behind the sliders.
#include "app/pages/equalizer/wnd_sound_effect.h"

#include "app/pages/equalizer/eq_preset_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/device/app_mode.h"
#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/skin/message_dlg.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

IMPLEMENT_DYNAMIC(CWndSoundEffect, CBaseWnd)

BEGIN_MESSAGE_MAP(CWndSoundEffect, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_COMMAND(CWndSoundEffect::kAddButtonId, &CWndSoundEffect::OnAddUserPreset)
  ON_COMMAND(CWndSoundEffect::kDeleteButtonId, &CWndSoundEffect::OnDeleteUserPreset)
  ON_COMMAND_RANGE(CWndSoundEffect::kFirstPresetButtonId, CWndSoundEffect::kFirstPresetButtonId + 12,
                   &CWndSoundEffect::OnPresetButtonRange)
END_MESSAGE_MAP()

CWndSoundEffect* CWndSoundEffect::s_pLivePage = nullptr;

namespace {

// Every key this page reads or writes lives in this one INI section, through ReadInt, WriteInt and
// the direct profile calls below.
constexpr char kSection[] = "KVI_EQ";
// Joined to the settings folder in OnCreate to make m_strIniPath; an empty path turns every load
// and save into a no-op.
constexpr char kIniName[] = "kvicnfu.ini";

// Page index 0..11 -> device EQ mode.
constexpr int kIndexToMode[12] = {0, 1, 3, 2, 4, 5, 6, 7, 10, 9, 8, 11};

// Built-in rows in tenths of a dB, page index order.
constexpr int kPresetTenths[12][10] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {112, 72, 28, 0, 0, -56, -100, -96, -16, -16},
    {-96, -108, -120, -60, 24, 76, 128, 132, 108, 140},
    {52, 20, 0, -100, -48, -4, 56, 96, 116, 112},
    {-60, 0, 44, 76, 92, 88, 48, 28, 24, 8},
    {60, 28, -80, -120, -44, 32, 80, 104, 100, 68},
    {52, 48, 20, -20, -76, -116, -44, 0, 44, 88},
    {-84, 60, 0, 80, -80, 96, -16, 128, 84, 8},
    {0, 72, -8, -68, -124, -76, 0, 104, 44, -52},
    {-128, -92, -40, 20, 76, 116, 24, -112, -20, 84},
    {124, 72, -28, 44, 132, 80, 28, -28, 80, 116},
    {-132, -80, 0, 56, 140, 44, -36, -72, -80, -96},
};

// Button captions by button position: 0..11 are the built-in presets in page index order, and 12
// is the user-define button (kUserDefineButton).
constexpr const char* kLabels[13] = {"Default", "Bass",  "Treble", "Dance", "Opera",   "Rock",   "S-Rock",
                                     "Jazz",    "Classic", "Rap",  "Metal", "H-Metal", "UserDef"};
// Tooltip string keys, one for each caption above, in the same order and looked up through Text()
// when the buttons are made.
constexpr const char* kTipKeys[13] = {
    "IDS_EFFECT_EQ_DEFAULT", "IDS_EFFECT_EQ_BASS",    "IDS_EFFECT_EQ_TREBLE", "IDS_EFFECT_EQ_DANCE",
    "IDS_EFFECT_EQ_LIVE",    "IDS_EFFECT_EQ_ROCK",    "IDS_EFFECT_EQ_SOFTROCK", "IDS_EFFECT_EQ_JAZZ",
    "IDS_EFFECT_EQ_CLASSIC", "IDS_EFFECT_EQ_RAP",     "IDS_EFFECT_EQ_METAL",  "IDS_EFFECT_EQ_VOCAL",
    "IDS_EFFECT_EQ_USERDEF"};
// Captions drawn under the ten band sliders by DrawPage, left to right, band 0 first.
constexpr const char* kBandLabels[10] = {"30", "60", "120", "250", "500", "1K", "2K", "4K", "8K", "16K"};

// Preset messages 0xD59..0xD69 -> page index (-1: not a preset message).
int PresetOfMessage(UINT message) {
  // Only the eleven listed messages map to a preset, for example 0xD59 to page index 3 and 0xD60
  // to 1. No message selects index 0, and other values in the range
  // kFirstPresetMessage..kLastPresetMessage fall through to -1.
  switch (message) {
    case 0xD59: return 3;
    case 0xD60: return 1;
    case 0xD61: return 2;
    case 0xD62: return 4;
    case 0xD63: return 5;
    case 0xD64: return 6;
    case 0xD65: return 7;
    case 0xD66: return 10;
    case 0xD67: return 9;
    case 0xD68: return 8;
    case 0xD69: return 11;
  }
  // WindowProc ignores -1, so such a message passes to the base class untouched.
  return -1;
}

// Shorthand for the device event singleton through which every text notice of the page goes.
CDevEventInstance* Events() { return CDevEventInstance::GetInstance(); }

// Button grid and the user-preset row (client pixels).
constexpr int kGridLeft = 14, kGridTop = 112;
// Buttons are 50 by 16 pixels on a 53 by 18 pitch, leaving a 3 pixel gap across and 2 down.
constexpr int kButtonWidth = 50, kButtonHeight = 16, kButtonStepX = 53, kButtonStepY = 18;

// Reads through a 32 byte buffer with an empty default, so a missing or empty key gives
// `fallback`. A present but non-numeric value gives atoi's 0, not the fallback.
int ReadInt(const char* key, int fallback, const char* path) {
  char text[32] = {};
  GetPrivateProfileStringA(kSection, key, "", text, sizeof text, path);
  // Only a truly empty text counts as missing. " 5" still parses as 5 because atoi skips leading
  // blanks.
  return text[0] == '\0' ? fallback : std::atoi(text);
}

// Sixteen bytes hold any 32-bit int in decimal, including "-2147483648" and its terminator.
void WriteInt(const char* key, int value, const char* path) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  WritePrivateProfileStringA(kSection, key, text, path);
}

}  // namespace

// The table is indexed by device mode, not by page index. For example, mode 2 is "DANCE" while
// page index 2, the "Treble" button, maps to mode 3.
CString GetBuiltInEqName(int mode) {
  static const char* const kNames[12] = {"DEFAULT", "BASS", "DANCE", "TREBLE", "OPERA", "ROCK",
                                         "SOFT ROCK", "JAZZ", "METAL", "RAP", "CLASSIC", "HEAVY METAL"};
  // Every mode outside 0..11, including -1 from a failed read, is named as the user-define
  // setting.
  if (mode < 0 || mode > 11) return GetUserDefineName();
  return kNames[mode];
}

CString GetUserDefineName() { return "USER DEFINE"; }

// ---- Tables --------------------------------------------------------------------------------------

int CWndSoundEffect::PresetIndexToMode(int index) { return index >= 0 && index <= 11 ? kIndexToMode[index] : index; }

// Linear search of kIndexToMode, so this is the inverse of PresetIndexToMode. For example, mode 10
// gives index 8, and mode 8 gives index 10.
int CWndSoundEffect::ModeToPresetIndex(int mode) {
  for (int i = 0; i < 12; ++i) {
    if (kIndexToMode[i] == mode) return i;
  }
  // An unknown mode passes through unchanged, so -1 stays -1 (user define) and 12 stays 12, which
  // callers read as a user preset index.
  return mode;
}

// Any index outside 0..11 yields ten zero bands, the same row as Default.
void CWndSoundEffect::BuiltInBands(int index, int bands[kBands]) {
  for (int b = 0; b < kBands; ++b) {
    const double db = (index >= 0 && index < 12) ? kPresetTenths[index][b] / 10.0 : 0.0;
    // Example: 112 tenths gives 11.2 dB, and 11.2 x 65536 = 734003.2, stored as 734003. A row of
    // -56 gives -367001.6, stored as -367001.
    bands[b] = static_cast<int>(db * kUnit);  // truncated toward zero
  }
}

// Out-of-range buttons get an empty label instead of reading past kLabels.
const char* CWndSoundEffect::PresetLabel(int button) { return button >= 0 && button < 13 ? kLabels[button] : ""; }

// Compares exactly kBands ints. Both pointers must reach ten values, and equal means bit-for-bit
// equal 16.16 values.
BOOL CWndSoundEffect::BandsEqual(const int* a, const int* b) { return std::equal(a, a + kBands, b) ? TRUE : FALSE; }

// An application mode of -1 means none. Any other value makes the preset and user-define handlers
// send an empty DSP text first.
BOOL CWndSoundEffect::IsAppModeActive() { return ReadAppMode() >= 0 ? TRUE : FALSE; }

// ---- Life ----------------------------------------------------------------------------------------

CWndSoundEffect::CWndSoundEffect() = default;

// The pointers are nulled after the delete, so a later path that checks them sees null instead of
// freed bitmaps.
CWndSoundEffect::~CWndSoundEffect() {
  delete m_pTrack;
  delete m_pTrail;
  delete m_pThumb;
  m_pTrack = m_pTrail = m_pThumb = nullptr;
  // After OnDestroy has run this array is already empty. This loop only frees buttons when the
  // window was never destroyed.
  for (INT_PTR i = 0; i < m_pPresetButtons.GetSize(); ++i) delete static_cast<CxSkinButton*>(m_pPresetButtons[i]);
  m_pPresetButtons.RemoveAll();
  for (INT_PTR i = 0; i < m_userPresets.GetSize(); ++i) delete m_userPresets[i];
  m_userPresets.RemoveAll();
  m_pageFont.DeleteObject();
  // Clears the static pointer only if it still names this page, so a newer live page is left
  // alone.
  if (s_pLivePage == this) s_pLivePage = nullptr;
}

BOOL CWndSoundEffect::PreTranslateMessage(MSG* msg) { return CWnd::PreTranslateMessage(msg); }

// The order matters. The memory DC must exist before CreateBandControls draws into it.
// CreatePresetButtons loads the slider bitmaps and sets the combo and name box rectangles that
// CreateBandControls uses. The INI path and the combo must exist before InitFromDevice loads the
// user presets.
int CWndSoundEffect::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  PrepareMemDC();
  CreatePresetButtons();
  m_strIniPath = (Settings()->SettingsFolder() + kIniName).c_str();
  CreateBandControls();
  InitFromDevice();
  RefreshState();
  // Published last, so CSoundEffectInstance only asks a page whose controls and state are
  // complete.
  s_pLivePage = this;
  return 0;
}

// Unpublished first, so name queries stop reaching this page while it tears down.
void CWndSoundEffect::OnDestroy() {
  if (s_pLivePage == this) s_pLivePage = nullptr;
  // Runs before the combo is destroyed, because SaveUserPresets reads the combo's current
  // selection.
  SaveUserPresets();
  // Drops the records before the combo's entries go, so no item data is left naming a live record.
  FreeComboItems();
  if (m_comboUser.m_hWnd != nullptr) {
    m_comboUser.ResetContent();
    m_comboUser.DestroyWindow();
  }
  for (CMySlider& slider : m_sliders) {
    if (slider.m_hWnd != nullptr) slider.DestroyWindow();
  }
  if (m_editName.m_hWnd != nullptr) m_editName.DestroyWindow();
  for (INT_PTR i = 0; i < m_pPresetButtons.GetSize(); ++i) {
    auto* button = static_cast<CxSkinButton*>(m_pPresetButtons[i]);
    if (button->m_hWnd != nullptr) button->DestroyWindow();
    delete button;
  }
  m_pPresetButtons.RemoveAll();
  if (m_btnAdd.m_hWnd != nullptr) m_btnAdd.DestroyWindow();
  if (m_btnDelete.m_hWnd != nullptr) m_btnDelete.DestroyWindow();
  for (INT_PTR i = 0; i < m_userPresets.GetSize(); ++i) delete m_userPresets[i];
  m_userPresets.RemoveAll();
  FreeMemDC();
  CBaseWnd::OnDestroy();
}

// Lays the 13 buttons out four to a row: rows 0..2 hold presets 0..11, and button 12 (UserDef)
// sits alone at the start of row 3.
void CWndSoundEffect::CreatePresetButtons() {
  CxSkinButton::LoadBtn3Skin();
  for (int i = 0; i < 13; ++i) {
    auto* button = new CxSkinButton;
    // Example: button 5 gives x = 14 + 1*53 = 67 and y = 112 + 1*18 = 130.
    const int x = kGridLeft + (i % 4) * kButtonStepX, y = kGridTop + (i / 4) * kButtonStepY;
    button->Create(kLabels[i], WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(x, y, x + kButtonWidth, y + kButtonHeight),
                   this, kFirstPresetButtonId + i);
    button->UseDefaultSkin(3);
    button->SetToolTipText(Text(kTipKeys[i]));
    // The unit of this size is set by CxSkinButton; the value shrinks as Dpi() grows.
    button->SetFontSize(8160 / Dpi());
    m_pPresetButtons.Add(button);
  }
  // Below the last row: the user-preset combo with the delete button beside
  // it, then the name box with the add button, across the grid's width.
  const int y = kGridTop + 4 * kButtonStepY + 2;
  // The row starts at y = 112 + 4*18 + 2 = 186. The combo spans x 14..102 and the name box
  // 126..200.
  m_rcCombo.SetRect(kGridLeft, y, kGridLeft + 88, y + 16);
  m_rcNameBox.SetRect(m_rcCombo.right + 24, y, m_rcCombo.right + 24 + 74, y + 16);
  const CString common = (Settings()->SkinFolder() + "Common\\").c_str();
  // Each small button is 19 by 20 pixels, placed 2 pixels above the row, at `x` with a skin taken
  // from the Common skin folder.
  auto makeSmall = [&](CxSkinButton& button, UINT id, int x, const char* icon, const char* tip) {
    button.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(x, y - 2, x + 19, y + 18), this, id);
    button.SetSkin(common + icon, common + "Btn8_Normal.png", common + "Btn8_Click.png", common + "Btn8_Over.png",
                   "NULL", "NULL", 1, 0, 0);
    button.SetToolTipText(Text(tip));
  };
  makeSmall(m_btnDelete, kDeleteButtonId, m_rcCombo.right + 1, "Btn8_Icon_Minus.png", "IDS_TIP_EQ_USERDEL");
  makeSmall(m_btnAdd, kAddButtonId, m_rcNameBox.right + 1, "Btn8_Icon_Plus.png", "IDS_TIP_EQ_USERADD");
  const std::string folder = Settings()->SkinFolder() + "SoundEffect\\";
  // Loaded only when not yet held, so a second call keeps the bitmaps already handed to sliders.
  // CreateBandSlider reads their sizes, so this must run before it.
  if (m_pTrack == nullptr) m_pTrack = LoadGdiplusBitmap(folder + "SliderTrack_Black.png");
  if (m_pTrail == nullptr) m_pTrail = LoadGdiplusBitmap(folder + "SliderTrack_Blue.png");
  if (m_pThumb == nullptr) m_pThumb = LoadGdiplusBitmap(folder + "Thumb.png");
}

void CWndSoundEffect::CreateBandControls() {
  // The sliders copy the page under them: the page is drawn first.
  if (m_pMemDC != nullptr) {
    // Draws the page into the memory DC before any slider exists; OnEraseBkgnd then blits this
    // image once m_bPageDrawn is set.
    DrawPage(m_pMemDC);
    m_bPageDrawn = TRUE;
  }
  for (int band = 0; band < kBands; ++band) CreateBandSlider(band);
  CFont pointFont;
  // CreatePointFont takes tenths of a point: at a Dpi() of 96 this is 85, or 8.5 pt.
  pointFont.CreatePointFont(8160 / Dpi(), Settings()->FontFace().c_str());
  LOGFONTA logFont = {};
  pointFont.GetLogFont(&logFont);
  pointFont.DeleteObject();
  // Rebuilt from the LOGFONT so the member font lives on after the temporary point font is
  // deleted. The edit box and combo keep pointers to it.
  m_pageFont.CreateFontIndirect(&logFont);
  m_editName.CreateEx(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_BORDER, m_rcNameBox,
                      this, kNameBoxId);
  // A longer name would come back cut from the INI.
  m_editName.LimitText(kMaxNameChars);
  // The 120 pixel height is the dropped list's extent. A drop-down list without CBS_SORT keeps
  // entries in insertion order, which AddUserPreset and DeleteUserPreset rely on.
  m_comboUser.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_AUTOHSCROLL,
                     CRect(m_rcCombo.left, m_rcCombo.top, m_rcCombo.right, m_rcCombo.top + 120), this, kComboId);
  m_editName.SetFont(&m_pageFont);
  m_comboUser.SetFont(&m_pageFont);
}

// Slider `band` starts in a cell one band width right of the previous one. Its range is
// kMinDb..kMaxDb whole dB, and it starts at 0.
void CWndSoundEffect::CreateBandSlider(int band) {
  CMySlider& slider = m_sliders[band];
  CRect rect = m_rcFirstBand;
  // Band 3 of the 20 pixel wide cell at x 22 starts at 22 + 3*20 = 82.
  rect.OffsetRect(band * m_rcFirstBand.Width(), 0);
  slider.SetSliderStyle(CMySlider::kVertical);
  slider.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, rect, this, kFirstBandSliderId + band);
  slider.SetRangeAndPos(kMinDb, kMaxDb, 0);
  // Centred in its band: the skin sets the slider's size.
  const int thumbWidth = m_pThumb != nullptr ? static_cast<int>(m_pThumb->GetWidth()) : rect.Width();
  // Example: a 14 pixel thumb in a 20 pixel cell starting at 22 gives left = 22 + 3 = 25. Without
  // a thumb bitmap the slider fills the cell.
  const int left = rect.left + (rect.Width() - thumbWidth) / 2;
  const int trackHeight = m_pTrack != nullptr ? static_cast<int>(m_pTrack->GetHeight()) : rect.Height();
  const CRect placed(left, rect.top, left + thumbWidth, rect.top + trackHeight);
  // FALSE skips a repaint here; the slider draws itself from the skin and memory DC handed over
  // next.
  slider.MoveWindow(&placed, FALSE);
  slider.SetSkin(m_pTrack, m_pTrail, m_pThumb, m_pMemDC, placed);
}

// ---- Reading the device --------------------------------------------------------------------------

void CWndSoundEffect::BuildPresetTable() {
  // The built-in rows are rebuilt from the constant table on each call. LoadUserPresets then
  // replaces the user list and m_nCurIndex with what the INI holds.
  for (int i = 0; i < kBuiltInPresets; ++i) BuiltInBands(i, m_nPresetBands[i]);
  LoadUserPresets();
}

// The device's bands and switch into the page, the preset they match and
// the sliders; false (the page left as it was from the failed read on) when
// a read fails.
bool CWndSoundEffect::ReadDeviceBands() {
  // The bands are copied to m_nCurBands as soon as they are read, so a failed enable read leaves
  // new bands with the old on/off state and sliders.
  int bands[kBands] = {};
  int on = 0;
  if (!Device()->KVSUP_W_GetEQBands(bands)) return false;
  std::copy(bands, bands + kBands, m_nCurBands);
  if (!Device()->KVSUP_W_GetEQEnable(&on)) return false;
  m_bEqOn = on != 0;
  // MatchPreset keeps m_nCurIndex if it still fits these bands, otherwise it searches. A negative
  // index stays -1 without a search.
  MatchPreset(&m_nCurIndex, m_nCurBands);
  ShowBands(m_nCurBands);
  return true;
}

// Runs once from OnCreate, after the controls exist. It tells listeners the current name only when
// the device read succeeds.
void CWndSoundEffect::InitFromDevice() {
  BuildPresetTable();
  int mode = -1;
  if (!Device()->KVSUP_W_GetEQMode(&mode)) mode = -1;
  // The INI's index from LoadUserPresets survives only when above 11 (a user preset). Otherwise
  // the device mode decides.
  if (m_nCurIndex <= 11) m_nCurIndex = ModeToPresetIndex(mode);
  if (!ReadDeviceBands()) return;
  UpdatePresetButtons(m_nCurIndex, m_bEqOn);
  CString name;
  GetCurrentEqName(name);
  // The name is empty when the equalizer is off; see GetCurrentEqName.
  Events()->NotifyEqText(this, kNotifyId, static_cast<LPCSTR>(name));
}

// Called from OnCreate and by the host. While an application mode is active, the device mode
// always wins and the user flag is cleared.
void CWndSoundEffect::RefreshState() {
  int mode = -1;
  if (!Device()->KVSUP_W_GetEQMode(&mode)) mode = -1;
  if (IsAppModeActive()) {
    m_bUserFlag = FALSE;
    m_nCurIndex = ModeToPresetIndex(mode);
  }
  // A user preset index (12 and up) is kept. Any index at or below 11 is taken from the device
  // mode again.
  if (m_nCurIndex <= 11) m_nCurIndex = ModeToPresetIndex(mode);
  if (!ReadDeviceBands()) return;
  // When the user flag is set, a built-in match is dropped: for example, a user define that equals
  // Default lights UserDef, not Default.
  if (m_bUserFlag && m_nCurIndex <= 11) m_nCurIndex = -1;
  UpdatePresetButtons(m_nCurIndex, m_bEqOn);
}

// Resolves `*index` for `values` in a fixed order. It tries the index it was given, then the first
// built-in row, then the first combo entry in combo order, and otherwise gives -1.
BOOL CWndSoundEffect::MatchPreset(int* index, const int* values) {
  // A negative index is final: user-define bands are never reclassified as a preset, even when
  // they equal one.
  if (*index < 0) {
    *index = -1;
    return FALSE;
  }
  const int count = m_comboUser.m_hWnd != nullptr ? m_comboUser.GetCount() : 0;
  // Keeping a still-matching index lets two identical rows, such as a user preset saved from Bass,
  // stay on the one the user chose.
  if (*index <= 11 && BandsEqual(m_nPresetBands[*index], values)) return TRUE;
  if (*index >= 12 && *index - 12 < count) {
    const int* data = EntryBands(*index - 12);
    if (data != nullptr && BandsEqual(data, values)) return TRUE;
  }
  // Built-ins are searched before user presets, so all-zero bands resolve to index 0 (Default)
  // before any zeroed user entry.
  for (int i = 0; i < kBuiltInPresets; ++i) {
    if (BandsEqual(m_nPresetBands[i], values)) {
      *index = i;
      return TRUE;
    }
  }
  for (int k = 0; k < count; ++k) {
    const int* data = EntryBands(k);
    if (data != nullptr && BandsEqual(data, values)) {
      *index = 12 + k;
      return TRUE;
    }
  }
  *index = -1;
  // Index -1 tells callers the bands are the user-define setting.
  return FALSE;
}

// ---- Showing -------------------------------------------------------------------------------------

void CWndSoundEffect::ShowBands(const int* values) {
  // Bands whose slider has no window are skipped, so this is safe before the controls are made.
  for (int b = 0; b < kBands; ++b) {
    if (m_sliders[b].m_hWnd == nullptr) continue;
    // The device takes more than the sliders show: an outside value sits at the end.
    const int pos = std::clamp(values[b] / kUnit, kMinDb, kMaxDb);
    m_sliders[b].SetPos(pos);
    m_sliders[b].Draw(nullptr);
  }
}

void CWndSoundEffect::ShowZeroBands() {
  const int zeros[kBands] = {};
  ShowBands(zeros);
}

void CWndSoundEffect::SetPresetButtonsChecked(int index) {
  // Button 13 does not exist (there are 0..12), so -1 unchecks every button. Any index of 14 or
  // more leaves them all as they are.
  if (index < 0) index = 13;
  if (index >= 14) return;
  for (INT_PTR i = 0; i < m_pPresetButtons.GetSize(); ++i) {
    auto* button = static_cast<CxSkinButton*>(m_pPresetButtons[i]);
    const BOOL checked = i == index ? TRUE : FALSE;
    // Only buttons whose state changes are set and invalidated, which avoids repainting all 13 on
    // each update.
    if (button->IsActive() == checked) continue;
    button->SetChecked(checked);
    if (button->m_hWnd != nullptr) button->Invalidate(FALSE);
  }
}

// When on, a built-in index lights its own button, and -1 or a user preset lights UserDef. When
// off, nothing is lit and the sliders show zero.
void CWndSoundEffect::UpdatePresetButtons(int index, BOOL on) {
  if (on) {
    SetPresetButtonsChecked(index >= 0 && index <= 11 ? index : kUserDefineButton);
    return;
  }
  // With the equalizer off, a user preset index still selects its combo entry so the choice stays
  // visible.
  SetPresetButtonsChecked(-1);
  if (index >= 12 && m_comboUser.m_hWnd != nullptr) m_comboUser.SetCurSel(index - 12);
  ShowZeroBands();
}

// m_nCurBands takes the new values even if the device write fails, but the sliders move only on
// success.
void CWndSoundEffect::ApplyBands(const int* values) {
  std::copy(values, values + kBands, m_nCurBands);
  if (Device()->KVSUP_W_SetEQBands(m_nCurBands)) ShowBands(m_nCurBands);
}

// ---- Presets -------------------------------------------------------------------------------------

void CWndSoundEffect::OnPresetButtonRange(UINT id) { OnPresetCommand(static_cast<int>(id) - 7018); }

// The command range maps ids 7020..7032 to commands 2..14 by subtracting 7018: 7020 presses preset
// 0, and 7032 presses UserDef.
void CWndSoundEffect::OnPresetCommand(int command) {
  // Commands outside 2..14 do nothing.
  if (command >= 2 && command <= 13) OnPresetButton(command - 2);
  if (command == 14) OnUserDefineButton();
}

// Each press ends by sending the preset's device mode, even the press that turns the equalizer
// off, and by resetting the user flag.
void CWndSoundEffect::OnPresetButton(int preset) {
  // While an application mode is active, listeners get an empty DSP text before the preset is
  // applied.
  if (IsAppModeActive()) Events()->NotifyDspText(this, kNotifyId, "");
  m_bUserFlag = FALSE;
  // Three cases. When off, the preset is applied and the equalizer turned on. The lit preset
  // pressed again turns it off with its bands kept. Any other preset is applied while it stays on.
  if (!m_bEqOn) {
    m_nCurIndex = preset;
    ApplyBands(m_nPresetBands[preset]);
    m_bEqOn = TRUE;
    Device()->KVSUP_W_SetEQEnable(1);
  } else if (preset == m_nCurIndex) {
    // A second press of the lit preset switches the equalizer off.
    m_bEqOn = FALSE;
    Device()->KVSUP_W_SetEQEnable(0);
  } else {
    m_nCurIndex = preset;
    ApplyBands(m_nPresetBands[preset]);
  }
  UpdatePresetButtons(m_nCurIndex, m_bEqOn);
  // Mode 3 is sent for the Treble button (index 2) through kIndexToMode.
  if (Device()->KVSUP_W_SetEQMode(PresetIndexToMode(preset))) Events()->NotifyDspText(this, kNotifyId, "");
}

// While an application mode is active, this only resets the on flag, then falls through to apply
// the selected combo entry or the user define, which turns the equalizer back on.
void CWndSoundEffect::OnUserDefineButton() {
  // Pressing UserDef while user define or a user preset is lit saves the live bands into
  // m_nUserBands and switches the equalizer off. Pressing it otherwise applies the combo's
  // selection.
  if (IsAppModeActive()) {
    Events()->NotifyDspText(this, kNotifyId, "");
    m_bEqOn = FALSE;
  } else if (m_bEqOn && (m_nCurIndex == -1 || m_nCurIndex >= 12)) {
    std::copy(m_nCurBands, m_nCurBands + kBands, m_nUserBands);
    m_bEqOn = FALSE;
    Device()->KVSUP_W_SetEQEnable(0);
    UpdatePresetButtons(m_nCurIndex, m_bEqOn);
    Events()->NotifyDspText(this, kNotifyId, "");
    m_bUserFlag = FALSE;
    return;
  }
  // With no selection (-1), SelectUserEntry applies the stored user-define bands instead of a
  // named preset.
  const int entry = m_comboUser.m_hWnd != nullptr ? m_comboUser.GetCurSel() : -1;
  SelectUserEntry(entry);
  const CString text = entry >= 0 ? ComboText(entry) : GetUserDefineName();
  Events()->NotifyDspText(this, kNotifyId, static_cast<LPCSTR>(text));
  m_bUserFlag = TRUE;
}

// Entry -1 applies m_nUserBands as user define. An entry of zero or more applies that combo
// entry's recorded bands and stores it as ComboSelectMode.
void CWndSoundEffect::SelectUserEntry(int entry) {
  // The user-define path always ends with the equalizer on and index -1.
  if (entry < 0) {
    m_nCurIndex = -1;
    ApplyBands(m_nUserBands);
    if (!m_bEqOn) {
      m_bEqOn = TRUE;
      Device()->KVSUP_W_SetEQEnable(1);
    }
    UpdatePresetButtons(m_nCurIndex, m_bEqOn);
    ShowBands(m_nCurBands);
    return;
  }
  // Out-of-range entries, or entries with no record of ours, change nothing, not even the on/off
  // state.
  if (m_comboUser.m_hWnd == nullptr || entry >= m_comboUser.GetCount()) return;
  const int* data = EntryBands(entry);
  if (data == nullptr) return;
  m_nCurIndex = 12 + entry;
  ApplyBands(data);
  if (!m_bEqOn) {
    m_bEqOn = TRUE;
    Device()->KVSUP_W_SetEQEnable(1);
  }
  UpdatePresetButtons(m_nCurIndex, m_bEqOn);
  // Only the selection is written here; the full set of user presets is saved by SaveUserPresets.
  if (!m_strIniPath.IsEmpty()) WriteInt("ComboSelectMode", entry, m_strIniPath);
}

// Gives an empty string for any entry the combo does not hold, so callers can pass -1.
CString CWndSoundEffect::ComboText(int entry) {
  CString text;
  if (m_comboUser.m_hWnd == nullptr || entry < 0 || entry >= m_comboUser.GetCount()) return text;
  m_comboUser.GetLBText(entry, text);
  return text;
}

// ---- Band sliders --------------------------------------------------------------------------------

void CWndSoundEffect::OnBandSliderChange(CMySlider* slider) {
  // The slider is found by address among m_sliders. A pointer that is none of them returns without
  // any device call.
  int band = -1;
  for (int b = 0; b < kBands; ++b) {
    if (&m_sliders[b] == slider) band = b;
  }
  if (band < 0) return;
  BOOL switchedOn = FALSE;
  // When the equalizer was off, the other nine bands start from zero, not from the last values,
  // and the whole array is sent once.
  if (!m_bEqOn) {
    m_bEqOn = TRUE;
    Device()->KVSUP_W_SetEQEnable(1);
    std::fill(m_nCurBands, m_nCurBands + kBands, 0);
    switchedOn = TRUE;
  }
  const int before = m_nCurIndex;
  // Whole dB become 16.16: a position of 5 stores 5 x 65536 = 327680.
  m_nCurBands[band] = slider->GetPos() * kUnit;
  m_nCurIndex = -1;
  // When off, the full zeroed array is written. When on, SetBand changes one band on top of what
  // the device reports.
  if (switchedOn) {
    Device()->KVSUP_W_SetEQBands(m_nCurBands);
  } else {
    SetBand(band, m_nCurBands[band]);
  }
  UpdatePresetButtons(-1, m_bEqOn);
  // Each drag makes the live bands the new user-define setting and clears the combo selection, so
  // the page now shows user define (index -1).
  std::copy(m_nCurBands, m_nCurBands + kBands, m_nUserBands);
  if (m_comboUser.m_hWnd != nullptr) m_comboUser.SetCurSel(-1);
  // The text notice is sent only when the page left a preset, not on each further drag of
  // user-define bands.
  if (before != -1) Events()->NotifyDspText(this, kNotifyId, "");
}

// Reads the device's bands, not m_nCurBands, so a change made elsewhere on the device keeps its
// other nine values. A failed read writes nothing.
BOOL CWndSoundEffect::SetBand(int band, int value) {
  int bands[kBands] = {};
  if (!Device()->KVSUP_W_GetEQBands(bands)) return FALSE;
  bands[band] = value;
  return Device()->KVSUP_W_SetEQBands(bands);
}

// ---- User presets --------------------------------------------------------------------------------

void CWndSoundEffect::Warn(const char* key) {
  // A modal warning with the product title. It blocks until closed, and callers return right after
  // it.
  CWarningDlg dialog(this);
  dialog.SetNoticeType(0);
  dialog.SetTitle(Settings()->GetProductTitle().c_str());
  dialog.SetContent(Text(key));
  dialog.DoModal();
}

void CWndSoundEffect::OnAddUserPreset() { AddUserPreset(); }

// A name is taken from the edit box, checked, and recorded with the live bands (or all zeros when
// off). It is added to the list and the combo, selected, switched on, and saved at once.
void CWndSoundEffect::AddUserPreset() {
  if (m_comboUser.m_hWnd == nullptr || m_editName.m_hWnd == nullptr) return;
  CString name;
  m_editName.GetWindowText(name);
  // Surrounding blanks are stripped, so "  Live " is stored as "Live".
  name.Trim();
  // The file gives back at most this many characters: keep what comes back.
  if (name.GetLength() > kMaxNameChars) {
    name = name.Left(kMaxNameChars);
    name.TrimRight();
  }
  // A name that is empty after trimming (blank input) is refused with a warning.
  if (name.IsEmpty()) {
    Warn("IDS_EQNAMEEMPTY");
    return;
  }
  // A name FindEqData finds in the user list is refused, so two added presets never share a name
  // by that test.
  if (FindEqData(&m_userPresets, name) >= 0) {
    Warn("IDS_EQNAMEEXIST");
    return;
  }
  // When the equalizer is off, the new preset gets ten zeros, and the device and m_nCurBands are
  // zeroed to match what is turned on below.
  int values[kBands] = {};
  if (m_bEqOn) {
    std::copy(m_nCurBands, m_nCurBands + kBands, values);
  } else {
    std::fill(m_nCurBands, m_nCurBands + kBands, 0);
    Device()->KVSUP_W_SetEQBands(m_nCurBands);
  }
  // The list owns this object; OnDestroy, the destructor, LoadUserPresets or DeleteUserPreset free
  // it.
  auto* preset = new CEqData;
  preset->m_strName = name;
  std::copy(values, values + kBands, preset->m_nBands);
  m_userPresets.Add(preset);
  // Without CBS_SORT the new entry is the last one, so its combo index matches its place in
  // m_userPresets.
  const int entry = AddComboEntry(name, values);
  m_comboUser.SetCurSel(entry);
  m_nCurIndex = 12 + entry;
  if (!m_bEqOn) {
    m_bEqOn = TRUE;
    Device()->KVSUP_W_SetEQEnable(1);
  }
  UpdatePresetButtons(m_nCurIndex, m_bEqOn);
  Events()->NotifyDspText(this, kNotifyId, static_cast<LPCSTR>(name));
  m_editName.SetWindowText("");
  m_bUserFlag = TRUE;
  SaveUserPresets();
}

void CWndSoundEffect::OnDeleteUserPreset() { DeleteUserPreset(); }

// Deletes the selected combo entry, its record and its preset, then picks the new last entry. If a
// user preset was live, that entry (or user define when none remain) is applied.
void CWndSoundEffect::DeleteUserPreset() {
  if (m_comboUser.m_hWnd == nullptr) return;
  const int entry = m_comboUser.GetCurSel();
  if (entry < 0) return;
  // The record is found by the entry's key, not by position, so other entries keep their bands.
  const DWORD_PTR key = m_comboUser.GetItemData(entry);
  std::erase_if(m_comboRecords, [key](const ComboRecord& record) { return record.key == key; });
  // The list holds the combo's entries in order: the entry's own preset goes,
  // also when the INI gave two presets names that differ only in case.
  if (entry < m_userPresets.GetSize()) {
    delete m_userPresets[entry];
    m_userPresets.RemoveAt(entry);
  } else {
    RemoveEqData(&m_userPresets, ComboText(entry));
  }
  // Entries after this one shift down by one, which the index-based removal above already mirrors
  // in the list.
  m_comboUser.DeleteString(entry);
  const int count = m_comboUser.GetCount();
  CString text;
  // Example: with three entries and entry 1 live, deletion leaves two, and entry 1 (the former
  // entry 2) is applied. Deleting the only entry applies user define with zero bands.
  if (m_bEqOn && m_nCurIndex >= 12) {
    const int last = count - 1;
    m_comboUser.SetCurSel(last);
    if (last >= 0) {
      const int* data = EntryBands(last);
      if (data != nullptr) std::copy(data, data + kBands, m_nUserBands);
    } else {
      std::fill(m_nUserBands, m_nUserBands + kBands, 0);
    }
    SelectUserEntry(last);
    text = last >= 0 ? ComboText(last) : GetUserDefineName();
  } else {
    // When a user preset was not live, the bands and selection change only in the stored user
    // define, not on the device, and the text sent is empty.
    m_comboUser.SetCurSel(count - 1);
    std::fill(m_nUserBands, m_nUserBands + kBands, 0);
  }
  Events()->NotifyDspText(this, kNotifyId, static_cast<LPCSTR>(text));
  SaveUserPresets();
}

// Records are cleared even without a combo window, and each entry's item data is zeroed so no key
// outlives its record.
void CWndSoundEffect::FreeComboItems() {
  m_comboRecords.clear();
  if (m_comboUser.m_hWnd == nullptr) return;
  for (int i = 0; i < m_comboUser.GetCount(); ++i) m_comboUser.SetItemData(i, 0);
}

// Keys start at 1 and only grow, so a cleared item data of 0 never names a record.
int CWndSoundEffect::AddComboEntry(const CString& name, const int* values) {
  ComboRecord record{m_nNextComboKey++, {}};
  std::copy(values, values + kBands, record.bands.begin());
  m_comboRecords.push_back(record);
  // AddString returns the new entry's index, or a negative error code that is used as is for
  // SetItemData and returned to the caller.
  const int entry = m_comboUser.AddString(name);
  m_comboUser.SetItemData(entry, record.key);
  return entry;
}

// Gives null for an out-of-range entry or for item data that matches no record. The pointer stays
// valid until m_comboRecords changes.
const int* CWndSoundEffect::EntryBands(int entry) {
  if (m_comboUser.m_hWnd == nullptr || entry < 0 || entry >= m_comboUser.GetCount()) return nullptr;
  const DWORD_PTR key = m_comboUser.GetItemData(entry);
  for (const ComboRecord& record : m_comboRecords) {
    if (record.key == key) return record.bands.data();
  }
  return nullptr;
}

// Rebuilds the combo from m_userPresets in list order, with no selection.
void CWndSoundEffect::FillUserPresetCombo() {
  if (m_comboUser.m_hWnd == nullptr) return;
  FreeComboItems();
  m_comboUser.ResetContent();
  for (INT_PTR i = 0; i < m_userPresets.GetSize(); ++i) {
    const CEqData* preset = m_userPresets[i];
    // A preset with an empty name gets no entry, so the entries after it sit one place lower than
    // their list index.
    if (preset->m_strName.IsEmpty()) continue;
    AddComboEntry(preset->m_strName, preset->m_nBands);
  }
  m_comboUser.SetCurSel(-1);
}

// Every field is reset first, so a missing file yields count 0, no presets, comboSelection -1 and
// zero user bands. currentIndex is then the value passed in.
void ReadEqPresetFile(const char* path, int currentIndex, EqPresetFileContent* out) {
  *out = EqPresetFileContent{};
  // The stored count is clamped, so a negative or huge CustomerEQCount reads at most kMaxPresets
  // items.
  out->count = std::clamp(ReadInt("CustomerEQCount", 0, path), 0, EqPresetFileContent::kMaxPresets);
  out->currentIndex = ReadInt("CurrentEQMode", currentIndex, path);
  for (int i = 0; i < out->count; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "EQITEMNAME%d", i);
    // Names are cut at kMaxNameChars by this buffer; kMaxNameChars in the page limits typing to
    // the same length.
    char name[EqPresetFileContent::kMaxNameChars + 1] = {};
    GetPrivateProfileStringA(kSection, key, "", name, sizeof name, path);
    // An item with an empty or missing name is skipped, so presets may hold fewer than count
    // items.
    if (name[0] == '\0') continue;
    CEqData preset;
    preset.m_strName = name;
    for (int b = 0; b < 10; ++b) {
      char dataKey[64];
      std::snprintf(dataKey, sizeof dataKey, "%s_Data%d", key, b);
      preset.m_nBands[b] = ReadInt(dataKey, 0, path);
    }
    out->presets.push_back(preset);
  }
  // -1 when missing, meaning no combo selection.
  out->comboSelection = ReadInt("ComboSelectMode", -1, path);
  for (int b = 0; b < 10; ++b) {
    char key[32];
    std::snprintf(key, sizeof key, "ComboGain%d", b);
    out->userBands[b] = ReadInt(key, 0, path);
  }
}

// Replaces the user list, the page index, the user flag, the combo's contents and selection, and
// m_nUserBands with what the INI holds.
void CWndSoundEffect::LoadUserPresets() {
  if (m_strIniPath.IsEmpty()) return;
  EqPresetFileContent file;
  // The current index is the fallback, so a file without CurrentEQMode keeps the page's index.
  ReadEqPresetFile(m_strIniPath, m_nCurIndex, &file);
  for (INT_PTR i = 0; i < m_userPresets.GetSize(); ++i) delete m_userPresets[i];
  m_userPresets.RemoveAll();
  m_nCurIndex = file.currentIndex;
  // Any stored index outside 0..11, whether user define or a user preset, marks the page as
  // user-chosen.
  m_bUserFlag = m_nCurIndex < 0 || m_nCurIndex > 11;
  for (const CEqData& read : file.presets) {
    auto* preset = new CEqData;
    preset->m_strName = read.m_strName;
    std::copy(read.m_nBands, read.m_nBands + kBands, preset->m_nBands);
    m_userPresets.Add(preset);
  }
  FillUserPresetCombo();
  // Compared with the file's count, not the combo's size, so a selection can name a skipped slot.
  // A stored -1 clears the selection.
  if (file.comboSelection < file.count && m_comboUser.m_hWnd != nullptr) m_comboUser.SetCurSel(file.comboSelection);
  std::copy(file.userBands, file.userBands + kBands, m_nUserBands);
}

// Writes every key LoadUserPresets reads. Presets go under keys numbered by list index, with
// CustomerEQCount set to the list size.
void CWndSoundEffect::SaveUserPresets() {
  if (m_strIniPath.IsEmpty()) return;
  const char* path = m_strIniPath;
  // The count includes presets with empty names, whose keys are skipped below; loading skips such
  // slots again.
  WriteInt("CustomerEQCount", static_cast<int>(m_userPresets.GetSize()), path);
  WriteInt("CurrentEQMode", m_nCurIndex, path);
  const int selection = m_comboUser.m_hWnd != nullptr ? m_comboUser.GetCurSel() : -1;
  // The same selection goes to the file and is remembered in m_nLastComboSel.
  m_nLastComboSel = selection;
  WriteInt("ComboSelectMode", selection, path);
  for (int b = 0; b < kBands; ++b) {
    char key[32];
    std::snprintf(key, sizeof key, "ComboGain%d", b);
    WriteInt(key, m_nUserBands[b], path);
  }
  for (INT_PTR i = 0; i < m_userPresets.GetSize(); ++i) {
    const CEqData* preset = m_userPresets[i];
    if (preset->m_strName.IsEmpty()) continue;
    char key[32];
    // Example: the third preset writes EQITEMNAME2 and EQITEMNAME2_Data0..EQITEMNAME2_Data9.
    std::snprintf(key, sizeof key, "EQITEMNAME%d", static_cast<int>(i));
    WritePrivateProfileStringA(kSection, key, preset->m_strName, path);
    for (int b = 0; b < kBands; ++b) {
      char dataKey[64];
      std::snprintf(dataKey, sizeof dataKey, "%s_Data%d", key, b);
      WriteInt(dataKey, preset->m_nBands[b], path);
    }
  }
}

// Saves the presets when the session ends, since OnDestroy may not run then.
void CWndSoundEffect::OnAppEndSession() {
  KvLogLine("CWndSoundEffect::OnAppEndSession\n");
  SaveUserPresets();
}

// ---- Names and modes -----------------------------------------------------------------------------

void CWndSoundEffect::GetCurrentEqName(CString& name) {
  // The name stays empty when the enable read fails or the equalizer is off.
  name.Empty();
  int on = 0;
  if (!Device()->KVSUP_W_GetEQEnable(&on) || on == 0) return;
  // Any negative index is user define, 0..11 maps through the device mode, and 12 and up is the
  // combo entry's text. Example: index 2 gives mode 3, "TREBLE".
  if (m_nCurIndex == -1 || m_nCurIndex < -1) {
    name = GetUserDefineName();
  } else if (m_nCurIndex <= 11) {
    name = GetBuiltInEqName(PresetIndexToMode(m_nCurIndex));
  } else {
    name = ComboText(m_nCurIndex - 12);
  }
}

// Entering an application mode from none saves the index and user flag. Leaving it restores them,
// but only if they were saved, so a second leave changes nothing.
void CWndSoundEffect::OnAppModeChange(int oldMode, int newMode) {
  if (oldMode == -1 && newMode >= 0) {
    m_bSavedUserFlag = m_bUserFlag;
    m_nSavedIndex = m_nCurIndex;
    m_bSavedSelection = TRUE;
  } else if (oldMode >= 0 && newMode == -1 && m_bSavedSelection) {
    m_bUserFlag = m_bSavedUserFlag;
    m_nCurIndex = m_nSavedIndex;
    m_bSavedSelection = FALSE;
  }
}

// ---- Messages ------------------------------------------------------------------------------------

LRESULT CWndSoundEffect::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The slider passes itself in wParam, and OnBandSliderChange checks it against m_sliders before
  // use.
  if (message == WM_MYSLIDER_POSCHANGING) {
    OnBandSliderChange(reinterpret_cast<CMySlider*>(wParam));
  } else if (message >= kFirstPresetMessage && message <= kLastPresetMessage) {
    // Every message in the range is also passed to the base class below, whether or not it
    // selected a preset.
    const int preset = PresetOfMessage(message);
    if (preset >= 0) OnPresetButton(preset);
  }
  return CBaseWnd::WindowProc(message, wParam, lParam);
}

// Only a selection change of the user combo is handled here; every command then goes on to the
// base class.
BOOL CWndSoundEffect::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == kComboId && HIWORD(wParam) == CBN_SELCHANGE) {
    const int selection = m_comboUser.GetCurSel();
    // An entry without a record of ours (another program's) selects nothing.
    if (selection >= 0 && EntryBands(selection) == nullptr) return CBaseWnd::OnCommand(wParam, lParam);
    // A selection of -1 applies the user-define bands with index -1.
    SelectUserEntry(selection);
    const CString text = selection >= 0 ? ComboText(selection) : GetUserDefineName();
    Events()->NotifyDspText(this, kNotifyId, static_cast<LPCSTR>(text));
  }
  return CBaseWnd::OnCommand(wParam, lParam);
}

// Only validates the region: all drawing happens in OnEraseBkgnd and in the child controls.
void CWndSoundEffect::OnPaint() { CPaintDC paint(this); }

// Copies the page's part of the host's off-screen DC (black without one), then draws the +20, 0
// and -20 dB scale lines and the ten band captions in the disabled text colour.
void CWndSoundEffect::DrawPage(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  if (m_pBackgroundDC != nullptr) {
    dc->BitBlt(0, 0, client.Width(), client.Height(), m_pBackgroundDC, m_rcPage.left, m_rcPage.top, SRCCOPY);
  } else {
    dc->FillSolidRect(&client, RGB(0, 0, 0));
  }
  CFont font;
  // 6720 / 96 = 70 tenths, or 7 pt at a Dpi() of 96.
  font.CreatePointFont(6720 / Dpi(), Settings()->FontFace().c_str());
  CPen pen(PS_SOLID, 2, Settings()->DisabledTextColor());
  CFont* oldFont = dc->SelectObject(&font);
  CPen* oldPen = dc->SelectObject(&pen);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(Settings()->DisabledTextColor());
  // Each line runs through the thumb's centre at its value, as the skin's
  // track and thumb place it, its label box centred on the line: rows fixed
  // (h - 32) / 2 apart would mark +20, 0 and -20 dB where these sliders
  // stand at about +17, +4 and -8 dB.
  const struct {
    const char* label;
    int dB;
  } scale[3] = {{"+20 DB", kMaxDb}, {"0 DB", 0}, {"-20 DB", kMinDb}};
  for (const auto& row : scale) {
    const int y = ScaleLineY(row.dB);
    CRect box = ScaleLabelBox(dc, row.label, y);
    dc->DrawText(row.label, -1, &box, DT_RIGHT | DT_WORDBREAK);
    dc->MoveTo(box.right, y);
    // Lines run from the label's right edge to 18 pixels short of the scale's right edge, x 212
    // with the default scale rectangle.
    dc->LineTo(m_rcScale.right - 18, y);
  }
  // Each caption box is its band cell widened by 4 pixels on each side: band 0 spans x 18..46, y
  // 96..108.
  for (int band = 0; band < kBands; ++band) {
    CRect label(m_rcFirstBand.left + band * m_rcFirstBand.Width() - 4, m_rcFirstBand.bottom,
                m_rcFirstBand.right + band * m_rcFirstBand.Width() + 4, m_rcFirstBand.bottom + 12);
    dc->DrawText(kBandLabels[band], -1, &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  dc->SelectObject(oldPen);
  dc->SelectObject(oldFont);
  pen.DeleteObject();
  font.DeleteObject();
}

// Measures with DT_CALCRECT at the 18 pixel width, then keeps at least 18 by 20. The top is
// clamped at 0, so a line near the top gets a box pushed down rather than cut.
CRect CWndSoundEffect::ScaleLabelBox(CDC* dc, const char* label, int y) const {
  // 18 by 20 pixels, grown to what the label takes in the font selected
  // (a wider face wraps "DB" onto a line the box would cut), centred on its line.
  CRect measured(0, 0, 18, 0);
  dc->DrawText(label, -1, &measured, DT_RIGHT | DT_WORDBREAK | DT_CALCRECT);
  const int width = std::max(18, static_cast<int>(measured.Width()));
  const int height = std::max(20, static_cast<int>(measured.Height()));
  // Example: a line at y 16 and a 20 pixel box give top 6 and bottom 26.
  const int top = std::max(0, y - height / 2);
  return CRect(m_rcScale.left, top, m_rcScale.left + width, top + height);
}

// Falls back to the band cell's height for the track and 0 for the thumb when the skin bitmaps are
// missing, matching what CreateBandSlider used.
int CWndSoundEffect::ScaleLineY(int dB) const {
  const int trackHeight = m_pTrack != nullptr ? static_cast<int>(m_pTrack->GetHeight()) : m_rcFirstBand.Height();
  const int thumbHeight = m_pThumb != nullptr ? static_cast<int>(m_pThumb->GetHeight()) : 0;
  // The offset from VerticalThumbCentre is within the slider, so the band top (16 by default) is
  // added to get a page row.
  return m_rcFirstBand.top + CMySlider::VerticalThumbCentre(trackHeight, thumbHeight, kMinDb, kMaxDb, dB);
}

// Returning TRUE tells Windows the background is done, so nothing erases the area again.
BOOL CWndSoundEffect::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  // Uses the image drawn at creation once it exists; before that, the page is drawn straight into
  // the given DC.
  if (m_pMemDC != nullptr && m_bPageDrawn) {
    dc->BitBlt(0, 0, client.Width(), client.Height(), m_pMemDC, 0, 0, SRCCOPY);
  } else {
    DrawPage(dc);
  }
  return TRUE;
}

// ---- The name for the rest of the application ----------------------------------------------------

CSoundEffectInstance* CSoundEffectInstance::GetInstance() {
  // Lives to process exit.
  static CSoundEffectInstance instance;
  return &instance;
}

// While no application mode is active and a page window exists, the page answers. Otherwise the
// device's enable and mode decide, and any mode outside 0..11 reads as "USER DEFINE".
void CSoundEffectInstance::GetCurrentEqName(CString& name) {
  name.Empty();
  CWndSoundEffect* page = CWndSoundEffect::GetLivePage();
  if (ReadAppMode() < 0 && page != nullptr && page->m_hWnd != nullptr) {
    page->GetCurrentEqName(name);
    return;
  }
  int on = 0, mode = -1;
  if (!Device()->KVSUP_W_GetEQEnable(&on) || on == 0) return;
  if (!Device()->KVSUP_W_GetEQMode(&mode)) return;
  // This path names only the device mode, so a user preset named in the combo reads as the
  // user-define name here.
  name = GetBuiltInEqName(mode);
}
