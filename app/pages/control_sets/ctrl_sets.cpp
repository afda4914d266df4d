// The DSP control sets: layout, device reads and writes, drawing.
#include "app/pages/control_sets/ctrl_sets.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

namespace {

// Three control sets drawn onto a parent DSP page. CCtrlSet2x holds width and dimension sliders, a
// reset button and music/movie mode buttons for one of two function rows. CCtrlSetDolbyRoom holds
// room or virtual-speaker mode buttons and a picture, chosen by the current output kind.
// CCtrlSetShifter holds a reset button, plus/minus buttons and rotation buttons. Each set is built
// by Create(rect, parent, dc), which hands dc to its buttons' UpdateBgDC. The page then drives
// each set through Show or SetFunction, Refresh, OnCommand and Draw. The 2x and Dolby Room sets
// read their state back from the driver and invalidate their area on the parent.
constexpr int kPrologicRow = 2416;
constexpr int kNeoRow = 2417;
// Values the reset writes and failed reads fall back to: dimension at half its range, width at 3/7
// of kWidthMax.
constexpr float kDefaultDimension = 0.5f;
constexpr float kDefaultWidth = 3.0f / 7.0f;

std::string Skin(const char* relative) { return Settings()->SkinFolder() + relative; }
CString SkinPath(const char* relative) { return Skin(relative).c_str(); }

// Halves go up: 0.5 of a step is the next step.
int RoundHalfUp(float value) { return static_cast<int>(std::floor(value + 0.5f)); }

void Release(Gdiplus::Bitmap*& image) {
  delete image;
  // The pointer is nulled, so Free or a later Load can run again on the same slot.
  image = nullptr;
}

void ShowControl(CWnd& control, BOOL show) {
  // These helpers skip controls that have no window yet, so they can run before Create.
  if (control.m_hWnd != nullptr) control.ShowWindow(show ? SW_SHOW : SW_HIDE);
}
void EnableControl(CWnd& control, BOOL enable) {
  if (control.m_hWnd != nullptr) control.EnableWindow(enable);
}
void CheckButton(CxSkinButton& button, BOOL checked) {
  if (button.m_hWnd == nullptr) return;
  button.SetChecked(checked);
  button.Invalidate(FALSE);
}

// A text button of the shared image set 7, as the sets' reset and room buttons are.
void CreateTextButton(CxSkinButton& button, const CString& caption, const CRect& rect, CWnd* parent, UINT id,
                      const CString& tip, CDC* dc) {
  button.Create(caption, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, rect, parent, id);
  button.UseDefaultSkin(7);
  // The font size is 7680 / Dpi(): 80 at 96 DPI, 64 at 120 DPI.
  button.SetFontSize(7680 / Dpi());
  button.SetToolTipText(tip);
  if (dc != nullptr) button.UpdateBgDC(dc, 0, 0);
}

void DrawAt(CDC* dc, Gdiplus::Bitmap* image, int x, int y) {
  // A null DC or image draws nothing; otherwise the image is drawn at its own size.
  if (dc == nullptr || image == nullptr) return;
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  graphics.DrawImage(image, x, y, static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight()));
}

}  // namespace

// ---- Validated rooms and modes -------------------------------------------------------------------

BOOL GetSetDolbyHeadphoneRoom(int* value, BOOL set) {
  CDriverInstance2* device = CDriverInstance2::GetInstance();
  // A set passes *value straight to the driver and returns its result without checking the value.
  if (set) return device->KVSUP_W_SetDolbyHeadphoneRoomType(*value);
  const BOOL ok = device->KVSUP_W_GetDolbyHeadphoneRoomType(value);
  // Any read value other than 1 to 3, a failed read included, is replaced by 1 and logged. The
  // driver's own success is still what is returned; a read of 0 becomes 1.
  if (*value != 1 && *value != 2 && *value != 3) {
    KvLogLine("KVSUP_W_GetDolbyHeadphoneRoomType: %d, illeagal, use default %d\n", *value, 1);
    *value = 1;
  }
  return ok;
}

BOOL GetSetDolbyVirtualSpeakerMode(int* value, BOOL set) {
  CDriverInstance2* device = CDriverInstance2::GetInstance();
  if (set) return device->KVSUP_W_SetDolbyVirtualSpeakerMode(*value);
  const BOOL ok = device->KVSUP_W_GetDolbyVirtualSpeakerMode(value);
  // The same rule as for rooms, with only 5 and 6 accepted and 5 as the fallback.
  if (*value != 5 && *value != 6) {
    KvLogLine("KVSUP_W_GetDolbyVirtualSpeakerMode: %d, illeagal, use default %d\n", *value, 5);
    *value = 5;
  }
  return ok;
}

