// The endpoint library binding. All state is process-wide; the library is
// loaded on the first wrapper call on Vista or later and, once released, never
// again in this process.
#include "app/device/tarnel_func.h"

#include <afx.h>

#include <cstdio>

#include "app/device/dsp_func_sdk.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/system_helpers.h"

namespace {

// Indexes into g_entries, matching positions in kEntryPointNames; the explicit values skip names
// this file has no wrapper for, e.g. kSetAudioMonitor = 14 is "VistaSetAudioMonitor", the
// fifteenth name, and kSetUnitEnable = 30 is "VistaSetUnitEnable".
enum Entry {
  kGetNumberAudioDevices,
  kGetAudioDeviceHandleByIndex,
  kQueryAudioDeviceInfo,
  kGetDefaultAudioDeviceHandle,
  kCloseAudioDeviceHandle,
  kSetAudioDeviceName,
  kSetDefaultAudioDevice,
  kIsConverterDevice,
  kSetSpeakerChannel,
  kSetMasterVolumeScalar,
  kSetMasterVolumeMute,
  kSetAudioMonitor = 14,
  kSetAudioCallback = 19,
  kAddAudioCallback,
  kDeleteAudioCallback,
  kGetUnitCount = 26,
  kGetUnitName,
  kSetUnitEnable = 30,
  kSetAudioCallbackMsg,
};

// Null both before the first load and after Release; m_bCreated tells those two states apart.
HMODULE m_hLib = nullptr;
// Set only by a successful LoadLibrary and never cleared, so after Release GetLib refuses to load
// again.
bool m_bCreated = false;
// Filled by InitFuncs from GetProcAddress; a name the DLL does not export stays null, and the
// wrapper for it then returns 0.
FARPROC g_entries[CTarnelFunc::kEntryPointCount] = {};
// Cached main speaker endpoint handle; 0 means none found yet, so InitHandleDve2786Main searches
// again on its next call.
DWORD g_mainSpeaker = 0;

using CountFn = int(WINAPI*)(int, int*, const char*);
using HandleByIndexFn = int(WINAPI*)(DWORD*, int, int, const char*);
using QueryFn = int(WINAPI*)(DWORD, int, void*);
using DefaultFn = int(WINAPI*)(DWORD*, int);
using HandlePtrFn = int(WINAPI*)(DWORD*);
using HandleFn = int(WINAPI*)(DWORD);
using ChannelFn = int(WINAPI*)(DWORD, int, unsigned*);
using ScalarFn = int(WINAPI*)(DWORD, int, float*);
using FlagFn = int(WINAPI*)(DWORD, int, int*);
using CallbackFn = int(WINAPI*)(void*);
using UnitCountFn = int(WINAPI*)(DWORD, int, int*);
using UnitNameFn = int(WINAPI*)(DWORD, int, int, char*, void*);
using UnitEnableFn = int(WINAPI*)(DWORD, int, int, int, int*);
using WindowFn = int(WINAPI*)(HWND);

// Casts the stored address to the caller's signature; the cast accepts any address, so the Entry
// value and the using-type at each call site must agree.
template <typename F>
F Fn(Entry e) {
  return reinterpret_cast<F>(g_entries[e]);
}

// The library for a logged wrapper, or null after logging why.
bool Library(const char* wrapper) {
  // GetLib performs the lazy load, so the first logged wrapper call loads the DLL; before Vista,
  // after Release or on a failed load this logs and the wrapper returns 0.
  if (CTarnelFunc::GetLib() != nullptr) return true;
  KvLogLine("CTarnelFunc::%s\thUserDll NULL \n", wrapper);
  return false;
}

}  // namespace

