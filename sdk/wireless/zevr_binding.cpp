// One module handle for both layers' pointer sets.
#include "sdk/wireless/zevr_binding.h"

#include "sdk/wireless/outside_library.h"

namespace kvwireless {
namespace {

HMODULE zevrModule = nullptr;

template <typename F>
void Look(const char* name, F* slot) {
  *slot = reinterpret_cast<F>(GetProcAddress(zevrModule, name));
}

}  // namespace

bool BindZevr(ZevrEntryPoints* e) {
  if (zevrModule == nullptr) {
    zevrModule = LoadOutsideLibrary("ZEVR.dll");
    if (zevrModule == nullptr) return false;
  }
  Look("ZEVR_Initialize", &e->initialize);
  Look("ZEVR_Send_Data", &e->sendData);
  Look("ZEVR_Create_Session", &e->createSession);
  Look("ZEVR_Connect", &e->connect);
  Look("ZEVR_Disconnect", &e->disconnect);
  Look("ZEVR_Recv_Data", &e->recvData);
  Look("ZEVR_Exit", &e->exit);
  Look("ZEVR_Update_Device_Remove", &e->updateDeviceRemove);
  Look("ZEVR_Add_ConnectionId", &e->addConnectionId);
  Look("ZEVR_Duplicate_Session", &e->duplicateSession);
  Look("ZEVR_Destroy_Session", &e->destroySession);
  bool complete = e->initialize && e->sendData && e->createSession && e->connect && e->disconnect && e->recvData &&
                  e->exit && e->updateDeviceRemove && e->addConnectionId && e->destroySession;
  if (!complete) UnbindZevr(e);
  return complete;
}

void UnbindZevr(ZevrEntryPoints* e) {
  if (zevrModule != nullptr) FreeLibrary(zevrModule);
  zevrModule = nullptr;
  *e = ZevrEntryPoints{};
}

}  // namespace kvwireless
