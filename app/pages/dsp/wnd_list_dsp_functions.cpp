// The DSP function list: its window, rows, switching rules and drawing. The
// output controls' contents and handlers live with the output controls.
#include "app/pages/dsp/wnd_list_dsp_functions.h"

#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/panels/hdmi_label.h"
#include "app/players/hook_switch_access.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/audio_input_notice_dlg.h"
#include "app/shell/skin/notice_dlg.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

#include <cstdio>

IMPLEMENT_DYNAMIC(CWndListDspFunctions, CBaseWnd)

BEGIN_MESSAGE_MAP(CWndListDspFunctions, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
END_MESSAGE_MAP()

BOOL CWndListDspFunctions::SpeakerTestAvailable() { return TestDivoConnection(); }

namespace {

bool IsSwitchableFunc(int id) {
  return id == DSP_ROW_HEADPHONE || id == DSP_ROW_VSPEAKER || id == DSP_ROW_SHIFTER || id == DSP_ROW_PROLOGIC2X ||
         id == DSP_ROW_NEOPC || id == DSP_ROW_SPEAKER_TEST;
}

// The availability code of a function id.
int AvailabilityCode(int id) {
  switch (id) {
    case DSP_ROW_SHIFTER:
      return DSP_FUNC_SHIFTER;
    case DSP_ROW_PROLOGIC2X:
      return DSP_FUNC_PROLOGIC2X;
    case DSP_ROW_NEOPC:
      return DSP_FUNC_NEOPC;
    case DSP_ROW_HEADPHONE:
      return DSP_FUNC_HEADPHONE;
    case DSP_ROW_VSPEAKER:
      return DSP_FUNC_VSPEAKER;
  }
  // Only the five switchable functions have a code; the speaker test and any unknown id fall
  // through to 0, and RefreshFuncUsableVista passes only the five.
  return 0;
}

// The plain switch of a function (no rules).
BOOL Switch(int id, BOOL set, int* state) {
  // Raw driver access with no dependency rules: set FALSE reads the function's state into *state,
  // set TRUE writes *state. The speaker test has no driver switch, so it returns FALSE like an
  // unknown id.
  switch (id) {
    case DSP_ROW_HEADPHONE:
      return CDSPFuncSDK::SetXDolbyHeadphoneState(set, state);
    case DSP_ROW_VSPEAKER:
      return CDSPFuncSDK::SetXDolbyVirtualSpeakerState(set, state);
    case DSP_ROW_SHIFTER:
      return CDSPFuncSDK::SetXVSpeakerState(set, state);
    case DSP_ROW_PROLOGIC2X:
      return CDSPFuncSDK::SetXPrologic2XState(set, state);
    case DSP_ROW_NEOPC:
      return CDSPFuncSDK::SetXNeoPCState(set, state);
  }
  return FALSE;
}

// Reads a function; switches it off when it reads on.
void SwitchOffWhenOn(int id) {
  int state = 0;
  // The write happens only when the read both succeeds and returns non-zero, so a function that
  // cannot be read is never written.
  if (Switch(id, FALSE, &state) && state != 0) {
    int off = 0;
    Switch(id, TRUE, &off);
  }
}

}  // namespace

// Maps the S/PDIF mode first and falls back to the analog index: mode 16 gives 0x200 and mode 32
// gives 0x201 (the header's DDL and DTS types). Any other mode uses OutputTypeFromAnalogIndex, so
// analog index 1 gives 0x101, the two-speaker type that SetXDspFuncState and IsPrologicUsable test
// for.
int CWndListDspFunctions::getCurrentOutputType() {
  int type = kOutputTypeIllegal;
  const int mode = CDSPFuncSDK::GetSpdifMode();
  if (mode == 16) {
    type = 0x200;
  } else if (mode == 32) {
    type = 0x201;
  } else {
    type = OutputTypeFromAnalogIndex(static_cast<int>(CDSPFuncSDK::GetAnalogOutputIndex()));
  }
  KvLogLine(
      "getCurrentOutputType() --  current output is (%4x), 0x100-HP ~ 0x104-8ch, 0x200-DDL,0x201-DTS,0x20-Ileagal \n",
      type);
  return type;
}

CWndListDspFunctions::CWndListDspFunctions() {
  LOGFONTA logFont = {};
  // The height comes out near 13 px at common DPI values: at 96 DPI 9600/96=100,
  // MulDiv(100,96,72)=133, /10=13; at 144 DPI 66, then 132, then 13. The title font therefore
  // keeps its pixel size as DPI changes.
  logFont.lfHeight = MulDiv(9600 / Dpi(), Dpi(), 72) / 10;
  // 1 is DEFAULT_CHARSET; the face name is copied with snprintf so an overlong setting is
  // truncated and still terminated.
  logFont.lfCharSet = 1;
  std::snprintf(logFont.lfFaceName, sizeof logFont.lfFaceName, "%s", Settings()->FontFace().c_str());
  m_titleFont.CreateFontIndirect(&logFont);
}

CWndListDspFunctions::~CWndListDspFunctions() {
  m_titleFont.DeleteObject();
  // Writes back the S/PDIF value OnCreate read into m_nRememberedSpdif; it is 0 when that read
  // failed.
  CDSPFuncSDK::WriteValSpdif(m_nRememberedSpdif);
  delete m_pListBackground;
  m_pListBackground = nullptr;
  FreeMemDC();
  if (m_hComboFont != nullptr) DeleteObject(m_hComboFont);
  ClearRows();
  // The list owns its status lists and deletes each one; m_pCurrentStatusList only points into
  // that array, so it is cleared rather than deleted.
  for (INT_PTR i = 0; i < m_statusLists.GetSize(); ++i) delete m_statusLists[i];
  m_statusLists.RemoveAll();
  m_pCurrentStatusList = nullptr;
}

BOOL CWndListDspFunctions::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                                  UINT id, void* context) {
  m_rcWindow = rect;
  // A drawing choice, beyond the plain create: the list paints its whole area
  // through its memory DC, and WS_CLIPCHILDREN keeps its combos out of that
  // paint (else they flicker until they repaint).
  return CWnd::Create(className, windowName, style | WS_CLIPCHILDREN, rect, parent, id, context);
}

