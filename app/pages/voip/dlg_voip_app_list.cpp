// The VoIP application list dialog.
#include "app/pages/voip/dlg_voip_app_list.h"

#include <afxdlgs.h>

#include <string>

#include "app/pages/voip/voip_app_list.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/skin/page_support.h"

IMPLEMENT_DYNAMIC(CDlgVoipAppList, CMessageDlg)

BEGIN_MESSAGE_MAP(CDlgVoipAppList, CMessageDlg)
  ON_WM_DESTROY()
  ON_COMMAND(IDC_VOIP_APP_ADD, &CDlgVoipAppList::OnAdd)
  ON_COMMAND(IDC_VOIP_APP_REMOVE, &CDlgVoipAppList::OnRemove)
  ON_COMMAND_RANGE(IDC_VOIP_APP_BUILT_IN, IDC_VOIP_APP_BUILT_IN + 10, &CDlgVoipAppList::OnBuiltInName)
  ON_NOTIFY(NM_DBLCLK, IDC_VOIP_APP_LIST, &CDlgVoipAppList::OnListDoubleClick)
END_MESSAGE_MAP()

namespace {

CString Skin(const char* file) { return (Settings()->SkinFolder() + file).c_str(); }

}  // namespace

CDlgVoipAppList::CDlgVoipAppList(CWnd* parent) : CMessageDlg(parent) {
  m_strCaption = "VOIP";
  m_strTitle = "VOIP Application List";
  m_strContent = "";
  m_strBackground = Skin("Common\\Dialog3.jpg");
  m_strBuiltIn.Add("Skype");
  m_strBuiltIn.Add("MSN Messenger");
  for (int i = 0; i < kBuiltInCount; ++i) m_nBuiltInWidth[i] = 8 * m_strBuiltIn[i].GetLength();
}

CDlgVoipAppList::~CDlgVoipAppList() = default;

BOOL CDlgVoipAppList::OnInitDialog() {
  CMessageDlg::OnInitDialog();
  CRect client;
  GetClientRect(&client);
  const int w = client.Width();
  for (int i = 0; i < kBuiltInCount; ++i) {
    auto* name = new CxSkinButton;
    name->Create(m_strBuiltIn[i], WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                 CRect(26, 50 + 18 * i, 26 + m_nBuiltInWidth[i], 65 + 18 * i), this,
                 static_cast<UINT>(IDC_VOIP_APP_BUILT_IN + i));
    name->SetSkin("", "", "NULL", "NULL", "", "", 1, 0, 0);
    name->UseNoImages();  // a label: no default button face squeezed behind the name
    name->UpdateBgDC(&m_dcMem, 0, 0);
    name->SetTextColor(0x606060);
    m_pBuiltIn[i] = name;
  }
  m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOCOLUMNHEADER,
                CRect(25, 50 + 18 * kBuiltInCount, w - 25, 155), this, IDC_VOIP_APP_LIST);
  CRect listRect;
  m_list.GetClientRect(&listRect);
  m_list.InsertColumn(0, "", LVCFMT_LEFT, listRect.Width() / 2);

  const CString cadrelle = Skin("Cadrelle\\");
  struct {
    CxSkinButton* button;
    UINT id;
    const char* text;
    int left;
  } buttons[] = {{&m_btnAdd, IDC_VOIP_APP_ADD, "Add", 36}, {&m_btnRemove, IDC_VOIP_APP_REMOVE, "Remove", 91}};
  for (const auto& b : buttons) {
    b.button->Create(b.text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(b.left, 175, b.left + 50, 191), this, b.id);
    b.button->SetSkin("", cadrelle + "btn1.png", cadrelle + "btn2.png", "NULL", "", "", 1, 0, 0);
    b.button->SetPowerImage(cadrelle + "btn2.png");
    b.button->UpdateBgDC(&m_dcMem, 0, 0);
    b.button->SetTextColor(0xFFFFFF);
  }
  FillList();
  return TRUE;
}

void CDlgVoipAppList::FillList() {
  LoadVoipAppList(m_strPaths);
  for (INT_PTR i = 0; i < m_strPaths.GetSize(); ++i) {
    CString shortName;
    if (!ParseShortName(m_strPaths[i], shortName)) {
      KvLogLine("ParseShortName fail, not add\n");
      break;
    }
    m_list.InsertItem(static_cast<int>(i), shortName);
  }
}

int CDlgVoipAppList::FindAppIndex(const CString& shortName) const {
  // The whole file name: "chat" is not "webchat".
  for (INT_PTR i = 0; i < m_strPaths.GetSize(); ++i) {
    CString name;
    if (ParseShortName(m_strPaths[i], name) && name.CompareNoCase(shortName) == 0) return static_cast<int>(i);
  }
  return -1;
}

BOOL CDlgVoipAppList::IsListed(const CString& shortName) {
  for (int i = 0; i < m_list.GetItemCount(); ++i) {
    if (m_list.GetItemText(i, 0).CompareNoCase(shortName) == 0) return TRUE;
  }
  return FALSE;
}

void CDlgVoipAppList::OnAdd() {
  const int n = m_list.GetItemCount();
  CFileDialog dialog(TRUE, "exe", nullptr, OFN_EXPLORER | OFN_FILEMUSTEXIST, "Application Files (*.exe)|*.exe||", this);
  if (dialog.DoModal() != IDOK) return;
  const CString path = dialog.GetPathName();
  CString shortName;
  if (!ParseShortName(path, shortName)) {
    KvLogLine("ParseShortName fail, not add\n");
    return;
  }
  if (IsListed(shortName)) {
    KvLogLine("match old application name , not add\n");
    return;
  }
  m_strPaths.Add(path);
  m_list.InsertItem(n, shortName);
  // Numbers after a gap are taken: the first free one keeps every saved entry.
  SetVoipAppListValue(FirstFreeVoipListNumber(), path);
  m_bChanged = TRUE;
}

void CDlgVoipAppList::OnRemove() {
  const int row = m_list.GetSelectionMark();
  if (row < 0) return;
  const CString text = m_list.GetItemText(row, 0);
  m_list.DeleteItem(row);
  const int index = FindAppIndex(text);
  if (index >= 0) m_strPaths.RemoveAt(index);
  SaveVoipAppList(&m_strPaths);
}

void CDlgVoipAppList::OnBuiltInName(UINT /*id*/) {}

void CDlgVoipAppList::OnListDoubleClick(NMHDR* /*header*/, LRESULT* result) {
  if (result != nullptr) *result = 0;
  const int row = m_list.GetSelectionMark();
  if (row < 0) return;
  const int index = FindAppIndex(m_list.GetItemText(row, 0));
  if (index < 0) return;
  const CString path = m_strPaths[index];
  CString question;
  question.Format("Run %s?", static_cast<LPCSTR>(path));
  if (::MessageBoxA(m_hWnd, question, Settings()->GetProductTitle().c_str(), MB_YESNO) != IDYES) return;
  // The path comes from the registry, which any program of the user can
  // write: it names the program exactly and is never parsed as a command line.
  std::string commandLine = "\"" + std::string(static_cast<LPCSTR>(path)) + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION process = {};
  if (CreateProcessA(path, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

void CDlgVoipAppList::OnDestroy() {
  CMessageDlg::OnDestroy();
  for (CxSkinButton* button : {&m_btnAdd, &m_btnRemove}) {
    if (button->m_hWnd != nullptr) button->DestroyWindow();
  }
  for (CxSkinButton*& name : m_pBuiltIn) {
    if (name != nullptr && name->m_hWnd != nullptr) name->DestroyWindow();
    delete name;
    name = nullptr;
  }
}
