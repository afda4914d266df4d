// CMessageDlg and CWarningDlg: skin, answer buttons laid out by kind, the
// title drawn twice a pixel apart, the content word-wrapped, the pop-up
// registration while the dialog is up.
#include "app/shell/skin/message_dlg.h"

#include "app/resources/resource.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/popup_dialogs.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/toolkit_skin_files.h"

const char KV_MessageDlg_Wnd_Title[] = "KV_MessageDlg_Wnd_Title";

IMPLEMENT_DYNAMIC(CMessageDlg, CSkinDialog)
IMPLEMENT_DYNAMIC(CWarningDlg, CMessageDlg)

BEGIN_MESSAGE_MAP(CMessageDlg, CSkinDialog)
  ON_WM_PAINT()
  ON_WM_DESTROY()
  ON_WM_NCHITTEST()
  ON_COMMAND(IDYES, &CMessageDlg::OnYes)
  ON_COMMAND(IDNO, &CMessageDlg::OnNo)
  ON_COMMAND(IDRETRY, &CMessageDlg::OnRetry)
  ON_COMMAND(CMessageDlg::kCloseButtonId, &CMessageDlg::OnClose)
END_MESSAGE_MAP()

namespace {

CString SkinPath(const char* relative) {
  return CString((CAppSettings::GetInstance()->SkinFolder() + relative).c_str());
}

// Point fonts keep their pixel size at any DPI: the size is scaled by 96 / dpi.
int ScreenDpi(CWnd* window) {
  CClientDC dc(window);
  const int dpi = dc.GetDeviceCaps(LOGPIXELSY);
  return dpi > 0 ? dpi : 96;
}

}  // namespace

CMessageDlg::CMessageDlg(CWnd* parent)
    : CSkinDialog(IDD_MESSAGE, parent),
      m_strCaption(KV_MessageDlg_Wnd_Title),
      m_strTitle(Text("IDS_MESSAGEBOX_DEFAULT_CAPTION")),
      m_strContent(Text("IDS_MESSAGEBOX_DEFAULT_CONTENT")),
      m_strBackground(SkinPath(toolkit_skin::kMessageDialogBackground)) {}

CMessageDlg::~CMessageDlg() = default;

CxSkinButton* CMessageDlg::ButtonOf(int id) {
  switch (id) {
    case IDOK: return &m_btnOk;
    case IDCANCEL: return &m_btnCancel;
    case IDRETRY: return &m_btnRetry;
    case IDYES: return &m_btnYes;
    case IDNO: return &m_btnNo;
    default: return nullptr;
  }
}

BOOL CMessageDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  if (m_bRegisterPopup) {
    CPopupDialogs::GetInstance()->AddPopupDialog(this);
    m_bRegistered = TRUE;
  }
  SetSkin(m_strBackground, m_strMask);
  SetWindowText(m_strCaption);
  const CSize skin = GetSkinSize();
  m_nWidth = skin.cx;
  m_nHeight = skin.cy;
  const int w = m_nWidth, h = m_nHeight;

  m_rcContent = CRect(25, 48, 310, 150);
  const CAppSettings* settings = CAppSettings::GetInstance();
  m_fontContent.DeleteObject();
  m_fontContent.CreatePointFont(9600 / ScreenDpi(this), settings->FontFace().c_str());

  m_rcSlot1 = CRect(w / 3 - kButtonWidth / 2, h - 40, w / 3 + kButtonWidth / 2, h - 12);
  m_rcSlot2 = m_rcSlot1;
  m_rcSlot2.OffsetRect(w / 3, 0);
  const struct {
    int id;
    const char* text;
    const CRect* slot;
  } answers[] = {{IDOK, "OK", &m_rcSlot1},     {IDYES, "Yes", &m_rcSlot1}, {IDRETRY, "Retry", &m_rcSlot1},
                 {IDNO, "No", &m_rcSlot2},     {IDCANCEL, "Cancel", &m_rcSlot2}};
  for (const auto& a : answers) {
    CxSkinButton* button = ButtonOf(a.id);
    button->Create(a.text, WS_CHILD | BS_PUSHBUTTON, *a.slot, this, static_cast<UINT>(a.id));
    button->UpdateBgDC(&m_dcMem, 0, 0);
  }

  // A button moved to the left edge `x` of the slot row, 70 wide.
  auto place = [this](CxSkinButton& button, int x) {
    button.SetWindowPos(nullptr, x, m_rcSlot1.top, kButtonWidth, m_rcSlot1.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    // Its background copied again at the new place: the one from its slot
    // would show the old place's strip through its transparent pixels.
    button.UpdateBgDC(&m_dcMem, 0, 0);
  };
  switch (m_nKind) {
    case kOkCancel:
      m_btnOk.ShowWindow(SW_SHOW);
      m_btnCancel.ShowWindow(SW_SHOW);
      break;
    case kYesNoCancel:
      place(m_btnYes, w / 4 - kButtonWidth / 2);
      place(m_btnNo, w / 4 - kButtonWidth / 2 + w / 4);
      place(m_btnCancel, w / 4 - kButtonWidth / 2 + 2 * (w / 4));
      m_btnYes.ShowWindow(SW_SHOW);
      m_btnNo.ShowWindow(SW_SHOW);
      m_btnCancel.ShowWindow(SW_SHOW);
      break;
    case kYesNo:
      m_btnYes.ShowWindow(SW_SHOW);
      m_btnNo.ShowWindow(SW_SHOW);
      break;
    case kRetryCancel:
      m_btnRetry.ShowWindow(SW_SHOW);
      m_btnCancel.ShowWindow(SW_SHOW);
      break;
    default:
      place(m_btnOk, w / 2 - kButtonWidth / 2);
      m_btnOk.ShowWindow(SW_SHOW);
      break;
  }

  m_rcClose = CRect(w - 32, 0, w - 5, 27);
  m_btnClose.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, m_rcClose, this, kCloseButtonId);
  const std::string& skinFolder = settings->SkinFolder();
  m_btnClose.SetSkin((skinFolder + toolkit_skin::kDialogCloseButton[3]).c_str(),
                     (skinFolder + toolkit_skin::kDialogCloseButton[0]).c_str(),
                     (skinFolder + toolkit_skin::kDialogCloseButton[1]).c_str(),
                     (skinFolder + toolkit_skin::kDialogCloseButton[2]).c_str(), "", "", 1, 0, 0);
  m_btnClose.UpdateBgDC(&m_dcMem, 0, 0);
  return TRUE;
}

