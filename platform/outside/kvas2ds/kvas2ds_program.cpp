// The helper program's body: it owns its window and mapping for as long as
// it runs, answers each command in its window procedure, and ends on close.
#include "outside/kvas2ds.h"

#include <windows.h>
#include <w32sim/processes.h>

#include <cstring>
#include <mutex>

namespace outside {
namespace {

constexpr char kWindowName[] = "KVAS2DS_Hidden_Window";
constexpr char kMappingName[] = "KvAs2DsMapping";
constexpr DWORD kMappingBytes = 4096;
constexpr UINT kCreate = 1175, kClose = 1176, kStop = 1178, kStart = 1180;
constexpr DWORD kRecordPathOffset = 276;
constexpr DWORD kRecordPathBytes = 512;

struct Helper {
  std::mutex lock;
  KvAs2DsSeen seen;
  std::string createFailure, startFailure;
  char* view = nullptr;
};

Helper& H() {
  static Helper helper;
  return helper;
}

LRESULT Refuse(const std::string& text) {
  std::memcpy(H().view, text.c_str(), text.size() + 1);
  return -1;
}

LRESULT CALLBACK HelperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kClose) {
    {
      std::lock_guard<std::mutex> guard(H().lock);
      ++H().seen.closes;
    }
    // Outside the lock: destroying sends this procedure its own messages.
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
  }
  std::lock_guard<std::mutex> guard(H().lock);
  KvAs2DsSeen& seen = H().seen;
  switch (message) {
    case kCreate:
      ++seen.creates;
      return H().createFailure.empty() ? 0 : Refuse(H().createFailure);
    case kStart: {
      ++seen.starts;
      if (!H().startFailure.empty()) return Refuse(H().startFailure);
      DWORD size;
      std::memcpy(&size, H().view, 4);
      if (size < kRecordPathOffset + kRecordPathBytes || size > kMappingBytes / 2) return Refuse("bad device record");
      const char* path = H().view + kRecordPathOffset;
      seen.devicePath.assign(path, strnlen(path, kRecordPathBytes));
      const char* after = H().view + size;
      seen.secondText = seen.devicePath.empty() ? "" : std::string(after, strnlen(after, kMappingBytes - size));
      return 0;
    }
    case kStop:
      ++seen.stops;
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

DWORD RunHelper(const std::string&) {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMappingBytes, kMappingName);
  if (mapping == nullptr) return 1;
  char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = HelperProc;
  windowClass.lpszClassName = kWindowName;
  RegisterClassA(&windowClass);
  {
    std::lock_guard<std::mutex> guard(H().lock);
    H().view = view;
    H().seen.running = true;
  }
  HWND window = CreateWindowExA(0, kWindowName, kWindowName, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (window != nullptr) {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  }
  {
    std::lock_guard<std::mutex> guard(H().lock);
    H().view = nullptr;
    H().seen.running = false;
  }
  UnregisterClassA(kWindowName, nullptr);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return 0;
}

}  // namespace

void RegisterKvAs2Ds(const std::string& folder) { w32sim::RegisterProgram(folder + kKvAs2DsFileName, RunHelper); }

void SetKvAs2DsFailures(const std::string& createText, const std::string& startText) {
  std::lock_guard<std::mutex> guard(H().lock);
  H().createFailure = createText;
  H().startFailure = startText;
}

KvAs2DsSeen KvAs2DsObservations() {
  std::lock_guard<std::mutex> guard(H().lock);
  return H().seen;
}

void ResetKvAs2Ds() {
  std::lock_guard<std::mutex> guard(H().lock);
  H().seen = KvAs2DsSeen{};
  H().createFailure.clear();
  H().startFailure.clear();
}

}  // namespace outside