// ---- CSldDspSkin ---------------------------------------------------------------------------------

CSldDspSkin::~CSldDspSkin() { Free(); }

void CSldDspSkin::Free() {
  // Frees the eight slider images and, below, the four icons, nulling each one so Load and the
  // destructor can both call this.
  for (Gdiplus::Bitmap** image : {&m_pTrackH, &m_pTrackBackH, &m_pThumbOverH, &m_pThumbH, &m_pTrackV, &m_pTrackBackV,
                                  &m_pThumbOverV, &m_pThumbV}) {
    Release(*image);
  }
  for (Gdiplus::Bitmap*& icon : m_pIcons) Release(icon);
}

void CSldDspSkin::Load() {
  Free();
  // The track and back-track come from one file but are separate loads, so each pointer owns its
  // own bitmap.
  m_pTrackH = LoadGdiplusBitmap(Skin("DSP\\2xFunc\\sliderTrack_H.png"));
  m_pTrackBackH = LoadGdiplusBitmap(Skin("DSP\\2xFunc\\sliderTrack_H.png"));
  m_pThumbOverH = LoadGdiplusBitmap(Skin("DSP\\2xFunc\\SliderThumbBtn_H_Over.png"));
  m_pThumbH = LoadGdiplusBitmap(Skin("DSP\\2xFunc\\SliderThumbBtn_H_Normal.png"));
  m_pTrackV = LoadGdiplusBitmap(Skin("DSP\\2xFunc\\sliderTrack_V.png"));
  m_pTrackBackV = LoadGdiplusBitmap(Skin("DSP\\2xFunc\\sliderTrack_V.png"));
  m_pThumbOverV = LoadGdiplusBitmap(Skin("DSP\\2xFunc\\SliderThumbBtn_V_Over.png"));
  m_pThumbV = LoadGdiplusBitmap(Skin("DSP\\2xFunc\\SliderThumbBtn_V_Normal.png"));
  for (int i = 0; i < 4; ++i) {
    char name[64];
    // Icons are Icon_01.png to Icon_04.png.
    std::snprintf(name, sizeof name, "DSP\\2xFunc\\Icon_0%d.png", i + 1);
    m_pIcons[i] = LoadGdiplusBitmap(Skin(name));
  }
}

// ---- CCtrlSet2x ----------------------------------------------------------------------------------