BOOL CWndListDspFunctions::PreTranslateMessage(MSG* msg) { return CWnd::PreTranslateMessage(msg); }

// ---- Switching rules -----------------------------------------------------------------------------

BOOL CWndListDspFunctions::SetXDspFuncState(int id, BOOL set, int* state) {
  // Each case returns whether the function is usable now and leaves its state in *state. With set
  // FALSE it only reads, though a function that is no longer allowed is switched off as it is
  // read. BuildRows and RefreshRowStates use the return value as the row's usable flag.
  switch (id) {
    case DSP_ROW_SHIFTER: {
      // On headphones and two speakers the shifter needs a virtualizer.
      if (CDSPFuncSDK::GetVirtualizerState()) return CDSPFuncSDK::SetXVSpeakerState(set, state);
      // Without a virtualizer, a shifter that still reads on is written to 0, and the row reports
      // unusable whatever was asked.
      int shifter = 0;
      if (CDSPFuncSDK::SetXVSpeakerState(FALSE, &shifter) && shifter != 0) {
        *state = 0;
        CDSPFuncSDK::SetXVSpeakerState(TRUE, state);
      }
      return FALSE;
    }
    case DSP_ROW_PROLOGIC2X: {
      // The state is read before the rule check so that, when neither a virtualizer nor the
      // shifter is on, a running Pro Logic IIx can be turned off before FALSE is returned.
      int before = 0;
      CDSPFuncSDK::SetXPrologic2XState(FALSE, &before);
      if (!CDSPFuncSDK::IsVirtualizerOrShifterOn()) {
        if (before != 0) {
          *state = 0;
          CDSPFuncSDK::SetXPrologic2XState(TRUE, state);
        }
        return FALSE;
      }
      const BOOL ok = CDSPFuncSDK::SetXPrologic2XState(set, state);
      // Pro Logic IIx and Neo:PC exclude each other: switching one on turns the other off when it
      // reads on.
      if (ok && set && *state != 0) SwitchOffWhenOn(DSP_ROW_NEOPC);
      return ok;
    }
    case DSP_ROW_NEOPC: {
      // Unlike Pro Logic IIx, Neo:PC is written off here without a read, and its previous state is
      // lost into *state (now 0).
      if (!CDSPFuncSDK::IsVirtualizerOrShifterOn()) {
        *state = 0;
        CDSPFuncSDK::SetXNeoPCState(TRUE, state);
        return FALSE;
      }
      const BOOL ok = CDSPFuncSDK::SetXNeoPCState(set, state);
      if (ok && set && *state != 0) SwitchOffWhenOn(DSP_ROW_PROLOGIC2X);
      return ok;
    }
    case DSP_ROW_HEADPHONE: {
      const BOOL ok = CDSPFuncSDK::SetXDolbyHeadphoneState(set, state);
      // Turning the headphone on leaves Pro Logic IIx and stops Neo:PC, but only when both read
      // on.
      if (ok && set && *state != 0) {
        int prologic = 0, neo = 0;
        if (CDSPFuncSDK::SetXPrologic2XState(FALSE, &prologic) && prologic != 0 &&
            CDSPFuncSDK::SetXNeoPCState(FALSE, &neo) && neo != 0) {
          int off = 0;
          CDSPFuncSDK::SetXNeoPCState(TRUE, &off);
        }
      }
      return ok;
    }
    case DSP_ROW_VSPEAKER: {
      const BOOL ok = CDSPFuncSDK::SetXDolbyVirtualSpeakerState(set, state);
      // On the two-speaker analog output, the virtual-speaker state is mirrored into Pro Logic IIx
      // after every successful read or write. On Vista and later this happens only when the
      // speaker-channel query succeeds and reports exactly 2 channels.
      if (ok && getCurrentOutputType() == 0x101) {
        bool copy = true;
        if (IsOsVistaOrLater()) {
          unsigned channels = 0;
          copy = CDSPFuncSDK::s_VistaSetSpeakerChannel(FALSE, &channels) && channels == 2;
        }
        if (copy) {
          int same = *state;
          CDSPFuncSDK::SetXPrologic2XState(TRUE, &same);
        }
      }
      return ok;
    }
    // The speaker test has no driver switch: it always reads off and always counts as usable.
    case DSP_ROW_SPEAKER_TEST:
      *state = 0;
      return TRUE;
  }
  *state = 0;
  return FALSE;
}

BOOL CWndListDspFunctions::IsFuncSupported(int id) {
  // A function counts as supported when its plain read succeeds; the speaker test counts as
  // supported without a read.
  if (id == DSP_ROW_SPEAKER_TEST) return TRUE;
  int state = 0;
  return Switch(id, FALSE, &state);
}

// ---- Row list ------------------------------------------------------------------------------------

