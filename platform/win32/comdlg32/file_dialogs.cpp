// The open and save dialogs: each takes the next scripted answer, checked as
// the dialog checks what a user types (an open dialog that wants an existing
// file refuses one that is not there), and fills the caller's buffer within its size.
#include <commdlg.h>
#include <w32sim/user.h>

#include <cstring>
#include <deque>
#include <mutex>

namespace {

// Shared by the scripting calls and by Run, and touched only under Lock: Answers holds the queued
// paths, and Shown gets one entry for each dialog run, cancelled or not, whose Answer is filled in
// only when the run succeeds.
struct Dialogs {
  std::mutex Lock;
  std::deque<std::string> Answers;
  std::vector<w32sim::ShownFileDialog> Shown;
};

Dialogs& D() {
  static auto* dialogs = new Dialogs;
  return *dialogs;
}

// Each thread's last error: every Run clears it first, and CommDlgExtendedError reads it back.
thread_local DWORD t_error = 0;

// The filter's NUL-separated pairs, ending in two NULs, as one line.
std::string FilterText(LPCSTR filter) {
  std::string text;
  // Each string of the list ends in a bar. For example, "Text\0*.txt\0\0" gives "Text|*.txt|", and
  // a null filter gives an empty line.
  for (const char* p = filter; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) text += std::string(p) + "|";
  return text;
}

// A name without an extension gets the default one, as typed names do.
std::string WithDefaultExtension(std::string path, LPCSTR extension) {
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.find_last_of('.');
  // The dot must come after the last separator, so "C:\a.b\file" with "txt" becomes
  // "C:\a.b\file.txt". An empty path stays empty.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (!path.empty() && !hasExtension && extension != nullptr && *extension != '\0') path += std::string(".") + extension;
  return path;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

BOOL Run(LPOPENFILENAMEA ofn, bool save) {
  t_error = 0;
  // A wrong struct size, a null buffer and a zero-sized buffer all fail with CDERR_STRUCTSIZE.
  if (ofn == nullptr || ofn->lStructSize != sizeof(OPENFILENAMEA) || ofn->lpstrFile == nullptr || ofn->nMaxFile == 0) {
    t_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  std::string answer;
  {
    std::lock_guard<std::mutex> guard(D().Lock);
    // Answers are used up one by one. An open dialog with OFN_FILEMUSTEXIST drops any path that
    // does not exist and tries the next one. An empty scripted answer, or running out of answers,
    // ends in a cancel that returns FALSE with error 0.
    while (!D().Answers.empty()) {
      answer = WithDefaultExtension(D().Answers.front(), ofn->lpstrDefExt);
      D().Answers.pop_front();
      if (answer.empty() || save || !(ofn->Flags & OFN_FILEMUSTEXIST) || Exists(answer)) break;
      answer.clear();
    }
    D().Shown.push_back({save, ofn->lpstrTitle != nullptr ? ofn->lpstrTitle : "", FilterText(ofn->lpstrFilter), ofn->Flags, {}});
  }
  if (answer.empty()) return FALSE;
  const size_t slash = answer.find_last_of("\\/");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = answer.find_last_of('.');
  // The path needs its length plus one byte for the NUL. When it does not fit, the needed count,
  // capped at 0xFFFF, goes into the buffer's first two bytes, as long as the buffer holds at least
  // two.
  if (answer.size() + 1 > ofn->nMaxFile) {
    t_error = FNERR_BUFFERTOOSMALL;
    if (ofn->nMaxFile >= 2) {
      const WORD needed = static_cast<WORD>(std::min<size_t>(answer.size() + 1, 0xFFFF));
      std::memcpy(ofn->lpstrFile, &needed, sizeof needed);
    }
    return FALSE;
  }
  std::memcpy(ofn->lpstrFile, answer.c_str(), answer.size() + 1);
  ofn->nFileOffset = static_cast<WORD>(nameStart);
  // The index just past the name's dot, or 0 when the name has no dot. For "C:\d\f.txt", nameStart
  // is 5 and the dot is at 6, which gives 7.
  ofn->nFileExtension = dot == std::string::npos || dot < nameStart ? 0 : static_cast<WORD>(dot + 1);
  if (ofn->lpstrFileTitle != nullptr && ofn->nMaxFileTitle > 0) {
    const std::string title = answer.substr(nameStart);
    // A title that is too long is cut so that it still ends in a NUL.
    const size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
    std::memcpy(ofn->lpstrFileTitle, title.data(), n);
    ofn->lpstrFileTitle[n] = '\0';
  }
  std::lock_guard<std::mutex> guard(D().Lock);
  D().Shown.back().Answer = answer;
  return TRUE;
}

}  // namespace

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) { return Run(ofn, false); }
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) { return Run(ofn, true); }
DWORD CommDlgExtendedError() { return t_error; }

void w32sim::ScriptFileDialogAnswers(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> guard(D().Lock);
  D().Answers.insert(D().Answers.end(), paths.begin(), paths.end());
}

std::vector<w32sim::ShownFileDialog> w32sim::TakeShownFileDialogs() {
  std::lock_guard<std::mutex> guard(D().Lock);
  std::vector<ShownFileDialog> shown;
  shown.swap(D().Shown);
  // Taking the dialogs also drops any answers left unused, so the next script starts empty.
  D().Answers.clear();
  return shown;
}
