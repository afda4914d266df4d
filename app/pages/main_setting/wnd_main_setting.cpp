// The main setting page: hosts the HDMI tab and the DSP function list, shows
// the views of the chosen function and runs the shifter's auto-rotation.
#include "app/pages/main_setting/wnd_main_setting.h"

#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/pages/speaker_test/wnd_spk_test.h"
#include "app/shell/common/kv_log.h"

IMPLEMENT_DYNAMIC(CWndMainSetting, CBaseWnd)

BEGIN_MESSAGE_MAP(CWndMainSetting, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_PAINT()
  ON_WM_DESTROY()
  ON_WM_TIMER()
END_MESSAGE_MAP()

namespace {

// Called after any handled DSP command and after a 2x-set slider change that reports one; it
// passes no window, -1 and an empty text to the event instance.
void NotifyDspText() { CDevEventInstance::GetInstance()->NotifyDspText(nullptr, -1, ""); }

}  // namespace

CWndMainSetting::CWndMainSetting() = default;

// OnDestroy already deletes and nulls these four, so here they are deleted only if OnDestroy never
// ran; deleting a null pointer does nothing.
CWndMainSetting::~CWndMainSetting() {
  delete m_pRoom1;
  m_pRoom1 = nullptr;
  delete m_pRoom2;
  m_pRoom2 = nullptr;
  delete m_pDspList;
  m_pDspList = nullptr;
  delete m_pSpkTest;
  m_pSpkTest = nullptr;
}

// Order matters: the memory DC is prepared and filled with the background before the list and sets
// take m_pMemDC as their background, and the list exists before OnDspRowSelected runs at the end.
int CWndMainSetting::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  m_rcPage.SetRect(create->x, create->y, create->x + create->cx, create->y + create->cy);
  PrepareMemDC();
  if (m_pMemDC != nullptr && m_pBackgroundDC != nullptr) {
    m_pMemDC->BitBlt(0, 0, m_rcPage.Width(), m_rcPage.Height(), m_pBackgroundDC, 0, 0, SRCCOPY);
  }

  // The HDMI tab exists only when the driver call reports HDMI control; it pushes the list right
  // by 40 and the views right by 25.
  m_bHdmiTab = CDriverInstance2::GetInstance()->KVSUP_W_GetHDMICtrlEnable(&m_nHdmiSwitch);
  if (m_bHdmiTab) m_hdmiTab.Create(this, 0, 0, 50, 197);

  if (m_pDspList == nullptr) {
    m_pDspList = new CWndListDspFunctions;
    m_pDspList->m_pBackgroundDC = m_pMemDC;
    // Worked example: with the tab the list spans x 40..250 and the views start at 250; without it
    // the list spans 0..210 and the views start at 225.
    const int left = m_bHdmiTab ? 40 : 0;
    if (!m_pDspList->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(left, 0, left + 210, m_rcPage.Height()),
                            this, IDC_DSP_LIST)) {
      // A failed Create leaves the list null, and every later use checks for null.
      delete m_pDspList;
      m_pDspList = nullptr;
    }
  }

  const int x = m_bHdmiTab ? 250 : 225;
  // The rectangle invalidated whenever the shown views change, e.g. (225,6)-(445,226) without the
  // tab.
  m_rcViews.SetRect(x, 6, x + 220, 226);

  if (m_pSpkTest == nullptr) {
    m_pSpkTest = new CWndSpkTest;
    if (m_pSpkTest != nullptr) {
      const CRect rect(x, 18, x + 200, 218);
      // The speaker test gets the page's background DC rather than the memory DC, and is created
      // without WS_VISIBLE, so it stays hidden until its row is chosen.
      m_pSpkTest->m_pBackgroundDC = m_pBackgroundDC;
      m_pSpkTest->InitSkin(rect, "", "", 0, 0, 0, 0);
      if (!m_pSpkTest->Create(nullptr, nullptr, WS_CHILD, rect, this, kSpeakerTestPageId)) {
        delete m_pSpkTest;
        m_pSpkTest = nullptr;
      }
    }
  }
  // The views of the right-hand side.
  m_pRoom1 = new CShifterRoom;
  // Both rooms and the three sets overlap the same area; ShowViews decides which of them is
  // visible for the current row.
  m_pRoom1->Create(this, CRect(x, 28, x + 158, 185));
  m_rcVolumePanel.SetRect(x, 185, x + 158, 225);
  m_volumePanel.Create(this, x, 185, x + 158, 225, 1);
  m_setShifter.Create(CRect(x, 28, x + 200, 228), this, m_pMemDC);
  m_set2x.Create(CRect(x, 28, x + 200, 228), this, m_pMemDC);
  m_set2x.SetHost(this);
  m_pRoom2 = new CShifterRoom;
  m_pRoom2->Create(this, CRect(x, 28, x + 158, 185));
  m_setDolbyRoom.Create(CRect(x, 28, x + 158, 185), this, m_pMemDC);
  // Picks the starting views from the list's current row; this returns early if the list failed to
  // be created.
  OnDspRowSelected();
  return 0;
}