void CCtrlSet2x::Create(const RECT& rect, CWnd* parent, CDC* dc) {
  m_pParent = parent;
  m_rcSet = rect;
  m_pDC = dc;
  const int left = rect.left, top = rect.top;
  // Controls are placed relative to the set's top-left; the reset button and width slider sit just
  // above it.
  CreateTextButton(m_btnReset, Text("IDS_DSP_SHIFTER_BTN_2x_RESET"), CRect(left + 118, top - 15, left + 156, top),
                   parent, IDC_DSP_2X_BTN_RESET, Text("IDS_TIP_2x_RESET"), dc);

  // The skin is loaded before the sliders take its bitmaps in SetSkin.
  m_skin.Load();
  m_nDimMax = CDSPFuncSDK::GetPLIIXDimMaxValue();
  const CRect widthRect(left + 20, top - 12, left + 92, top);
  m_sldWidth.SetSliderStyle(CMySlider::kHorizontal);
  m_sldWidth.Create(nullptr, "", WS_CHILD | WS_VISIBLE, widthRect, parent, IDC_DSP_2X_SLIDER_WIDTH);
  m_sldWidth.SetSkin(m_skin.m_pTrackBackH, m_skin.m_pTrackH, m_skin.m_pThumbH, dc, widthRect);
  m_sldWidth.SetRange(0, kWidthMax);
  const CRect dimensionRect(left + 164, top + 32, left + 176, top + 92);
  m_sldDimension.SetSliderStyle(CMySlider::kVertical);
  m_sldDimension.Create(nullptr, "", WS_CHILD | WS_VISIBLE, dimensionRect, parent, IDC_DSP_2X_SLIDER_DIMENSION);
  m_sldDimension.SetSkin(m_skin.m_pTrackBackV, m_skin.m_pTrackV, m_skin.m_pThumbV, dc, dimensionRect);
  // The dimension slider's range comes from the SDK, so its maximum may differ from kWidthMax.
  m_sldDimension.SetRange(0, m_nDimMax);

  // Two icons flank the width slider, 83 pixels apart; two sit above and below the dimension
  // slider, 75 pixels apart.
  m_rcIcons[0] = CRect(left + 10, top - 12, left + 24, top - 2);
  m_rcIcons[1] = m_rcIcons[0];
  m_rcIcons[1].OffsetRect(83, 0);
  m_rcIcons[2] = CRect(left + 163, top + 18, left + 176, top + 31);
  m_rcIcons[3] = m_rcIcons[2];
  m_rcIcons[3].OffsetRect(0, 75);

  const CString folder = SkinPath("DSP\\2xFunc\\");
  const CString common = SkinPath("Common\\");
  const int x = left + 160;
  // The mode buttons start 3 pixels below the lower icon, at top + 109, with Movie 22 pixels under
  // Music.
  const int y = m_rcIcons[3].bottom + 3;
  struct {
    CxSkinButton* button;
    UINT id;
    int y;
    const char* icon;
    const char* tip;
  } modes[] = {{&m_btnMusic, IDC_DSP_2X_BTN_MUSIC, y, "Music.png", "IDS_TIP_SHIFT_2x_Mode_Music"},
               {&m_btnMovie, IDC_DSP_2X_BTN_MOVIE, y + 22, "Movie.png", "IDS_TIP_SHIFT_2x_Mode_Movie"}};
  for (const auto& m : modes) {
    m.button->Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(x, m.y, x + 23, m.y + 22), parent, m.id);
    m.button->SetSkin(folder + m.icon, common + "Btn11_Normal.png", common + "Btn11_Click.png", "NULL", "NULL",
                      "NULL", 1, 0, 0);
    m.button->SetPowerImage(common + "Btn11_Click.png");
    m.button->SetToolTipText(Text(m.tip));
    if (dc != nullptr) m.button->UpdateBgDC(dc, 0, 0);
  }
}

BOOL CCtrlSet2x::IsFunctionOn() const {
  int state = 0;
  // Which state is read depends on the row. A failed read, or any other row, counts as off.
  if (m_nFunction == kPrologicRow) return CDSPFuncSDK::GetPrologic2XState(&state) && state != 0;
  if (m_nFunction == kNeoRow) return CDSPFuncSDK::GetNeoPCState(&state) && state != 0;
  return FALSE;
}

void CCtrlSet2x::SetFunction(BOOL show, int id) {
  m_bShow = show;
  m_nFunction = id;
  // The Movie tooltip has its own text for the kPrologicRow row.
  m_btnMovie.SetToolTipText(
      Text(id == kPrologicRow ? "IDS_TIP_SHIFT_2x_Mode_Movie_Cinema" : "IDS_TIP_SHIFT_2x_Mode_Movie"));
  // Mode buttons appear only for the kNeoRow row. Showing defers the slider and reset visibility
  // to Refresh; hiding removes them here.
  const BOOL modes = show && id == kNeoRow;
  ShowControl(m_btnMusic, modes);
  ShowControl(m_btnMovie, modes);
  if (show) {
    Refresh();
  } else {
    ShowControl(m_sldWidth, FALSE);
    ShowControl(m_sldDimension, FALSE);
    ShowControl(m_btnReset, FALSE);
  }
}

