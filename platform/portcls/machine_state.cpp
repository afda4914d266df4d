// The stand-in's global state behind pcsim/portcls.h: trace, injected faults,
// the probing answers, the device-interface table and the live-object count.
#include <pcsim/portcls.h>

#include <functional>
#include <map>
#include <mutex>

#include "portcls_internal.h"
#include <ksim/unicode.h>
#include <ksim/pnp_notices.h>

namespace pcsim {
namespace {

struct Fault {
  std::string Call;
  NTSTATUS Status;
  int Remaining;  // calls to let through first
};

struct Hook {
  std::string Call;
  std::function<void()> Action;
  int Remaining;
};

struct InterfaceRecord {
  DeviceInterface Interface;
  bool Enabled;
};

struct State {
  std::mutex Lock;
  std::vector<std::string> Trace;
  std::vector<Fault> Faults;
  std::vector<Hook> Hooks;
  bool PortEvents = true;
  std::optional<DWORD> Version = static_cast<DWORD>(kVersionWinServer2003_UAAQFE);
  std::vector<InterfaceRecord> Interfaces;
};

State& S() {
  static State* s = new State;
  return *s;
}

std::atomic<size_t> g_liveObjects{0};

bool SameTextIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> TraceLog() {
  std::lock_guard<std::mutex> lock(S().Lock);
  return S().Trace;
}

void AddTrace(const std::string& entry) {
  std::lock_guard<std::mutex> lock(S().Lock);
  S().Trace.push_back(entry);
}

void ClearTrace() {
  std::lock_guard<std::mutex> lock(S().Lock);
  S().Trace.clear();
}

void FailCall(const std::string& call, NTSTATUS status, int occurrence) {
  std::lock_guard<std::mutex> lock(S().Lock);
  S().Faults.push_back({call, status, occurrence > 0 ? occurrence - 1 : 0});
}

void ClearFaults() {
  std::lock_guard<std::mutex> lock(S().Lock);
  S().Faults.clear();
  S().Hooks.clear();
}

void RunBeforeCall(const std::string& call, std::function<void()> action, int occurrence) {
  std::lock_guard<std::mutex> lock(S().Lock);
  S().Hooks.push_back({call, std::move(action), occurrence > 0 ? occurrence - 1 : 0});
}

void SetPortEventsSupported(bool supported) {
  std::lock_guard<std::mutex> lock(S().Lock);
  S().PortEvents = supported;
}

void SetPortClsVersion(std::optional<DWORD> version) {
  std::lock_guard<std::mutex> lock(S().Lock);
  S().Version = version;
}

void ResetPortCls() {
  std::lock_guard<std::mutex> lock(S().Lock);
  S().Trace.clear();
  S().Faults.clear();
  S().Hooks.clear();
  S().PortEvents = true;
  S().Version = static_cast<DWORD>(kVersionWinServer2003_UAAQFE);
}

std::vector<DeviceInterface> DeviceInterfaces(const GUID& category) {
  std::lock_guard<std::mutex> lock(S().Lock);
  std::vector<DeviceInterface> found;
  for (const InterfaceRecord& r : S().Interfaces) {
    if (r.Enabled && IsEqualGUID(r.Interface.Category, category)) found.push_back(r.Interface);
  }
  return found;
}

std::optional<DeviceInterface> FindDeviceInterface(const std::u16string& symbolicLink) {
  std::lock_guard<std::mutex> lock(S().Lock);
  for (const InterfaceRecord& r : S().Interfaces) {
    if (r.Enabled && SameTextIgnoringCase(r.Interface.SymbolicLink, symbolicLink)) return r.Interface;
  }
  return std::nullopt;
}

size_t LiveObjectCount() { return g_liveObjects.load(); }

namespace detail {

CPcObject::CPcObject() { ++g_liveObjects; }
CPcObject::~CPcObject() { --g_liveObjects; }

void Trace(const std::string& entry) { AddTrace(entry); }

// Runs outside the lock: the action may wait for threads that call PortCls.
void RunHook(const char* call) {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(S().Lock);
    auto& hooks = S().Hooks;
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
      if (it->Call != call) continue;
      if (it->Remaining > 0) {
        --it->Remaining;
        continue;
      }
      action = std::move(it->Action);
      hooks.erase(it);
      break;
    }
  }
  if (action) action();
}

NTSTATUS InjectedFault(const char* call) {
  RunHook(call);
  std::lock_guard<std::mutex> lock(S().Lock);
  auto& faults = S().Faults;
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->Call != call) continue;
    if (it->Remaining > 0) {
      --it->Remaining;
      continue;
    }
    NTSTATUS status = it->Status;
    faults.erase(it);
    return status;
  }
  return STATUS_SUCCESS;
}

bool PortEventsSupported() {
  std::lock_guard<std::mutex> lock(S().Lock);
  return S().PortEvents;
}

bool PortClsVersionSupported() {
  std::lock_guard<std::mutex> lock(S().Lock);
  return S().Version.has_value();
}

DWORD PortClsVersion() {
  std::lock_guard<std::mutex> lock(S().Lock);
  return S().Version.value_or(0);
}

void AddDeviceInterface(const GUID& category, const std::u16string& link, PDEVICE_OBJECT device,
                        const std::u16string& reference) {
  {
    std::lock_guard<std::mutex> lock(S().Lock);
    S().Interfaces.push_back({{category, link, reference, device}, true});
  }
  ksim::ReportPnpNotice({ksim::PnpNoticeKind::InterfaceArrival, category, link});
}

void RemoveDeviceInterfaces(PDEVICE_OBJECT device) {
  std::vector<DeviceInterface> removed;
  {
    std::lock_guard<std::mutex> lock(S().Lock);
    auto& all = S().Interfaces;
    for (auto it = all.begin(); it != all.end();) {
      if (it->Interface.Device == device) {
        removed.push_back(it->Interface);
        it = all.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const DeviceInterface& gone : removed) {
    ksim::ReportPnpNotice({ksim::PnpNoticeKind::InterfaceRemoval, gone.Category, gone.SymbolicLink});
  }
}

std::string Narrow(const std::u16string& text) { return ksim::Utf16ToUtf8(text); }

std::u16string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return ksim::Utf8ToUtf16(text);
}

}  // namespace detail
}  // namespace pcsim
