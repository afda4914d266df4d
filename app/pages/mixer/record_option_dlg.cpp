// The record option dialogs: one check box per option, written at once.
// The wave-mixer dialog keeps no mixer handle open between operations; the
// endpoint dialog uses the page's endpoint handle and follows the library's
// unit-state events while it is up.
#include "app/pages/mixer/record_option_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/device/dev_event_instance.h"
#include "app/device/mixer_api.h"
#include "app/device/mixer_func.h"
#include "app/device/tarnel_func.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/skin/page_support.h"

namespace {

// The check-box images' folder of a skin family, empty for plain boxes.
const char* CheckBoxFolder(int family) {
  switch (family) {
    case 1: return "DrasilUI\\";
    case 2: return "Braex\\";
    default: return nullptr;
  }
}

// A check box with `caption` at `rect`: skinned for the families with their
// own images (background copied from the dialog's), plain otherwise.
std::unique_ptr<CButton> NewCheckBox(CWnd* dialog, CDC* background, CFont* font, int family, const char* caption,
                                     DWORD style, const CRect& rect, UINT id) {
  const char* folder = CheckBoxFolder(family);
  if (folder == nullptr) {
    auto box = std::make_unique<CButton>();
    if (!box->Create(caption, style, rect, dialog, id)) return nullptr;
    box->SetFont(font);
    return box;
  }
  auto box = std::make_unique<CxSkinButton>();
  if (!box->Create(caption, style, rect, dialog, id)) return nullptr;
  const CString images = CString((Settings()->SkinFolder() + folder).c_str());
  // A skinned check box shows the icon ticked and the normal image clear.
  box->SetSkin(images + "checkbox_on.png", images + "checkbox_off.png", "NULL", "NULL", "", "", 1, 0, 0);
  box->UpdateBgDC(background, 0, 0);
  box->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font->GetSafeHandle()), TRUE);
  box->SetTextColor(RGB(0, 0, 0));
  box->SetActiveTextColor(RGB(0, 0, 0));
  return box;
}

HBRUSH TransparentStatic(CDC* dc, UINT kind) {
  if (kind != CTLCOLOR_STATIC) return nullptr;
  dc->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
}

}  // namespace

// ---- CMixerProperty ----------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CMixerProperty, CMessageDlg)

BEGIN_MESSAGE_MAP(CMixerProperty, CMessageDlg)
  ON_WM_CTLCOLOR()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CMixerProperty::CMixerProperty(CWnd* parent) : CMessageDlg(parent) {
  SetCaption("Advance Setting");
  SetTitle(Text("IDS_MIXER_RECORD_ADVANCE"));
  SetContent("");
}

CMixerProperty::~CMixerProperty() = default;

void CMixerProperty::SetMixerName(const char* name) {
  std::snprintf(m_szMixerName, sizeof m_szMixerName, "%s", name != nullptr ? name : "");
}

BOOL CMixerProperty::OnInitDialog() {
  CMessageDlg::OnInitDialog();
  m_font.DeleteObject();
  m_font.CreatePointFont(11520 / Dpi(), Settings()->FontFace().c_str());
  HMIXER mixer = nullptr;
  if (CMixerApi::OpenMixerByName(&mixer, m_hWnd, m_szMixerName)) {
    CreateAdvanceControl(mixer);
    CMixerApi::CloseMixer(&mixer);
  }
  return TRUE;
}

