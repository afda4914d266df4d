// The mixer page: its columns over the wave mixer, the views, the handlers of
// sliders and buttons, the resets and the painting.
#include "app/pages/mixer/mixer_page.h"

#include <algorithm>
#include <cstring>

#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/mixer_api.h"
#include "app/device/mixer_func.h"
#include "app/device/mixer_support.h"
#include "app/device/tarnel_func.h"
#include "app/pages/mixer/record_option_dlg.h"
#include "app/pages/speaker_test/spk_advance_func.h"
#include "app/pages/voip/voip_functions.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

IMPLEMENT_DYNAMIC(CMixerPage, CBaseWnd)

BEGIN_MESSAGE_MAP(CMixerPage, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_PAINT()
  ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

namespace {

constexpr COLORREF kTextColor = RGB(120, 120, 120);
constexpr UINT kTipRelayEvent = 1031;
constexpr UINT_PTR kLoopbackToolId = 10;

// Draws an image stretched to fill rect. A null bitmap or one with zero width is skipped, so that
// area keeps whatever the background already shows.
void DrawImage(Gdiplus::Graphics* graphics, Gdiplus::Bitmap* image, const CRect& rect) {
  if (image == nullptr || image->GetWidth() == 0) return;
  graphics->DrawImage(image, Gdiplus::Rect(rect.left, rect.top, rect.Width(), rect.Height()));
}

// Returns 1 or 0 rather than bool, so it compares directly with the int on/off values that the
// mixer queries produce.
int IsChecked(const CxSkinButton* button) { return button->IsActive() ? 1 : 0; }
// Changes and repaints the button only when its checked state differs from on. Refreshes against
// an unchanged mixer therefore cause no redraw.
void SetChecked(CxSkinButton* button, int on) {
  if (IsChecked(button) == (on != 0 ? 1 : 0)) return;
  button->SetChecked(on != 0);
  button->Invalidate();
}

// Destroys the window only if it was created, then frees the object and empties the pointer. An
// empty pointer passes through untouched, so any slot of the page's unique_ptr tables can be
// handed in.
template <typename T>
void Destroy(std::unique_ptr<T>& control) {
  if (control && control->m_hWnd != nullptr) control->DestroyWindow();
  control.reset();
}

}  // namespace

// The layout depends on the OS. From Vista on, columns start at x 32 with a 45-pixel playback
// pitch and top 25. Before Vista they start at x 12 with pitch 39 and top 30. The record pitch is
// not set here.
CMixerPage::CMixerPage() {
  const bool vista = IsOsVistaOrLater();
  m_nX0 = vista ? 32 : 12;
  m_nPlaybackTop = vista ? 25 : 30;
  m_nRecordTop = vista ? 25 : 30;
  m_nPlaybackPitch = vista ? 45 : 39;
}

// The speaker-level helper is freed here. OnDestroy has already released the window resources and
// the bitmaps.
CMixerPage::~CMixerPage() {
  m_skin.ReleaseImages();
  m_pSpeakerLevels.reset();
}

// Makes the speaker-level helper. OnCreate stores it in m_pSpeakerLevels, and the page owns it
// from then on.
IMixerSpeakerLevels* CMixerPage::NewSpeakerLevels() { return new CSpkAdvanceFunc; }

void CMixerPage::RunRecordOptions(DWORD destinationType, DWORD lineId, DWORD componentType, const char* mixerName) {
  RunRecordOptionDialog(this, destinationType, lineId, componentType, mixerName);
}

void CMixerPage::RunEndpointOptions(DWORD endpoint, DWORD formFactor) {
  RunEndpointOptionDialog(this, endpoint, formFactor);
}

// ---- Creation -------------------------------------------------------------------------------------

int CMixerPage::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  m_rcPage.SetRect(create->x, create->y, create->x + create->cx, create->y + create->cy);
  // The two view backgrounds are owned by the page and deleted in OnDestroy.
  m_pPlaybackBackground = LoadSkinImage("subPanel_Green.png");
  m_pRecordBackground = LoadSkinImage("subPanel_Brown.png");
  m_skin.LoadButtonImages();
  m_skin.LoadSliderImages();
  // Must exist before RefreshSpeakerLevels, UpdateSpeakerLevels or ResetSpeakerLevels run, because
  // each returns at once without it.
  m_pSpeakerLevels.reset(NewSpeakerLevels());
  // CreatePointFont takes tenths of a point, so dividing by Dpi() makes the label font smaller as
  // the DPI value rises.
  m_textFont.CreatePointFont(6912 / Dpi(), Settings()->FontFace().c_str());
  // The page starts in the playback view with the playback DC current. The reset button below
  // takes its background from m_pBackgroundDC.
  m_nView = kPlaybackView;
  m_pCurrentDC = m_pBackgroundDC;
  CreateTabsAndReset();

  char name[256] = {};
  CDriverInstance2::GetInstance()->KVSUP_W_GetMixerDeviceName(name);
  // Forces a terminator, so a name that fills the buffer still ends inside it. An empty name makes
  // CreateControls return FALSE without opening a mixer.
  name[sizeof name - 1] = '\0';
  CreateControls(name);

  // The ini path must be set before LoadFromIni reads it. BuildVistaRecordControls then uses what
  // was loaded.
  m_vistaRecordFunc.SetIniPath(Settings()->SettingsFile().c_str());
  m_vistaRecordFunc.LoadFromIni();
  BuildVistaRecordControls();
  // Every column control is created hidden (WS_CHILD without WS_VISIBLE). These calls read the
  // current values into the controls, and ShowView makes the current view's controls visible.
  UpdateSliders();
  UpdateButtons();
  ShowView();
  return 0;
}

// Each tab is a pair of buttons with the same id. Copy 0 is painted over ViewDC(TRUE) and shown in
// the playback view; copy 1 is painted over ViewDC(FALSE) and shown in the record view (see
// ShowView). With m_nX0 at 32, the playback tab spans x 32-102 and the record tab x 112-182, both
// at y 6-34.
void CMixerPage::CreateTabsAndReset() {
  const CString common = (Settings()->SkinFolder() + "Common\\").c_str();
  const struct {
    CxSkinButton* pair;
    UINT id;
    int x;
    const char* images;
    CString caption;
    const char* tip;
  } tabs[] = {
      {m_btnPlaybackTab, kIdPlaybackTab, m_nX0, "Btn15",
       TruncateWithEllipsis(Settings()->GetLangString("IDS_MIXER_LBL_PLAYBACK_Txt"), 8).c_str(),
       "IDS_MIXER_LBL_PLAYBACK"},
      {m_btnRecordTab, kIdRecordTab, m_nX0 + 80, "Btn16", Text("IDS_MIXER_LBL_RECORD_Txt"), "IDS_MIXER_LBL_RECORD"},
  };
  for (const auto& tab : tabs) {
    for (int copy = 0; copy < 2; ++copy) {
      CxSkinButton& button = tab.pair[copy];
      // Both copies are created hidden; ShowView decides which copy appears.
      button.Create(tab.caption, WS_CHILD | BS_PUSHBUTTON, CRect(tab.x, 6, tab.x + 70, 34), this, tab.id);
      const CString base = common + tab.images;
      button.SetSkin("", base + "_Normal.png", base + "_Click.png", base + "_Over.png", "", "", 1, 0, 0);
      // As with the toggles of NewLineButton, the click image is the active look that ShowView
      // switches through SetChecked.
      button.SetPowerImage(base + "_Click.png");
      button.SetTextColor(0xC8C8C8);
      button.SetActiveTextColor(0x141414);
      button.SetToolTipText(Text(tab.tip));
      button.UpdateBgDC(ViewDC(copy == 0), 0, 0);
    }
  }
  // Shown from the start: from Vista on no view switch shows it.
  m_btnReset.Create("Reset", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(m_nX0 + 310, 12, m_nX0 + 355, 30), this, kIdReset);
  // The reset button spans x m_nX0+310 to m_nX0+355, which is 342-387 from Vista on. OnCommand
  // resets the lines of whichever view is shown.
  m_btnReset.UseDefaultSkin(7);
  m_btnReset.SetToolTipText(Text("IDS_RESET"));
  m_btnReset.UpdateBgDC(m_pBackgroundDC, 0, 0);
}