const char* const CTarnelFunc::kEntryPointNames[kEntryPointCount] = {
    "VistaGetNumberAudioDevices", "VistaGetAudioDeviceHandleByIndex", "VistaQueryAudioDeviceInfo",
    "VistaGetDefaultAudioDeviceHandle", "VistaCloseAudioDeviceHandle", "VistaSetAudioDeviceName",
    "VistaSetDefaultAudioDevice", "VistaIsConverterDevice", "VistaSetSpeakerChannel",
    "VistaSetMasterVolumeScalar", "VistaSetMasterVolumeMute", "VistaSetChannelVolumeScalar",
    "VistaSetSpeakerVolumeLevelDB", "VistaSetMicAGC", "VistaSetAudioMonitor", "VistaSetValidityCheck",
    "VistaSetMicLoudness", "VistaSetAudioSampleRate", "VistaEnableDevices", "VistaSetAudioCallback",
    "VistaAddAudioCallback", "VistaDeleteAudioCallback", "VistaGetAAPathCount", "VistaGetAAPathName",
    "VistaSetAAPathVolumeScalar", "VistaSetAAPathVolumeMute", "VistaGetUnitCount", "VistaGetUnitName",
    "VistaSetUnitVolumeScalar", "VistaSetUnitVolumeMute", "VistaSetUnitEnable", "VistaSetAudioCallbackMsg",
};

HMODULE CTarnelFunc::GetLib() {
  // Before Vista no library is ever loaded and every wrapper returns 0.
  if (!IsOsVistaOrLater()) return nullptr;
  if (m_hLib != nullptr) return m_hLib;
  KvLogLine("CTarnelFunc::GetLib() m_hLib null\t\n");
  // A failed LoadLibrary leaves m_bCreated false, so a later call tries the load again; only a
  // successful load followed by Release blocks it.
  if (!m_bCreated) {
    InitFuncs();
    return m_hLib;
  }
  KvLogLine("CTarnelFunc::m_bCreated true, maybe Tarnel released, not create again\t\n");
  return nullptr;
}

void CTarnelFunc::InitFuncs() {
  KvLogLine("CTarnelFunc::InitFuncs() begin, LoadLibrary(%s) \n", "Quorle.dll");
  // Loaded by bare name, so the system's DLL search order decides which file is taken.
  m_hLib = LoadLibraryA("Quorle.dll");
  if (m_hLib != nullptr) {
    m_bCreated = true;
    // All entries are resolved in one pass; a missing export leaves only its own slot null.
    for (int i = 0; i < kEntryPointCount; ++i) g_entries[i] = GetProcAddress(m_hLib, kEntryPointNames[i]);
  }
  KvLogLine("CTarnelFunc::InitFuncs() end \n");
}

// Counts the resolved slots: 0 before loading, after a failed load or after Release.
int CTarnelFunc::BoundEntryPoints() {
  int count = 0;
  for (FARPROC entry : g_entries) count += entry != nullptr ? 1 : 0;
  return count;
}

void CTarnelFunc::InitHandleDve2786Main() {
  // Returns at once when a speaker is cached; while none has been found, each call repeats the
  // whole enumeration.
  if (g_mainSpeaker != 0) return;
  KvLogLine("CTarnelFunc::InitHandleDve2786Main begin  \n");
  CString hardwareId;
  CDSPFuncSDK::GetHardwareId(hardwareId);
  int count = 0;
  // Flow 1 is passed to both the count and the per-index lookup, together with the hardware id
  // from CDSPFuncSDK.
  const int found = s_VistaGetNumberAudioDevices(1, &count, hardwareId);
  KvLogLine("call CTarnelFunc::s_VistaGetNumberAudioDevices(%d, %d, %s), return (%d)\n", 1, count,
            hardwareId.GetString(), found);
  if (found) {
    for (int i = 0; i < count; ++i) {
      DWORD handle = 0;
      // A failed lookup or a zero handle moves on to the next index without a close call.
      if (!s_VistaGetAudioDeviceHandleByIndex(&handle, 1, i, hardwareId) || handle == 0) continue;
      DWORD formFactor = 0;
      s_VistaQueryAudioDeviceInfo(handle, 1, &formFactor);
      // The first endpoint whose query 1 gives form factor 1 and that is not a converter is kept;
      // its handle stays open until Release.
      if (formFactor == 1 && s_VistaIsConverterDevice(handle) == 0) {
        g_mainSpeaker = handle;
        GUID guid = {};
        // Query 0x20 fills a GUID, used here only for the log line.
        s_VistaQueryAudioDeviceInfo(handle, 0x20, &guid);
        KvLogLine("found main speaker, guid(%s) \n", FormatGuid(guid).c_str());
        break;
      }
      // Endpoints not taken are given back rather than left open.
      s_VistaCloseAudioDeviceHandle(&handle);
    }
  }
  KvLogLine("CTarnelFunc::InitHandleDve2786Main end \n");
}