BOOL CMixerProperty::ReadControls(HMIXER mixer, MIXERLINEA* line, std::vector<MIXERCONTROLA>* controls) {
  if (mixer == nullptr || !CMixerApi::GetSourceLine(mixer, m_dwDstComponentType, m_dwLineID, line)) return FALSE;
  if (line->cControls == 0) return FALSE;
  controls->assign(line->cControls, MIXERCONTROLA{});
  for (MIXERCONTROLA& c : *controls) c.cbStruct = sizeof c;
  MIXERLINECONTROLSA request = {};
  request.cbStruct = sizeof request;
  request.dwLineID = line->dwLineID;
  request.cControls = line->cControls;
  request.cbmxctrl = sizeof(MIXERCONTROLA);
  request.pamxctrl = controls->data();
  if (mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(mixer), &request,
                            MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR) {
    return FALSE;
  }
  for (MIXERCONTROLA& c : *controls) {
    c.szName[MIXER_LONG_NAME_CHARS - 1] = '\0';
    c.szShortName[MIXER_SHORT_NAME_CHARS - 1] = '\0';
  }
  return TRUE;
}

BOOL CMixerProperty::CreateAdvanceControl(HMIXER mixer) {
  MIXERLINEA line = {};
  std::vector<MIXERCONTROLA> controls;
  if (!ReadControls(mixer, &line, &controls)) return FALSE;
  DestroyBoxes();
  m_dwControl = static_cast<DWORD>(controls.size());
  m_boxes.resize(controls.size());

  CRect client;
  GetClientRect(&client);
  CRect rect = m_nSkinFamily == 1 ? CRect(35, 60, client.Width() - 15, 85) : CRect(25, 50, client.Width() - 25, 70);
  for (DWORD i = 0; i < m_dwControl; ++i) {
    const MIXERCONTROLA& c = controls[i];
    KvLogLine("advance control id:%d, type:%d, name:%s", static_cast<int>(c.dwControlID),
              static_cast<int>(c.dwControlType), c.szName);
    if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE || c.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME ||
        c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUX) {
      continue;
    }
    if (std::strstr(c.szName, "Monitoring") != nullptr) {
      KvLogLine("ignore monitoring \n");
      continue;
    }
    m_boxes[i] = NewCheckBox(this, &m_dcMem, &m_font, m_nSkinFamily, c.szName, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX,
                             rect, kFirstBoxId + i);
    rect.OffsetRect(0, rect.Height() + 10);
    DWORD value = 0;
    SetControlDetails(mixer, c, FALSE, &value);
    if (m_boxes[i] != nullptr) m_boxes[i]->SetCheck(value != 0 ? BST_CHECKED : BST_UNCHECKED);
  }
  return TRUE;
}

BOOL CMixerProperty::SetControlDetails(HMIXER mixer, const MIXERCONTROLA& control, BOOL bSet, DWORD* value) {
  MIXERLINEA line = {};
  if (mixer == nullptr || value == nullptr || !CMixerApi::GetSourceLine(mixer, m_dwDstComponentType, m_dwLineID, &line)) {
    return FALSE;
  }
  // One channel, as many values as the control has items: a switch of
  // several items is written whole and read from its first item.
  std::vector<DWORD> values(std::max<DWORD>(control.cMultipleItems, 1), bSet ? *value : 0);
  MIXERCONTROLDETAILS details = {};
  details.cbStruct = sizeof details;
  details.dwControlID = control.dwControlID;
  details.cChannels = 1;
  details.cMultipleItems = control.cMultipleItems;
  details.cbDetails = sizeof(DWORD);
  details.paDetails = values.data();
  auto* object = reinterpret_cast<HMIXEROBJ>(mixer);
  if (bSet) {
    // A refused write answers FALSE, never a success it was not.
    return mixerSetControlDetails(object, &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
                   MMSYSERR_NOERROR
               ? TRUE
               : FALSE;
  }
  if (mixerGetControlDetailsA(object, &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) ==
      MMSYSERR_NOERROR) {
    *value = values[0];
  }
  return TRUE;
}

BOOL CMixerProperty::SetControlValue(BOOL bSet, DWORD index, DWORD* value) {
  HMIXER mixer = nullptr;
  if (!CMixerApi::OpenMixerByName(&mixer, m_hWnd, m_szMixerName)) return FALSE;
  MIXERLINEA line = {};
  std::vector<MIXERCONTROLA> controls;
  BOOL done = FALSE;
  // The line's controls may have shrunk since the dialog was built: an index
  // past them would read outside the list.
  if (ReadControls(mixer, &line, &controls) && index < controls.size()) {
    done = SetControlDetails(mixer, controls[index], bSet, value);
  }
  CMixerApi::CloseMixer(&mixer);
  return done;
}

BOOL CMixerProperty::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  if (HIWORD(wParam) == BN_CLICKED && id >= kFirstBoxId && id - kFirstBoxId < m_dwControl) {
    const DWORD i = id - kFirstBoxId;
    KvLogLine("### MixerProperty::OnCommand BN_CLICKED ID(%d), m_dwControl(%d), iItem(%d)\n", static_cast<int>(id),
              static_cast<int>(m_dwControl), static_cast<int>(i));
    if (CButton* box = Box(i)) {
      DWORD check = box->GetCheck() == BST_CHECKED ? 1 : 0;
      KvLogLine("### MixerProperty::OnCommand BN_CLICKED ID(%d) bCheck = %d\n", static_cast<int>(id),
                static_cast<int>(check));
      SetControlValue(TRUE, i, &check);
    }
  }
  // The close button ends the dialog as Cancel does.
  if (id == kCloseButtonId) wParam = MAKEWPARAM(IDCANCEL, HIWORD(wParam));
  return CMessageDlg::OnCommand(wParam, lParam);
}