// Before Vista only, opens the named wave mixer and rebuilds the playback columns over it. Returns
// TRUE when a new mixer was opened, or when the same mixer was already open.
BOOL CMixerPage::CreateControls(const char* mixerName) {
  if (IsOsVistaOrLater()) {
    KvLogLine(
        "CMixerPage::CreateControls -- Vista version, can't use Mixer functioin, so not create Mixer controls.\n");
    return FALSE;
  }
  if (mixerName == nullptr || mixerName[0] == '\0') return FALSE;
  // If the same mixer is already open (names compared ignoring case), the existing columns are
  // kept and nothing is rebuilt.
  if (m_hMixer != nullptr && CMixerFunc::EqualsNoCase(m_strMixerName.c_str(), mixerName)) return TRUE;
  CMixerApi::CloseMixer(&m_hMixer);
  // On failure it reopens the previously named mixer, so the existing columns keep a handle, and
  // reports FALSE.
  if (!CMixerApi::OpenMixerByName(&m_hMixer, m_hWnd, mixerName)) {
    CMixerApi::OpenMixerByName(&m_hMixer, m_hWnd, m_strMixerName.c_str());
    return FALSE;
  }
  m_strMixerName = mixerName;
  KvLogLine("CMixerPage::CreateControls -- wish(%s), opened(%s), m_hMixer(%p)\n", mixerName, m_strMixerName.c_str(),
            static_cast<void*>(m_hMixer));
  // DestroyLineControls zeroes both line counts. CreateMixerControlPlayback and
  // CreateMixerControlRecord need that, because each returns at once while its count is nonzero.
  // The record columns are then made by the next ShowView.
  DestroyLineControls();
  CreateMixerControlPlayback();
  return TRUE;
}

// Example: from Vista on, playback column 2 starts at 32 + 2*45 = 122.
int CMixerPage::ColumnX(int k, BOOL playback) const {
  return m_nX0 + k * (playback ? m_nPlaybackPitch : m_nRecordPitch);
}

// For playback column 2 from Vista on (x 122, top 25) this gives (122, 57, 147, 155), 25 wide and
// 98 high. The slider and button rects are offsets from the same x and top.
CRect CMixerPage::ColumnRect(int k, BOOL playback) const {
  const int x = ColumnX(k, playback), top = Top(playback);
  return CRect(x, top + 32, x + 25, top + 130);
}

// The lamp is an 8 x 8 square near the column top; for the column above it is (130, 60, 138, 68).
// The update and click handlers invalidate exactly this rect when a state changes.
CRect CMixerPage::LampRect(int k, BOOL playback) const {
  const CRect column = ColumnRect(k, playback);
  return CRect(column.left + 8, column.top + 3, column.left + 16, column.top + 11);
}

// Paints the column's panel into a view background DC. The callers do this just before creating
// the column's controls, which are handed that same DC through SetSkin or UpdateBgDC.
void CMixerPage::DrawPanelInto(CDC* dc, const CRect& rect) {
  if (dc == nullptr || dc->GetSafeHdc() == nullptr) return;
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  DrawImage(&graphics, m_skin.m_pPanel, rect);
}

// Creates a hidden child slider and passes it the view DC and its own rect for the skin. The
// caller stores the returned object in a unique_ptr table, which then owns it.
CMySlider* CMixerPage::NewSlider(UINT id, int style, const CRect& rect, BOOL playback, Gdiplus::Bitmap* track,
                                 Gdiplus::Bitmap* trail, Gdiplus::Bitmap* thumb) {
  auto* slider = new CMySlider;
  slider->SetSliderStyle(style);
  slider->Create(nullptr, "", WS_CHILD, rect, this, id);
  slider->SetSkin(track, trail, thumb, ViewDC(playback), rect);
  return slider;
}

CxSkinButton* CMixerPage::NewLineButton(UINT id, const CRect& rect, BOOL toggle, const CString& normal,
                                        const CString& checked, BOOL playback) {
  // A toggle shows its checked image as the button's active look; the page
  // sets it from what the mixer reports, never the click itself.
  auto* button = new CxSkinButton;
  button->Create("", WS_CHILD | BS_PUSHBUTTON, rect, this, id);
  // A toggle gets no click image and shows checked as its active look. A plain button (the record
  // options button) uses checked as its pressed image instead.
  button->SetSkin("", normal, toggle ? CString() : checked, "NULL", "", "", 1, 0, 0);
  if (toggle) button->SetPowerImage(checked);
  button->UpdateBgDC(ViewDC(playback), 0, 0);
  return button;
}

BOOL CMixerPage::CreateMixerControlPlayback() {
  // Refuses to build twice; DestroyLineControls must run first.
  if (m_dwPlaybackLineCount != 0) {
    KvLogLine("CreateMixerControlPlayback -- columns exist already\n");
    return FALSE;
  }
  DWORD count = 0;
  if (!CMixerApi::GetLineControlCount(m_hMixer, CMixerApi::kSpeakers, &count)) {
    KvLogLine("CreateMixerControlPlayback -- GetLineControlCount failed\n");
  }
  // Clamped so the local arrays and the member tables, all sized kMaxLines, can't be overrun by a
  // large driver count.
  count = std::min<DWORD>(count, kMaxLines);
  char names[kMaxLines][MIXER_SHORT_NAME_CHARS] = {};
  DWORD ids[kMaxLines] = {}, types[kMaxLines] = {};
  if (!CMixerApi::GetLineControlInfo(m_hMixer, CMixerApi::kSpeakers, count, names, ids, types)) {
    KvLogLine("CreateMixerControlPlayback -- GetLineControlInfo failed\n");
    return FALSE;
  }
  KvLogLine("total palyback line count: %d\n", static_cast<int>(count));
  int k = 0;
  for (DWORD i = 0; i < count; ++i) {
    int volume = 0, balance = 0;
    // With FALSE the call reads the line's current volume and balance into the two ints. The
    // writers (WriteColumnVolume and the resets) pass TRUE.
    if (!CMixerApi::SetLineControlVolume(m_hMixer, CMixerApi::kSpeakers, FALSE, ids[i], &volume, &balance)) {
      KvLogLine("CMixerApi::SetLineControlVolume failed, line(%u) gets no column\n", ids[i]);
      continue;
    }
    m_dwPlaybackLineId[k] = ids[i];
    m_dwPlaybackLineType[k] = types[i];
    m_strPlaybackShort[k] = names[i];
    m_strPlaybackDisplay[k] = CMixerFunc::getLineNameByType(ids[i], types[i], names[i], TRUE);
    const int x = ColumnX(k, TRUE), top = Top(TRUE);
    DrawPanelInto(m_pBackgroundDC, ColumnRect(k, TRUE));
    CMySlider* vol = NewSlider(kIdPlaybackVolume + k, CMySlider::kVertical, CRect(x + 6, top + 44, x + 9, top + 110),
                               TRUE, m_skin.m_pPlaybackTrack, m_skin.m_pPlaybackTrail, m_skin.m_pPlaybackThumb);
    // Volume runs from 0 to 65535, starting at the value just read.
    vol->SetRangeAndPos(0, 65535, volume);
    vol->EnableValueTip(TRUE);
    m_pPlaybackVolume[k].reset(vol);
    CMySlider* bal = NewSlider(kIdPlaybackBalance + k, CMySlider::kHorizontal, CRect(x + 2, top + 22, x + 23, top + 24),
                               TRUE, m_skin.m_pBalanceTrack, m_skin.m_pBalanceTrack, m_skin.m_pBalanceThumb);
    // A line without balance (kNoBalance) keeps a disabled slider centred at 50 with the grey
    // thumb.
    const BOOL hasBalance = balance != CMixerApi::kNoBalance;
    bal->SetRangeAndPos(0, 100, hasBalance ? balance : 50);
    bal->EnableSlider(hasBalance);
    if (!hasBalance) bal->SetThumbImage(m_skin.m_pBalanceThumbGrey);
    m_pPlaybackBalance[k].reset(bal);
    m_pPlaybackMute[k].reset(NewLineButton(kIdPlaybackMute + k, CRect(x + 6, top + 113, x + 19, top + 125), TRUE,
                                           m_skin.m_strMuteNormal, m_skin.m_strMuteChecked, TRUE));
    ++k;
  }
  m_dwPlaybackLineCount = static_cast<DWORD>(k);
  KvLogLine("valiable palyback line count: %d\n", k);
  return TRUE;
}

