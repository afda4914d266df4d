// The vocal-effects page: its boxes and mode buttons, the checks before an
// effect goes on, the switch-off when the microphone stops being the record
// source, and the labels.
#include "app/pages/cadrelle/wnd_cadrelle.h"

#include <gdiplus.h>

#include "app/device/driver_instance2.h"
#include "app/pages/voip/dlg_voip_app_list.h"
#include "app/pages/voip/voip_functions.h"
#include "app/players/hook_switch_access.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/main_window_calls.h"
#include "app/shell/skin/notice_dlg.h"
#include "app/shell/skin/page_support.h"

// Builds the page's controls in OnCreate, then keeps their checks in step with the driver.
// RefreshState first forces the effects off if the microphone is not the record source, then reads
// each effect's state and mode back, then repaints the labels. A box click that turns an effect on
// first goes through PrepareVoiceEffect, which may ask the user, make the microphone the record
// source and sync the hook switch. Only a successful driver set flips the box. The mixer, hook and
// endpoint listeners all lead into SyncWithMicSource. The ChatEX and magic flags and mode indexes
// mirror the driver for the mode buttons and label colours.
IMPLEMENT_DYNAMIC(CWndCadrelle, CBaseWnd)

BEGIN_MESSAGE_MAP(CWndCadrelle, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_PAINT()
  ON_COMMAND(IDC_CADRELLE_VOICE_EX, &CWndCadrelle::OnVoiceEx)
  ON_COMMAND(IDC_CADRELLE_LOCAL_VOICE_EX, &CWndCadrelle::OnLocalVoiceEx)
  ON_COMMAND(IDC_CADRELLE_APP_LIST, &CWndCadrelle::OnAppList)
  ON_COMMAND(IDC_CADRELLE_CHAT_EX, &CWndCadrelle::OnChatEx)
  ON_COMMAND_RANGE(IDC_CADRELLE_CHAT_MODE_FIRST, IDC_CADRELLE_CHAT_MODE_FIRST + CWndCadrelle::kChatModes - 1,
                   &CWndCadrelle::OnChatExMode)
  ON_COMMAND(IDC_CADRELLE_MAGIC_VOICE, &CWndCadrelle::OnMagicVoice)
  ON_COMMAND_RANGE(IDC_CADRELLE_MAGIC_MODE_FIRST, IDC_CADRELLE_MAGIC_MODE_FIRST + CWndCadrelle::kMagicModes - 1,
                   &CWndCadrelle::OnMagicVoiceMode)
END_MESSAGE_MAP()

namespace {

// The notice shown before an effect goes on (microphone and hook texts), and
// the one after the application list gained a program.
constexpr int kPrepareNotice = 3;
constexpr int kAppListNotice = 4;

// No separator is added, so the skin folder ends with one and callers pass names such as
// "Common\\".
CString Skin(const char* file) { return (Settings()->SkinFolder() + file).c_str(); }

// Thin wrappers with the plain function-pointer shape that TurnOff, SwitchBox and SwitchAndReread
// take.
BOOL SetVoiceEx(int on) { return Device()->KVSUP_W_SetVoiceExEnable(on); }
BOOL SetLocalVoiceEx(int on) { return Device()->KVSUP_W_SetLocalVoiceExEnable(on); }
BOOL SetChatEx(int on) { return Device()->KVSUP_W_SetChatExEnable(on); }
BOOL SetMagicVoice(int on) { return Device()->KVSUP_W_SetMagicVoiceEnable(on); }
BOOL GetVoiceEx(int* on) { return Device()->KVSUP_W_GetVoiceExEnable(on); }
BOOL GetLocalVoiceEx(int* on) { return Device()->KVSUP_W_GetLocalVoiceExEnable(on); }
BOOL GetChatEx(int* on) { return Device()->KVSUP_W_GetChatExEnable(on); }
BOOL GetMagicVoice(int* on) { return Device()->KVSUP_W_GetMicMagicVoiceEnable(on); }

// On when the get succeeds and reports on; then switched off.
bool TurnOff(BOOL (*get)(int*), BOOL (*set)(int)) {
  int on = 0;
  // A failed read counts as off, so no write is sent for it.
  if (!get(&on) || on == 0) return false;
  set(0);
  return true;
}

COLORREF StateColor(BOOL on) { return on ? Settings()->ActiveTextColor() : Settings()->DisabledTextColor(); }

}  // namespace

void TurnOffCadrelleEffects() {
  TurnOff(GetVoiceEx, SetVoiceEx);
  TurnOff(GetLocalVoiceEx, SetLocalVoiceEx);
  TurnOff(GetChatEx, SetChatEx);
  TurnOff(GetMagicVoice, SetMagicVoice);
}

CWndCadrelle::CWndCadrelle() = default;
CWndCadrelle::~CWndCadrelle() = default;

void CWndCadrelle::CreateBox(CxSkinButton& box, UINT id, const CRect& rect) {
  const CString common = Skin("Common\\");
  // Every on/off box shares the same two checkbox images from the skin's Common folder.
  CreateCheckBox(box, id, rect, common + "CheckBox_Normal.png", common + "CheckBox_Checked.png");
}

void CWndCadrelle::CreateModeButton(CxSkinButton& button, UINT id, const CRect& rect, const CString& text,
                                    const CString& icon, const CString& down, const CString& tip) {
  button.Create(text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, rect, this, id);
  button.UseDefaultSkin(7);
  if (!icon.IsEmpty()) button.SetIconImage(icon);
  if (!down.IsEmpty()) button.SetDownMask(down);
  if (!tip.IsEmpty()) button.SetToolTipText(tip);
  if (m_pBackgroundDC != nullptr) button.UpdateBgDC(m_pBackgroundDC, 0, 0);
}

int CWndCadrelle::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  // Runs before any control is made, since the controls below take m_pBackgroundDC when it is set.
  PrepareMemDC();
  CreateBox(m_btnVoiceEx, IDC_CADRELLE_VOICE_EX, CRect(20, 26, 38, 44));
  CreateBox(m_btnLocalVoiceEx, IDC_CADRELLE_LOCAL_VOICE_EX, CRect(20, 66, 38, 84));

  const CString cadrelle = Skin("Cadrelle\\");
  m_btnAppList.Create("App List", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(292, 13, 342, 29), this,
                      IDC_CADRELLE_APP_LIST);
  // The App List button uses the same image for its pressed look and its power image, with white
  // text.
  m_btnAppList.SetSkin("", cadrelle + "btn1.png", cadrelle + "btn2.png", "NULL", "", "", 1, 0, 0);
  m_btnAppList.SetPowerImage(cadrelle + "btn2.png");
  if (m_pBackgroundDC != nullptr) m_btnAppList.UpdateBgDC(m_pBackgroundDC, 0, 0);
  m_btnAppList.SetTextColor(0xFFFFFF);

  CreateBox(m_btnChatEx, IDC_CADRELLE_CHAT_EX, CRect(192, 26, 210, 44));
  // One tooltip key per chat mode, indexed by mode number.
  static const char* const kChatTips[kChatModes] = {"IDS_GLOBAL_TITLE5", "IDS_GLOBAL_TITLE9", "IDS_GLOBAL_TITLE24",
                                                    "IDS_GLOBAL_TITLE28"};
  // Chat mode buttons are 42 by 24 and step right by 42 + 5, so they start at x = 192, 239, 286
  // and 333.
  CRect chat(192, 51, 234, 75);
  for (int i = 0; i < kChatModes; ++i) {
    CString base;
    // Icons are Env1.png to Env4.png, with an _Click variant for the pressed look.
    base.Format("%sSoundEffect\\Env%d", Settings()->SkinFolder().c_str(), i + 1);
    CreateModeButton(m_btnChatMode[i], IDC_CADRELLE_CHAT_MODE_FIRST + i, chat, "", base + ".png", base + "_Click.png",
                     Text(kChatTips[i]));
    chat.OffsetRect(chat.Width() + 5, 0);
  }

  CreateBox(m_btnMagicVoice, IDC_CADRELLE_MAGIC_VOICE, CRect(192, 92, 210, 110));
  CRect magic(192, 117, 237, 141);
  // Mode 0 is a text-only "Default" button with no icon or tip. The icon and tip tables cover
  // modes 1 to 4 only, hence kMagicModes - 1 entries read at [i - 1].
  CreateModeButton(m_btnMagicMode[0], IDC_CADRELLE_MAGIC_MODE_FIRST, magic, "Default", "", "", "");
  static const char* const kIcons[kMagicModes - 1] = {"IconMonster_", "IconCartoon_", "IconMale_", "IconFemale_"};
  static const char* const kMagicTips[kMagicModes - 1] = {"IDS_KARAOKE_MAGIC_MONSTER", "IDS_KARAOKE_MAGIC_CARTOON",
                                                          "IDS_KARAOKE_MAGIC_MALE", "IDS_KARAOKE_MAGIC_FEMALE"};
  magic.OffsetRect(magic.Width() + 3, 0);
  // Mode 0 spans 192 to 237. The others start at 240, are 10 pixels narrower (35 wide) and step by
  // 38: 240, 278, 316, 354.
  magic.right -= 10;
  for (int i = 1; i < kMagicModes; ++i) {
    const CString base = Skin("Karaoke\\") + kIcons[i - 1];
    CreateModeButton(m_btnMagicMode[i], IDC_CADRELLE_MAGIC_MODE_FIRST + i, magic, "", base + "Normal.png",
                     base + "Click.png", Text(kMagicTips[i - 1]));
    magic.OffsetRect(magic.Width() + 3, 0);
  }

  // CreatePointFont takes tenths of a point, and the size is scaled by 96 / Dpi() with integer
  // division: a FontSize of 90 at 120 DPI gives 72.
  m_font.CreatePointFont(Settings()->FontSize() * 96 / Dpi(), Settings()->FontFace().c_str());
  // Runs only after all controls exist, so the first state read can check and enable them.
  RefreshState();
  return 0;
}