void CWndListDspFunctions::RefreshFuncList() {
  // Vista and later ask the driver which functions are available; older systems derive the list
  // from the analog output.
  if (IsOsVistaOrLater()) {
    RefreshFuncUsableVista();
  } else {
    RefreshFuncUsableReferToOutput();
  }
}

void CWndListDspFunctions::RefreshFuncUsableReferToOutput() {
  int index = static_cast<int>(CDSPFuncSDK::GetAnalogOutputIndex());
  KvLogLine("CWndListDspFunctions::RefreshFuncUsableReferToOutput, channel current(%d)\n", index);
  // An active S/PDIF encoder makes the list use index 3, the surround set, whatever the analog
  // combo shows.
  if (CDSPFuncSDK::IsSpdifEncoderOn()) {
    KvLogLine("because spdif DDL or DTS on, analog out suppose to 6ch\n");
    index = 3;
  }
  static const int kHeadphones[] = {DSP_ROW_SHIFTER, DSP_ROW_PROLOGIC2X, DSP_ROW_NEOPC, DSP_ROW_HEADPHONE,
                                    DSP_ROW_SPEAKER_TEST};
  static const int kTwoSpeakers[] = {DSP_ROW_SHIFTER, DSP_ROW_VSPEAKER, DSP_ROW_SPEAKER_TEST};
  static const int kSurround[] = {DSP_ROW_SHIFTER, DSP_ROW_PROLOGIC2X, DSP_ROW_NEOPC, DSP_ROW_SPEAKER_TEST};
  static const int kOther[] = {DSP_ROW_SPEAKER_TEST};
  // Index 0 keeps up to five ids, 1 up to three, 2..4 up to four, anything else only the speaker
  // test. For example, index 1 checks the shifter, virtual speaker and speaker test, and keeps
  // those whose reads succeed. Each list ends with the speaker test, which IsFuncSupported always
  // accepts.
  const int* candidates = kOther;
  int count = 1;
  if (index == 0) {
    candidates = kHeadphones;
    count = 5;
  } else if (index == 1) {
    candidates = kTwoSpeakers;
    count = 3;
  } else if (index >= 2 && index <= 4) {
    candidates = kSurround;
    count = 4;
  }
  // Five slots hold the longest candidate list.
  int kept[5];
  int keptCount = 0;
  for (int i = 0; i < count; ++i) {
    if (IsFuncSupported(candidates[i])) kept[keptCount++] = candidates[i];
  }
  // Functions left out of the list are switched off before the rows are built, so no hidden
  // function stays on.
  TurnOffUnlistedFuncs(kept, keptCount);
  BuildRows(kept, keptCount);
}

// Writes 0 to each of the five driver functions not in kept and then announces the change. The
// speaker test is not in kFuncs, so it is never written.
void CWndListDspFunctions::TurnOffUnlistedFuncs(const int* kept, int count) {
  static const int kFuncs[] = {DSP_ROW_SHIFTER, DSP_ROW_PROLOGIC2X, DSP_ROW_NEOPC, DSP_ROW_HEADPHONE,
                               DSP_ROW_VSPEAKER};
  for (int id : kFuncs) {
    bool listed = false;
    for (int i = 0; i < count; ++i) listed = listed || kept[i] == id;
    if (listed) continue;
    int off = 0;
    Switch(id, TRUE, &off);
  }
  CDevEventInstance::GetInstance()->NotifyDspFuncChange();
}

void CWndListDspFunctions::RefreshFuncUsableVista() {
  static const int kFuncs[] = {DSP_ROW_SHIFTER, DSP_ROW_PROLOGIC2X, DSP_ROW_NEOPC, DSP_ROW_HEADPHONE,
                               DSP_ROW_VSPEAKER};
  // Six slots hold the five functions plus the speaker test, which is always appended last.
  int kept[6];
  int count = 0;
  for (int id : kFuncs) {
    // A function gets a row only when DisableUnavailableFunc returns non-zero for its availability
    // code and a plain read succeeds. This path does not write unlisted functions off.
    if (CDSPFuncSDK::DisableUnavailableFunc(AvailabilityCode(id)) && IsFuncSupported(id)) kept[count++] = id;
  }
  kept[count++] = DSP_ROW_SPEAKER_TEST;
  BuildRows(kept, count);
  CDevEventInstance::GetInstance()->NotifyDspFuncChange();
}

void CWndListDspFunctions::ClearRows() {
  for (INT_PTR i = 0; i < m_pList_RowDspFunc.GetSize(); ++i) delete m_pList_RowDspFunc[i];
  m_pList_RowDspFunc.RemoveAll();
}

CRowDspFunc* CWndListDspFunctions::FindRow(int id) const {
  for (INT_PTR i = 0; i < m_pList_RowDspFunc.GetSize(); ++i) {
    if (m_pList_RowDspFunc[i]->GetId() == id) return m_pList_RowDspFunc[i];
  }
  return nullptr;
}