// Record columns differ from playback ones. A line whose volume can't be read still gets a column,
// with a disabled grey slider parked at 32767. A line that IsLineShown rejects gets none. The
// select, monitor and options buttons appear only where the mixer reports the source line,
// monitoring or advanced controls.
BOOL CMixerPage::CreateMixerControlRecord() {
  if (m_dwRecordLineCount != 0) {
    KvLogLine("CreateMixerControlRecord -- columns exist already\n");
    return FALSE;
  }
  DWORD count = 0;
  if (!CMixerApi::GetLineControlCount(m_hMixer, CMixerApi::kWaveIn, &count)) {
    KvLogLine("CreateMixerControlRecord -- GetLineControlCount failed\n");
    return FALSE;
  }
  count = std::min<DWORD>(count, kMaxLines);
  char names[kMaxLines][MIXER_SHORT_NAME_CHARS] = {};
  DWORD ids[kMaxLines] = {}, types[kMaxLines] = {};
  if (!CMixerApi::GetLineControlInfo(m_hMixer, CMixerApi::kWaveIn, count, names, ids, types)) {
    KvLogLine("CreateMixerControlRecord -- GetLineControlInfo failed\n");
  }
  KvLogLine("total record line count: %d\n", static_cast<int>(count));
  int k = 0;
  for (DWORD i = 0; i < count; ++i) {
    int volume = 0, balance = 0;
    const BOOL read = CMixerApi::SetLineControlVolume(m_hMixer, CMixerApi::kWaveIn, FALSE, ids[i], &volume, &balance);
    m_dwRecordLineId[k] = ids[i];
    m_dwRecordLineType[k] = types[i];
    m_strRecordShort[k] = names[i];
    // A hidden line's id, type and short name are already in slot k. Because k does not advance,
    // the next line written to that slot replaces them.
    if (!CMixerFunc::IsLineShown(types[i], names[i])) continue;
    m_strRecordDisplay[k] = CMixerFunc::getLineNameByType(ids[i], types[i], names[i], FALSE);
    // A column whose short name contains "ALT" becomes m_nLoopbackColumn, and PaintPage puts the
    // loopback tooltip over its name. If several columns match, the last one wins.
    if (std::strstr(names[i], "ALT") != nullptr) m_nLoopbackColumn = k;
    const int x = ColumnX(k, FALSE), top = Top(FALSE);
    DrawPanelInto(m_pSecondBackgroundDC, ColumnRect(k, FALSE));
    CMySlider* vol = NewSlider(kIdRecordVolume + k, CMySlider::kVertical, CRect(x + 6, top + 44, x + 9, top + 110),
                               FALSE, m_skin.m_pRecordTrack, m_skin.m_pRecordTrail,
                               read ? m_skin.m_pRecordThumb : m_skin.m_pRecordThumbGrey);
    vol->SetRangeAndPos(0, 65535, read ? volume : 32767);
    vol->EnableSlider(read);
    vol->EnableValueTip(read);
    m_pRecordVolume[k].reset(vol);
    // Balance is live only when the volume was readable and the line has a balance control;
    // otherwise it stays centred and disabled.
    const BOOL hasBalance = read && balance != CMixerApi::kNoBalance;
    CMySlider* bal = NewSlider(kIdRecordBalance + k, CMySlider::kHorizontal, CRect(x + 2, top + 22, x + 23, top + 24),
                               FALSE, m_skin.m_pBalanceTrack, m_skin.m_pBalanceTrack,
                               hasBalance ? m_skin.m_pBalanceThumb : m_skin.m_pBalanceThumbGrey);
    bal->SetRangeAndPos(0, 100, hasBalance ? balance : 50);
    bal->EnableSlider(hasBalance);
    m_pRecordBalance[k].reset(bal);
    MIXERLINEA line;
    if (CMixerApi::GetSourceLine(m_hMixer, CMixerApi::kWaveIn, ids[i], &line)) {
      CxSkinButton* select = NewLineButton(kIdRecordSelect + k, CRect(x + 6, top + 113, x + 19, top + 125), TRUE,
                                           m_skin.m_strSelectNormal, m_skin.m_strSelectChecked, FALSE);
      select->SetToolTipText(Text("IDS_MIXER_Tip_Record_Select"));
      m_pRecordSelect[k].reset(select);
      int monitor = 0;
      // The monitor button is added only when the monitoring read succeeds. It sits below the
      // column at top+131 to top+146.
      if (CMixerApi::SetMonitoring(m_hMixer, line, FALSE, &monitor)) {
        CxSkinButton* button = NewLineButton(kIdRecordMonitor + k, CRect(x, top + 131, x + 25, top + 146), TRUE,
                                             m_skin.m_strMonitorNormal, m_skin.m_strMonitorChecked, FALSE);
        button->SetToolTipText(Text("IDS_MIXER_RECORD_MONITOR"));
        m_pRecordMonitor[k].reset(button);
      }
      // The options button sits beside the monitor button and is not a toggle. Its click opens
      // RunRecordOptions for the line.
      if (CMixerApi::HasAdvanceControls(m_hMixer, line)) {
        CxSkinButton* button = NewLineButton(kIdRecordOptions + k, CRect(x + 25, top + 131, x + 35, top + 146), FALSE,
                                             m_skin.m_strOptionsNormal, m_skin.m_strOptionsPressed, FALSE);
        button->SetToolTipText(Text("IDS_MIXER_RECORD_ADVANCE"));
        m_pRecordOptions[k].reset(button);
      }
    }
    ++k;
  }
  m_dwRecordLineCount = static_cast<DWORD>(k);
  KvLogLine("valiable record line count: %d\n", k);
  return TRUE;
}

// Frees every column control of both views, then zeroes both counts so the Create functions may
// build again. It also forgets the loopback column and its tooltip area.
void CMixerPage::DestroyLineControls() {
  for (int k = 0; k < kMaxLines; ++k) {
    Destroy(m_pPlaybackVolume[k]);
    Destroy(m_pPlaybackBalance[k]);
    Destroy(m_pPlaybackMute[k]);
    Destroy(m_pRecordVolume[k]);
    Destroy(m_pRecordBalance[k]);
    Destroy(m_pRecordSelect[k]);
    Destroy(m_pRecordMonitor[k]);
    Destroy(m_pRecordOptions[k]);
  }
  m_dwPlaybackLineCount = 0;
  m_dwRecordLineCount = 0;
  ForgetLoopbackColumn();
}

