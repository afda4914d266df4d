// Joining kestrel-host as one of its programs.
#include "tools/program-entry/host_program.h"

#include <ksim/clock.h>
#include <ksim/files.h>
#include <ntstatus.h>
#include <unistd.h>
#include <w32sim/machine.h>
#include <w32sim/modules.h>
#include <w32sim/user.h>

#include <cstdio>
#include <string>

namespace kestrel::tools {

bool JoinHostAsProgram(const w32sim::ProgramStart& start, const char* name) {
  std::string error;
  if (!start.stateFolder.empty() && !ksim::SetStateFolder(start.stateFolder, &error)) {
    std::fprintf(stderr, "%s: state folder: %s\n", name, error.c_str());
    return false;
  }
  w32sim::SetProcessId(w32sim::HostProgramProcessId(getpid()));
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  w32sim::ModuleDefinition program;
  program.path = start.programPath;
  w32sim::SetMainModule(program);
  w32sim::EndProgramWithHost();
  if (!w32sim::UseHostMachine(start.hostSocket) || !w32sim::JoinWindowStation(start.hostSocket)) {
    // What the host answered, if it answered: the link's connection may have
    // taken its last place and the station's been refused.
    uint32_t answered = w32sim::HostMachineStatus();
    if (answered == static_cast<uint32_t>(STATUS_SUCCESS) || answered == static_cast<uint32_t>(STATUS_PIPE_BROKEN)) {
      answered = w32sim::WindowStationRefusal();
    }
    if (answered == static_cast<uint32_t>(STATUS_INSUFFICIENT_RESOURCES) ||
        answered == static_cast<uint32_t>(STATUS_QUOTA_EXCEEDED)) {
      std::fprintf(stderr, "%s: kestrel-host at %s is full: it serves as many programs as it can\n", name,
                   start.hostSocket.c_str());
    } else if (answered != static_cast<uint32_t>(STATUS_SUCCESS)) {
      std::fprintf(stderr, "%s: kestrel-host at %s refused it (status 0x%08x)\n", name, start.hostSocket.c_str(),
                   answered);
    } else {
      std::fprintf(stderr, "%s: kestrel-host at %s cannot be reached\n", name, start.hostSocket.c_str());
    }
    return false;
  }
  return true;
}

}  // namespace kestrel::tools
