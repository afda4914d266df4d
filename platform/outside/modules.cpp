// The outside libraries in the module table, beside the running program.
#include "outside/modules.h"

#include <w32sim/modules.h>

#include <string>

#include "outside/flac_library.h"
#include "outside/zevr_library.h"

namespace outside {
namespace {

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, length);
  size_t slash = text.find_last_of('\\');
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

void RegisterFlac(bool init, bool stream, bool exit) {
  using w32sim::Export;
  w32sim::ModuleDefinition flac;
  flac.path = ProgramFolder() + "flac.dll";
  if (init) flac.exports.emplace_back("FLAC__stream_init", Export(&FlacStreamInit));
  if (stream) flac.exports.emplace_back("FLAC__stream", Export(&FlacStream));
  if (exit) flac.exports.emplace_back("FLAC__stream_exit", Export(&FlacStreamExit));
  w32sim::RegisterModule(flac);
}

void RegisterZevr() {
  using w32sim::Export;
  w32sim::ModuleDefinition zevr;
  zevr.path = ProgramFolder() + "ZEVR.dll";
  zevr.exports = {
      {"ZEVR_Initialize", Export(&ZevrInitialize)},
      {"ZEVR_Send_Data", Export(&ZevrSendData)},
      {"ZEVR_Create_Session", Export(&ZevrCreateSession)},
      {"ZEVR_Connect", Export(&ZevrConnect)},
      {"ZEVR_Disconnect", Export(&ZevrDisconnect)},
      {"ZEVR_Recv_Data", Export(&ZevrRecvData)},
      {"ZEVR_Exit", Export(&ZevrExit)},
      {"ZEVR_Update_Device_Remove", Export(&ZevrUpdateDeviceRemove)},
      {"ZEVR_Add_ConnectionId", Export(&ZevrAddConnectionId)},
      {"ZEVR_Duplicate_Session", Export(&ZevrDuplicateSession)},
      {"ZEVR_Destroy_Session", Export(&ZevrDestroySession)},
  };
  w32sim::RegisterModule(zevr);
}

}  // namespace

void RegisterOutsideModules() {
  RegisterFlac(true, true, true);
  RegisterZevr();
}

void RegisterPartialFlac(bool init, bool stream, bool exit) {
  RegisterFlac(init, stream, exit);
}

}  // namespace outside