// Speaker sliders live apart from the line columns, so a rebuild through CreateControls leaves
// them in place.
void CMixerPage::DestroySpeakerSliders() {
  for (auto& slider : m_pSpeakerSlider) Destroy(slider);
  m_nSpeakerSliders = 0;
}

// Maps a control id to its slider by testing each id block in turn; the first block that contains
// id wins. Blocks are sized by table size rather than by live count, so an id above the count
// returns that slot's empty pointer.
CMySlider* CMixerPage::GetSlider(UINT id) const {
  auto pick = [&](const std::unique_ptr<CMySlider>* table, UINT base, int size) -> CMySlider* {
    return id >= base && id < base + static_cast<UINT>(size) ? table[id - base].get() : nullptr;
  };
  if (CMySlider* s = pick(m_pPlaybackVolume, kIdPlaybackVolume, kMaxLines)) return s;
  if (CMySlider* s = pick(m_pPlaybackBalance, kIdPlaybackBalance, kMaxLines)) return s;
  if (CMySlider* s = pick(m_pRecordVolume, kIdRecordVolume, kMaxLines)) return s;
  if (CMySlider* s = pick(m_pRecordBalance, kIdRecordBalance, kMaxLines)) return s;
  if (CMySlider* s = pick(m_pVistaVolume, kIdEndpointVolume, kMaxLines)) return s;
  return pick(m_pSpeakerSlider, kIdSpeakerLevel, kMaxSpeakers);
}

// WM_MYSLIDER_POSCHANGING carries the slider's address in wParam. Only an address equal to a live
// slider of this page is returned, and the address is compared, never dereferenced.
CMySlider* CMixerPage::OwnSlider(WPARAM address) const {
  for (const auto* table : {m_pPlaybackVolume, m_pPlaybackBalance, m_pRecordVolume, m_pRecordBalance, m_pVistaVolume}) {
    for (int k = 0; k < kMaxLines; ++k) {
      if (table[k] != nullptr && reinterpret_cast<WPARAM>(table[k].get()) == address) return table[k].get();
    }
  }
  for (const auto& slider : m_pSpeakerSlider) {
    if (slider != nullptr && reinterpret_cast<WPARAM>(slider.get()) == address) return slider.get();
  }
  return nullptr;
}

// Unlike GetSlider, ranges here are limited by the live counts. The endpoint buttons are tried
// first whenever endpoint columns exist.
CxSkinButton* CMixerPage::GetButton(UINT id) const {
  auto pick = [&](const std::unique_ptr<CxSkinButton>* table, UINT base, DWORD count) -> CxSkinButton* {
    return id >= base && id < base + count ? table[id - base].get() : nullptr;
  };
  if (m_nVistaCount > 0) {
    if (CxSkinButton* b = pick(m_pVistaSelect, kIdEndpointDefault, static_cast<DWORD>(m_nVistaCount))) return b;
    if (CxSkinButton* b = pick(m_pVistaMonitor, kIdEndpointMonitor, static_cast<DWORD>(m_nVistaCount))) return b;
    if (CxSkinButton* b = pick(m_pVistaOptions, kIdEndpointOptions, static_cast<DWORD>(m_nVistaCount))) return b;
  }
  // Mute and select ids overlap from the twentieth column on: the view shown decides.
  if (m_nView != kRecordView) {
    if (CxSkinButton* b = pick(m_pPlaybackMute, kIdPlaybackMute, m_dwPlaybackLineCount)) return b;
  }
  if (CxSkinButton* b = pick(m_pRecordSelect, kIdRecordSelect, m_dwRecordLineCount)) return b;
  if (CxSkinButton* b = pick(m_pRecordMonitor, kIdRecordMonitor, m_dwRecordLineCount)) return b;
  if (CxSkinButton* b = pick(m_pRecordOptions, kIdRecordOptions, m_dwRecordLineCount)) return b;
  return pick(m_pPlaybackMute, kIdPlaybackMute, m_dwPlaybackLineCount);
}

// ---- Views ---------------------------------------------------------------------------------------

void CMixerPage::ShowPlaybackColumns(BOOL show) {
  const int how = show ? SW_SHOW : SW_HIDE;
  // Only columns below the count are touched, and windows that were never created are skipped.
  for (DWORD k = 0; k < m_dwPlaybackLineCount; ++k) {
    for (CWnd* w : {static_cast<CWnd*>(m_pPlaybackVolume[k].get()), static_cast<CWnd*>(m_pPlaybackBalance[k].get()),
                    static_cast<CWnd*>(m_pPlaybackMute[k].get())}) {
      if (w != nullptr && w->m_hWnd != nullptr) w->ShowWindow(how);
    }
  }
}

void CMixerPage::ShowRecordColumns(BOOL show) {
  const int how = show ? SW_SHOW : SW_HIDE;
  for (DWORD k = 0; k < m_dwRecordLineCount; ++k) {
    for (CWnd* w : {static_cast<CWnd*>(m_pRecordVolume[k].get()), static_cast<CWnd*>(m_pRecordBalance[k].get()),
                    static_cast<CWnd*>(m_pRecordSelect[k].get()), static_cast<CWnd*>(m_pRecordMonitor[k].get()),
                    static_cast<CWnd*>(m_pRecordOptions[k].get())}) {
      if (w != nullptr && w->m_hWnd != nullptr) w->ShowWindow(how);
    }
  }
}

void CMixerPage::ShowSpeakerSliders(BOOL show) {
  for (int i = 0; i < m_nSpeakerSliders; ++i) {
    if (m_pSpeakerSlider[i] && m_pSpeakerSlider[i]->m_hWnd != nullptr) {
      m_pSpeakerSlider[i]->ShowWindow(show ? SW_SHOW : SW_HIDE);
    }
  }
}

// Makes the current view visible. It picks that view's DC, shows the matching copy of each tab
// pair and syncs the tabs' checked states. It then swaps which set of columns is visible. Speaker
// sliders belong to the playback view.
void CMixerPage::ShowView() {
  const BOOL playback = m_nView != kRecordView;
  m_pCurrentDC = ViewDC(playback);
  const int first = playback ? SW_SHOW : SW_HIDE, second = playback ? SW_HIDE : SW_SHOW;
  for (CxSkinButton* pair : {m_btnPlaybackTab, m_btnRecordTab}) {
    if (pair[0].m_hWnd != nullptr) pair[0].ShowWindow(first);
    if (pair[1].m_hWnd != nullptr) pair[1].ShowWindow(second);
  }
  for (int copy = 0; copy < 2; ++copy) {
    // Both copies of each pair are set alike: the playback tab is active in the playback view and
    // the record tab in the record view, whichever copy is on screen.
    if (m_btnPlaybackTab[copy].IsActive() != playback) {
      m_btnPlaybackTab[copy].SetChecked(playback);
      m_btnPlaybackTab[copy].Invalidate();
    }
    if (m_btnRecordTab[copy].IsActive() == playback) {
      m_btnRecordTab[copy].SetChecked(!playback);
      m_btnRecordTab[copy].Invalidate();
    }
  }
  const BOOL vista = IsOsVistaOrLater();
  // From Vista on no wave mixer is open: this only logs its absence.
  CreateMixerControlRecord();
  // The reset button stays on screen in both views, so its background follows the view's DC.
  if (m_btnReset.m_hWnd != nullptr) m_btnReset.UpdateBgDC(m_pCurrentDC, 0, 0);
  if (playback) {
    if (!vista) {
      UpdatePlaybackSliders();
      UpdatePlaybackButtons();
      // The reset button is hidden while the other view's columns are hidden, and shown again just
      // before the new view's columns appear.
      if (m_btnReset.m_hWnd != nullptr) m_btnReset.ShowWindow(SW_HIDE);
      ShowRecordColumns(FALSE);
      if (m_btnReset.m_hWnd != nullptr) m_btnReset.ShowWindow(SW_SHOW);
      ShowPlaybackColumns(TRUE);
    }
    // From Vista on, the playback view shows only the speaker sliders; the endpoint columns belong
    // to the record view.
    if (vista) ShowEndpointColumns(FALSE);
    ShowSpeakerSliders(TRUE);
  } else {
    if (!vista) {
      UpdateRecordSliders();
      UpdateRecordButtons();
      if (m_btnReset.m_hWnd != nullptr) m_btnReset.ShowWindow(SW_HIDE);
      ShowPlaybackColumns(FALSE);
      ShowSpeakerSliders(FALSE);
      if (m_btnReset.m_hWnd != nullptr) m_btnReset.ShowWindow(SW_SHOW);
      ShowRecordColumns(TRUE);
    } else {
      ShowSpeakerSliders(FALSE);
      ShowEndpointColumns(TRUE);
    }
  }
}