// Rows are rebuilt from scratch and each is 16 px tall, stacked from m_rcRows.top. m_rcRows is 64
// px high, so a five-row list puts its fifth row, the hidden speaker test, at top+64..top+80, just
// below the rectangle. An empty id list keeps no rows and leaves m_nCountRow and the selection
// unchanged.
void CWndListDspFunctions::BuildRows(const int* ids, int count) {
  ClearRows();
  if (count <= 0) {
    if (m_hWnd != nullptr) Invalidate(FALSE);
    return;
  }
  m_nCountRow = count;
  for (int i = 0; i < count; ++i) {
    auto* row = new CRowDspFunc;
    const int top = m_rcRows.top + 16 * i;
    row->Init(this, m_rcRows.left, top, m_rcRows.right, top + 16, ids[i],
              ids[i] == DSP_ROW_SPEAKER_TEST ? CRowDspFunc::kKindNone : CRowDspFunc::kKindCheck);
    int state = 0;
    // A read, not a write: the usable flag and on flag come from SetXDspFuncState's result and
    // state, which may switch off a function that is no longer allowed.
    row->SetUsable(SetXDspFuncState(ids[i], FALSE, &state));
    row->SetOn(state != 0);
    // The speaker test is the button's: its row is never drawn nor clicked.
    if (ids[i] == DSP_ROW_SPEAKER_TEST) row->SetVisible(SW_HIDE);
    m_pList_RowDspFunc.Add(row);
  }
  CRowDspFunc* current = FindRow(m_nCurrentFunc);
  // When the previously current function has no row or is unusable, the page is told first, with
  // the old id. The selection then falls to row 0, which is the speaker test when it is the only
  // row.
  if (current == nullptr || !current->IsUsable()) {
    PostRefresh(kRefreshCurrentFuncChanged, m_nCurrentFunc);
    current = m_pList_RowDspFunc[0];
  }
  current->SetSelected(TRUE);
  m_nCurrentFunc = current->GetId();
  InvalidateRows();
}

void CWndListDspFunctions::InvalidateRows() {
  KvLogLine("CWndListDspFunctions::InvalidateRows  :  m_pList_RowDspFunc.GetSize(%d), m_nCountRow(%d)\n",
            static_cast<int>(m_pList_RowDspFunc.GetSize()), m_nCountRow);
  if (m_hWnd == nullptr) return;
  // The second rectangle covers the last row, which can lie below m_rcRows (see BuildRows).
  InvalidateRect(&m_rcRows, FALSE);
  if (m_pList_RowDspFunc.GetSize() > 0) {
    const CRect last = m_pList_RowDspFunc[m_pList_RowDspFunc.GetSize() - 1]->RowRect();
    InvalidateRect(&last, FALSE);
  }
}

void CWndListDspFunctions::PostRefresh(WPARAM what, LPARAM id) {
  // Nothing is posted before the window exists or when it has no parent.
  CWnd* parent = m_hWnd != nullptr ? GetParent() : nullptr;
  if (parent != nullptr) parent->PostMessage(WM_MAINSETTING_REFRESH, what, id);
}

void CWndListDspFunctions::RefreshRowStates() {
  for (INT_PTR i = 0; i < m_pList_RowDspFunc.GetSize(); ++i) {
    CRowDspFunc* row = m_pList_RowDspFunc[i];
    int state = 0;
    row->SetUsable(SetXDspFuncState(row->GetId(), FALSE, &state));
    row->SetOn(state != 0);
    // The page stops the auto-rotation of a shifter that cannot run.
    if (row->GetId() == DSP_ROW_SHIFTER && !row->IsUsable()) PostRefresh(kRefreshFuncSwitched, DSP_ROW_SHIFTER);
    // m_nCurrentFunc follows whichever row is marked selected, so a stale id is corrected on each
    // refresh.
    if (row->IsSelected()) m_nCurrentFunc = row->GetId();
  }
  InvalidateRows();
}

void CWndListDspFunctions::RefreshRowStatesAndNotify() {
  RefreshRowStates();
  PostRefresh(kRefreshFuncSwitched, m_nCurrentFunc);
}

void CWndListDspFunctions::RefreshState() {
  // Order: channel first, then S/PDIF and sample rate, and the rows last, so the rows are read
  // after the output settings have been refreshed.
  RefreshStateChannel(0);
  RefreshSpdifState();
  RefreshSampleRate();
  RefreshRowStates();
}

void CWndListDspFunctions::OnChangSpk() {
  KvLogLine("CWndListDspFunctions::OnChangSpk() \n");
  RefreshStateChannel(0);
}

// ---- Clicks --------------------------------------------------------------------------------------

void CWndListDspFunctions::SelectRow(CRowDspFunc* row) {
  // The old row is unmarked before the new one is marked, so only one row is selected.
  if (CRowDspFunc* old = FindRow(m_nCurrentFunc)) old->SetSelected(FALSE);
  row->SetSelected(TRUE);
  m_nCurrentFunc = row->GetId();
  InvalidateRows();
}

// Does not unmark other rows; Refresh2xRows unmarks the current row before calling this.
void CWndListDspFunctions::SelectFirstRow() {
  if (m_pList_RowDspFunc.GetSize() == 0) return;
  CRowDspFunc* first = m_pList_RowDspFunc[0];
  first->SetSelected(TRUE);
  if (m_hWnd != nullptr) InvalidateRect(&first->RowRect(), FALSE);
  m_nCurrentFunc = first->GetId();
}

BOOL CWndListDspFunctions::Refresh2xRows() {
  // Pro Logic IIx and Neo:PC can only run with a virtualizer or shifter on. When neither is on and
  // one of them is selected, the selection moves to the first row and TRUE is returned.
  if (CDSPFuncSDK::IsVirtualizerOrShifterOn()) return FALSE;
  if (m_nCurrentFunc != DSP_ROW_PROLOGIC2X && m_nCurrentFunc != DSP_ROW_NEOPC) return FALSE;
  if (CRowDspFunc* row = FindRow(m_nCurrentFunc)) row->SetSelected(FALSE);
  SelectFirstRow();
  return TRUE;
}

