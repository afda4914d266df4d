// A program that another program of kestrel-host starts with CreateProcess:
// it joins the host from what its starter put in its environment and obeys
// its Windows command line.
//   "Peer.exe window TITLE": shows a window titled TITLE, sets the named event
//     "PeerReady" and runs until the window is closed; exit code 7.
//   "Peer.exe wait ID": opens the process of the program with that id (which
//     it did not start), sets "PeerWaiting" and waits for that program to
//     end; exit code 0.
// Other exit codes name the step that went wrong.
#include <unistd.h>
#include <windows.h>
#include <w32sim/machine.h>
#include <w32sim/processes.h>
#include <w32sim/user.h>
#include <ksim/clock.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(7);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

bool SetNamed(const char* name) {
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
  const bool set = event != nullptr && SetEvent(event);
  if (event != nullptr) CloseHandle(event);
  return set;
}

}  // namespace

int main() {
  w32sim::ProgramStart start;
  if (!w32sim::ProgramStartFromEnvironment(&start)) return 20;
  w32sim::SetProcessId(w32sim::HostProgramProcessId(getpid()));
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  if (!w32sim::UseHostMachine(start.hostSocket) || !w32sim::JoinWindowStation(start.hostSocket)) return 21;
  std::istringstream words(start.commandLine);
  std::vector<std::string> args;
  for (std::string word; words >> word;) args.push_back(word);
  if (args.size() != 3 || args[0] != "\"C:\\Tools\\Peer.exe\"") return 22;
  int code = 23;
  if (args[1] == "window") {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "PeerWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "PeerWindow", args[2].c_str(), WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    if (window == nullptr || !SetNamed("PeerReady")) return 24;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    code = static_cast<int>(msg.wParam);
  } else if (args[1] == "wait") {
    if (OpenProcess(SYNCHRONIZE, FALSE, 0x00FFFFF0u) != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return 25;
    HANDLE other = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::strtoul(args[2].c_str(), nullptr, 10)));
    if (other == nullptr) return 26;
    if (WaitForSingleObject(other, 0) != WAIT_TIMEOUT) return 27;
    if (!SetNamed("PeerWaiting")) return 28;
    code = WaitForSingleObject(other, 30000) == WAIT_OBJECT_0 ? 0 : 29;
    CloseHandle(other);
  }
  w32sim::LeaveWindowStation();
  w32sim::UseInProcessMachine();
  return code;
}