// Returns 0 when the library is missing or no endpoint matched.
DWORD CTarnelFunc::GetMainSpeakerHandle() {
  InitHandleDve2786Main();
  return g_mainSpeaker;
}

// Prints the GUID from its four 32-bit words in memory order: data23 carries Data2 in its low half
// and Data3 in its high half, and Data4's bytes come lowest byte first from each word; data23
// 0x56781234 prints "-1234-5678-".
std::string CTarnelFunc::FormatGuid(DWORD data1, DWORD data23, DWORD data4Low, DWORD data4High) {
  char text[48];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(data1), static_cast<unsigned>(data23 & 0xFFFF),
                static_cast<unsigned>(data23 >> 16), static_cast<unsigned>(data4Low & 0xFF),
                static_cast<unsigned>((data4Low >> 8) & 0xFF), static_cast<unsigned>((data4Low >> 16) & 0xFF),
                static_cast<unsigned>(data4Low >> 24), static_cast<unsigned>(data4High & 0xFF),
                static_cast<unsigned>((data4High >> 8) & 0xFF), static_cast<unsigned>((data4High >> 16) & 0xFF),
                static_cast<unsigned>(data4High >> 24));
  return text;
}

std::string CTarnelFunc::FormatGuid(const GUID& guid) {
  DWORD words[4];
  static_assert(sizeof words == sizeof guid, "four words");
  // Copying the 16 bytes into words lines them up with the byte-by-byte layout FormatGuid expects
  // on a little-endian host such as Windows.
  std::memcpy(words, &guid, sizeof guid);
  return FormatGuid(words[0], words[1], words[2], words[3]);
}

void CTarnelFunc::Release() {
  KvLogLine("CTarnelFunc::Release()\tbegin  \n");
  // The cached speaker is closed through the wrapper before FreeLibrary, while the close entry is
  // still bound.
  if (g_mainSpeaker != 0) {
    s_VistaCloseAudioDeviceHandle(&g_mainSpeaker);
    g_mainSpeaker = 0;
  }
  KvLogLine("CTarnelFunc::Release()\t-- FreeLibrary   \n");
  if (m_hLib != nullptr) FreeLibrary(m_hLib);
  m_hLib = nullptr;
  // With the entries cleared and m_bCreated still true, every wrapper returns 0 from here to the
  // end of the process.
  for (FARPROC& entry : g_entries) entry = nullptr;
  KvLogLine("CTarnelFunc::Release()\tend  \n");
}

// ---- Logged wrappers -------------------------------------------------------------------------

int CTarnelFunc::s_VistaGetNumberAudioDevices(int flow, int* count, const char* hardwareId) {
  KvLogLine("CTarnelFunc::s_VistaGetNumberAudioDevices begin \n");
  // Each logged wrapper follows this shape: log, ensure the library, fetch the slot, call it if
  // bound, log the result; 0 stands for no library, no export or the export's own failure alike.
  if (!Library("s_VistaGetNumberAudioDevices")) return 0;
  auto f = Fn<CountFn>(kGetNumberAudioDevices);
  const int result = f != nullptr ? f(flow, count, hardwareId) : 0;
  // The count is read back only for the log; a null pointer logs as 0.
  KvLogLine("CTarnelFunc::s_VistaGetNumberAudioDevices flow(%d), count(%d), return (%d) \n", flow,
            count != nullptr ? *count : 0, result);
  return result;
}

int CTarnelFunc::s_VistaGetAudioDeviceHandleByIndex(DWORD* handle, int flow, int index, const char* hardwareId) {
  KvLogLine("CTarnelFunc::s_VistaGetAudioDeviceHandleByIndex begin \n");
  if (!Library("s_VistaGetAudioDeviceHandleByIndex")) return 0;
  auto f = Fn<HandleByIndexFn>(kGetAudioDeviceHandleByIndex);
  const int result = f != nullptr ? f(handle, flow, index, hardwareId) : 0;
  KvLogLine("CTarnelFunc::s_VistaGetAudioDeviceHandleByIndex flow(%d), index(%d), return (%d) \n", flow, index,
            result);
  return result;
}