void CCtrlSet2x::Refresh() {
  if (!m_bShow) return;
  int prologic = 0, neo = 0;
  // Both states are read whatever the row. Their results are unchecked, so a failed read leaves 0
  // (off).
  CDSPFuncSDK::GetPrologic2XState(&prologic);
  CDSPFuncSDK::GetNeoPCState(&neo);
  BOOL modeRead = FALSE;
  int mode = 0;
  // The mode is read only when this row's function is on. Otherwise mode stays 0 and the mode
  // buttons are disabled.
  if (m_nFunction == kPrologicRow && prologic != 0) modeRead = CDSPFuncSDK::SetXPrologic2XMode(&mode, FALSE);
  if (m_nFunction == kNeoRow && neo != 0) modeRead = CDSPFuncSDK::SetXNeoPCMode(&mode, FALSE);
  EnableControl(m_btnMusic, modeRead);
  EnableControl(m_btnMovie, modeRead);
  CheckButton(m_btnMusic, CDSPFuncSDK::Is2xModeMusic(mode));
  CheckButton(m_btnMovie, CDSPFuncSDK::Is2xModeMovie(mode));
  // m_bMusicMode decides below, and in Draw, whether the sliders, reset and icons are shown at
  // all.
  m_bMusicMode = CDSPFuncSDK::Is2xModeMusic(mode);

  float dimension = kDefaultDimension, width = kDefaultWidth;
  // A failed position read leaves the sliders where they were. Otherwise a dimension of 0.5 with
  // m_nDimMax 15 gives RoundHalfUp(7.5) = 8.
  if (CDSPFuncSDK::SetX2xPosition(&dimension, &width, FALSE)) {
    m_sldWidth.SetPos(RoundHalfUp(width * kWidthMax));
    m_sldDimension.SetPos(RoundHalfUp(dimension * static_cast<float>(m_nDimMax)));
  }
  const BOOL on = (m_nFunction == kPrologicRow && prologic != 0) || (m_nFunction == kNeoRow && neo != 0);
  for (CWnd* control : {static_cast<CWnd*>(&m_sldWidth), static_cast<CWnd*>(&m_sldDimension),
                        static_cast<CWnd*>(&m_btnReset)}) {
    // Sliders and reset appear only in music mode, and are disabled while the function is off.
    ShowControl(*control, m_bShow && m_bMusicMode);
    EnableControl(*control, on);
  }
  m_sldWidth.EnableSlider(on);
  m_sldDimension.EnableSlider(on);
  if (m_pParent != nullptr && m_pParent->m_hWnd != nullptr) m_pParent->InvalidateRect(&m_rcSet, FALSE);
}

BOOL CCtrlSet2x::OnCommand(UINT id) {
  BOOL ok = FALSE;
  switch (id) {
    case IDC_DSP_2X_BTN_RESET: {
      float dimension = kDefaultDimension, width = kDefaultWidth;
      // The defaults are written first, and the sliders move only if the write succeeds.
      ok = CDSPFuncSDK::SetX2xPosition(&dimension, &width, TRUE);
      if (ok) {
        m_sldWidth.SetPos(RoundHalfUp(width * kWidthMax));
        m_sldDimension.SetPos(RoundHalfUp(dimension * static_cast<float>(m_nDimMax)));
        m_sldWidth.Invalidate(FALSE);
        m_sldDimension.Invalidate(FALSE);
      }
      break;
    }
    case IDC_DSP_2X_BTN_MUSIC:
    case IDC_DSP_2X_BTN_MOVIE: {
      const bool music = id == IDC_DSP_2X_BTN_MUSIC;
      if (m_nFunction == kNeoRow) {
        // For the kNeoRow row, movie is the literal 1; for kPrologicRow it is the SDK's movie
        // value.
        int mode = music ? CDSPFuncSDK::Get2xModeMusicValue() : 1;
        ok = CDSPFuncSDK::SetXNeoPCMode(&mode, TRUE);
      } else if (m_nFunction == kPrologicRow) {
        int mode = music ? CDSPFuncSDK::Get2xModeMusicValue() : CDSPFuncSDK::Get2xModeMovieValue();
        ok = CDSPFuncSDK::SetXPrologic2XMode(&mode, TRUE);
      }
      // Refresh reads the mode back, so the checks follow what the driver holds.
      if (ok) Refresh();
      break;
    }
    default:
      // Unknown ids return FALSE without touching the host.
      return FALSE;
  }
  if (!ok) return FALSE;
  // The host's shifter is refreshed only after a successful change.
  if (m_pHost != nullptr) m_pHost->RefreshShifter(FALSE);
  return TRUE;
}

BOOL CCtrlSet2x::OnSliderChange(CMySlider* slider) {
  if (slider == nullptr) return FALSE;
  // Both positions are read whatever slider moved, and both are written together.
  const int width = m_sldWidth.GetPos();
  const int dimension = m_sldDimension.GetPos();
  float driverDimension = kDefaultDimension, driverWidth = kDefaultWidth;
  // If the driver's values already round to both positions, nothing is written and FALSE is
  // returned.
  if (CDSPFuncSDK::SetX2xPosition(&driverDimension, &driverWidth, FALSE) &&
      RoundHalfUp(driverDimension * static_cast<float>(m_nDimMax)) == dimension &&
      RoundHalfUp(driverWidth * kWidthMax) == width) {
    return FALSE;
  }
  // A maximum of 0 writes 0: the quotient would be infinite or NaN, which the
  // device layer's rounding to an integer leaves undefined.
  float newDimension = m_nDimMax != 0 ? static_cast<float>(dimension) / static_cast<float>(m_nDimMax) : 0.0f;
  // Positions become fractions of their ranges: with m_nDimMax 15, position 8 writes 8 / 15, about
  // 0.533.
  float newWidth = static_cast<float>(width) / kWidthMax;
  // The host shifter is reset only after a successful write, but TRUE is returned either way.
  if (CDSPFuncSDK::SetX2xPosition(&newDimension, &newWidth, TRUE) && m_pHost != nullptr) m_pHost->ResetShifter();
  return TRUE;
}