// ---- Device state --------------------------------------------------------------------------------

void CWndCadrelle::RefreshState() {
  // The sync comes first, so effects it forces off are not read back as on by ReadEffectStates.
  SyncWithMicSource();
  ReadEffectStates();
  DrawLabelsNow();
}

void CWndCadrelle::ShowModes(CxSkinButton* buttons, int count, BOOL on, int mode) {
  // Buttons without a window, before OnCreate, are skipped. When off, buttons are disabled but
  // keep their check. When on, only the button at mode is checked, or none if mode is out of
  // range.
  for (int i = 0; i < count; ++i) {
    if (buttons[i].m_hWnd == nullptr) continue;
    buttons[i].EnableWindow(on);
    if (on) buttons[i].SetChecked(i == mode);
  }
}

void CWndCadrelle::ReadEffectStates() {
  int on = 0;
  // Each box is updated only when its read succeeds; a failed read leaves the previous check.
  if (GetVoiceEx(&on)) m_btnVoiceEx.SetChecked(on);
  if (GetLocalVoiceEx(&on)) m_btnLocalVoiceEx.SetChecked(on);
  if (GetChatEx(&on)) {
    m_bChatExOn = on;
    m_btnChatEx.SetChecked(on);
  }
  if (GetMagicVoice(&on)) {
    m_bMagicVoiceOn = on;
    m_btnMagicVoice.SetChecked(on);
  }
  int mode = 0;
  // A failed mode read shows mode 0 checked.
  if (!Device()->KVSUP_W_GetChatExMode(&mode)) mode = 0;
  ShowModes(m_btnChatMode, kChatModes, m_bChatExOn, mode);
  // A driver mode outside the buttons would make the next mode click write
  // past the button array.
  if (m_bChatExOn && mode >= 0 && mode < kChatModes) m_nChatExMode = mode;
  mode = 0;
  if (!Device()->KVSUP_W_GetMicMagicVoiceMode(&mode)) mode = 0;
  ShowModes(m_btnMagicMode, kMagicModes, m_bMagicVoiceOn, mode);
  // As above, for the magic-voice buttons.
  if (m_bMagicVoiceOn && mode >= 0 && mode < kMagicModes) m_nMagicVoiceMode = mode;
}