// ---- Reading the mixer into the controls ------------------------------------------------------------

void CMixerPage::UpdateSliders() {
  // Only the current view is read. The other view is read by ShowView when the page switches to
  // it.
  KvLogLine("UpdateSliders\n");
  if (m_nView == kRecordView) {
    UpdateRecordSliders();
  } else {
    UpdatePlaybackSliders();
  }
}

void CMixerPage::UpdateButtons() {
  if (m_nView == kRecordView) {
    UpdateRecordButtons();
  } else {
    UpdatePlaybackButtons();
  }
}

// Uses the line id stored for each column, so the packed column order holds. A line whose read
// fails keeps its slider where it was.
void CMixerPage::UpdatePlaybackSliders() {
  if (m_hMixer == nullptr) return;
  for (DWORD k = 0; k < m_dwPlaybackLineCount; ++k) {
    int volume = 0, balance = 0;
    if (!CMixerApi::SetLineControlVolume(m_hMixer, CMixerApi::kSpeakers, FALSE, m_dwPlaybackLineId[k], &volume,
                                         &balance)) {
      continue;
    }
    if (m_pPlaybackVolume[k]) m_pPlaybackVolume[k]->SetPos(volume);
    if (m_pPlaybackBalance[k]) m_pPlaybackBalance[k]->SetPos(balance);
  }
}

void CMixerPage::UpdateRecordSliders() {
  if (m_hMixer == nullptr) return;
  for (DWORD k = 0; k < m_dwRecordLineCount; ++k) {
    int volume = 0, balance = 0;
    if (!CMixerApi::SetLineControlVolume(m_hMixer, CMixerApi::kWaveIn, FALSE, m_dwRecordLineId[k], &volume, &balance)) {
      continue;
    }
    // Disabled sliders keep their placeholder value; only enabled ones follow the mixer.
    if (m_pRecordVolume[k] && m_pRecordVolume[k]->IsSliderEnabled()) m_pRecordVolume[k]->SetPos(volume);
    if (m_pRecordBalance[k] && m_pRecordBalance[k]->IsSliderEnabled()) m_pRecordBalance[k]->SetPos(balance);
  }
}

// Checked means sound on: the mute button is checked when the mixer reports mute 0. The lamp rect
// is repainted because PaintPage draws green or black from the mixer's own mute value.
void CMixerPage::UpdatePlaybackButtons() {
  if (m_hMixer == nullptr) return;
  for (DWORD k = 0; k < m_dwPlaybackLineCount; ++k) {
    CxSkinButton* button = m_pPlaybackMute[k].get();
    if (button == nullptr) continue;
    int mute = 0;
    if (CMixerApi::SetPlaybackLineMute(m_hMixer, FALSE, m_dwPlaybackLineId[k], &mute)) {
      const int on = mute == 0 ? 1 : 0;
      if (IsChecked(button) != on) {
        SetChecked(button, on);
        InvalidateRect(LampRect(static_cast<int>(k), TRUE), FALSE);
      }
    }
    // The tooltip is set again on each pass, so it follows the current language string.
    button->SetToolTipText(Text("IDS_VOLUME_MUTE"));
  }
}

// Monitor buttons are read first, each from its source line. Then the single record source is
// read, and only the column with that line id gets a checked select button. If the source can't be
// read, the select buttons stay as they are.
void CMixerPage::UpdateRecordButtons() {
  if (m_hMixer == nullptr) return;
  for (DWORD k = 0; k < m_dwRecordLineCount; ++k) {
    CxSkinButton* monitor = m_pRecordMonitor[k].get();
    MIXERLINEA line;
    if (monitor == nullptr || !CMixerApi::GetSourceLine(m_hMixer, CMixerApi::kWaveIn, m_dwRecordLineId[k], &line)) {
      continue;
    }
    int value = 0;
    if (CMixerApi::SetMonitoring(m_hMixer, line, FALSE, &value) && IsChecked(monitor) != (value != 0 ? 1 : 0)) {
      SetChecked(monitor, value != 0 ? 1 : 0);
    }
  }
  DWORD selected = 0;
  if (!CMixerApi::SetRecordSource(m_hMixer, FALSE, &selected)) return;
  for (DWORD k = 0; k < m_dwRecordLineCount; ++k) {
    CxSkinButton* select = m_pRecordSelect[k].get();
    if (select == nullptr) continue;
    const int on = m_dwRecordLineId[k] == selected ? 1 : 0;
    if (IsChecked(select) != on) {
      SetChecked(select, on);
      InvalidateRect(LampRect(static_cast<int>(k), FALSE), FALSE);
    }
  }
}

// ---- Sliders and buttons -----------------------------------------------------------------------------

void CMixerPage::WriteColumnVolume(BOOL playback, int k) {
  // Volume and balance are written together from the column's two sliders. Moving either slider
  // therefore also writes the other's current value, and a missing slider contributes 0.
  CMySlider* volumeSlider = playback ? m_pPlaybackVolume[k].get() : m_pRecordVolume[k].get();
  CMySlider* balanceSlider = playback ? m_pPlaybackBalance[k].get() : m_pRecordBalance[k].get();
  int volume = volumeSlider != nullptr ? volumeSlider->GetPos() : 0;
  int balance = balanceSlider != nullptr ? balanceSlider->GetPos() : 0;
  CMixerApi::SetLineControlVolume(m_hMixer, playback ? CMixerApi::kSpeakers : CMixerApi::kWaveIn, TRUE,
                                  playback ? m_dwPlaybackLineId[k] : m_dwRecordLineId[k], &volume, &balance);
}

