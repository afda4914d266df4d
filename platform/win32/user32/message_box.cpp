// MessageBox: a modal dialog of class "#32770" made from a template built for
// the text and the answers the type asks for; it runs the dialog modal loop,
// so the program's other windows keep getting their messages meanwhile.
// Tests script the answers (w32sim::ScriptMessageBoxAnswers).
#include <w32sim/user.h>

#include <deque>
#include <mutex>
#include <vector>

#include "user32/dialog_manager.h"
#include "user32/dialog_template.h"

namespace {

// Shared by every message box and guarded by Lock. Each box takes one entry from Answers, in
// order, and Shown records each closed box until TakeShownMessageBoxes.
struct Boxes {
  std::mutex Lock;
  std::deque<int> Answers;
  std::vector<w32sim::ShownMessageBox> Shown;
};

// Allocated once and never freed, so it is still there for calls made during static destruction.
Boxes& B() {
  static auto* boxes = new Boxes;
  return *boxes;
}

struct Answer {
  int Id;
  const char* Text;
};

// The low four bits pick the button set, and any value not listed, MB_OK (0) included, gets OK
// alone. The order is the buttons' left-to-right order, and the first one is the default button.
std::vector<Answer> AnswersFor(UINT type) {
  switch (type & 0xF) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
  }
}

// Lives on MessageBoxA's stack for the whole modal loop; BoxProc reaches it through DWLP_USER.
struct BoxContext {
  UINT Type;
  std::vector<Answer> Answers;
};

bool Offers(const BoxContext& box, int id) {
  for (const Answer& a : box.Answers) {
    if (a.Id == id) return true;
  }
  return false;
}

INT_PTR CALLBACK BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG stores it, so earlier messages skip the offered-answer checks.
  auto* context = reinterpret_cast<BoxContext*>(GetWindowLongPtrA(box, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(box, DWLP_USER, lParam);
      int scripted = 0;
      {
        std::lock_guard<std::mutex> guard(B().Lock);
        if (!B().Answers.empty()) {
          scripted = B().Answers.front();
          B().Answers.pop_front();
        }
      }
      // Posted, so the answer arrives through the dialog loop once initialization has finished. An
      // answer of 0 means none was scripted.
      if (scripted != 0) PostMessageA(box, WM_COMMAND, MAKEWPARAM(scripted, BN_CLICKED), 0);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      // Esc answers a box that has Cancel, and a box with OK alone.
      if (id == IDCANCEL && context != nullptr && !Offers(*context, IDCANCEL)) {
        // A box with no Cancel button and more than one answer, such as Yes/No, ignores Esc.
        if (context->Answers.size() != 1) return TRUE;
        id = IDOK;
      }
      // Ids the box does not offer, scripted ones included, leave it open.
      if (context != nullptr && !Offers(*context, id)) return TRUE;
      EndDialog(box, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  BoxContext context{type, AnswersFor(type)};
  rc::Dialog layout{0, 0, 0, 220, 70, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | WS_VISIBLE, 0,
                    caption != nullptr ? caption : "Error", "MS Sans Serif", 8, {}};
  if (type & MB_TOPMOST) layout.exStyle |= WS_EX_TOPMOST;
  layout.controls.push_back({"Static", text != nullptr ? text : "", -1, 10, 10, 200, 30, WS_VISIBLE | SS_LEFT});
  // The buttons end at 10 units from the right edge, each 50 wide in a 55-unit step: with 3
  // answers they start at 45, 100 and 155.
  short x = static_cast<short>(220 - 10 - 55 * static_cast<int>(context.Answers.size()));
  for (const Answer& a : context.Answers) {
    DWORD style = WS_VISIBLE | WS_TABSTOP | (a.Id == context.Answers.front().Id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    layout.controls.push_back({"Button", a.Text, a.Id, x, 48, 50, 14, style});
    x = static_cast<short>(x + 55);
  }
  const std::vector<BYTE> bytes = w32::user::BuildDialogTemplate(layout);
  // Blocks in the dialog's modal loop and returns the id given to EndDialog.
  const INT_PTR answer = DialogBoxIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(bytes.data()), owner, BoxProc,
                                                 reinterpret_cast<LPARAM>(&context));
  std::lock_guard<std::mutex> guard(B().Lock);
  // Recorded after the box has closed, with the answer; a null text or caption is recorded as ""
  // or "Error".
  B().Shown.push_back({text != nullptr ? text : "", caption != nullptr ? caption : "Error", type, static_cast<int>(answer)});
  return static_cast<int>(answer);
}

BOOL MessageBeep(UINT) { return TRUE; }

void w32sim::ScriptMessageBoxAnswers(const std::vector<int>& answers) {
  std::lock_guard<std::mutex> guard(B().Lock);
  B().Answers.insert(B().Answers.end(), answers.begin(), answers.end());
}

std::vector<w32sim::ShownMessageBox> w32sim::TakeShownMessageBoxes() {
  std::lock_guard<std::mutex> guard(B().Lock);
  std::vector<ShownMessageBox> shown;
  shown.swap(B().Shown);
  // Unused scripted answers are dropped along with the record.
  B().Answers.clear();
  return shown;
}