void CWndListDspFunctions::OnRowClicked(int id, BOOL label) {
  CRowDspFunc* row = FindRow(id);
  if (row == nullptr) return;
  const int previous = m_nCurrentFunc;
  bool changed = false;
  bool currentChanged = false;
  // A text click, or a check click on an off row, moves the selection when the row is not already
  // current. A check click on a row that is on switches it off without selecting it.
  if ((label || !row->IsOn()) && m_nCurrentFunc != id) {
    SelectRow(row);
    currentChanged = true;
    changed = true;
  }
  bool doSwitch = false;
  // Examples: a text click on another row only selects it; a text click on the current row toggles
  // it; a check click on an off row selects it and switches it on. The speaker test is never
  // switched.
  if (id != DSP_ROW_SPEAKER_TEST) doSwitch = !label || !currentChanged;
  if (doSwitch) {
    // The requested state is the opposite of the row's on flag: 1 to turn on, 0 to turn off.
    int state = row->IsOn() ? 0 : 1;
    if (SetXDspFuncState(id, TRUE, &state)) {
      row->SetOn(state != 0);
      CDevEventInstance::GetInstance()->NotifyDspText(nullptr, -1, "");
      // Every row is read again, since one switch can change others (Pro Logic IIx and Neo:PC,
      // headphone and Neo:PC, virtual speaker and Pro Logic IIx).
      RefreshRowStates();
      changed = true;
    }
  }
  // A selection moved off a decoder that can no longer run is a change too:
  // the page must show the first row's views.
  const BOOL moved = Refresh2xRows();
  if (changed || moved) {
    // kRefreshCurrentFuncChanged is posted when the selection moved, by this click or by
    // Refresh2xRows; otherwise kRefreshFuncSwitched. Either way the message carries the clicked
    // id.
    const bool current = m_nCurrentFunc != previous || moved;
    PostRefresh(current ? kRefreshCurrentFuncChanged : kRefreshFuncSwitched, id);
  }
  // Sent after every click, including clicks that changed nothing.
  CDevEventInstance::GetInstance()->NotifyDspFuncChange();
}

BOOL CWndListDspFunctions::IsSpeakerTestSelected() const { return m_nCurrentFunc == DSP_ROW_SPEAKER_TEST; }

void CWndListDspFunctions::OnSpeakerTestButton() {
  const BOOL selected = IsSpeakerTestSelected();
  // The button shows the opposite of the selection before the click, which is the state it has
  // after the click.
  if (m_btnSpeakerTest.m_hWnd != nullptr) m_btnSpeakerTest.SetChecked(!selected);
  if (selected) {
    // Leaving the speaker test acts as a text click on the first row, which selects it without
    // switching it.
    if (m_pList_RowDspFunc.GetSize() > 0) OnRowClicked(m_pList_RowDspFunc[0]->GetId(), TRUE);
  } else {
    OnRowClicked(DSP_ROW_SPEAKER_TEST, TRUE);
  }
}

// ---- Upmix of the live AC-3 encoder --------------------------------------------------------------

BOOL CWndListDspFunctions::IsPrologicUsable(BOOL virtualSpeakerException) {
  // Before Vista, being supported is enough. On Vista and later the driver's availability check
  // decides, except on the two-speaker output when the caller asks for the exception: there a
  // successful virtual-speaker read makes Pro Logic IIx unusable.
  if (!IsOsVistaOrLater()) return IsFuncSupported(DSP_ROW_PROLOGIC2X);
  if (virtualSpeakerException && getCurrentOutputType() == 0x101) {
    int state = 0;
    if (CDSPFuncSDK::SetXDolbyVirtualSpeakerState(FALSE, &state)) return FALSE;
  }
  return CDSPFuncSDK::DisableUnavailableFunc(DSP_FUNC_PROLOGIC2X);
}

void CWndListDspFunctions::ApplyDdlUpmix() {
  int flag = 0;
  CDSPFuncSDK::GetDDLUpmixPrologic2X(&flag);
  // The upmix is applied only when its flag reads 1, S/PDIF is in mode 16 (the DDL type in
  // getCurrentOutputType) and Pro Logic IIx is usable under the two-speaker exception.
  if (flag != 1 || CDSPFuncSDK::GetSpdifMode() != 16 || !IsPrologicUsable(TRUE)) return;
  int on = 1;
  if (CDSPFuncSDK::SetXPrologic2XState(TRUE, &on)) {
    if (CRowDspFunc* row = FindRow(DSP_ROW_PROLOGIC2X)) row->SetOn(TRUE);
    PostRefresh(kRefreshFuncSwitched, DSP_ROW_PROLOGIC2X);
  }
  int neo = 0;
  // Neo:PC is stopped even when the Pro Logic IIx write failed, keeping the two exclusive.
  if (CDSPFuncSDK::SetXNeoPCState(FALSE, &neo) && neo != 0) {
    int off = 0;
    CDSPFuncSDK::SetXNeoPCState(TRUE, &off);
    if (CRowDspFunc* row = FindRow(DSP_ROW_NEOPC)) row->SetOn(FALSE);
    PostRefresh(kRefreshFuncSwitched, DSP_ROW_NEOPC);
  }
  CDevEventInstance::GetInstance()->NotifyDspFuncChange();
}