// Routes a slider move to the wave mixer, an endpoint or a speaker level. The id ranges are
// bounded by the live counts, so an id past the current column set changes nothing.
void CMixerPage::DoMixerScrollEvent(WPARAM sliderAddress) {
  KvLogLine("DoMixerScrollEvent\n");
  // Only one of this page's own sliders: a message queued before a rebuild,
  // or posted by another program, names none.
  CMySlider* slider = OwnSlider(sliderAddress);
  if (slider == nullptr || slider->m_hWnd == nullptr) return;
  const UINT id = static_cast<UINT>(slider->GetDlgCtrlID());
  const auto in = [&](UINT base, DWORD count) { return id >= base && id < base + count; };
  if (in(kIdPlaybackVolume, m_dwPlaybackLineCount)) {
    WriteColumnVolume(TRUE, static_cast<int>(id - kIdPlaybackVolume));
  } else if (in(kIdPlaybackBalance, m_dwPlaybackLineCount)) {
    KvLogLine("nBalance :%d\n", slider->GetPos());
    WriteColumnVolume(TRUE, static_cast<int>(id - kIdPlaybackBalance));
  } else if (in(kIdRecordVolume, m_dwRecordLineCount)) {
    WriteColumnVolume(FALSE, static_cast<int>(id - kIdRecordVolume));
  } else if (in(kIdRecordBalance, m_dwRecordLineCount)) {
    KvLogLine("nBalance :%d\n", slider->GetPos());
    WriteColumnVolume(FALSE, static_cast<int>(id - kIdRecordBalance));
  } else if (in(kIdEndpointVolume, static_cast<DWORD>(m_nVistaCount))) {
    const int k = static_cast<int>(id - kIdEndpointVolume);
    // The position divided by 100 becomes the endpoint scalar, so a position of 75 gives 0.75.
    // Nothing is sent when the endpoint handle is 0.
    float scalar = static_cast<float>(slider->GetPos() / 100.0);
    if (m_hVistaEndpoint[k] != 0) CTarnelFunc::s_VistaSetMasterVolumeScalar(m_hVistaEndpoint[k], 1, &scalar);
  } else if (in(kIdSpeakerLevel, static_cast<DWORD>(m_nSpeakerSliders)) && m_pSpeakerLevels) {
    // Maps the slider index to a driver speaker; a negative map means no speaker, and nothing is
    // written. The slider position is passed on as the dB level unchanged.
    const int speaker = m_pSpeakerLevels->GetSpeakerMap(static_cast<int>(id - kIdSpeakerLevel));
    if (speaker >= 0) m_pSpeakerLevels->SetSpeakerLevelDb(speaker, slider->GetPos());
  }
}

// Runs when the mic echo source is not ready. It turns off the effect that depends on it: mic echo
// while VoiceEx is on, the karaoke mic effect otherwise, and each only if it reads as on.
void CMixerPage::MicEchoGuard() {
  if (IsMicEchoSourceReady()) return;
  CDriverInstance2* device = CDriverInstance2::GetInstance();
  int on = 0;
  if (CDSPFuncSDK::IsVoiceExOn()) {
    if (device->KVSUP_W_GetMicEchoEnable(&on) && on != 0) device->KVSUP_W_SetMicEchoEnable(0);
  } else if (device->KVSUP_W_GetKaraokeMicEffectState(&on) && on != 0) {
    device->KVSUP_W_SetKaraokeMicEffectState(0);
  }
}

// Handles column button clicks before Vista; from Vista on every id goes to OnEndpointButton.
// Returns FALSE when the chosen source is already selected, or for an id in the endpoint range.
BOOL CMixerPage::OnButtonClicked(UINT command) {
  const auto in = [&](UINT base, DWORD count) { return command >= base && command < base + count; };
  if (IsOsVistaOrLater()) return OnEndpointButton(command);
  // Playback mute ids run into the record select ids from the twentieth
  // column on; only the view shown has its buttons on screen.
  if (in(kIdPlaybackMute, m_dwPlaybackLineCount) &&
      !(m_nView == kRecordView && in(kIdRecordSelect, m_dwRecordLineCount))) {
    const int k = static_cast<int>(command - kIdPlaybackMute);
    int mute = 0;
    // Reads the mute, writes the opposite, and sets the checked state only if the write succeeded.
    // Example: mute 1 gives next 0, the button becomes checked (sound on), and the lamp turns
    // green on repaint. The lamp is invalidated even when the read failed.
    if (CMixerApi::SetPlaybackLineMute(m_hMixer, FALSE, m_dwPlaybackLineId[k], &mute)) {
      int next = mute != 0 ? 0 : 1;
      if (CMixerApi::SetPlaybackLineMute(m_hMixer, TRUE, m_dwPlaybackLineId[k], &next) && m_pPlaybackMute[k]) {
        SetChecked(m_pPlaybackMute[k].get(), next == 0 ? 1 : 0);
      }
    }
    InvalidateRect(LampRect(k, TRUE), FALSE);
    return TRUE;
  }
  if (in(kIdRecordMonitor, m_dwRecordLineCount)) {
    const int k = static_cast<int>(command - kIdRecordMonitor);
    MIXERLINEA line;
    int value = 0;
    if (CMixerApi::GetSourceLine(m_hMixer, CMixerApi::kWaveIn, m_dwRecordLineId[k], &line) &&
        CMixerApi::SetMonitoring(m_hMixer, line, FALSE, &value)) {
      int next = value != 0 ? 0 : 1;
      if (CMixerApi::SetMonitoring(m_hMixer, line, TRUE, &next) && m_pRecordMonitor[k]) {
        SetChecked(m_pRecordMonitor[k].get(), next);
      }
    }
    // After a monitoring change, the device event instance is told to broadcast a state refresh.
    CDevEventInstance::GetInstance()->NotifyRefreshState(nullptr, 0);
    return TRUE;
  }
  if (in(kIdRecordSelect, m_dwRecordLineCount)) {
    const int k = static_cast<int>(command - kIdRecordSelect);
    DWORD selected = 0;
    // An unreadable current source counts as 0, so the select is still attempted.
    if (!CMixerApi::SetRecordSource(m_hMixer, FALSE, &selected)) selected = 0;
    if (selected == m_dwRecordLineId[k]) {
      KvLogLine("select the same record line, ignore select action. \n ");
      return FALSE;
    }
    DWORD wanted = m_dwRecordLineId[k];
    if (CMixerApi::SetRecordSource(m_hMixer, TRUE, &wanted)) {
      // On success only column k stays checked, and the lamps of the old source and the new one
      // are repainted.
      for (DWORD j = 0; j < m_dwRecordLineCount; ++j) {
        if (m_pRecordSelect[j]) SetChecked(m_pRecordSelect[j].get(), j == static_cast<DWORD>(k) ? 1 : 0);
        if (m_dwRecordLineId[j] == selected) InvalidateRect(LampRect(static_cast<int>(j), FALSE), FALSE);
      }
      InvalidateRect(LampRect(k, FALSE), FALSE);
    }
    // These steps run whether or not writing the new source succeeded.
    MicEchoGuard();
    VoipTurnOffMicArray();
    CDevEventInstance::GetInstance()->NotifyRefreshState(nullptr, 0);
    return TRUE;
  }
  if (in(kIdRecordOptions, m_dwRecordLineCount)) {
    const int k = static_cast<int>(command - kIdRecordOptions);
    RunRecordOptions(CMixerApi::kWaveIn, m_dwRecordLineId[k], m_dwRecordLineType[k], m_strMixerName.c_str());
    return TRUE;
  }
  // The endpoint columns' buttons exist from Vista on only.
  if (command >= kIdEndpointDefault && command < kIdRecordMonitor) return FALSE;
  return TRUE;
}

// Reset and tab ids are handled here and then passed to CBaseWnd. Every other id goes to
// OnButtonClicked and is reported as handled, whatever that returns.
BOOL CMixerPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT command = static_cast<UINT>(wParam);
  // Reset acts on the shown view. The record view resets record lines and endpoint record devices;
  // the playback view resets speaker levels and playback lines.
  if (command == kIdReset) {
    if (m_nView == kRecordView) {
      ResetRecordLines();
      ResetVistaRecordDevices();
    } else {
      ResetSpeakerLevels();
      ResetPlaybackLines();
    }
    return CBaseWnd::OnCommand(wParam, lParam);
  }
  if (command == kIdPlaybackTab || command == kIdRecordTab) {
    const int view = command == kIdPlaybackTab ? kPlaybackView : kRecordView;
    if (view != m_nView) {
      m_nView = view;
      // Switching to playback first re-reads the speaker levels and shows their sliders.
      // RedrawWindow then repaints the page and every child over the new background.
      if (view == kPlaybackView) UpdateSpeakerLevels();
      ShowView();
      RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
    return CBaseWnd::OnCommand(wParam, lParam);
  }
  OnButtonClicked(command);
  return TRUE;
}