HBRUSH CMixerProperty::OnCtlColor(CDC* dc, CWnd* window, UINT kind) {
  if (HBRUSH brush = TransparentStatic(dc, kind)) return brush;
  return CMessageDlg::OnCtlColor(dc, window, kind);
}

void CMixerProperty::DestroyBoxes() {
  for (auto& box : m_boxes) {
    if (box != nullptr && box->m_hWnd != nullptr) box->DestroyWindow();
    box.reset();
  }
  m_boxes.clear();
}

void CMixerProperty::OnDestroy() {
  CMessageDlg::OnDestroy();
  DestroyBoxes();
  m_font.DeleteObject();
}

// ---- CMixerPropertyVistaUnit -------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CMixerPropertyVistaUnit, CMessageDlg)

BEGIN_MESSAGE_MAP(CMixerPropertyVistaUnit, CMessageDlg)
  ON_WM_CTLCOLOR()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CMixerPropertyVistaUnit::CMixerPropertyVistaUnit(CWnd* parent) : CMessageDlg(parent) {
  SetCaption("Vista Record Advance");
  SetTitle(Text("IDS_MIXER_RECORD_ADVANCE"));
  SetContent("");
}

CMixerPropertyVistaUnit::~CMixerPropertyVistaUnit() = default;

BOOL CMixerPropertyVistaUnit::OnInitDialog() {
  CMessageDlg::OnInitDialog();
  if (m_hEndpoint == 0) return FALSE;
  int count = 0;
  if (!CTarnelFunc::s_VistaGetUnitCount(m_hEndpoint, 1, &count) || count <= 0) {
    SetContent("No items!");
    return FALSE;
  }
  // The tables hold ten units; the library's count has no bound.
  m_dwControl = static_cast<DWORD>(std::min(count, kMaxUnits));
  char names[kMaxUnits][260] = {};
  int states[kMaxUnits] = {};
  for (DWORD i = 0; i < m_dwControl; ++i) {
    const int index = static_cast<int>(i);
    DWORD second[4] = {};
    CTarnelFunc::s_VistaGetUnitName(m_hEndpoint, 1, index, names[i], second);
    names[i][sizeof names[i] - 1] = '\0';
    CTarnelFunc::s_VistaSetUnitEnable(m_hEndpoint, 1, 0, index, &states[i]);
    m_uBoxId[i] = kFirstBoxId + i;
  }
  m_font.DeleteObject();
  m_font.CreatePointFont(11520 / Dpi(), Settings()->FontFace().c_str());

  CRect client;
  GetClientRect(&client);
  CRect rect(30, 50, client.Width() - 20, 70);
  const int step = count > 3 ? 25 : 35;
  for (DWORD i = 0; i < m_dwControl; ++i) {
    if (CMixerFunc::EqualsNoCase(names[i], "Monitoring")) continue;
    m_boxes[i] = NewCheckBox(this, &m_dcMem, &m_font, m_nSkinFamily, names[i],
                             WS_CHILD | WS_VISIBLE | BS_MULTILINE | BS_TOP | BS_AUTOCHECKBOX, rect, m_uBoxId[i]);
    if (m_boxes[i] != nullptr) m_boxes[i]->SetCheck(states[i] != 0 ? BST_CHECKED : BST_UNCHECKED);
    rect.OffsetRect(0, step);
  }
  return TRUE;
}

