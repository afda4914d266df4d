// win32-shell's commands, written as user-mode code against our Win32 stand-in.
#include "tools/win32-shell/shell_commands.h"

#include <ks.h>
#include <ksmedia.h>
#include <setupapi.h>
#include <w32sim/machine.h>

#include "tools/kestrel-sim/sim_machine.h"

namespace kestrel::shell {
namespace {

// Pairs a printable category name with its interface-class GUID, so the interfaces command can
// label each path it lists.
struct Category {
  const char* name;
  const GUID* guid;
};
// The interfaces command walks these in this order, printing every topology path first, then
// audio, render and capture.
const Category kCategories[] = {
    {"KSCATEGORY_TOPOLOGY", &KSCATEGORY_TOPOLOGY},
    {"KSCATEGORY_AUDIO", &KSCATEGORY_AUDIO},
    {"KSCATEGORY_RENDER", &KSCATEGORY_RENDER},
    {"KSCATEGORY_CAPTURE", &KSCATEGORY_CAPTURE},
};

// Reads one registry property of a device as text; it returns "-" when the call fails, for
// instance when the device lacks that property.
std::string Property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  char text[512] = {};
  // One byte less than the buffer is offered, so even a value that fills it keeps the zero the
  // initializer left at the end.
  if (!SetupDiGetDeviceRegistryPropertyA(set, device, property, nullptr, reinterpret_cast<BYTE*>(text),
                                         sizeof text - 1, nullptr)) {
    return "-";
  }
  return text;
}

void ListDevices(std::ostream& out) {
  // A null class GUID together with DIGCF_ALLCLASSES asks for the present devices of every setup
  // class.
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  // SetupAPI requires cbSize to be set before enumeration; the same struct is reused for each
  // index.
  SP_DEVINFO_DATA device{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  // Enumeration ends at the first index the call refuses, which is the one past the last device.
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    char id[512] = {};
    SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr);
    out << "device " << id << "  service " << Property(set, &device, SPDRP_SERVICE) << "  driver "
        << Property(set, &device, SPDRP_DRIVER) << "\n";
  }
  SetupDiDestroyDeviceInfoList(set);
}

std::vector<std::string> InterfacePaths(const GUID& category) {
  std::vector<std::string> paths;
  HDEVINFO set = SetupDiGetClassDevsA(&category, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA data{sizeof(SP_DEVICE_INTERFACE_DATA), {}, 0, 0};
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &category, i, &data)) break;
    DWORD required = 0;
    // This first call passes no buffer and only reports in `required` how many bytes the detail
    // structure with its path needs.
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
    std::vector<char> buffer(required);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    // cbSize holds the fixed structure size, not `required`; the rest of the buffer receives the
    // path.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) {
      paths.push_back(detail->DevicePath);
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

// The index counts topology interfaces in the order the interfaces command lists them; with two of
// them, index 2 prints a message and fails.
bool ReadPinTypes(size_t index, std::ostream& out) {
  std::vector<std::string> paths = InterfacePaths(KSCATEGORY_TOPOLOGY);
  if (index >= paths.size()) {
    out << "no topology interface " << index << "\n";
    return false;
  }
  HANDLE file = CreateFileA(paths[index].c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    out << "CreateFile failed, error " << GetLastError() << "\n";
    return false;
  }
  // A GET of KSPROPERTY_PIN_CTYPES answers with a single ULONG, the filter's count of pin types.
  KSPROPERTY property{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
  ULONG pinTypes = 0;
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(file, IOCTL_KS_PROPERTY, &property, sizeof property, &pinTypes, sizeof pinTypes,
                            &returned, nullptr);
  // The error is taken before CloseHandle, which may change the last-error value.
  DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) {
    out << "IOCTL_KS_PROPERTY failed, error " << error << "\n";
    return false;
  }
  out << "property " << paths[index] << "  KSPROPERTY_PIN_CTYPES = " << pinTypes << "\n";
  return true;
}

}  // namespace

int RunShell(const std::string& familyName, const std::vector<std::string>& commands, std::ostream& out) {
  const sim::FamilyChoice* family = sim::FindFamily(familyName);
  if (family == nullptr) {
    out << "unknown family " << familyName << "\n";
    return 1;
  }
  sim::SimMachine machine;
  std::string error;
  // Boot must succeed before the device is plugged; the short-circuit leaves in `error` the
  // message of whichever step failed.
  if (!machine.Boot(&error) || !machine.PlugAndStart(*family, &error)) {
    out << "machine: " << error << "\n";
    return 1;
  }
  int result = 0;
  // The loop stops at the first failing command, so later commands do not run.
  for (size_t i = 0; i < commands.size() && result == 0; ++i) {
    const std::string& command = commands[i];
    if (command == "devices") {
      ListDevices(out);
    } else if (command == "interfaces") {
      for (const Category& c : kCategories) {
        for (const std::string& path : InterfacePaths(*c.guid)) out << c.name << "  " << path << "\n";
      }
    } else if (command == "property" && i + 1 < commands.size()) {
      result = ReadPinTypes(std::stoul(commands[++i]), out) ? 0 : 1;
    } else if (command == "unplug") {
      machine.Unplug();
      out << "unplugged\n";
    } else {
      out << "unknown command " << command << "\n";
      result = 1;
    }
  }
  w32sim::UseInProcessMachine();  // this program's part of the machine ends
  machine.Shutdown();
  return result;
}

}  // namespace kestrel::shell
