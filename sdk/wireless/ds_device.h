// The device enumeration library: the PC's WDM DirectSound devices through
// DirectSound's private enumeration, each classified by driver and bus, and
// device-interface notices for the client window.
#pragma once
#include <objbase.h>
#include <windows.h>

#include <string>
#include <vector>

#include "sdk/wireless/ds_device_info.h"

namespace kvwireless {

constexpr int kDsNotifyInterfaces = 1;
constexpr int kDsNotifyExcludedHandle = 2;  // handle notices on the excluded device
constexpr int kDsNotifyUnused = 4;  // the engine sets it; nothing reads it

struct DsDeviceEntry {
  int index;
  bool present;
  bool excluded;
  std::string module;  // upper-cased
  DsDeviceInfo record;
};

struct DsDevice {
  HWND window = nullptr;
  int flags = 0;
  int scanMask = 0;
  HMODULE dsound = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  std::vector<DsDeviceEntry> lists[2];  // [0] capture, [1] render
  std::vector<int> presentEntries[2];   // indexes into lists, handed out in order
  bool scanned = false;                 // presentEntries hold a whole scan's answer
  HDEVNOTIFY interfaceNotify = nullptr;
  HDEVNOTIFY sourceNotify = nullptr;
  HANDLE sourceFile = INVALID_HANDLE_VALUE;
  std::string filter;  // module to exclude, upper-cased
  std::string excludedPath;
  OSVERSIONINFOEXA version{};
  CRITICAL_SECTION lock;
};

// Texts go to `error` (at most 260 bytes) when it is given.
DsDevice* DsDeviceCreate(HWND window, int flags, const char* filter, char* error);
void DsDeviceDestroy(DsDevice* device);
int DsDeviceScanDevices(DsDevice* device, int mask, char* error);
// The count of present, not excluded render (or capture) devices; -1 on failure.
int DsDeviceGetNumDevice(DsDevice* device, int render, char* error);
int DsDeviceGetDeviceInfo(DsDevice* device, int render, int index, DWORD size, DsDeviceInfo* out, char* error);
int DsDeviceNotifyInterfaceInit(char* error, DsDevice* device);
// With kDsNotifyExcludedHandle, once: the window gets the notices of an
// opened handle on that device (its removal among them).
int DsDeviceNotifySourceHandleInit(char* error, DsDevice* device, const char* devicePath);

// Channels the device can play, read without changing its configuration.
int FindMaxChannels(const char* interfacePath, const GUID* propertySet, char* error);

}  // namespace kvwireless