// SetRotationTimer kills the timer only while m_hWnd is still set; it always clears the timer id
// and the room's auto-rotation.
void CWndMainSetting::OnDestroy() {
  CBaseWnd::OnDestroy();
  SetRotationTimer(FALSE);
  if (m_pDspList != nullptr) {
    m_pDspList->DestroyWindow();
    delete m_pDspList;
    m_pDspList = nullptr;
  }
  if (m_pSpkTest != nullptr) {
    m_pSpkTest->DestroyWindow();
    delete m_pSpkTest;
    m_pSpkTest = nullptr;
  }
  delete m_pRoom1;
  m_pRoom1 = nullptr;
  delete m_pRoom2;
  m_pRoom2 = nullptr;
}

// ---- The views of the current row ----------------------------------------------------------------

void CWndMainSetting::ShowViews(const Views& views) {
  // Kept so that rows without their own case in OnDspRowSelected keep whatever views were last
  // shown.
  m_views = views;
  if (m_pRoom1 != nullptr) m_pRoom1->Show(views.firstRoom, 1);
  m_volumePanel.SetVisible(views.volumePanel);
  // When the second room is hidden, its current mode is passed back so hiding does not change it;
  // the 2x set's function is kept the same way.
  if (m_pRoom2 != nullptr) m_pRoom2->Show(views.secondRoom, views.secondRoom ? views.secondRoomMode : m_pRoom2->GetMode());
  m_set2x.SetFunction(views.twoXSet, views.twoXSet ? views.twoXFunction : m_set2x.GetFunction());
  m_setShifter.Show(views.shifterSet);
  m_setDolbyRoom.Show(views.dolbyRoomSet);
  if (m_pSpkTest != nullptr && m_pSpkTest->m_hWnd != nullptr) {
    m_pSpkTest->ShowWindow(views.speakerTest ? SW_SHOW : SW_HIDE);
  }
}

void CWndMainSetting::OnDspRowSelected() {
  if (m_pDspList == nullptr) return;
  const int row = m_pDspList->GetCurrentFunc();
  // Starts from the current views: the default case leaves them as they are, and each listed row
  // resets them to Views{} before turning its own views on.
  Views views = m_views;
  switch (row) {
    case DSP_ROW_HEADPHONE:
    case DSP_ROW_VSPEAKER:
      views = Views{};
      views.dolbyRoomSet = true;
      break;
    case DSP_ROW_SHIFTER:
      // The shifter's volume buttons step the levels this panel shows: it
      // comes with the room (nothing else ever shows it).
      views = Views{};
      views.firstRoom = true;
      views.volumePanel = true;
      views.shifterSet = true;
      break;
    case DSP_ROW_PROLOGIC2X:
    case DSP_ROW_NEOPC:
      views = Views{};
      views.secondRoom = true;
      // PROLOGIC2X gives mode 2 and NEOPC gives mode 3; the row id itself becomes the 2x set's
      // function.
      views.secondRoomMode = row == DSP_ROW_PROLOGIC2X ? 2 : 3;
      views.twoXSet = true;
      views.twoXFunction = row;
      break;
    case DSP_ROW_SPEAKER_TEST:
      // Already showing: nothing to refresh or re-show, only the repaint.
      if (m_pSpkTest != nullptr && m_pSpkTest->m_hWnd != nullptr && m_pSpkTest->IsWindowVisible()) {
        if (m_hWnd != nullptr) InvalidateRect(&m_rcViews, FALSE);
        return;
      }
      views = Views{};
      views.speakerTest = true;
      break;
    default:
      break;
  }
  ShowViews(views);
  // Only rows that show a room refresh it, and with FALSE, so the volume panel is not redrawn
  // here.
  if (row == DSP_ROW_SHIFTER || row == DSP_ROW_PROLOGIC2X || row == DSP_ROW_NEOPC) RefreshShifter(FALSE);
  if (m_hWnd != nullptr) InvalidateRect(&m_rcViews, FALSE);
}

