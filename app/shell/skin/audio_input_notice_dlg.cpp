// CDlgAudioInputNotice: the text blocks laid out top-down from y 50, each 20
// pixels a line; their texts painted (the read-only edits that hold them stay
// hidden); the body drags the dialog.
#include "app/shell/skin/audio_input_notice_dlg.h"

#include <algorithm>

#include "app/resources/resource.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/popup_dialogs.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_dialog.h"
#include "app/shell/skin/skin_drawing.h"
#include "app/shell/skin/toolkit_skin_files.h"

IMPLEMENT_DYNAMIC(CDlgAudioInputNotice, CDialog)

BEGIN_MESSAGE_MAP(CDlgAudioInputNotice, CDialog)
  ON_WM_PAINT()
  ON_WM_CTLCOLOR()
  ON_WM_NCHITTEST()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

constexpr DWORD kHiddenTextStyle = WS_CHILD | WS_VISIBLE | ES_READONLY | ES_MULTILINE;  // 0x50000804
static_assert(kHiddenTextStyle == 0x50000804);
constexpr int kLineHeight = 20;

std::string SkinFile(const char* relative) { return CAppSettings::GetInstance()->SkinFolder() + relative; }

}  // namespace

CDlgAudioInputNotice::CDlgAudioInputNotice(CWnd* parent) : CDialog(IDD_AUDIO_INPUT_NOTICE, parent) {}

CDlgAudioInputNotice::~CDlgAudioInputNotice() {
  delete m_background;
  delete m_infoIcon;
}

BOOL CDlgAudioInputNotice::OnInitDialog() {
  CDialog::OnInitDialog();
  CPopupDialogs::GetInstance()->AddPopupDialog(this);
  SetWindowText(CAppSettings::GetInstance()->GetLangString("IDS_INFORMATION_TITLE").c_str());
  BuildNoticeTexts();
  delete m_background;
  m_background = LoadGdiplusBitmap(SkinFile("Info\\InfoPanel.jpg"));
  m_btnOk.Create("OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(200, 370, 280, 400), this, IDOK);
  m_btnOk.SetSkin("", SkinFile(toolkit_skin::kButtonSet1[0]).c_str(), SkinFile(toolkit_skin::kButtonSet1[1]).c_str(),
                  SkinFile(toolkit_skin::kButtonSet1[3]).c_str(), "", "", 1, 0, 0);
  return TRUE;
}

void CDlgAudioInputNotice::BuildNoticeTexts() {
  const CAppSettings* settings = CAppSettings::GetInstance();
  const struct {
    const char* key;  // null: an empty block
    int lines;
  } blocks[kMaxBlocks] = {{"IDS_DLG_AUDIO_INPUT_NOTICE", 2},  {nullptr, 1},
                          {"IDS_DLG_AUDIO_INPUT_NOTICE2", 1}, {"IDS_DLG_AUDIO_INPUT_NOTICE3", 1},
                          {"IDS_DLG_AUDIO_INPUT_NOTICE4", 1}, {"IDS_DLG_AUDIO_INPUT_NOTICE5", 1},
                          {"IDS_DLG_AUDIO_INPUT_NOTICE6", 1}, {nullptr, 1},
                          {"IDS_DLG_AUDIO_INPUT_NOTICE7", 4}};
  int count = kMaxBlocks;
  if (IsOsWindows7OrLater()) {
    KvLogLine("win7, hide IDS_DLG_AUDIO_INPUT_NOTICE7\n");
    count = kMaxBlocks - 1;
  }
  CRect client;
  GetClientRect(&client);
  const int width = std::min(client.Width(), 600) - 60;
  int y = 50;
  for (int i = 0; i < count; ++i) {
    m_texts[i] = blocks[i].key != nullptr ? settings->GetLangString(blocks[i].key).c_str() : "";
    m_rects[i] = CRect(30, y, 30 + width, y + kLineHeight * blocks[i].lines);
    y = m_rects[i].bottom;
    if (i == 7) {
      m_ptInfoIcon = CPoint((client.Width() - 60) / 2, y);
      y += 80;
    }
    if (m_edits[i].m_hWnd == nullptr) {
      m_edits[i].Create(kHiddenTextStyle, m_rects[i], this, kFirstEditId + static_cast<UINT>(i));
    }
    m_edits[i].SetWindowText(m_texts[i]);
    m_edits[i].ShowWindow(SW_HIDE);
  }
  m_nBlocks = count;
  delete m_infoIcon;
  m_infoIcon = LoadGdiplusBitmap(SkinFile("DSP\\List\\Icon_info.png"));
}

void CDlgAudioInputNotice::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  const CAppSettings* settings = CAppSettings::GetInstance();
  const int resolution = Dpi();
  {
    Gdiplus::Graphics graphics(dc.m_hDC);
    if (m_background != nullptr) graphics.DrawImage(m_background, 0, 0, client.Width(), client.Height());
  }
  dc.SetBkMode(TRANSPARENT);
  CFont title;
  title.CreatePointFont(15360 / resolution, settings->FontFace().c_str());
  CFont* old = dc.SelectObject(&title);
  dc.SetTextColor(RGB(255, 255, 255));
  CString caption;
  GetWindowText(caption);
  dc.TextOut(20, 5, caption);
  CFont text;
  text.CreatePointFont(9600 / resolution, settings->FontFace().c_str());
  dc.SelectObject(&text);
  dc.SetTextColor(RGB(0, 0, 0));
  for (int i = 0; i < m_nBlocks; ++i) {
    CRect rect = m_rects[i];
    dc.DrawText(m_texts[i], &rect, DT_WORDBREAK);
  }
  dc.SelectObject(old);
  if (m_infoIcon != nullptr) {
    Gdiplus::Graphics graphics(dc.m_hDC);
    graphics.DrawImage(m_infoIcon, m_ptInfoIcon.x, m_ptInfoIcon.y, static_cast<int>(m_infoIcon->GetWidth()),
                       static_cast<int>(m_infoIcon->GetHeight()));
  }
}

HBRUSH CDlgAudioInputNotice::OnCtlColor(CDC* dc, CWnd* control, UINT controlType) {
  if (controlType == CTLCOLOR_STATIC) {
    dc->SetBkMode(TRANSPARENT);
    return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
  }
  return CDialog::OnCtlColor(dc, control, controlType);
}

LRESULT CDlgAudioInputNotice::OnNcHitTest(CPoint point) { return OnNcHitTestDragClient(this, point); }

LRESULT CDlgAudioInputNotice::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return CDialog::WindowProc(message, wParam, lParam);
}

void CDlgAudioInputNotice::OnDestroy() {
  CDialog::OnDestroy();
  delete m_background;
  m_background = nullptr;
  delete m_infoIcon;
  m_infoIcon = nullptr;
  CPopupDialogs::GetInstance()->RemovePopupDialog(this);
}