void CCtrlSet2x::Draw(CDC* dc) {
  if (!m_bShow || !m_bMusicMode) return;
  // The icons follow the same music-mode rule as the sliders in Refresh.
  for (int i = 0; i < 4; ++i) DrawAt(dc, m_skin.m_pIcons[i], m_rcIcons[i].left, m_rcIcons[i].top);
}

BOOL CCtrlSet2x::OnLButtonDown(CPoint point) const { return m_rcSet.PtInRect(point); }

// ---- CCtrlSetDolbyRoom ---------------------------------------------------------------------------

namespace {

// Tips and pictures are indexed by room minus 1 (rooms 1 to 3) and by mode minus kFirstMode (modes
// 5 and 6).
constexpr const char* kRoomTips[] = {"IDS_DSP_DH_ROOM_1", "IDS_DSP_DH_ROOM_2", "IDS_DSP_DH_ROOM_3"};
constexpr const char* kModeTips[] = {"IDS_DSP_DVS_ROOM_1", "IDS_DSP_DVS_ROOM_2"};
constexpr const char* kRoomPictures[] = {"DSP\\DH\\DH1.png", "DSP\\DH\\DH2.png", "DSP\\DH\\DH3.png"};
constexpr const char* kModePictures[] = {"DSP\\DH\\DVS_1.png", "DSP\\DH\\DVS_2.png"};
constexpr int kFirstMode = 5;

}  // namespace

CCtrlSetDolbyRoom::~CCtrlSetDolbyRoom() {
  // Pictures are loaded on demand in Picture, so unused slots are still null here.
  for (Gdiplus::Bitmap*& image : m_pRoomPictures) Release(image);
  for (Gdiplus::Bitmap*& image : m_pModePictures) Release(image);
}

int CCtrlSetDolbyRoom::GetOutputKind() {
  int code = 0;
  // A failed read counts as kOther.
  if (!CDriverInstance2::GetInstance()->KVSUP_W_GetSpkData(&code)) return kOther;
  if (code == 1) return kHeadphones;
  // kOther shows neither button group. Refresh and Picture still treat it as the virtual-speaker
  // side, since they test only for headphones.
  if (code == 4 || code == 0x140004) return kTwoSpeakers;
  return kOther;
}

CxSkinButton* CCtrlSetDolbyRoom::Button(UINT id) {
  // Both groups use consecutive ids, as Create assigns them, so room ids map to 0 to 2 and mode
  // ids to 0 to 1.
  if (id >= IDC_DSP_DH_ROOM_1 && id <= IDC_DSP_DH_ROOM_3) return &m_btnRooms[id - IDC_DSP_DH_ROOM_1];
  if (id == IDC_DSP_DVS_MODE_1 || id == IDC_DSP_DVS_MODE_2) return &m_btnModes[id - IDC_DSP_DVS_MODE_1];
  return nullptr;
}

