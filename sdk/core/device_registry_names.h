// Names Windows keeps for a device in the registry: the wave-mixer name of
// the device (its class key's wdmaud entry) and a device interface's
// friendly name (its "Device Parameters" key).
#pragma once
#include <string>

#include "sdk/include/kv_interfaces.h"

namespace kvsdk {

constexpr DWORD kRegistryNameBytes = 256;

// The present device whose instance id contains `instanceIdPart`; 0 when
// none is found or it has no description. `out` holds kRegistryNameBytes.
int GetMixerDescription(const char* instanceIdPart, char* out);
// The "DriverVersion" text of that device's class key; 0 when missing.
int GetInstalledDriverVersion(const char* instanceIdPart, char* out);
// 0 when the interface has no friendly name or it is longer than 256 bytes.
int GetInterfaceFriendlyName(const DevicePathRecord* path, char* out);
// "\\?\X#Y#Z#{c}\ref" -> "##?#X#Y#Z#{c}\#ref\Device Parameters"; empty
// when the path has no backslash to insert at or is shorter than four.
std::string InterfaceRegistryForm(const char* path);

}  // namespace kvsdk