// Reached through WM_MAINSETTING_REFRESH with the switched row's id in lParam.
void CWndMainSetting::OnDspRowSwitched(int id) {
  switch (id) {
    case DSP_ROW_HEADPHONE:
    case DSP_ROW_VSPEAKER:
      m_setDolbyRoom.Refresh();
      break;
    case DSP_ROW_SHIFTER:
      // A full refresh also redraws the volume panel; the rotation is then stopped.
      RefreshShifter(TRUE);
      StopRotation();
      m_setShifter.RefreshEnable();
      break;
    case DSP_ROW_PROLOGIC2X:
    case DSP_ROW_NEOPC:
      RefreshShifter(FALSE);
      m_set2x.Refresh();
      break;
    case DSP_ROW_SPEAKER_TEST:
      // The speaker test is refreshed here only while it is hidden.
      if (m_pSpkTest != nullptr && m_pSpkTest->m_hWnd != nullptr && !m_pSpkTest->IsWindowVisible()) {
        m_pSpkTest->RefreshState();
      }
      break;
    default:
      break;
  }
}

// full also redraws the volume panel; the second room is always refreshed without full.
void CWndMainSetting::RefreshShifter(BOOL full) {
  if (m_pRoom1 != nullptr) m_pRoom1->Refresh(full);
  if (full) RefreshVolumePanel();
  if (m_pRoom2 != nullptr) m_pRoom2->Refresh(FALSE);
}

void CWndMainSetting::ResetShifter() {
  if (m_pRoom1 != nullptr) m_pRoom1->RefreshOverlay();
  if (m_pRoom2 != nullptr) m_pRoom2->RefreshOverlay();
}

void CWndMainSetting::RefreshVolumePanel() {
  // Draws the whole page into the memory DC but copies only the panel's rectangle to the screen.
  if (!m_volumePanel.IsShown() || m_hWnd == nullptr || m_pMemDC == nullptr) return;
  m_volumePanel.RefreshLevels();
  Draw(m_pMemDC);
  CDC* dc = GetDC();
  if (dc == nullptr) return;
  const CRect& r = m_rcVolumePanel;
  dc->BitBlt(r.left, r.top, r.Width(), r.Height(), m_pMemDC, r.left, r.top, SRCCOPY);
  ReleaseDC(dc);
}

void CWndMainSetting::RefreshListState() {
  if (m_pDspList != nullptr) m_pDspList->RefreshState();
}

void CWndMainSetting::RefreshState() {
  RefreshListState();
  RefreshShifter(TRUE);
  m_setShifter.RefreshEnable();
  if (m_pSpkTest != nullptr) m_pSpkTest->RefreshState();
  m_set2x.Refresh();
  m_setDolbyRoom.Refresh();
}

void CWndMainSetting::OnAppModeChange() { StopRotation(); }

// ---- Shifter modes and auto-rotation -------------------------------------------------------------

void CWndMainSetting::SelectModeButton(UINT id) {
  m_nSelectedMode = id;
  // Walks every id from ROTATE_LEFT to PLAIN, so those ids must be contiguous; only the button
  // equal to id ends up checked, and missing buttons are skipped.
  for (UINT b = IDC_SHIFTER_ROTATE_LEFT; b <= IDC_SHIFTER_PLAIN; ++b) {
    CxSkinButton* button = m_setShifter.Button(b);
    if (button == nullptr || button->m_hWnd == nullptr) continue;
    button->SetChecked(b == id);
    button->Invalidate(FALSE);
  }
}