BOOL CWndCadrelle::MicIsRecordSource() { return IsMicEchoSourceReady(); }
// The :: prefix calls the free function of the same name rather than this virtual member.
BOOL CWndCadrelle::MakeMicTheRecordSource() { return ::MakeMicTheRecordSource(); }

void CWndCadrelle::SyncWithMicSource() {
  // Nothing changes while the microphone is the record source.
  if (MicIsRecordSource()) return;
  // The box is cleared both when the driver had the effect on and when only the box showed it on,
  // so the check ends up matching the switch-off.
  if (TurnOff(GetLocalVoiceEx, SetLocalVoiceEx) || m_btnLocalVoiceEx.IsActive()) m_btnLocalVoiceEx.SetChecked(FALSE);
  if (TurnOff(GetVoiceEx, SetVoiceEx) || m_btnVoiceEx.IsActive()) m_btnVoiceEx.SetChecked(FALSE);
  // ChatEX and magic voice are cleared whatever the read gives. Their mode buttons are greyed but
  // keep the remembered mode checked.
  TurnOff(GetChatEx, SetChatEx);
  m_bChatExOn = 0;
  m_btnChatEx.SetChecked(FALSE);
  ShowModes(m_btnChatMode, kChatModes, FALSE, m_nChatExMode);
  TurnOff(GetMagicVoice, SetMagicVoice);
  m_bMagicVoiceOn = 0;
  m_btnMagicVoice.SetChecked(FALSE);
  ShowModes(m_btnMagicMode, kMagicModes, FALSE, m_nMagicVoiceMode);
  DrawLabelsNow();
}

