// The hook library's fallback: SetupAPI bound from "setupapi.dll" at run
// time, at most 32 interface paths of the hook class, the first device that
// opens and identifies as this system's DIVO object.
#include "divo/hook_device_fallback.h"

#include <setupapi.h>

#include <cstring>
#include <new>

namespace divo {
namespace {

using GetClassDevsFn = HDEVINFO (*)(const GUID*, PCSTR, HWND, DWORD);
using EnumInterfacesFn = BOOL (*)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA);
using InterfaceDetailFn = BOOL (*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A, DWORD,
                                   PDWORD, PSP_DEVINFO_DATA);
using DestroyListFn = BOOL (*)(HDEVINFO);

// Paths in enumeration order, each a zero-terminated copy of at most 511 characters. Count says
// how many leading rows are filled, up to kHookClassMaxPaths.
struct HookClassPaths {
  char Paths[kHookClassMaxPaths][DIVO_PATH_CHARS];
  int Count = 0;
};

// Binds the four SetupAPI routines from the module the caller loaded. If any name is missing, or
// the class list cannot be made, out is left empty and the caller's loop tries nothing.
void ListHookClassPaths(HMODULE setupapi, HookClassPaths* out) {
  auto getClassDevs = reinterpret_cast<GetClassDevsFn>(GetProcAddress(setupapi, "SetupDiGetClassDevsA"));
  auto enumInterfaces = reinterpret_cast<EnumInterfacesFn>(GetProcAddress(setupapi, "SetupDiEnumDeviceInterfaces"));
  auto detailOf = reinterpret_cast<InterfaceDetailFn>(GetProcAddress(setupapi, "SetupDiGetDeviceInterfaceDetailA"));
  auto destroy = reinterpret_cast<DestroyListFn>(GetProcAddress(setupapi, "SetupDiDestroyDeviceInfoList"));
  if (getClassDevs == nullptr || enumInterfaces == nullptr || detailOf == nullptr || destroy == nullptr) return;
  HDEVINFO list = getClassDevs(&DIVO_HOOK_INTERFACE_CLASS, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) return;
  // The walk ends when enumeration reports no interface at this index, or once 32 paths are held.
  // A failed detail query or an unusable path skips only that index.
  for (DWORD index = 0; out->Count < kHookClassMaxPaths; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!enumInterfaces(list, nullptr, &DIVO_HOOK_INTERFACE_CLASS, index, &data)) break;
    // Room for the size word, a 512-character path and slack. A longer path does not fit, so the
    // detail query fails and that interface is skipped.
    alignas(8) BYTE detailBytes[sizeof(DWORD) + DIVO_PATH_CHARS + 8] = {};
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(detailBytes);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    DWORD required = 0;
    if (!detailOf(list, &data, detail, sizeof(detailBytes), &required, nullptr)) continue;
    const size_t length = strnlen(detail->DevicePath, DIVO_PATH_CHARS);
    if (length == 0 || length >= DIVO_PATH_CHARS) continue;  // at most 511 characters
    std::memcpy(out->Paths[out->Count], detail->DevicePath, length + 1);
    ++out->Count;
  }
  destroy(list);
}

}  // namespace

HRESULT CreateHookClassDevice(CDivoDevice** device) {
  *device = nullptr;
  HMODULE setupapi = LoadLibraryA("setupapi.dll");
  if (setupapi == nullptr) return E_FAIL;
  // The table holds 32 × 512 = 16,384 path bytes, so it is taken from the heap.
  auto* paths = new (std::nothrow) HookClassPaths;
  if (paths == nullptr) {
    FreeLibrary(setupapi);
    return E_OUTOFMEMORY;
  }
  ListHookClassPaths(setupapi, paths);
  // The paths are plain copies, so the module can be freed before any device is opened.
  FreeLibrary(setupapi);
  HRESULT hr = E_FAIL;
  // Made as the main path makes its device: the identify answers, whatever it says.
  GUID identity;
  ULONG version = 0;
  // Paths are tried in order and the loop stops at the first success. With no paths, hr stays
  // E_FAIL, and every failure code is reported as E_FAIL.
  for (int i = 0; i < paths->Count && FAILED(hr); ++i) {
    hr = CDivoDevice::Create(paths->Paths[i], nullptr, nullptr, nullptr, &identity, &version, device);
  }
  delete paths;
  return FAILED(hr) ? E_FAIL : S_OK;
}

}  // namespace divo
