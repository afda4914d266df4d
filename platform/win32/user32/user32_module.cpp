// user32.dll as the module table lists it: a DllMain that ends a thread's
// queue (and its windows) when the thread ends, before anyone waiting for the
// thread sees it end.
#include "user32/user32_module.h"

#include <w32sim/modules.h>

#include <mutex>

#include "base/system_modules.h"
#include "user32/message_queue.h"

namespace w32::user {
namespace {

BOOL User32Main(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_THREAD_DETACH) EndCurrentThreadQueue();
  return TRUE;
}

}  // namespace

void LoadUser32() {
  static std::once_flag once;
  std::call_once(once, [] {
    w32sim::RegisterModule(w32::system_modules::User32());
    LoadLibraryA("user32.dll");
  });
}

}  // namespace w32::user

w32sim::ModuleDefinition w32::system_modules::User32() {
  // No program looks any of its functions up by name; it is here for its DllMain.
  w32sim::ModuleDefinition module = SystemModule("user32.dll", {});
  module.dllMain = w32::user::User32Main;
  return module;
}
