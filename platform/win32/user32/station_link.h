// This program's connection to the machine's one window station in
// kestrel-host (w32sim::JoinWindowStation): its top-level windows are
// published there, and windows of other programs are found, asked about and
// reached through it. Without a connection every call here finds nothing.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace w32::user {

bool StationJoined();
// Publishes a top-level window (again after its title changed); withdraws one.
void PublishWindow(HWND window);
void WithdrawWindow(uint32_t handle);
// A top-level window of another program (after another program's window
// `after`, when not 0, in the station's z-order).
bool RemoteFind(LPCSTR className, LPCSTR title, uint32_t* handle, uint32_t after = 0);
// FindWindowEx under another program's window (after its child `childAfter`,
// when not 0): false when that program has no such parent, else *child is
// the child found or 0.
bool RemoteFindChild(uint32_t parent, uint32_t childAfter, LPCSTR className, LPCSTR title, uint32_t* child);
// Another program's window, top-level or child, is alive.
bool RemoteWindowExists(uint32_t handle);
// What the station knows of another program's top-level window (each pointer may be null).
bool RemoteWindowInfo(uint32_t handle, DWORD* threadId, DWORD* processId, DWORD* style = nullptr,
                      std::string* title = nullptr, DWORD* exStyle = nullptr);
// Top-level windows of the other programs, in z-order.
std::vector<uint32_t> RemoteTopLevelWindows();
// The station's number for a registered name; 0 when not joined or refused.
ATOM RemoteAtom(const std::string& name);
// Messages to another program's window (kBroadcast: every other program's
// top-level windows). Sends carry text and copied data along, and WM_GETTEXT
// brings the text back.
bool RemotePost(uint32_t target, UINT message, WPARAM wParam, LPARAM lParam);
bool RemoteNotify(uint32_t target, UINT message, WPARAM wParam, LPARAM lParam);
bool RemoteSend(uint32_t target, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, LRESULT* result);
// A call on another program's window (cross_program_calls.h), waited for
// at most the window call limit of host time: false, with the error set,
// when it was not delivered or not answered in time; else *result is the
// answer (0, or the error the call failed with there).
bool RemoteWindowCall(uint32_t target, uint32_t kind, const std::string& record, LRESULT* result);
// A global hook whose module every other program loads and whose procedure
// (by its name in the module; empty: none to call) they call; *id is the
// station's number for it. False when not joined or refused.
bool RemoteSetHook(const std::string& modulePath, const std::string& procedure, uint32_t* id);
void RemoteRemoveHook(uint32_t id);
// One of the machine's clipboard's operations (hostlink/station_wire.h),
// with the record a write carries; *value and *record are what the station
// answered. False when not joined, or the station refused.
bool RemoteClipboard(uint32_t operation, DWORD threadId, uint32_t sequence, uint32_t window,
                     const std::vector<uint8_t>& data, uint32_t* value = nullptr,
                     std::vector<uint8_t>* record = nullptr);

}  // namespace w32::user