void CMessageDlg::OnPaint() {
  CPaintDC dc(this);
  DrawTitle(&dc);
  DrawContent(&dc);
  SetDefaultFocus();
}

void CMessageDlg::DrawTitle(CDC* dc) {
  CFont font;
  font.CreatePointFont(11520 / ScreenDpi(this), CAppSettings::GetInstance()->FontFace().c_str());
  CFont* old = dc->SelectObject(&font);
  dc->SetTextColor(m_clrTitle);
  dc->SetBkMode(TRANSPARENT);
  // Drawn twice a pixel apart: a bolder title in any face.
  dc->TextOut(20, 3, m_strTitle);
  dc->TextOut(21, 3, m_strTitle);
  dc->SelectObject(old);
}

void CMessageDlg::DrawContent(CDC* dc) {
  CFont* old = dc->SelectObject(&m_fontContent);
  dc->SetTextColor(m_clrContent);
  dc->SetBkMode(TRANSPARENT);
  CRect content = m_rcContent;
  dc->DrawText(m_strContent, &content, DT_WORDBREAK);
  if (m_bSecondText && !m_strSecondText.IsEmpty()) {
    CFont second;
    second.CreatePointFont(m_nSecondTextSize * 96 / ScreenDpi(this), CAppSettings::GetInstance()->FontFace().c_str());
    dc->SelectObject(&second);
    CRect rect = m_rcSecondText;
    dc->DrawText(m_strSecondText, &rect, DT_WORDBREAK);
    dc->SelectObject(&m_fontContent);
  }
  dc->SelectObject(old);
}

void CMessageDlg::SetDefaultFocus() {
  CxSkinButton* button = &m_btnOk;
  if (m_nKind == kYesNoCancel || m_nKind == kYesNo) button = &m_btnYes;
  if (m_nKind == kRetryCancel) button = &m_btnRetry;
  if (button->m_hWnd != nullptr) button->SetFocus();
}

void CMessageDlg::OnOK() { EndDialog(IDOK); }
void CMessageDlg::OnYes() { EndDialog(IDYES); }
void CMessageDlg::OnNo() { EndDialog(IDNO); }
void CMessageDlg::OnRetry() { EndDialog(IDRETRY); }
// The close button answers as Escape does, through the virtual OnCancel.
void CMessageDlg::OnClose() { OnCancel(); }

LRESULT CMessageDlg::OnNcHitTest(CPoint point) { return OnNcHitTestDragClient(this, point); }

void CMessageDlg::OnDestroy() {
  CSkinDialog::OnDestroy();
  m_fontContent.DeleteObject();
  if (m_bRegistered) {
    CPopupDialogs::GetInstance()->RemovePopupDialog(this);
    m_bRegistered = FALSE;
  }
}

BEGIN_MESSAGE_MAP(CWarningDlg, CMessageDlg)
END_MESSAGE_MAP()

CWarningDlg::CWarningDlg(CWnd* parent) : CMessageDlg(parent) {}

CWarningDlg::~CWarningDlg() = default;

BOOL CWarningDlg::OnInitDialog() { return CMessageDlg::OnInitDialog(); }

LRESULT CWarningDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return CMessageDlg::WindowProc(message, wParam, lParam);
}