// ---- Resets ----------------------------------------------------------------------------------------

void CMixerPage::ResetPlaybackLines() {
  for (DWORD k = 0; k < m_dwPlaybackLineCount; ++k) {
    // Every playback column gets full volume 65535 and centred balance 50. The sliders are not
    // moved here.
    int volume = 65535, balance = 50;
    CMixerApi::SetLineControlVolume(m_hMixer, CMixerApi::kSpeakers, TRUE, m_dwPlaybackLineId[k], &volume, &balance);
  }
}

void CMixerPage::ResetRecordLines() {
  for (DWORD k = 0; k < m_dwRecordLineCount; ++k) {
    // Microphone lines reset to kMicrophoneResetVolume and every other record line to 65535, all
    // with balance 50.
    int volume = m_dwRecordLineType[k] == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE ? kMicrophoneResetVolume : 65535;
    int balance = 50;
    CMixerApi::SetLineControlVolume(m_hMixer, CMixerApi::kWaveIn, TRUE, m_dwRecordLineId[k], &volume, &balance);
  }
}

void CMixerPage::ResetSpeakerLevels() {
  if (!m_pSpeakerLevels) return;
  // After the helper resets the driver levels, each mapped slider is set again to the -40 to 12 dB
  // range at its new level. Unmapped sliders are left alone.
  m_pSpeakerLevels->ResetSpeakerLevels();
  for (int i = 0; i < m_nSpeakerSliders; ++i) {
    const int speaker = m_pSpeakerLevels->GetSpeakerMap(i);
    if (m_pSpeakerSlider[i] && speaker >= 0) {
      m_pSpeakerSlider[i]->SetRangeAndPos(-40, 12, m_pSpeakerLevels->GetSpeakerLevelDb(speaker));
    }
  }
}

// ---- Speaker level columns ----------------------------------------------------------------------------

void CMixerPage::RefreshSpeakerLevels() {
  // Re-reads the levels. If the clamped count equals the current slider count, only positions
  // change. Otherwise all speaker sliders are rebuilt as extra playback columns after the line
  // columns. Example: 3 line columns and 6 speakers make columns 3 to 8 with ids kIdSpeakerLevel+0
  // to +5.
  if (!m_pSpeakerLevels) return;
  m_pSpeakerLevels->ReadSpeakerLevels();
  // Bounded to the slider table: a driver count above it would create
  // sliders past the end of m_pSpeakerSlider.
  const int n = std::clamp(m_pSpeakerLevels->GetSpeakerCount(), 0, kMaxSpeakers);
  if (n == m_nSpeakerSliders) {
    UpdateSpeakerLevels();
    return;
  }
  DestroySpeakerSliders();
  m_nSpeakerSliders = n;
  for (int i = 0; i < n; ++i) {
    const int k = static_cast<int>(m_dwPlaybackLineCount) + i;
    const int x = ColumnX(k, TRUE), top = Top(TRUE);
    DrawPanelInto(m_pBackgroundDC, ColumnRect(k, TRUE));
    CMySlider* slider = NewSlider(kIdSpeakerLevel + i, CMySlider::kVertical, CRect(x + 6, top + 44, x + 9, top + 110),
                                  TRUE, m_skin.m_pPlaybackTrack, m_skin.m_pPlaybackTrail, m_skin.m_pPlaybackThumb);
    const int speaker = m_pSpeakerLevels->GetSpeakerMap(i);
    // A speaker with no mapping starts at 0 dB.
    slider->SetRangeAndPos(-40, 12, speaker >= 0 ? m_pSpeakerLevels->GetSpeakerLevelDb(speaker) : 0);
    slider->EnableValueTip(TRUE);
    m_pSpeakerSlider[i].reset(slider);
  }
}

// Also shows every slider, whatever view is current. RefreshState, which may run in the record
// view, calls ShowView afterwards, and that hides them again.
void CMixerPage::UpdateSpeakerLevels() {
  if (!m_pSpeakerLevels) return;
  m_pSpeakerLevels->ReadSpeakerLevels();
  for (int i = 0; i < m_nSpeakerSliders; ++i) {
    if (!m_pSpeakerSlider[i]) continue;
    const int speaker = m_pSpeakerLevels->GetSpeakerMap(i);
    m_pSpeakerSlider[i]->ShowWindow(SW_SHOW);
    if (speaker >= 0) m_pSpeakerSlider[i]->SetPos(m_pSpeakerLevels->GetSpeakerLevelDb(speaker));
    m_pSpeakerSlider[i]->EnableValueTip(TRUE);
  }
}

// ---- Refresh and events ------------------------------------------------------------------------------

void CMixerPage::RefreshState() {
  // Order matters: speaker sliders come first, so the final ShowView sets the visibility of any
  // rebuilt ones. Before Vista the mixer values of the current view are read; from Vista on the
  // endpoint devices are refreshed instead.
  RefreshSpeakerLevels();
  if (IsOsVistaOrLater()) {
    RefreshVistaDevices();
  } else {
    UpdateSliders();
    UpdateButtons();
  }
  ShowView();
}

void CMixerPage::OnChangSpk() {
  // Acts only while the page window exists, is shown and is on the playback view. Otherwise the
  // next RefreshState or tab switch picks up the change.
  if (m_hWnd == nullptr || !m_bShown || m_nView != kPlaybackView) return;
  RefreshSpeakerLevels();
  // A new speaker count makes the columns anew, hidden: the view shows them.
  ShowSpeakerSliders(TRUE);
  RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

LRESULT CMixerPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Mixer change notifications re-read the buttons and sliders of the current view.
    case MM_MIXM_LINE_CHANGE:
    case MM_MIXM_CONTROL_CHANGE:
      UpdateButtons();
      UpdateSliders();
      break;
    case WM_MYSLIDER_POSCHANGING:
      DoMixerScrollEvent(wParam);
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
      // Mouse messages over the loopback name are relayed to the tooltip as a MSG, in the record
      // view and once the tool has been added. The coordinates are taken from lParam as signed
      // shorts so negative values survive. Every message then reaches CBaseWnd.
      if (m_nView == kRecordView && m_bLoopbackTipAdded && m_loopbackTip.m_hWnd != nullptr &&
          m_rcLoopbackName.PtInRect(CPoint(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))))) {
        MSG msg = {m_hWnd, message, wParam, lParam, 0, {}};
        m_loopbackTip.SendMessage(kTipRelayEvent, 0, reinterpret_cast<LPARAM>(&msg));
      }
      break;
    default:
      break;
  }
  return CBaseWnd::WindowProc(message, wParam, lParam);
}

void CMixerPage::OnShowWindow(BOOL show, UINT status) {
  // m_bShown gates OnChangSpk.
  m_bShown = show;
  CBaseWnd::OnShowWindow(show, status);
}

// ---- Painting -----------------------------------------------------------------------------------------

void CMixerPage::OnPaint() {
  CPaintDC dc(this);
  PaintPage(&dc);
}

void CMixerPage::PaintName(CDC* dc, const std::string& name, const CRect& column, int top, int bottom) {
  const int len = static_cast<int>(name.size());
  // The name rect grows with name length. A name of up to five characters spans column.left to
  // column.right+5; six or more span column.left-5 to column.right+15. Example: column 122-147
  // with a ten-character name gives 117-162. top and bottom are offsets below the column.
  CRect rect(len > 5 ? column.left - 5 : column.left, column.bottom + top, column.right + (len < 6 ? 5 : 15),
             column.bottom + bottom);
  CString text = name.c_str();
  dc->DrawText(text, &rect, DT_CENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS);
}

