// CDialog: dialogs from templates as the modal (DoModal's own nested loop,
// the owner disabled meanwhile) or modeless kind, IDOK and IDCANCEL to OnOK
// and OnCancel, WM_INITDIALOG to OnInitDialog; and DDX between controls and members.
#include <afxwin.h>

#include <cstdlib>

#include "handle_maps.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CUserException, CException)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_lpszTemplateName(MAKEINTRESOURCEA(templateId)), m_pParentWnd(parent) {}

CDialog::CDialog(LPCSTR templateName, CWnd* parent) : m_lpszTemplateName(templateName), m_pParentWnd(parent) {}

namespace {

// Turns a template name, or an id made with MAKEINTRESOURCE, into the locked dialog resource in
// the resource module. A null name or a missing resource gives null, which CreateIndirect and
// DoModal treat as failure.
LPCDLGTEMPLATE FindTemplate(LPCSTR name) {
  if (name == nullptr) return nullptr;
  HINSTANCE module = AfxGetResourceHandle();
  HRSRC resource = ::FindResourceA(module, name, RT_DIALOG);
  return resource != nullptr ? static_cast<LPCDLGTEMPLATE>(::LockResource(::LoadResource(module, resource))) : nullptr;
}

}  // namespace

// Handles only WM_INITDIALOG and returns FALSE for everything else, so the dialog manager does its
// default processing. The CDialog is found in the permanent window map, where creation attached
// it. The return value of OnInitDialog is passed through, and TRUE is returned when no CDialog is
// attached.
INT_PTR CALLBACK AfxDlgProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return FALSE;
  auto* object = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(dialog));
  return object != nullptr ? object->OnInitDialog() : TRUE;
}

// Refuses a null template and a dialog that already has a window. BeginCreating has to come before
// the create call so the creation hook can attach this object before WM_INITDIALOG reaches
// AfxDlgProc.
BOOL CDialog::CreateIndirect(LPCDLGTEMPLATE dialogTemplate, CWnd* parent) {
  if (dialogTemplate == nullptr || m_hWnd != nullptr) return FALSE;
  if (parent == nullptr) parent = AfxGetMainWnd();
  mfc::BeginCreating(this);
  HWND dialog = ::CreateDialogIndirectParamA(AfxGetResourceHandle(), dialogTemplate,
                                             parent != nullptr ? parent->m_hWnd : nullptr, AfxDlgProc, 0);
  mfc::EndCreating();
  // If creation failed after the hook had already attached a handle, the stale attachment is
  // dropped.
  if (dialog == nullptr && m_hWnd != nullptr) Detach();
  return dialog != nullptr;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) { return Create(MAKEINTRESOURCEA(templateId), parent); }

BOOL CDialog::Create(LPCSTR templateName, CWnd* parent) {
  m_lpszTemplateName = templateName;
  // A null parent keeps the one given to the constructor.
  if (parent != nullptr) m_pParentWnd = parent;
  return CreateIndirect(FindTemplate(templateName), m_pParentWnd);
}

// Returns -1 when the template is missing, and also when the dialog closes without EndModalLoop
// setting a result.
INT_PTR CDialog::DoModal() {
  LPCDLGTEMPLATE dialogTemplate = FindTemplate(m_lpszTemplateName);
  if (dialogTemplate == nullptr) return -1;
  CWnd* parent = m_pParentWnd != nullptr ? m_pParentWnd : AfxGetMainWnd();
  HWND owner = parent != nullptr && parent->m_hWnd != nullptr ? ::GetAncestor(parent->m_hWnd, GA_ROOT) : nullptr;
  // Without a parent of its own, the dialog is owned by the main window's
  // last active pop-up: over a modal dialog it comes, it is that dialog's.
  if (m_pParentWnd == nullptr && owner != nullptr) owner = ::GetLastActivePopup(owner);
  // The owner is disabled only if it is enabled now, so an owner that was already disabled, such
  // as one under an outer modal dialog, is not re-enabled at the end.
  const bool disable = owner != nullptr && ::IsWindowEnabled(owner);
  if (disable) ::EnableWindow(owner, FALSE);
  m_nModalResult = -1;
  // The flag is set before creation so that an EndDialog called from OnInitDialog clears it; the
  // check after CreateIndirect then skips showing the dialog and running the loop.
  m_continueModal = true;
  if (CreateIndirect(dialogTemplate, CWnd::FromHandle(owner)) && m_continueModal) {
    ShowWindow(SW_SHOWNORMAL);  // which activates it: the keyboard is its own
    RunModalLoop();
  }
  // Cleared so that a later EndDialog or EndModalLoop posts nothing.
  m_continueModal = false;
  // Re-enabled, the owner takes the activation back as the dialog hides or goes.
  if (disable && ::IsWindow(owner)) ::EnableWindow(owner, TRUE);
  // The window is destroyed here however the loop ended: by EndDialog, by WM_QUIT, by the window
  // vanishing, or by an early end during initialization.
  if (m_hWnd != nullptr) DestroyWindow();
  return m_nModalResult;
}