void CWndListDspFunctions::RefreshSpdifMenuButton() {
  // The menu button is shown only in mode 16, with Pro Logic IIx usable without the exception and
  // HDMI off. The upmix is then re-applied, whatever the button's visibility.
  const BOOL show = CDSPFuncSDK::GetSpdifMode() == 16 && IsPrologicUsable(FALSE) && !m_bHdmiOn;
  if (m_btnSpdifMenu.m_hWnd != nullptr) m_btnSpdifMenu.ShowWindow(show ? SW_SHOW : SW_HIDE);
  ApplyDdlUpmix();
}

void CWndListDspFunctions::OnSpdifMenuButton() {
  CDlgParamSetting menu(this);
  // A cancelled dialog changes nothing; after OK the upmix is applied again with whatever the
  // dialog stored.
  if (menu.DoModal() != IDOK) return;
  ApplyDdlUpmix();
  int flag = 0;
  CDSPFuncSDK::GetDDLUpmixPrologic2X(&flag);
  if (flag == 1) CDevEventInstance::GetInstance()->NotifyDspText(nullptr, -1, "");
}

// ---- Messages ------------------------------------------------------------------------------------

LRESULT CWndListDspFunctions::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Only ids from the function list are handled; the message then still goes to the base class.
  // The speaker-test button is updated to match the selection after the click.
  if (message == WM_DSPROW_CLICK && IsSwitchableFunc(static_cast<int>(wParam))) {
    OnRowClicked(static_cast<int>(wParam), lParam != 0);
    const BOOL checked = IsSpeakerTestSelected();
    if (m_btnSpeakerTest.m_hWnd != nullptr && m_btnSpeakerTest.IsActive() != checked) {
      m_btnSpeakerTest.SetChecked(checked);
      m_btnSpeakerTest.Invalidate(FALSE);
    }
  }
  return CBaseWnd::WindowProc(message, wParam, lParam);
}

BOOL CWndListDspFunctions::OnCommand(WPARAM wParam, LPARAM /*lParam*/) {
  const UINT id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  // Combo choices are dispatched by control id with the combo's current selection, which is -1
  // when the control is not found.
  if (code == CBN_SELCHANGE) {
    CWnd* control = GetDlgItem(static_cast<int>(id));
    const int selection =
        control != nullptr ? static_cast<int>(control->SendMessage(CB_GETCURSEL)) : -1;
    switch (id) {
      case IDC_DSP_COMBO_CHANNEL:
        KvLogLine("[OnCommand] IDC_DSP_COMBO_CHANNEL");
        // The front-panel headphone state is reset and the choice saved only when the channel
        // change succeeds.
        if (OnChangeChannel(selection)) {
          SetFrontPanelHpState(0);
          SaveOriginalChannelSetting(selection);
        }
        break;
      case IDC_DSP_COMBO_SYSTEM_INPUT:
        OnSystemInputSelected(selection);
        break;
      case IDC_DSP_COMBO_SAMPLE_RATE:
        OnChangeSampleRate(selection);
        break;
      case IDC_DSP_COMBO_SPDIF:
        OnSpdifModeSelected(selection);
        break;
      case IDC_DSP_COMBO_HDMI_SPEAKERS:
        OnHdmiSpeakersSelected(selection);
        break;
      case IDC_DSP_COMBO_AudioMode2Ch_Speakers:
        KvLogLine("[OnCommand] IDC_DSP_COMBO_AudioMode2Ch_Speakers");
        OnSpeakersComboSelected(selection);
        break;
    }
  }
  // Code 0 is BN_CLICKED. The plain and HDMI menu buttons share IDC_DSP_BTN_SPDIF_MENU, so either
  // one opens the S/PDIF menu.
  if (code == 0) {
    if (id == IDC_DSP_BTN_SPEAKER_ADVANCE) OnSpeakerAdvanceButton();
    if (id == IDC_DSP_CHECK_SPDIF) OnSpdifCheckbox();
    if (id == IDC_DSP_BTN_SPEAKER_TEST) OnSpeakerTestButton();
    if (id == IDC_DSP_BTN_INFORMATION) {
      CDlgAudioInputNotice notice(this);
      notice.DoModal();
    }
    if (id == IDC_DSP_BTN_SPDIF_MENU) OnSpdifMenuButton();
  }
  // Always TRUE, so no command is passed on to the base class.
  return TRUE;
}

void CWndListDspFunctions::CreateButton(CxSkinButton& button, UINT id, int x, int y, const char* icon,
                                        const char* tip, BOOL visible) {
  const CString common = (Settings()->SkinFolder() + "Common\\").c_str();
  // Every skin button is 23 x 22 px at (x, y), with the icon drawn over the shared Btn11 normal,
  // click and over images.
  button.Create("", WS_CHILD | (visible ? WS_VISIBLE : 0) | BS_OWNERDRAW, CRect(x, y, x + 23, y + 22), this, id);
  button.SetSkin(common + icon, common + "Btn11_Normal.png", common + "Btn11_Click.png", common + "Btn11_Over.png",
                 "NULL", "NULL", 1, 0, 0);
  button.SetToolTipText(tip);
}