void CCtrlSetDolbyRoom::Create(const RECT& rect, CWnd* parent, CDC* dc) {
  m_pParent = parent;
  m_rcSet = rect;
  m_pDC = dc;
  const int left = rect.left, top = rect.top;
  // A starting size only; Draw resizes it to the picture shown.
  m_rcPicture = CRect(left, top, left + 158, top + 157);
  for (int i = 0; i < 3; ++i) {
    CString caption;
    caption.Format("DH-%d", i + 1);
    CreateTextButton(m_btnRooms[i], caption, CRect(left + 10 + 50 * i, top - 16, left + 48 + 50 * i, top - 1), parent,
                     IDC_DSP_DH_ROOM_1 + i, Text(kRoomTips[i]), dc);
    // Room buttons, 38 wide and 50 apart, are hidden at once. The mode buttons below are created
    // without WS_VISIBLE; Show picks the visible group.
    m_btnRooms[i].ShowWindow(SW_HIDE);
  }
  const CString folder = SkinPath("DSP\\DH\\");
  for (int i = 0; i < 2; ++i) {
    CxSkinButton& button = m_btnModes[i];
    button.Create("", WS_CHILD | BS_PUSHBUTTON, CRect(left + 10 + 45 * i, top - 16, left + 48 + 45 * i, top - 1),
                  parent, IDC_DSP_DVS_MODE_1 + i);
    CString normal, checked;
    normal.Format("Icon_DVS%d_normal.png", i + 1);
    checked.Format("Icon_DVS%d_checked.png", i + 1);
    // Mode buttons use only a normal image and a checked power image, with no icon.
    button.SetSkin("NULL", folder + normal, "NULL", "NULL", "NULL", "NULL", 1, 0, 0);
    button.SetPowerImage(folder + checked);
    button.SetToolTipText(Text(kModeTips[i]));
    if (dc != nullptr) button.UpdateBgDC(dc, 0, 0);
  }
}

void CCtrlSetDolbyRoom::Show(BOOL show) {
  m_bShow = show;
  // The output kind is read at every Show, so a changed output picks the right group.
  m_nKind = GetOutputKind();
  for (CxSkinButton& button : m_btnRooms) ShowControl(button, show && m_nKind == kHeadphones);
  for (CxSkinButton& button : m_btnModes) ShowControl(button, show && m_nKind == kTwoSpeakers);
  if (show) Refresh();
}

void CCtrlSetDolbyRoom::Refresh() {
  // Read even while hidden, so Draw and OnCommand use the current output.
  m_nKind = GetOutputKind();
  if (!m_bShow) return;
  int on = 0;
  if (m_nKind == kHeadphones) {
    // Calling with FALSE reads the switch state into on.
    CDSPFuncSDK::SetXDolbyHeadphoneState(FALSE, &on);
    GetSetDolbyHeadphoneRoom(&m_nCurrent, FALSE);
  } else {
    CDSPFuncSDK::SetXDolbyVirtualSpeakerState(FALSE, &on);
    GetSetDolbyVirtualSpeakerMode(&m_nCurrent, FALSE);
  }
  m_bSwitchOn = on != 0;
  if (m_nKind == kHeadphones) {
    for (int i = 0; i < 3; ++i) {
      EnableControl(m_btnRooms[i], m_bSwitchOn);
      // Room buttons check values 1 to 3, and mode buttons below check values 5 and 6.
      CheckButton(m_btnRooms[i], m_nCurrent == i + 1);
    }
  } else {
    for (int i = 0; i < 2; ++i) {
      EnableControl(m_btnModes[i], m_bSwitchOn);
      CheckButton(m_btnModes[i], m_nCurrent == kFirstMode + i);
    }
  }
  if (m_pParent != nullptr && m_pParent->m_hWnd != nullptr) m_pParent->InvalidateRect(&m_rcSet, FALSE);
}

BOOL CCtrlSetDolbyRoom::OnCommand(UINT id) {
  CxSkinButton* button = Button(id);
  // Clicking an already checked button returns FALSE and writes nothing.
  if (button == nullptr || button->IsActive()) return FALSE;
  // Only the output kind's group is on screen: the other group's values
  // belong to a virtualizer this output does not use.
  const bool room = id <= IDC_DSP_DH_ROOM_3;
  if (room != (m_nKind == kHeadphones)) return FALSE;
  if (room) {
    // Room buttons map to driver values 1 to 3 and mode buttons to 5 and 6. The write's result is
    // unchecked; Refresh reads back what took effect.
    int room = static_cast<int>(id - IDC_DSP_DH_ROOM_1) + 1;
    GetSetDolbyHeadphoneRoom(&room, TRUE);
  } else {
    int mode = static_cast<int>(id - IDC_DSP_DVS_MODE_1) + kFirstMode;
    GetSetDolbyVirtualSpeakerMode(&mode, TRUE);
  }
  Refresh();
  if (m_pParent != nullptr && m_pParent->m_hWnd != nullptr) m_pParent->InvalidateRect(&m_rcSet, FALSE);
  return TRUE;
}

