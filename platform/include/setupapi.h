// SetupAPI's device lists over the machine's device tree and the device
// interfaces its drivers registered. A list is a snapshot taken when made.
#pragma once
#include "windows.h"
#include "cfgmgr32.h"

typedef PVOID HDEVINFO;

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

// SetupDiOpenDevRegKey: scope and key.
#define DICS_FLAG_GLOBAL 0x00000001
#define DICS_FLAG_CONFIGSPECIFIC 0x00000002
#define DIREG_DEV 0x00000001
#define DIREG_DRV 0x00000002

#define SPINT_ACTIVE 0x00000001
#define SPINT_DEFAULT 0x00000002
#define SPINT_REMOVED 0x00000004

// SetupDiGetDeviceRegistryProperty: one less than the CM_DRP_ numbers.
#define SPDRP_DEVICEDESC 0x00000000
#define SPDRP_HARDWAREID 0x00000001
#define SPDRP_COMPATIBLEIDS 0x00000002
#define SPDRP_SERVICE 0x00000004
#define SPDRP_CLASS 0x00000007
#define SPDRP_CLASSGUID 0x00000008
#define SPDRP_DRIVER 0x00000009
#define SPDRP_MFG 0x0000000B
#define SPDRP_FRIENDLYNAME 0x0000000C
#define SPDRP_ENUMERATOR_NAME 0x00000016

typedef struct _SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;
static_assert(sizeof(SP_DEVINFO_DATA) == 32, "x64 SP_DEVINFO_DATA");

typedef struct _SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32, "x64 SP_DEVICE_INTERFACE_DATA");

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A), 8 on x64
  CHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8, "x64 SP_DEVICE_INTERFACE_DETAIL_DATA_A");
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_A SP_DEVICE_INTERFACE_DETAIL_DATA;
typedef PSP_DEVICE_INTERFACE_DETAIL_DATA_A PSP_DEVICE_INTERFACE_DETAIL_DATA;

// classGuid: a setup class (device lists) or an interface category
// (DIGCF_DEVICEINTERFACE); NULL only with DIGCF_ALLCLASSES.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
// ERROR_NO_MORE_ITEMS past the last.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);
// devInfo, when given, limits the walk to that device's interfaces.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA devInfo, const GUID* category, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data);
// detail NULL with size 0 (or too small a size): ERROR_INSUFFICIENT_BUFFER and *requiredSize.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD requiredSize,
                                      PSP_DEVINFO_DATA devInfo);
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA devInfo, PSTR id, DWORD size, PDWORD requiredSize);
// A property the device does not have: ERROR_INVALID_DATA.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA devInfo, DWORD property, PDWORD type,
                                       PBYTE buffer, DWORD size, PDWORD requiredSize);
// An empty list, to be filled by SetupDiOpenDeviceInterfaceA.
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, HWND parent);
// Adds the interface with this path (any case) and the device that owns it to
// the list; ERROR_NO_SUCH_DEVICE_INTERFACE when the machine has none.
BOOL SetupDiOpenDeviceInterfaceA(HDEVINFO set, PCSTR path, DWORD flags, PSP_DEVICE_INTERFACE_DATA data);
// The device's driver key (DIREG_DRV, global scope only) opened with `desired`;
// INVALID_HANDLE_VALUE and ERROR_KEY_DOES_NOT_EXIST when the device has none.
HKEY SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA devInfo, DWORD scope, DWORD hwProfile, DWORD keyType,
                          REGSAM desired);
#define SetupDiGetClassDevs SetupDiGetClassDevsA
#define SetupDiOpenDeviceInterface SetupDiOpenDeviceInterfaceA
#define SetupDiGetDeviceInterfaceDetail SetupDiGetDeviceInterfaceDetailA
#define SetupDiGetDeviceInstanceId SetupDiGetDeviceInstanceIdA
#define SetupDiGetDeviceRegistryProperty SetupDiGetDeviceRegistryPropertyA