int CWndListDspFunctions::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  int hdmi = 0;
  m_bHdmiSupported = CDriverInstance2::GetInstance()->KVSUP_W_GetHDMICtrlEnable(&hdmi);
  // HDMI counts as on only when the control query succeeds and reports a non-zero state.
  m_bHdmiOn = m_bHdmiSupported && hdmi != 0;
  m_bNo8Ch = !CHDMILabel::IsAudioModeSupport8Ch();
  if (m_pListBackground == nullptr) m_pListBackground = LoadGdiplusBitmap(Settings()->SkinFolder() + "subPanel_Black.png");
  int remembered = 0;
  // The S/PDIF value is read once here and written back by the destructor; a failed read remembers
  // 0.
  m_nRememberedSpdif = CDSPFuncSDK::ReadValSpdif(&remembered) ? remembered : 0;
  PrepareMemDC();

  const bool vista = IsOsVistaOrLater();
  // Before Vista the speaker-test button is always made; on Vista and later only when
  // SpeakerTestAvailable is true.
  const BOOL speakerTest = !vista || SpeakerTestAvailable();
  const int titleHeight = vista ? 12 : 13;
  const int step = vista ? 32 : 36;
  // Vista starts at y=14 with 32 px steps, older systems at y=18 with 36 px steps. Each title is
  // drawn titleHeight above its combo. On Vista the combos sit at 14, 46, 78 and 110, and the rows
  // start at 131.
  int y = titleHeight + (vista ? 2 : 5);
  CFont pointFont;
  // CreatePointFont takes tenths of a point, so the size shrinks with DPI to keep a similar pixel
  // height: 8064/96=84 (8.4 pt, about 11 px at 96 DPI), and 8064/120=67 (6.7 pt, about 11 px at
  // 120 DPI).
  pointFont.CreatePointFont(8064 / Dpi(), Settings()->FontFace().c_str());
  LOGFONTA comboLog = {};
  pointFont.GetLogFont(&comboLog);
  m_hComboFont = CreateFontIndirectA(&comboLog);
  pointFont.DeleteObject();
  const DWORD comboStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST;
  auto makeCombo = [&](CCJFlatComboBox& combo, UINT id, int left, int right) {
    // The 150 px height is the dropped-down list; the closed combo's height is set by the control
    // itself.
    combo.Create(comboStyle, CRect(left, y, right, y + 150), this, id);
    combo.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_hComboFont), FALSE);
  };
  if (vista) {
    m_strSystemInputTitle = Text("IDS_DSP_FUNC_TITLE_System_Input");
    m_nSystemInputX = 12;
    m_nSystemInputY = y - titleHeight - 2;
    makeCombo(m_comboSystemInput, IDC_DSP_COMBO_SYSTEM_INPUT, 15, 178);
    CreateButton(m_btnInformation, IDC_DSP_BTN_INFORMATION, 180, y, "icon_Notice.png",
                 Text("IDS_INFORMATION_TITLE"), TRUE);
    CreateSystemInputCombo();
    y += step;
  }
  m_strSampleRateTitle = Text("IDS_DSP_FUNC_TITLE_Sample_Rate");
  m_nSampleRateX = 12;
  m_nSampleRateY = y - titleHeight;
  makeCombo(m_comboSampleRate, IDC_DSP_COMBO_SAMPLE_RATE, 15, 201);
  CreateSampleRateCombo();
  y += step;
  m_strAnalogTitle = Text("IDS_DSP_FUNC_TITLE_Analog_Out");
  m_nAnalogX = 12;
  m_nAnalogY = y - titleHeight;
  // The channel combo is narrowed from 158 to 135 to make room for the speaker-test button at 137;
  // the advance button then goes to 162, or to 160 without the speaker test.
  const int right = speakerTest ? 135 : 158;
  makeCombo(m_comboChannel, IDC_DSP_COMBO_CHANNEL, 15, right);
  InitComboANALOGContent();
  const int channelY = y;
  if (speakerTest) {
    CreateButton(m_btnSpeakerTest, IDC_DSP_BTN_SPEAKER_TEST, right + 2, y, "speaker.png",
                 Text("IDS_DSP_FUNC_LIST_SPEAKER_TEST"), TRUE);
  }
  const int advanceX = speakerTest ? right + 2 + 25 : right + 2;
  CreateButton(m_btnSpeakerAdvance, IDC_DSP_BTN_SPEAKER_ADVANCE, advanceX, y, "Icon_custom.png",
               Text("IDS_TIP_SPEAKER_SWAP"), FALSE);
  KvLogLine("### OnCreate:: Speaker Advance Visible = %d\n", 0);
  y += step;
  m_strSpdifTitle = Text("IDS_DSP_FUNC_TITLE_SPDIF_Out");
  m_nSpdifX = 12;
  m_nSpdifY = y - titleHeight;
  const CString common = (Settings()->SkinFolder() + "Common\\").c_str();
  m_checkSpdif.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(15, y, 37, y + 22), this, IDC_DSP_CHECK_SPDIF);
  m_checkSpdif.SetSkin("NULL", common + "Checkbox_big_0.png", "NULL", "NULL", "NULL", "NULL", 1, 0, 0);
  m_checkSpdif.SetPowerImage(common + "Checkbox_big_1.png");
  // The S/PDIF combo ends at 178 when Pro Logic IIx is supported, leaving room for the menu button
  // at 180.
  const int right2 = IsFuncSupported(DSP_ROW_PROLOGIC2X) ? 178 : 201;
  makeCombo(m_comboSpdif, IDC_DSP_COMBO_SPDIF, 38, right2);
  CreateButton(m_btnSpdifMenu, IDC_DSP_BTN_SPDIF_MENU, right2 + 2, y, "SPDIF_Menu.png", "SPDIF Menu", FALSE);
  CreateSpdifCombo();
  CreateButton(m_btnHdmiSpdifMenu, IDC_DSP_BTN_SPDIF_MENU, right2 + 2, y, "SPDIF_Menu.png", "SPDIF Menu", FALSE);
  if (m_bHdmiSupported) CreateHdmiCombos(channelY, right);

  // m_rcRows must be set before RefreshFuncList, because BuildRows places every row from it.
  m_rcRows.SetRect(20, y + 21, 220, y + 21 + 64);
  RefreshFuncList();
  m_nCurrentAnalog = static_cast<int>(CDSPFuncSDK::GetAnalogOutputIndex());
  m_nSelectChannel = FindChannelComboIndex(m_nCurrentAnalog);
  m_comboChannel.SetCurSel(m_nSelectChannel);
  RefreshSpdifMenuButton();
  CreateStatusLists();
  hdmi = 0;
  // HDMI is read again after all controls and status lists exist, and ShowHdmiControls uses this
  // latest reading.
  m_bHdmiSupported = CDriverInstance2::GetInstance()->KVSUP_W_GetHDMICtrlEnable(&hdmi);
  m_bHdmiOn = m_bHdmiSupported && hdmi != 0;
  ShowHdmiControls();
  return 0;
}