void CWndMainSetting::SetRotationTimer(BOOL on) {
  if (on) {
    // Kills any running timer before starting a new one, so only one rotation timer exists and the
    // interval restarts.
    if (m_nRotationTimer != 0) KillTimer(m_nRotationTimer);
    m_nRotationTimer = SetTimer(kAutoRotationTimer, kAutoRotationMs, nullptr);
    if (m_pRoom1 != nullptr) m_pRoom1->SetAutoRotate(TRUE);
    return;
  }
  // A zero m_nRotationTimer marks rotation as stopped; OnShifterCommand's reset case tests it.
  if (m_nRotationTimer != 0 && m_hWnd != nullptr) KillTimer(m_nRotationTimer);
  m_nRotationTimer = 0;
  if (m_pRoom1 != nullptr) m_pRoom1->SetAutoRotate(FALSE);
}

void CWndMainSetting::StopRotation() {
  SetRotationTimer(FALSE);
  // Stopping always falls back to the plain mode button and turns free hand off in both the page
  // and the room.
  SelectModeButton(IDC_SHIFTER_PLAIN);
  m_bFreeHand = FALSE;
  if (m_pRoom1 != nullptr) m_pRoom1->SetFreeHand(FALSE);
}

void CWndMainSetting::OnShifterCommand(UINT id) {
  if (m_pRoom1 == nullptr) return;
  switch (id) {
    case IDC_SHIFTER_RESET:
      if (m_nRotationTimer != 0) StopRotation();
      m_pRoom1->Reset();
      break;
    case IDC_SHIFTER_VOLUME_UP:
    case IDC_SHIFTER_VOLUME_DOWN:
      m_pRoom1->StepVolume(id == IDC_SHIFTER_VOLUME_UP);
      break;
    case IDC_SHIFTER_ROTATE_LEFT:
    case IDC_SHIFTER_ROTATE_RIGHT:
      // Clicking the already selected rotation button stops rotation; otherwise direction 0 means
      // left and 1 means right.
      if (m_nSelectedMode == id) {
        StopRotation();
      } else {
        m_nRotationDirection = id == IDC_SHIFTER_ROTATE_LEFT ? 0 : 1;
        SelectModeButton(id);
        SetRotationTimer(TRUE);
      }
      break;
    case IDC_SHIFTER_FREE_HAND:
      // Free hand ends any rotation, but selects its own button instead of plain.
      SetRotationTimer(FALSE);
      SelectModeButton(IDC_SHIFTER_FREE_HAND);
      m_bFreeHand = TRUE;
      m_pRoom1->SetFreeHand(TRUE);
      break;
    case IDC_SHIFTER_PLAIN:
      StopRotation();
      break;
    default:
      break;
  }
}

void CWndMainSetting::OnTimer(UINT_PTR id) {
  if (id != kAutoRotationTimer) return;
  int on = 0;
  // Each tick rotates only while the SDK call succeeds and reports a non-zero state; any failure
  // or zero stops rotation and reselects the plain button.
  if (CDSPFuncSDK::SetXVSpeakerState(FALSE, &on) && on != 0) {
    if (m_pRoom1 != nullptr) m_pRoom1->OnRotateTimer(m_nRotationDirection);
  } else {
    StopRotation();
  }
}

// ---- Messages and commands -----------------------------------------------------------------------

LRESULT CWndMainSetting::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // wParam chooses the refresh; the checks are independent ifs, and lParam matters only for
  // kRefreshFuncSwitched.
  if (message == WM_MAINSETTING_REFRESH) {
    if (wParam == kRefreshVolumePanel) RefreshVolumePanel();
    if (wParam == kRefreshCurrentFuncChanged) OnDspRowSelected();
    if (wParam == kRefreshFuncSwitched) OnDspRowSwitched(static_cast<int>(lParam));
    if (wParam == kRefreshSpeakerTestPage && m_pSpkTest != nullptr) m_pSpkTest->RefreshState();
  } else if (message == kUpdateDhStatus) {
    if (m_pDspList != nullptr) m_pDspList->RefreshRowStates();
    m_setDolbyRoom.Refresh();
  } else if (message == WM_MYSLIDER_POSCHANGING) {
    if (m_set2x.OnSliderChange(reinterpret_cast<CMySlider*>(wParam))) NotifyDspText();
  } else if (message == WM_HDMI_OUTPUT_CHANGED) {
    if (m_pDspList != nullptr) m_pDspList->RefreshHdmiState();
    if (m_bHdmiTab) m_hdmiTab.Refresh();
    if (m_pSpkTest != nullptr) m_pSpkTest->RefreshState();
  }
  // Every message, handled here or not, still reaches the base window procedure.
  return CBaseWnd::WindowProc(message, wParam, lParam);
}