BOOL CWndCadrelle::PrepareVoiceEffect() {
  const BOOL ready = MicIsRecordSource();
  IMainWindowCalls* main = IMainWindowCalls::Get();
  BOOL hookOff = FALSE;
  // Without a main window, or without hook-switch support, the hook part counts as ready.
  if (main != nullptr && main->IsHookSwitchSupported()) {
    DWORD hook = 0;
    const BOOL read = AccessHookSwitch(FALSE, &hook);
    KvLogLine("SetHookEnable get (%d), return (%d) \n", static_cast<int>(hook), read);
    // A failed hook read stops the whole switch-on before anything is asked or changed.
    if (!read) return FALSE;
    // A read value of 0 means the hook is off and must be synced below.
    hookOff = hook == 0;
  }
  // The notice appears only when something is about to change and IsShowLocalVoiceExNotice allows
  // it. Cancel stops before any change.
  if ((!ready || hookOff) && CNoticeDlg::IsShowLocalVoiceExNotice()) {
    CNoticeDlg notice(kPrepareNotice, this);
    notice.SetNoticeType(CMessageDlg::kOkCancel);
    if (notice.DoModal() != IDOK) return FALSE;
  }
  BOOL micPart = TRUE;
  if (!ready) {
    // Both steps run even if the first fails; the result is TRUE only when both succeed.
    micPart = MakeMicTheRecordSource();
  }
  BOOL hookPart = TRUE;
  if (hookOff && main != nullptr) hookPart = main->SyncHookEnable();
  return micPart && hookPart;
}

// ---- Commands ------------------------------------------------------------------------------------

void CWndCadrelle::SwitchBox(CxSkinButton& box, BOOL (*set)(int)) {
  const BOOL on = box.IsActive();
  // Only switching on needs the preparation; switching off goes straight to the driver. A failed
  // set leaves the box as it was.
  if (!on && !PrepareVoiceEffect()) return;
  if (!set(on ? 0 : 1)) return;
  box.SetChecked(!on);
  DrawLabelsNow();
}

void CWndCadrelle::SwitchAndReread(CxSkinButton& box, int& stored, BOOL (*set)(int)) {
  const BOOL on = box.IsActive();
  if (!on && !PrepareVoiceEffect()) return;
  // Besides the box, the mirrored flag is updated, which label colours and mode buttons follow.
  if (set(on ? 0 : 1)) {
    stored = on ? 0 : 1;
    box.SetChecked(!on);
  }
  // Every effect and mode is read again, even after a failed set, so the mode buttons' enable
  // state follows the driver.
  ReadEffectStates();
  DrawLabelsNow();
}

void CWndCadrelle::OnVoiceEx() { SwitchBox(m_btnVoiceEx, SetVoiceEx); }
void CWndCadrelle::OnLocalVoiceEx() { SwitchBox(m_btnLocalVoiceEx, SetLocalVoiceEx); }
void CWndCadrelle::OnChatEx() { SwitchAndReread(m_btnChatEx, m_bChatExOn, SetChatEx); }
void CWndCadrelle::OnMagicVoice() { SwitchAndReread(m_btnMagicVoice, m_bMagicVoiceOn, SetMagicVoice); }

void CWndCadrelle::OnChatExMode(UINT id) {
  // The offset from the first id; the message map's range keeps it within 0 to kChatModes - 1.
  const int mode = static_cast<int>(id) - IDC_CADRELLE_CHAT_MODE_FIRST;
  // Clicking the current mode, or a set the driver refuses, changes nothing.
  if (mode == m_nChatExMode || !Device()->KVSUP_W_SetChatExMode(mode)) return;
  // m_nChatExMode is a valid index here: it starts at 0 and is only ever set to in-range modes.
  m_btnChatMode[m_nChatExMode].SetChecked(FALSE);
  m_btnChatMode[mode].SetChecked(TRUE);
  m_nChatExMode = mode;
}

void CWndCadrelle::OnMagicVoiceMode(UINT id) {
  const int mode = static_cast<int>(id) - IDC_CADRELLE_MAGIC_MODE_FIRST;
  // As for chat modes: same-mode clicks and refused sets change nothing, and the stored index is
  // always in range.
  if (mode == m_nMagicVoiceMode || !Device()->KVSUP_W_SetMicMagicVoiceMode(mode)) return;
  m_btnMagicMode[m_nMagicVoiceMode].SetChecked(FALSE);
  m_btnMagicMode[mode].SetChecked(TRUE);
  m_nMagicVoiceMode = mode;
}