int CTarnelFunc::s_VistaQueryAudioDeviceInfo(DWORD handle, int flag, void* out) {
  KvLogLine("CTarnelFunc::s_VistaQueryAudioDeviceInfo begin, DeviceFlag(0x%x) \n", flag);
  if (!Library("s_VistaQueryAudioDeviceInfo")) return 0;
  auto f = Fn<QueryFn>(kQueryAudioDeviceInfo);
  // Only this wrapper logs a missing export separately; the call still returns 0.
  if (f == nullptr) KvLogLine("CTarnelFunc::s_VistaQueryAudioDeviceInfo   pfnVistaQueryAudioDeviceInfo\tNULL \n");
  const int result = f != nullptr ? f(handle, flag, out) : 0;
  KvLogLine("CTarnelFunc::s_VistaQueryAudioDeviceInfo DeviceFlag(0x%x), return (%d) \n", flag, result);
  return result;
}

int CTarnelFunc::s_VistaGetDefaultAudioDeviceHandle(DWORD* handle, int playback) {
  KvLogLine("CTarnelFunc::s_VistaGetDefaultAudioDeviceHandle begin \n");
  if (!Library("s_VistaGetDefaultAudioDeviceHandle")) return 0;
  auto f = Fn<DefaultFn>(kGetDefaultAudioDeviceHandle);
  const int result = f != nullptr ? f(handle, playback) : 0;
  KvLogLine("CTarnelFunc::s_VistaGetDefaultAudioDeviceHandle bPlayback(%d), return (%d) \n", playback, result);
  return result;
}

// Takes the handle by address, matching Release, which passes &g_mainSpeaker.
int CTarnelFunc::s_VistaCloseAudioDeviceHandle(DWORD* handle) {
  KvLogLine("CTarnelFunc::s_VistaCloseAudioDeviceHandle begin \n");
  if (!Library("s_VistaCloseAudioDeviceHandle")) return 0;
  auto f = Fn<HandlePtrFn>(kCloseAudioDeviceHandle);
  const int result = f != nullptr ? f(handle) : 0;
  KvLogLine("CTarnelFunc::s_VistaCloseAudioDeviceHandle return (%d) \n", result);
  return result;
}

int CTarnelFunc::s_VistaSetDefaultAudioDevice(DWORD handle) {
  KvLogLine("CTarnelFunc::s_VistaSetDefaultAudioDevice begin \n");
  if (!Library("s_VistaSetDefaultAudioDevice")) return 0;
  auto f = Fn<HandleFn>(kSetDefaultAudioDevice);
  const int result = f != nullptr ? f(handle) : 0;
  KvLogLine("CTarnelFunc::s_VistaSetDefaultAudioDevice return (%d) \n", result);
  return result;
}

int CTarnelFunc::s_VistaIsConverterDevice(DWORD handle) {
  KvLogLine("CTarnelFunc::s_VistaIsConverterDevice begin \n");
  if (!Library("s_VistaIsConverterDevice")) return 0;
  auto f = Fn<HandleFn>(kIsConverterDevice);
  const int result = f != nullptr ? f(handle) : 0;
  KvLogLine("CTarnelFunc::s_VistaIsConverterDevice return (%d) \n", result);
  return result;
}

int CTarnelFunc::s_VistaSetSpeakerChannel(DWORD handle, int set, unsigned* channel) {
  KvLogLine("CTarnelFunc::s_VistaSetSpeakerChannel begin, bSet(%d) \n", set);
  if (!Library("s_VistaSetSpeakerChannel")) return 0;
  auto f = Fn<ChannelFn>(kSetSpeakerChannel);
  const int result = f != nullptr ? f(handle, set, channel) : 0;
  KvLogLine("CTarnelFunc::s_VistaSetSpeakerChannel bSet(%d), nChannel(%u), return (%d) \n", set,
            channel != nullptr ? *channel : 0u, result);
  return result;
}

int CTarnelFunc::s_VistaSetMasterVolumeScalar(DWORD handle, int set, float* level) {
  KvLogLine("CTarnelFunc::s_VistaSetMasterVolumeScalar begin, bSet(%d) \n", set);
  if (!Library("s_VistaSetMasterVolumeScalar")) return 0;
  auto f = Fn<ScalarFn>(kSetMasterVolumeScalar);
  const int result = f != nullptr ? f(handle, set, level) : 0;
  KvLogLine("CTarnelFunc::s_VistaSetMasterVolumeScalar bSet(%d), fLevel(%f), return (%d) \n", set,
            level != nullptr ? static_cast<double>(*level) : 0.0, result);
  return result;
}