BOOL CWndMainSetting::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Each id range goes to the set that owns it; NotifyDspText is sent once if any of the ranges
  // matched.
  const UINT id = LOWORD(wParam);
  bool handled = false;
  if (id >= 2452 && id <= 2454) {
    m_set2x.OnCommand(id);
    handled = true;
  }
  if (id >= IDC_SHIFTER_RESET && id <= IDC_SHIFTER_PLAIN) {
    OnShifterCommand(id);
    handled = true;
  }
  if ((id >= 2481 && id <= 2483) || id == 2486 || id == 2487) {
    m_setDolbyRoom.OnCommand(id);
    handled = true;
  }
  if (handled) NotifyDspText();
  // The base class still sees every command, including the ones handled above.
  return CBaseWnd::OnCommand(wParam, lParam);
}

// ---- Drawing and mouse ---------------------------------------------------------------------------

void CWndMainSetting::Draw(CDC* dc) {
  // Later draws cover earlier ones: background, HDMI tab, sets, then the rooms, with the volume
  // panel drawn over the first room.
  if (m_pBackgroundDC != nullptr) dc->BitBlt(0, 0, m_rcPage.Width(), m_rcPage.Height(), m_pBackgroundDC, 0, 0, SRCCOPY);
  if (m_bHdmiTab) m_hdmiTab.Draw(dc);
  m_set2x.Draw(dc);
  m_setShifter.Draw(dc);
  if (m_pRoom1 != nullptr) m_pRoom1->Draw(dc);
  if (m_volumePanel.IsShown()) m_volumePanel.Draw(dc);
  if (m_pRoom2 != nullptr) m_pRoom2->Draw(dc);
  m_setDolbyRoom.Draw(dc);
}

void CWndMainSetting::OnPaint() {
  CPaintDC paint(this);
  if (m_pMemDC == nullptr) return;
  Draw(m_pMemDC);
  // Double buffering: the whole page is composed in the memory DC, then copied in one blit.
  paint.BitBlt(0, 0, m_rcPage.Width(), m_rcPage.Height(), m_pMemDC, 0, 0, SRCCOPY);
}

void CWndMainSetting::OnLButtonDown(UINT flags, CPoint point) {
  // A click the HDMI tab handles stops here; otherwise the 2x set and both rooms each receive it.
  if (m_bHdmiTab && m_hdmiTab.OnLButtonDown(flags, point.x, point.y)) return;
  m_set2x.OnLButtonDown(point);
  if (m_pRoom1 != nullptr) m_pRoom1->OnLButtonDown(flags, point.x, point.y);
  if (m_pRoom2 != nullptr) m_pRoom2->OnLButtonDown(flags, point.x, point.y);
  CBaseWnd::OnLButtonDown(flags, point);
}

void CWndMainSetting::OnLButtonUp(UINT flags, CPoint point) {
  // The tab's tooltip hears a release as a move.
  if (m_bHdmiTab) m_hdmiTab.OnMouseMove(flags, point.x, point.y);
  if (m_pRoom1 != nullptr) m_pRoom1->OnLButtonUp(flags, point.x, point.y);
  if (m_pRoom2 != nullptr) m_pRoom2->OnLButtonUp(flags, point.x, point.y);
  CBaseWnd::OnLButtonUp(flags, point);
}

// Every move goes to the tab and both rooms; each of them decides for itself whether the point
// matters.
void CWndMainSetting::OnMouseMove(UINT flags, CPoint point) {
  if (m_bHdmiTab) m_hdmiTab.OnMouseMove(flags, point.x, point.y);
  if (m_pRoom1 != nullptr) m_pRoom1->OnMouseMove(flags, point.x, point.y);
  if (m_pRoom2 != nullptr) m_pRoom2->OnMouseMove(flags, point.x, point.y);
  CBaseWnd::OnMouseMove(flags, point);
}