// Paints the view background, then for each column its L/R marks, panel, lamp and name. Lamp
// states come from the mixer for playback and from the select buttons for record.
void CMixerPage::PaintPage(CDC* dc) {
  const BOOL playback = m_nView != kRecordView;
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  Gdiplus::Bitmap* background = playback ? m_pPlaybackBackground : m_pRecordBackground;
  if (background != nullptr && background->GetWidth() > 0) {
    graphics.DrawImage(background, 0, 0, static_cast<INT>(background->GetWidth()),
                       static_cast<INT>(background->GetHeight()));
  }
  dc->SetTextColor(kTextColor);
  dc->SetBkMode(TRANSPARENT);
  CFont* oldFont = dc->SelectObject(&m_textFont);
  auto lr = [&](int k) {
    const int x = ColumnX(k, playback), top = Top(playback);
    // The L and R marks sit at top+12 to top+25, above the balance slider at top+22: L spans x-3
    // to x+10 and R spans x+18 to x+31.
    CRect left(x - 3, top + 12, x + 10, top + 25), right(x + 18, top + 12, x + 31, top + 25);
    dc->DrawText("L", &left, DT_CENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS);
    dc->DrawText("R", &right, DT_CENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS);
  };
  if (playback) {
    for (DWORD k = 0; k < m_dwPlaybackLineCount; ++k) {
      const int c = static_cast<int>(k);
      lr(c);
      DrawImage(&graphics, m_skin.m_pPanel, ColumnRect(c, TRUE));
      int mute = 0;
      // A failed read counts as not muted and shows the green lamp.
      const BOOL muted = CMixerApi::SetPlaybackLineMute(m_hMixer, FALSE, m_dwPlaybackLineId[k], &mute) && mute != 0;
      DrawImage(&graphics, muted ? m_skin.m_pLampBlack : m_skin.m_pLampGreen, LampRect(c, TRUE));
      PaintName(dc, m_strPlaybackDisplay[k], ColumnRect(c, TRUE), 2, 28);
    }
    if (m_pSpeakerLevels) {
      Gdiplus::ImageAttributes grey;
      // The speaker icon is drawn through a grey colour matrix.
      const Gdiplus::ColorMatrix matrix = GreyMatrix();
      grey.SetColorMatrix(&matrix);
      for (int i = 0; i < m_nSpeakerSliders; ++i) {
        const int speaker = m_pSpeakerLevels->GetSpeakerMap(i);
        // Painting stops at the first unmapped speaker, so later speaker columns get no panel,
        // lamp or name.
        if (speaker < 0) break;
        const int c = static_cast<int>(m_dwPlaybackLineCount) + i;
        const CRect column = ColumnRect(c, TRUE);
        DrawImage(&graphics, m_skin.m_pPanel, column);
        DrawImage(&graphics, m_skin.m_pLampGreen, LampRect(c, TRUE));
        if (m_skin.m_pSpeaker != nullptr && m_skin.m_pSpeaker->GetWidth() > 0) {
          graphics.DrawImage(m_skin.m_pSpeaker, Gdiplus::Rect(column.left + 6, column.top + 81, 13, 12), 0, 0,
                             static_cast<INT>(m_skin.m_pSpeaker->GetWidth()),
                             static_cast<INT>(m_skin.m_pSpeaker->GetHeight()), Gdiplus::UnitPixel, &grey);
        }
        const std::string name = m_pSpeakerLevels->GetSpeakerName(speaker);
        // Names of six or more characters get a smaller font and a rect 20 wider than the column
        // (10 each side); shorter names get a rect 10 wider.
        const int w = name.size() < 6 ? 10 : 20;
        CFont small;
        if (name.size() >= 6) {
          small.CreatePointFont((IsOsVistaOrLater() ? 6528 : 6336) / Dpi(), Settings()->FontFace().c_str());
        }
        // The small font is selected only when it was created, and the previous font is restored
        // right after DrawText.
        CFont* before = name.size() >= 6 ? dc->SelectObject(&small) : nullptr;
        CRect rect(column.left - w / 2, column.bottom + 2, column.right + w / 2, column.bottom + 28);
        dc->DrawText(name.c_str(), &rect, DT_CENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS);
        if (before != nullptr) dc->SelectObject(before);
      }
    }
  } else if (IsOsVistaOrLater()) {
    // From Vista on, the record view paints the endpoint columns instead of mixer lines.
    PaintEndpointColumns(dc, &graphics);
  } else {
    for (DWORD k = 0; k < m_dwRecordLineCount; ++k) {
      const int c = static_cast<int>(k);
      lr(c);
      DrawImage(&graphics, m_skin.m_pPanel, ColumnRect(c, FALSE));
      // A column without a select button gets the red lamp, as if it were selected.
      const BOOL selected = !m_pRecordSelect[k] || IsChecked(m_pRecordSelect[k].get());
      DrawImage(&graphics, selected ? m_skin.m_pLampRed : m_skin.m_pLampBlack, LampRect(c, FALSE));
      PaintName(dc, m_strRecordDisplay[k], ColumnRect(c, FALSE), 17, 43);
      // On the first paint of the loopback column, its name rect is recorded with PaintName's
      // offsets 17 and 43 and the tooltip is added. m_bLoopbackTipAdded stops later paints from
      // adding it again until ForgetLoopbackColumn clears the flag.
      if (!m_bLoopbackTipAdded && c == m_nLoopbackColumn) {
        const CRect column = ColumnRect(c, FALSE);
        const int len = static_cast<int>(m_strRecordDisplay[k].size());
        m_rcLoopbackName.SetRect(len > 5 ? column.left - 5 : column.left, column.bottom + 17,
                                 column.right + (len < 6 ? 5 : 15), column.bottom + 43);
        AddLoopbackTip();
      }
    }
  }
  // Restores the original font, so the DC leaves as it came.
  dc->SelectObject(oldFont);
}

void CMixerPage::AddLoopbackTip() {
  // Creates the tooltip on first use. Later calls delete the tool with the same id first, so only
  // one tool covers the loopback name.
  if (m_loopbackTip.m_hWnd == nullptr) {
    m_loopbackTip.Create(this);
  } else {
    m_loopbackTip.DelTool(this, kLoopbackToolId);
  }
  // The tool covers the name where it is drawn now.
  m_loopbackTip.AddTool(this, "Analog Loopback Transformation", &m_rcLoopbackName, kLoopbackToolId);
  m_loopbackTip.Activate(TRUE);
  m_bLoopbackTipAdded = TRUE;
}

void CMixerPage::ForgetLoopbackColumn() {
  // Called by DestroyLineControls. The tooltip window stays, but it is deactivated and its area
  // emptied until a later paint adds the tool again.
  m_nLoopbackColumn = -1;
  m_bLoopbackTipAdded = FALSE;
  m_rcLoopbackName.SetRectEmpty();
  if (m_loopbackTip.m_hWnd != nullptr) m_loopbackTip.Activate(FALSE);
}

// ---- Teardown -----------------------------------------------------------------------------------------

void CMixerPage::OnDestroy() {
  // Teardown order: the endpoint handle and endpoint controls, then the line columns, then the
  // mixer is closed. After that come the speaker sliders, the tooltip, the font, and the two
  // background bitmaps, which are nulled once deleted.
  CBaseWnd::OnDestroy();
  ReleaseTarnelDevHandle();
  DestroyVistaRecordControls();
  DestroyLineControls();
  CMixerApi::CloseMixer(&m_hMixer);
  DestroySpeakerSliders();
  if (m_loopbackTip.m_hWnd != nullptr) m_loopbackTip.DestroyWindow();
  m_textFont.DeleteObject();
  delete m_pPlaybackBackground;
  m_pPlaybackBackground = nullptr;
  delete m_pRecordBackground;
  m_pRecordBackground = nullptr;
}