Gdiplus::Bitmap* CCtrlSetDolbyRoom::Picture(int value) {
  if (m_nKind == kHeadphones) {
    if (value < 1 || value > 3) return nullptr;
    Gdiplus::Bitmap*& slot = m_pRoomPictures[value - 1];
    // Each picture is loaded on first use and cached. Out-of-range values give null, so Draw then
    // shows only the label.
    if (slot == nullptr) slot = LoadGdiplusBitmap(Skin(kRoomPictures[value - 1]));
    return slot;
  }
  if (value < kFirstMode || value > kFirstMode + 1) return nullptr;
  Gdiplus::Bitmap*& slot = m_pModePictures[value - kFirstMode];
  if (slot == nullptr) slot = LoadGdiplusBitmap(Skin(kModePictures[value - kFirstMode]));
  return slot;
}

void CCtrlSetDolbyRoom::Draw(CDC* dc) {
  if (!m_bShow || dc == nullptr) return;
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  if (Gdiplus::Bitmap* picture = Picture(m_nCurrent)) {
    const int w = static_cast<int>(picture->GetWidth()), h = static_cast<int>(picture->GetHeight());
    // The picture area follows the image size, which places the label at the picture's bottom.
    m_rcPicture.right = m_rcPicture.left + w;
    m_rcPicture.bottom = m_rcPicture.top + h;
    if (m_bSwitchOn) {
      graphics.DrawImage(picture, m_rcPicture.left, m_rcPicture.top, w, h);
    } else {
      // A switched-off effect draws its picture through GreyMatrix.
      const Gdiplus::ColorMatrix grey = GreyMatrix();
      Gdiplus::ImageAttributes attributes;
      attributes.SetColorMatrix(&grey);
      graphics.DrawImage(picture, Gdiplus::Rect(m_rcPicture.left, m_rcPicture.top, w, h), 0, 0, w, h,
                         Gdiplus::UnitPixel, &attributes);
    }
  }
  const bool headphones = m_nKind == kHeadphones;
  // The default label is replaced by the current tip text when the switch is on and that text is
  // not empty.
  m_strLabel = headphones ? "Dolby Headphone" : "Dolby Virtual Speaker";
  if (m_bSwitchOn) {
    const char* key = nullptr;
    if (headphones && m_nCurrent >= 1 && m_nCurrent <= 3) key = kRoomTips[m_nCurrent - 1];
    if (!headphones && m_nCurrent >= kFirstMode && m_nCurrent <= kFirstMode + 1) {
      key = kModeTips[m_nCurrent - kFirstMode];
    }
    if (key != nullptr && !Text(key).IsEmpty()) m_strLabel = Text(key);
  }
  LOGFONTA logFont = {};
  // At 96 DPI this gives MulDiv(96, 96, 72) = 128, then 12. At 120 DPI, 76 × 120 / 72 rounds to
  // 127, then 12.
  logFont.lfHeight = MulDiv(9216 / Dpi(), Dpi(), 72) / 10;
  // Copying with snprintf cuts the face name to fit LOGFONT's array.
  std::snprintf(logFont.lfFaceName, sizeof logFont.lfFaceName, "%s", Settings()->FontFace().c_str());
  Gdiplus::Font font(dc->GetSafeHdc(), &logFont);
  // Semi-transparent colours with alpha 0x96: grey when off, red-tinted for headphones, yellow
  // otherwise.
  const Gdiplus::ARGB colour = !m_bSwitchOn ? 0x96808080u : headphones ? 0x96FF6464u : 0x96FFFF00u;
  Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
  Gdiplus::StringFormat format;
  format.SetAlignment(Gdiplus::StringAlignmentCenter);
  // The label band is the font height plus 4, ending 5 pixels above the picture's bottom.
  const int textHeight = std::abs(static_cast<int>(logFont.lfHeight)) + 4;
  DrawStringToImage(&graphics, static_cast<LPCSTR>(m_strLabel), m_rcPicture.left, m_rcPicture.bottom - 5 - textHeight,
                    m_rcPicture.right, m_rcPicture.bottom - 5, &font, &brush, &format);
}

// ---- CCtrlSetShifter -----------------------------------------------------------------------------

CCtrlSetShifter::~CCtrlSetShifter() { Release(m_pVolumeIcon); }

CxSkinButton* CCtrlSetShifter::Button(UINT id) {
  if (id == IDC_DSP_SHIFTER_BTN_RESET) return &m_btnReset;
  if (id >= IDC_DSP_SHIFTER_BTN_PLUS && id <= IDC_DSP_SHIFTER_BTN_PLAIN) {
    return &m_btns[id - IDC_DSP_SHIFTER_BTN_PLUS];
  }
  return nullptr;
}