// ---- Drawing and mouse ---------------------------------------------------------------------------

void CWndListDspFunctions::DrawTitles(CDC* dc) {
  CFont* old = dc->SelectObject(&m_titleFont);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(RGB(200, 200, 200));
  // With HDMI on, the sample-rate and analog titles are replaced by the HDMI ones and the S/PDIF
  // title is not drawn.
  const bool hdmi = m_bHdmiSupported && m_bHdmiOn;
  if (!m_strSystemInputTitle.IsEmpty()) dc->TextOut(m_nSystemInputX, m_nSystemInputY, m_strSystemInputTitle);
  dc->TextOut(m_nSampleRateX, m_nSampleRateY, hdmi ? Text("IDS_DSP_FUNC_TITLE_HDMI_AudioFormat") : m_strSampleRateTitle);
  dc->TextOut(m_nAnalogX, m_nAnalogY, hdmi ? Text("IDS_DSP_FUNC_TITLE_HDMI_Speakers") : m_strAnalogTitle);
  if (!hdmi) dc->TextOut(m_nSpdifX, m_nSpdifY, m_strSpdifTitle);
  dc->SelectObject(old);
}

void CWndListDspFunctions::DrawContent(CDC* dc) {
  {
    // Each Graphics object lives in its own block, so it is gone before the GDI text and row
    // drawing use the same DC.
    Gdiplus::Graphics graphics(dc->GetSafeHdc());
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    if (m_pListBackground != nullptr) {
      const int w = m_rcWindow.Width(), h = m_rcWindow.Height();
      // The source rectangle is the window's own rect, so the list shows the part of the
      // background image under its position in the parent.
      graphics.DrawImage(m_pListBackground, Gdiplus::Rect(0, 0, w, h), m_rcWindow.left, m_rcWindow.top, w, h,
                         Gdiplus::UnitPixel, nullptr);
    }
  }
  DrawTitles(dc);
  {
    Gdiplus::Graphics graphics(dc->GetSafeHdc());
    const INT_PTR rows = m_pList_RowDspFunc.GetSize();
    if (rows > 0) {
      int bottom = m_rcRows.bottom;
      // The dark strip stops at the second-to-last row because both row builders put the hidden
      // speaker test last. A single row fills the whole of m_rcRows.
      if (rows > 1) bottom = m_pList_RowDspFunc[rows - 2]->RowRect().bottom;
      Gdiplus::SolidBrush brush{Gdiplus::Color(0xFF0F0F0F)};
      graphics.FillRectangle(&brush, m_rcRows.left, m_rcRows.top, m_rcRows.Width(), bottom - m_rcRows.top);
    }
  }
  for (INT_PTR i = 0; i < m_pList_RowDspFunc.GetSize(); ++i) m_pList_RowDspFunc[i]->Draw(dc);
}

void CWndListDspFunctions::OnPaint() {
  CPaintDC paint(this);
  CRect client;
  GetClientRect(&client);
  // The memory DC is made lazily; if it still cannot be made, nothing is painted.
  if (m_pMemDC == nullptr) PrepareMemDC();
  if (m_pMemDC == nullptr) return;
  // The current screen is copied in first, so areas DrawContent does not cover keep their pixels
  // when copied back.
  m_pMemDC->BitBlt(0, 0, client.Width(), client.Height(), &paint, 0, 0, SRCCOPY);
  DrawContent(m_pMemDC);
  paint.BitBlt(0, 0, client.Width(), client.Height(), m_pMemDC, 0, 0, SRCCOPY);
}

void CWndListDspFunctions::OnLButtonDown(UINT flags, CPoint point) {
  for (INT_PTR i = 0; i < m_pList_RowDspFunc.GetSize(); ++i) {
    // HitTest posts WM_DSPROW_CLICK itself; the mouse is captured so that the button-up still
    // reaches this window and releases the capture.
    if (m_pList_RowDspFunc[i]->HitTest(flags, point.x, point.y)) {
      SetCapture();
      break;
    }
  }
}

void CWndListDspFunctions::OnLButtonUp(UINT /*flags*/, CPoint /*point*/) {
  if (GetCapture() == this) ReleaseCapture();
}

// Hover is not tracked here; moves go straight to the default handler.
void CWndListDspFunctions::OnMouseMove(UINT flags, CPoint point) { CWnd::OnMouseMove(flags, point); }