int CTarnelFunc::s_VistaSetMasterVolumeMute(DWORD handle, int set, int* mute) {
  KvLogLine("CTarnelFunc::s_VistaSetMasterVolumeMute begin, bSet(%d) \n", set);
  if (!Library("s_VistaSetMasterVolumeMute")) return 0;
  auto f = Fn<FlagFn>(kSetMasterVolumeMute);
  const int result = f != nullptr ? f(handle, set, mute) : 0;
  KvLogLine("CTarnelFunc::s_VistaSetMasterVolumeMute bSet(%d), bMute(%d), return (%d) \n", set,
            mute != nullptr ? *mute : 0, result);
  return result;
}

int CTarnelFunc::s_VistaSetAudioMonitor(DWORD handle, int set, int* enable) {
  KvLogLine("CTarnelFunc::s_VistaSetAudioMonitor begin, bSet(%d) \n", set);
  if (!Library("s_VistaSetAudioMonitor")) return 0;
  auto f = Fn<FlagFn>(kSetAudioMonitor);
  const int result = f != nullptr ? f(handle, set, enable) : 0;
  KvLogLine("CTarnelFunc::s_VistaSetAudioMonitor bSet(%d), bEnable(%d), return (%d) \n", set,
            enable != nullptr ? *enable : 0, result);
  return result;
}

// The callback pointer goes to the library as is; this file never calls it.
int CTarnelFunc::s_VistaSetAudioCallback(void* callback) {
  KvLogLine("CTarnelFunc::s_VistaSetAudioCallback begin \n");
  if (!Library("s_VistaSetAudioCallback")) return 0;
  auto f = Fn<CallbackFn>(kSetAudioCallback);
  const int result = f != nullptr ? f(callback) : 0;
  KvLogLine("CTarnelFunc::s_VistaSetAudioCallback return (%d) \n", result);
  return result;
}

int CTarnelFunc::s_VistaAddAudioCallback(DWORD handle) {
  KvLogLine("CTarnelFunc::s_VistaAddAudioCallback begin \n");
  if (!Library("s_VistaAddAudioCallback")) return 0;
  auto f = Fn<HandleFn>(kAddAudioCallback);
  const int result = f != nullptr ? f(handle) : 0;
  KvLogLine("CTarnelFunc::s_VistaAddAudioCallback return (%d) \n", result);
  return result;
}

int CTarnelFunc::s_VistaDeleteAudioCallback(DWORD handle) {
  KvLogLine("CTarnelFunc::s_VistaDeleteAudioCallback begin \n");
  if (!Library("s_VistaDeleteAudioCallback")) return 0;
  auto f = Fn<HandleFn>(kDeleteAudioCallback);
  const int result = f != nullptr ? f(handle) : 0;
  KvLogLine("CTarnelFunc::s_VistaDeleteAudioCallback return (%d) \n", result);
  return result;
}

// ---- Short wrappers: no log lines ------------------------------------------------------------

int CTarnelFunc::s_VistaGetUnitCount(DWORD handle, int kind, int* count) {
  // The short wrappers call GetLib directly, so they load the library like the logged ones but
  // write no log line when it is missing.
  auto f = GetLib() != nullptr ? Fn<UnitCountFn>(kGetUnitCount) : nullptr;
  return f != nullptr ? f(handle, kind, count) : 0;
}

int CTarnelFunc::s_VistaGetUnitName(DWORD handle, int kind, int index, char* name, void* second) {
  auto f = GetLib() != nullptr ? Fn<UnitNameFn>(kGetUnitName) : nullptr;
  return f != nullptr ? f(handle, kind, index, name, second) : 0;
}

int CTarnelFunc::s_VistaSetUnitEnable(DWORD handle, int kind, int set, int index, int* enable) {
  auto f = GetLib() != nullptr ? Fn<UnitEnableFn>(kSetUnitEnable) : nullptr;
  return f != nullptr ? f(handle, kind, set, index, enable) : 0;
}

// The window handle is handed to the library unchanged; 0 comes back when the library or the
// export is missing.
int CTarnelFunc::s_VistaSetAudioCallbackMsg(HWND window) {
  auto f = GetLib() != nullptr ? Fn<WindowFn>(kSetAudioCallbackMsg) : nullptr;
  return f != nullptr ? f(window) : 0;
}