void CCtrlSetShifter::Create(const RECT& rect, CWnd* parent, CDC* dc) {
  m_pParent = parent;
  m_rcSet = rect;
  m_pDC = dc;
  const int left = rect.left, top = rect.top;
  CreateTextButton(m_btnReset, Text("IDS_DSP_SHIFTER_BTN_RESET"), CRect(left + 118, top - 15, left + 156, top), parent,
                   IDC_DSP_SHIFTER_BTN_RESET, Text("IDS_TIP_SHIFT_RESET"), dc);
  // The old icon is freed first, so a repeated Create replaces it.
  Release(m_pVolumeIcon);
  m_pVolumeIcon = LoadGdiplusBitmap(Skin("DSP\\Shifter\\Icon_Vol.png"));
  m_rcVolumeIcon = CRect(left + 160, top + 1, left + 175, top + 16);

  // The button column starts 20 pixels below the volume icon.
  const int x = m_rcVolumeIcon.left, y = m_rcVolumeIcon.top + 20;
  const CString icons = SkinPath("DSP\\Shifter\\");
  const CString common = SkinPath("Common\\");
  struct {
    CRect rect;
    const char* icon;
    const char* tip;
  } buttons[] = {
      {CRect(x + 2, y, x + 17, y + 16), "Btn8_Icon_Plus.png", "IDC_DSP_SHIFTER_BTN_PLUS"},
      {CRect(x + 2, y + 19, x + 17, y + 35), "Btn8_Icon_Minus.png", "IDC_DSP_SHIFTER_BTN_MINUS"},
      {CRect(x, y + 38, x + 23, y + 61), "Icon_RotateLeft.png", "IDS_TIP_SHIFT_ROTATE_AUTO_LEFT"},
      {CRect(x, y + 61, x + 23, y + 84), "Icon_RotateRight.png", "IDS_TIP_SHIFT_ROTATE_AUTO_RIGHT"},
      {CRect(x, y + 84, x + 23, y + 107), "Icon_RotateAuto.png", "IDS_TIP_SHIFT_ROTATE_CIRCLE"},
      {CRect(x, y + 107, x + 23, y + 130), "Icon_RotateFree.png", "IDS_TIP_SHIFT_ROTATE_FREEHAND"},
  };
  for (int i = 0; i < 6; ++i) {
    CxSkinButton& button = m_btns[i];
    button.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, buttons[i].rect, parent, IDC_DSP_SHIFTER_BTN_PLUS + i);
    // Plus and minus get an over image and no checked look; the four rotation buttons get
    // Btn11_Click as their checked image.
    if (i < 2) {
      button.SetSkin(icons + buttons[i].icon, common + "Btn8_Normal.png", common + "Btn8_Click.png",
                     common + "Btn8_Over.png", "NULL", "NULL", 1, 0, 0);
    } else {
      button.SetSkin(icons + buttons[i].icon, common + "Btn11_Normal.png", common + "Btn11_Click.png", "NULL", "NULL",
                     "NULL", 1, 0, 0);
      button.SetPowerImage(common + "Btn11_Click.png");
    }
    button.SetToolTipText(Text(buttons[i].tip));
    if (dc != nullptr) button.UpdateBgDC(dc, 0, 0);
  }
  // Plain mode (single speakers dragged) is the set's starting choice.
  m_btns[IDC_DSP_SHIFTER_BTN_PLAIN - IDC_DSP_SHIFTER_BTN_PLUS].SetChecked(TRUE);
}

void CCtrlSetShifter::Show(BOOL show) {
  m_bShow = show;
  ShowControl(m_btnReset, show);
  for (CxSkinButton& button : m_btns) ShowControl(button, show);
  if (show) RefreshEnable();
}

void CCtrlSetShifter::RefreshEnable() {
  if (!m_bShow) return;
  int on = 0;
  // A failed state read leaves every enable state as it was.
  if (!CDSPFuncSDK::SetXVSpeakerState(FALSE, &on)) return;
  EnableControl(m_btnReset, on != 0);
  for (CxSkinButton& button : m_btns) EnableControl(button, on != 0);
}

void CCtrlSetShifter::Draw(CDC* dc) {
  if (!m_bShow) return;
  // The volume icon is drawn 3 pixels right of its rectangle's left edge.
  DrawAt(dc, m_pVolumeIcon, m_rcVolumeIcon.left + 3, m_rcVolumeIcon.top);
}
