// One module handle for both layers' pointer sets, counted: the library is
// ended and freed only by the last layer that holds it.
#include "sdk/wireless/zevr_binding.h"

#include "sdk/wireless/outside_library.h"

namespace kvwireless {
namespace {

// Shared by every layer's pointer set: Module is the one loaded "ZEVR.dll", Users counts the sets
// bound from it, and Lock guards both, since layers bind and unbind from different threads.
struct SharedZevr {
  SharedZevr() { InitializeCriticalSection(&Lock); }
  CRITICAL_SECTION Lock;
  HMODULE Module = nullptr;
  int Users = 0;  // pointer sets filled from Module
};

SharedZevr& Shared() {
  // Created on first use and never deleted, so no static destructor ever runs for it and the lock
  // stays valid to the end of the process.
  static SharedZevr* shared = new SharedZevr;
  return *shared;
}

template <typename F>
void Look(HMODULE module, const char* name, F* slot) {
  *slot = reinterpret_cast<F>(GetProcAddress(module, name));
}

// A set counts as bound by its initialize pointer alone; a failed bind clears the whole set, so a
// partly filled set never reads as bound.
bool IsBound(const ZevrEntryPoints* e) { return e->initialize != nullptr; }

}  // namespace

bool BindZevr(ZevrEntryPoints* e) {
  SharedZevr& z = Shared();
  EnterCriticalSection(&z.Lock);
  // Binding a set that is already bound returns true without a second count, so repeated binds of
  // one set still add only one user.
  if (IsBound(e)) {
    LeaveCriticalSection(&z.Lock);
    return true;
  }
  // Only the first layer loads the module; a later one reuses the handle already held.
  if (z.Module == nullptr) z.Module = LoadOutsideLibrary("ZEVR.dll");
  if (z.Module == nullptr) {
    LeaveCriticalSection(&z.Lock);
    return false;
  }
  Look(z.Module, "ZEVR_Initialize", &e->initialize);
  Look(z.Module, "ZEVR_Send_Data", &e->sendData);
  Look(z.Module, "ZEVR_Create_Session", &e->createSession);
  Look(z.Module, "ZEVR_Connect", &e->connect);
  Look(z.Module, "ZEVR_Disconnect", &e->disconnect);
  Look(z.Module, "ZEVR_Recv_Data", &e->recvData);
  Look(z.Module, "ZEVR_Exit", &e->exit);
  Look(z.Module, "ZEVR_Update_Device_Remove", &e->updateDeviceRemove);
  Look(z.Module, "ZEVR_Add_ConnectionId", &e->addConnectionId);
  Look(z.Module, "ZEVR_Duplicate_Session", &e->duplicateSession);
  Look(z.Module, "ZEVR_Destroy_Session", &e->destroySession);
  // duplicateSession is left out of the check, so a library without that export still binds.
  const bool complete = e->initialize && e->sendData && e->createSession && e->connect && e->disconnect &&
                        e->recvData && e->exit && e->updateDeviceRemove && e->addConnectionId && e->destroySession;
  if (complete) {
    ++z.Users;
  } else {
    *e = ZevrEntryPoints{};
    // A refused library is freed only when no other set is bound to it; otherwise it stays loaded
    // for those users.
    if (z.Users == 0) {
      FreeLibrary(z.Module);
      z.Module = nullptr;
    }
  }
  LeaveCriticalSection(&z.Lock);
  return complete;
}

void EndZevr(ZevrEntryPoints* e) {
  SharedZevr& z = Shared();
  EnterCriticalSection(&z.Lock);
  // The library's end is everyone's: only its last user asks for it.
  if (IsBound(e) && z.Users == 1) e->exit();
  LeaveCriticalSection(&z.Lock);
}

void UnbindZevr(ZevrEntryPoints* e) {
  SharedZevr& z = Shared();
  EnterCriticalSection(&z.Lock);
  // Only a bound set gives up its count; unbinding an unbound set just clears it and leaves Users
  // alone.
  if (IsBound(e) && --z.Users == 0) {
    FreeLibrary(z.Module);
    z.Module = nullptr;
  }
  *e = ZevrEntryPoints{};
  LeaveCriticalSection(&z.Lock);
}

}  // namespace kvwireless
