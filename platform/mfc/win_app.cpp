// The application object and its thread's loop: idle work while the queue is
// empty (temporary objects freed), each message offered to the windows'
// PreTranslateMessage from the target up through its parents, then
// translated and dispatched; WM_QUIT ends it with ExitInstance's code.
#include <afxwin.h>

#include "handle_maps.h"

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

namespace {

CWinApp*& TheApp() {
  static CWinApp* app = nullptr;
  return app;
}

}  // namespace

CWinThread::CWinThread() = default;

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
  CWnd::RelayToolTipMessage(msg);
  for (HWND window = msg->hwnd; window != nullptr; window = ::GetParent(window)) {
    CWnd* object = CWnd::FromHandlePermanent(window);
    if (object != nullptr && object->PreTranslateMessage(msg)) return TRUE;
  }
  return FALSE;
}

BOOL CWinThread::PumpMessage() {
  if (!::GetMessageA(&m_msgCur, nullptr, 0, 0)) return FALSE;
  if (!PreTranslateMessage(&m_msgCur)) {
    ::TranslateMessage(&m_msgCur);
    ::DispatchMessageA(&m_msgCur);
  }
  return TRUE;
}

BOOL CWinThread::OnIdle(LONG count) {
  if (count == 0) {
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
  }
  return FALSE;
}

int CWinThread::Run() {
  LONG idle = 0;
  for (;;) {
    MSG peek;
    if (!::PeekMessageA(&peek, nullptr, 0, 0, PM_NOREMOVE)) {
      if (OnIdle(idle++)) continue;
      ::WaitMessage();
      continue;
    }
    if (!PumpMessage()) return ExitInstance();
    idle = 0;
  }
}

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
  ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName) { TheApp() = this; }

CWinApp::~CWinApp() {
  if (TheApp() == this) TheApp() = nullptr;
}

int CWinApp::Run() {
  // A program whose start-up left no main window has nothing to run.
  if (m_pMainWnd == nullptr) AfxPostQuitMessage(0);
  return CWinThread::Run();
}

void CWinApp::WinHelp(DWORD_PTR, UINT) {}

CWinApp* AfxGetApp() { return TheApp(); }
CWinThread* AfxGetThread() { return TheApp(); }
CWnd* AfxGetMainWnd() { return TheApp() != nullptr ? TheApp()->GetMainWnd() : nullptr; }

HINSTANCE AfxGetInstanceHandle() {
  return TheApp() != nullptr && TheApp()->m_hInstance != nullptr ? TheApp()->m_hInstance : ::GetModuleHandleA(nullptr);
}

HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

void AfxPostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return -1;
  app->m_hInstance = instance;
  app->m_lpCmdLine = commandLine;
  app->m_nCmdShow = showCommand;
  if (!app->InitApplication()) return app->ExitInstance();
  if (!app->InitInstance()) {
    if (app->m_pMainWnd != nullptr && ::IsWindow(app->m_pMainWnd->m_hWnd)) app->m_pMainWnd->DestroyWindow();
    // A start-up that ran its own loops may have left the quit for this loop.
    MSG left;
    while (::PeekMessageA(&left, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) app->m_msgCur = left;
    return app->ExitInstance();
  }
  return app->Run();
}

int AfxMessageBox(LPCSTR text, UINT type, UINT) {
  CWinApp* app = AfxGetApp();
  CWnd* main = AfxGetMainWnd();
  HWND owner = ::GetActiveWindow();
  if (owner == nullptr && main != nullptr) owner = main->m_hWnd;
  return ::MessageBoxA(owner, text, app != nullptr && app->m_pszAppName != nullptr ? app->m_pszAppName : "", type);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
  CString text;
  text.LoadString(stringId);
  return AfxMessageBox(text, type, helpId);
}

BOOL CString::LoadString(UINT id) {
  char buffer[4096];
  const int n = ::LoadStringA(AfxGetResourceHandle(), id, buffer, sizeof buffer);
  *this = CString(buffer, n);
  return n > 0;
}