LRESULT CMixerPropertyVistaUnit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    const UINT id = LOWORD(wParam);
    const DWORD i = id - kFirstBoxId;
    if (id >= kFirstBoxId && i < m_dwControl && m_boxes[i] != nullptr) {
      KvLogLine("### CMixerPropertyVistaUnit::WindowProc  ID(%d), m_dwControl(%d), i(%d)\n", static_cast<int>(id),
                static_cast<int>(m_dwControl), static_cast<int>(i));
      int check = m_boxes[i]->GetCheck() == BST_CHECKED ? 1 : 0;
      KvLogLine("### CMixerPropertyVistaUnit::WindowProc ID(%d) bCheck = %d\n", static_cast<int>(id), check);
      CTarnelFunc::s_VistaSetUnitEnable(m_hEndpoint, 1, 1, static_cast<int>(i), &check);
    }
  }
  return CMessageDlg::WindowProc(message, wParam, lParam);
}

void CMixerPropertyVistaUnit::RefreshUnits() {
  for (DWORD i = 0; i < m_dwControl; ++i) {
    if (m_boxes[i] == nullptr || m_boxes[i]->m_hWnd == nullptr) continue;
    int state = 0;
    CTarnelFunc::s_VistaSetUnitEnable(m_hEndpoint, 1, 0, static_cast<int>(i), &state);
    m_boxes[i]->SetCheck(state != 0 ? BST_CHECKED : BST_UNCHECKED);
  }
}

void CMixerPropertyVistaUnit::OnCallbackVistaMixer(int type, GUID) {
  if (type == kUnitStateChanged) RefreshUnits();
}

HBRUSH CMixerPropertyVistaUnit::OnCtlColor(CDC* dc, CWnd* window, UINT kind) {
  if (HBRUSH brush = TransparentStatic(dc, kind)) return brush;
  return CMessageDlg::OnCtlColor(dc, window, kind);
}

void CMixerPropertyVistaUnit::OnDestroy() {
  CMessageDlg::OnDestroy();
  for (auto& box : m_boxes) {
    if (box != nullptr && box->m_hWnd != nullptr) box->DestroyWindow();
    box.reset();
  }
  m_font.DeleteObject();
}

// ---- The mixer page's calls --------------------------------------------------------------------------------

void RunRecordOptionDialog(CWnd* parent, DWORD destinationType, DWORD lineId, DWORD componentType,
                           const char* mixerName) {
  CMixerProperty dialog(parent);
  dialog.m_dwDstComponentType = destinationType;
  dialog.m_dwLineID = lineId;
  dialog.m_dwComponentType = componentType;
  dialog.SetMixerName(mixerName);
  dialog.DoModal();
}

void RunEndpointOptionDialog(CWnd* parent, DWORD endpoint, DWORD formFactor) {
  CMixerPropertyVistaUnit dialog(parent);
  dialog.m_hEndpoint = endpoint;
  dialog.m_dwFormFactor = formFactor;
  dialog.DoModal();
}