// Runs while the flag is set and the window still exists. WaitMessage puts the thread to sleep
// while the queue is empty. WM_QUIT is posted again so the outer loop also ends with the same exit
// code. When there is a thread object it gets the first look at each message; otherwise tooltips
// and this dialog's own PreTranslateMessage do. Messages that nobody takes are translated and
// dispatched.
int CDialog::RunModalLoop() {
  MSG msg;
  while (m_continueModal && m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
    if (!::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::WaitMessage();
      continue;
    }
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
      m_continueModal = false;
      break;
    }
    CWinThread* thread = AfxGetThread();
    if (thread == nullptr) CWnd::RelayToolTipMessage(&msg);
    const BOOL taken = thread != nullptr ? thread->PreTranslateMessage(&msg) : PreTranslateMessage(&msg);
    if (!taken) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
  return m_nModalResult;
}

// Stores the result, then posts WM_NULL once so a loop sleeping in WaitMessage wakes up, sees the
// cleared flag and exits.
void CDialog::EndModalLoop(int result) {
  m_nModalResult = result;
  if (m_continueModal) {
    m_continueModal = false;
    PostMessage(WM_NULL);
  }
}

// Ends the modal loop first when one is running. The window handle then goes to ::EndDialog in
// both the modal and the modeless case.
void CDialog::EndDialog(int result) {
  if (m_continueModal) EndModalLoop(result);
  ::EndDialog(m_hWnd, result);
}

// Fills the controls from the members through DDX. TRUE lets the dialog manager give focus to the
// first control.
BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // When validation fails, UpdateData(TRUE) returns FALSE and the dialog stays open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  // The dialog's keyboard: Tab, arrows, Enter and Esc as dialogs take them.
  if (msg->message < WM_KEYFIRST || msg->message > WM_KEYLAST) return FALSE;
  // Keys meant for windows outside this dialog are left to other handlers.
  if (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd)) return FALSE;
  // A nonzero result means the dialog manager used the key, which keeps RunModalLoop from
  // translating and dispatching it again.
  return ::IsDialogMessageA(m_hWnd, msg);
}

void CDialog::NextDlgCtrl() const {
  // FALSE selects the next tab stop after the focused control, not the previous one.
  if (HWND next = ::GetNextDlgTabItem(m_hWnd, ::GetFocus(), FALSE)) ::SetFocus(next);
}

void CDialog::GotoDlgCtrl(CWnd* control) {
  if (control != nullptr) ::SetFocus(control->m_hWnd);
}

// The exception is thrown as a heap pointer, so handlers catch CUserException*.
void AfxThrowUserException() { throw new CUserException; }

HWND CDataExchange::PrepareCtrl(int id) {
  // The last control prepared is remembered so Fail can put the focus back on it.
  m_lastControl = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
  return m_lastControl;
}

HWND CDataExchange::PrepareEditCtrl(int id) { return PrepareCtrl(id); }

// Only while saving, the control that failed gets the focus and all its text is selected
// (EM_SETSEL with 0 and -1). The throw means Fail never returns, so the DDX code after it is
// skipped.
void CDataExchange::Fail() {
  if (m_bSaveAndValidate && m_lastControl != nullptr) {
    ::SetFocus(m_lastControl);
    ::SendMessageA(m_lastControl, EM_SETSEL, 0, -1);
  }
  AfxThrowUserException();
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  HWND control = dx->PrepareEditCtrl(id);
  // A missing control is skipped silently in both directions.
  if (control == nullptr) return;
  if (dx->m_bSaveAndValidate) {
    CWnd::FromHandle(control)->GetWindowText(value);
  } else {
    ::SetWindowTextA(control, value);
  }
}