void CWndCadrelle::OnAppList() {
  CDlgVoipAppList list(nullptr);
  // The warning follows only an OK that changed the list, and only while IsShowAppListWarnNotice
  // allows it.
  if (list.DoModal() != IDOK || !list.IsChanged() || !CNoticeDlg::IsShowAppListWarnNotice()) return;
  CNoticeDlg warning(kAppListNotice, nullptr);
  warning.SetNoticeType(CMessageDlg::kOk);
  warning.DoModal();
}

// ---- Listeners -----------------------------------------------------------------------------------

void CWndCadrelle::OnCallbackVistaMixer(int /*type*/, GUID /*endpoint*/) { SyncWithMicSource(); }
void CWndCadrelle::OnHookSwitchChange(int /*state*/) { SyncWithMicSource(); }
void CWndCadrelle::OnMixerControlChange() {
  // On Vista and later only the endpoint callback triggers the sync; earlier systems rely on this
  // mixer notice.
  if (!IsOsVistaOrLater()) SyncWithMicSource();
}

// ---- Drawing -------------------------------------------------------------------------------------

void CWndCadrelle::DrawLabelsNow() {
  // Invalidates without erasing and does nothing before the window exists. OnPaint then redraws
  // the labels.
  if (m_hWnd != nullptr) Invalidate(FALSE);
}

void CWndCadrelle::OnPaint() {
  // restore is FALSE on this path, so no background is copied behind each label.
  PaintBuffered([this](CDC* dc) { DrawLabels(dc, FALSE); });
}

void CWndCadrelle::DrawLabels(CDC* dc, BOOL restore) {
  CFont* old = dc->SelectObject(&m_font);
  dc->SetBkMode(TRANSPARENT);
  auto text = [&](const CString& what, CRect r, COLORREF color) {
    // With restore, the background under a label is copied back first, so new text is not drawn
    // over old text.
    if (restore && m_pBackgroundDC != nullptr) {
      dc->BitBlt(r.left, r.top, r.Width(), r.Height(), m_pBackgroundDC, r.left, r.top, SRCCOPY);
    }
    dc->SetTextColor(color);
    dc->DrawText(what, &r, DT_VCENTER);
  };
  // A label beside a box: moved by (20, 2), `width` pixels wide.
  auto beside = [this](CxSkinButton& box, int width) {
    CRect r;
    box.GetWindowRect(&r);
    ScreenToClient(&r);
    r.OffsetRect(20, 2);
    r.right = r.left + width;
    return r;
  };
  const COLORREF active = Settings()->ActiveTextColor();
  text(TruncateWithEllipsis("For 3D Games", 12).c_str(), m_rcGames, active);
  text("VoiceEX", beside(m_btnVoiceEx, 100), StateColor(m_btnVoiceEx.IsActive()));
  const CRect local = beside(m_btnLocalVoiceEx, 100);
  text("Local VoiceEX", local, StateColor(m_btnLocalVoiceEx.IsActive()));
  CRect note = local;
  // The note sits 20 pixels below and 5 to the left of the Local VoiceEX label, and is 130 wide.
  note.OffsetRect(-5, 20);
  note.right = note.left + 130;
  text("(output to speakers)", note, StateColor(m_btnLocalVoiceEx.IsActive()));
  text("For VOIP", m_rcVoip, active);
  {
    Gdiplus::Graphics graphics(dc->GetSafeHdc());
    Gdiplus::Pen pen(Gdiplus::Color(0xFF646464), 1.0f);
    const int x = m_rcVoip.left, y = m_rcVoip.top;
    // Divider lines in opaque grey. One runs horizontally from 5 to 85 pixels left of the VoIP
    // heading at its mid-height; the other runs vertically 20 pixels left of it, 155 pixels down.
    graphics.DrawLine(&pen, x - 5, y + 6, x - 85, y + 6);
    graphics.DrawLine(&pen, x - 20, y + 6, x - 20, y + 161);
  }
  // ChatEX and magic labels take their colour from the mirrored flags; the VoiceEX labels take
  // theirs from the box checks.
  text(TruncateWithEllipsis("ChatEX", 12).c_str(), beside(m_btnChatEx, 70), StateColor(m_bChatExOn));
  text(Text("IDS_KARAOKE_MAGIC_VOICE"), beside(m_btnMagicVoice, 150), StateColor(m_bMagicVoiceOn));
  dc->SelectObject(old);
}
