// CTarnelFunc: the binding to the maker's endpoint library "Quorle.dll" on
// Vista and later: loaded once (never again after Release), 32 entry points,
// one wrapper per used entry point, and the device's main speaker endpoint.
#pragma once
#include <windows.h>

#include <string>

// The library's callback message: wParam the event code, lParam the GUID or null.
constexpr UINT WM_CALLBACK_MSG = 0x3D39;

class CTarnelFunc {
 public:
  static constexpr int kEntryPointCount = 32;
  static const char* const kEntryPointNames[kEntryPointCount];

  static HMODULE GetLib();
  static void InitFuncs();
  static void InitHandleDve2786Main();
  static DWORD GetMainSpeakerHandle();
  // A GUID given as its four 32-bit words in memory order.
  static std::string FormatGuid(DWORD data1, DWORD data23, DWORD data4Low, DWORD data4High);
  static std::string FormatGuid(const GUID& guid);
  static void Release();
  // How many entry points the loaded library offers.
  static int BoundEntryPoints();

  static int s_VistaGetNumberAudioDevices(int flow, int* count, const char* hardwareId);
  static int s_VistaGetAudioDeviceHandleByIndex(DWORD* handle, int flow, int index, const char* hardwareId);
  static int s_VistaQueryAudioDeviceInfo(DWORD handle, int flag, void* out);
  static int s_VistaGetDefaultAudioDeviceHandle(DWORD* handle, int playback);
  static int s_VistaCloseAudioDeviceHandle(DWORD* handle);
  static int s_VistaSetDefaultAudioDevice(DWORD handle);
  static int s_VistaIsConverterDevice(DWORD handle);
  static int s_VistaSetSpeakerChannel(DWORD handle, int set, unsigned* channel);
  static int s_VistaSetMasterVolumeScalar(DWORD handle, int set, float* level);
  static int s_VistaSetMasterVolumeMute(DWORD handle, int set, int* mute);
  static int s_VistaSetAudioMonitor(DWORD handle, int set, int* enable);
  static int s_VistaSetAudioCallback(void* callback);
  static int s_VistaAddAudioCallback(DWORD handle);
  static int s_VistaDeleteAudioCallback(DWORD handle);
  static int s_VistaGetUnitCount(DWORD handle, int kind, int* count);
  static int s_VistaGetUnitName(DWORD handle, int kind, int index, char* name, void* second);
  static int s_VistaSetUnitEnable(DWORD handle, int kind, int set, int index, int* enable);
  static int s_VistaSetAudioCallbackMsg(HWND window);
};