namespace {

// Reads a whole number from a control's text (spaces around allowed).
bool ParseNumber(HWND control, long long* value) {
  // Text longer than the buffer is cut short by GetWindowTextA.
  char text[64];
  ::GetWindowTextA(control, text, sizeof text);
  char* end = nullptr;
  *value = std::strtoll(text, &end, 10);
  // strtoll skips leading whitespace, and text with no digits fails. After the number only spaces
  // and tabs may follow: " 42 " gives 42, while "42x" fails.
  if (end == text) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0';
}

}  // namespace

void DDX_Text(CDataExchange* dx, int id, int& value) {
  HWND control = dx->PrepareEditCtrl(id);
  if (control == nullptr) return;
  if (!dx->m_bSaveAndValidate) {
    ::SetWindowTextA(control, std::to_string(value).c_str());
    return;
  }
  long long parsed = 0;
  // The range is checked before narrowing: "3000000000" parses, but it is above INT32_MAX, so the
  // user is warned and Fail throws.
  if (!ParseNumber(control, &parsed) || parsed < INT32_MIN || parsed > INT32_MAX) {
    AfxMessageBox("Please enter an integer.", MB_ICONEXCLAMATION);
    dx->Fail();
  }
  // Reached only for valid input, because Fail throws.
  value = static_cast<int>(parsed);
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
  HWND control = dx->PrepareEditCtrl(id);
  if (control == nullptr) return;
  if (!dx->m_bSaveAndValidate) {
    ::SetWindowTextA(control, std::to_string(value).c_str());
    return;
  }
  long long parsed = 0;
  // Negative input such as "-1" is rejected as well as values too large for 32 bits.
  if (!ParseNumber(control, &parsed) || parsed < 0 || parsed > UINT32_MAX) {
    AfxMessageBox("Please enter a positive integer.", MB_ICONEXCLAMATION);
    dx->Fail();
  }
  value = static_cast<UINT>(parsed);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  HWND control = dx->PrepareCtrl(id);
  if (control == nullptr) return;
  if (dx->m_bSaveAndValidate) {
    // The BM_GETCHECK state is stored as it comes, so an indeterminate checkbox gives
    // BST_INDETERMINATE and not 0 or 1.
    value = static_cast<int>(::SendMessageA(control, BM_GETCHECK, 0, 0));
  } else {
    ::SendMessageA(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
  }
}

// The group starts at id and follows GetNextDlgGroupItem until it wraps back to the first button
// or runs out. When saving, value becomes the index of the checked button, or -1 if none is
// checked. For three buttons with the second checked, value is 1.
void DDX_Radio(CDataExchange* dx, int id, int& value) {
  HWND first = dx->PrepareCtrl(id);
  if (first == nullptr) return;
  HWND dialog = dx->m_pDlgWnd->m_hWnd;
  if (dx->m_bSaveAndValidate) value = -1;
  int index = 0;
  HWND control = first;
  do {
    if (dx->m_bSaveAndValidate) {
      if (::SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
    } else {
      ::SendMessageA(control, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    ++index;
    control = ::GetNextDlgGroupItem(dialog, control, FALSE);
  } while (control != nullptr && control != first);
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
  HWND control = dx->PrepareCtrl(id);
  if (control == nullptr) return;
  if (dx->m_bSaveAndValidate) {
    // CB_GETCURSEL gives CB_ERR when nothing is selected. Loading an index of -1 clears the
    // selection.
    index = static_cast<int>(::SendMessageA(control, CB_GETCURSEL, 0, 0));
  } else {
    ::SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // A control that is already subclassed is left as it is, so repeated UpdateData calls do not
  // subclass it twice.
  if (control.m_hWnd != nullptr) return;
  HWND item = dx->PrepareCtrl(id);
  // A missing control or a failed subclass throws, whichever direction the exchange goes.
  if (item == nullptr || !control.SubclassWindow(item)) AfxThrowUserException();
}

void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars) {
  // Checks only while saving. Call it after the DDX_Text that filled value, so it sees the
  // control's text.
  if (dx->m_bSaveAndValidate && value.GetLength() > maxChars) {
    CString message;
    message.Format("Enter no more than %d characters.", maxChars);
    AfxMessageBox(message, MB_ICONEXCLAMATION);
    dx->Fail();
  }
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue) {
  // Both bounds are inclusive.
  if (dx->m_bSaveAndValidate && (value < minValue || value > maxValue)) {
    CString message;
    message.Format("Enter an integer between %d and %d.", minValue, maxValue);
    AfxMessageBox(message, MB_ICONEXCLAMATION);
    dx->Fail();
  }
}
