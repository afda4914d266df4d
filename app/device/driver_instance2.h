// CDriverInstance2: the application's one door to the device-control SDK.
// It walks the SDK's object tree once, keeps the interfaces it needs for the
// whole run and offers one TRUE/FALSE wrapper per SDK method the application
// uses; the device-parameter transfer and parameter files sit here too.
#pragma once
#include <afx.h>
#include <windows.h>

#include "sdk/include/kv_device_settings.h"
#include "sdk/include/kv_interfaces.h"

// The parameter-transfer methods take this type only by pointer, so the header needs no
// definition.
class CDeviceParameters;

// The device-path record KVSUP_W_GetDevicePath answers: a size word and up to
// 512 bytes of path, the size DIVO device creation expects. A record the SDK
// copies is never longer.
constexpr DWORD kDivoDevicePathSize = 516;

// The 20-byte record of a jack change.
struct JackChangeRecord {
  // Five DWORDs in this order make the 20-byte layout; reordering them changes what each field
  // reads.
  DWORD DeviceId, PanelId, JackId, Detected, PlugIn;
};

// The constructor is protected, so objects come only from GetInstance or from a derived test
// driver installed with Replace.
class CDriverInstance2 {
 public:
  // Returns the same object until Release or Replace.
  static CDriverInstance2* GetInstance();
  static void Release();
  // Test seams, no part of the program's own use: Replace, the virtual
  // HasAudio and the virtual wrappers let a test put a programmable driver
  // in the process's place.
  // Puts `instance` in place of the process's object (the old one is deleted).
  static void Replace(CDriverInstance2* instance);
  // Virtual so that deleting through a base pointer in Release or Replace runs a test driver's
  // destructor too.
  virtual ~CDriverInstance2();

  // Returns the audio interface or nullptr. On failure everything the walk reached is released.
  IKvAudio* Open();
  // Returns the held audio interface at once if there is one. When the walk stops short of audio,
  // the pointers it reached stay held.
  IKvAudio* OpenSdkInterfaces();
  // Releases in reverse order of acquisition and nulls every pointer.
  void ReleaseInterfaces();
  // Whether Open reached a device.
  virtual bool HasAudio() const { return m_pIKvAudio != nullptr; }

  // Held-interface wrappers.
  virtual BOOL KVSUP_W_SetSampleRate(int code);
  // Out parameters are written only when the call reaches the SDK; with no interface the value the
  // caller passed in stays.
  virtual BOOL KVSUP_W_GetSampleRate(int* code);
  virtual BOOL KVSUP_W_GetSupportedSampleRates(int* mask);
  virtual BOOL KVSUP_W_SetSpdifStatus(int mode);
  virtual BOOL KVSUP_W_GetSpdifStatus(int* mode);
  virtual BOOL KVSUP_W_IsSpdifModeSupported(int mode);
  virtual BOOL GetDriverRegistryKey(const char* name, int* value);
  // The text getters take a bare buffer with no length, so it must be as large as the SDK writes.
  virtual BOOL KVSUP_W_GetDirectXVersion(char* text);
  virtual BOOL KVSUP_W_GetInfoString1(char* text);
  virtual BOOL KVSUP_W_GetChipName(char* text);
  virtual BOOL KVSUP_W_GetControllerName(char* text);
  virtual BOOL KVSUP_W_GetInstanceId(char* text);
  virtual BOOL KVSUP_W_Get3DAudioEngineName(char* text);
  // On success the record's size word reads kDivoDevicePathSize.
  virtual BOOL KVSUP_W_GetDevicePath(DevicePathRecord* record);
  // Logs the name and the result on each call that reaches the SDK.
  virtual BOOL GetDriverName(char* text);

  // Feature wrappers: the feature interface is asked for on each call.
  virtual BOOL KVSUP_W_SetSpkData(int code);
  virtual BOOL KVSUP_W_GetSpkData(int* code);
  virtual BOOL KVSUP_W_GetSpkLoudness(int speaker, int* loudness);
  virtual BOOL KVSUP_W_SetSpeakerType(int type);
  virtual BOOL KVSUP_W_SetVSpeakerEnable(int enable);
  virtual BOOL KVSUP_W_GetVSpeakerEnable(int* enable);
  virtual BOOL KVSUP_W_SetVSpeakerPosition(int speaker, float x, float y, float z);
  virtual BOOL KVSUP_W_GetVSpeakerPosition(int speaker, float* x, float* y, float* z);
  virtual BOOL KVSUP_W_SetVSpeakerListenerPosition(float x, float y, float z);
  virtual BOOL KVSUP_W_GetVSpeakerListenerPosition(float* x, float* y, float* z);
  virtual BOOL KVSUP_W_GetVSpeakerLevel(int speaker, int* level);
  virtual BOOL KVSUP_W_SetEnvironmentEnable(int enable);
  virtual BOOL KVSUP_W_GetEnvironmentEnable(int* enable);
  virtual BOOL KVSUP_W_SetEnvironmentMode(int mode);
  virtual BOOL KVSUP_W_GetEnvironmentMode(int* mode);
  virtual BOOL KVSUP_W_SetEnvironmentSize(int size);
  virtual BOOL KVSUP_W_GetEnvironmentSize(int* size);
  virtual BOOL KVSUP_W_SetEQEnable(int enable);
  virtual BOOL KVSUP_W_GetEQEnable(int* enable);
  virtual BOOL KVSUP_W_SetEQMode(int preset);
  virtual BOOL KVSUP_W_GetEQMode(int* preset);
  virtual BOOL KVSUP_W_SetEQBands(const int* bands);
  virtual BOOL KVSUP_W_GetEQBands(int* bands);
  virtual BOOL KVSUP_W_SetKaraokeEnable(int enable);
  virtual BOOL KVSUP_W_GetKaraokeEnable(int* enable);
  virtual BOOL KVSUP_W_SetKaraokeMicEffectState(int enable);
  virtual BOOL KVSUP_W_GetKaraokeMicEffectState(int* enable);
  virtual BOOL KVSUP_W_SetKaraokeMicEffectType(int type);
  virtual BOOL KVSUP_W_GetKaraokeMicEffectType(int* type);
  virtual BOOL KVSUP_W_SetKaraokeMicEffectLevel(int level);
  virtual BOOL KVSUP_W_GetKaraokeMicEffectLevel(int* level);
  virtual BOOL KVSUP_W_SetKaraokeMagicVoice(int preset);
  virtual BOOL KVSUP_W_GetKaraokeMagicVoice(int* preset);
  virtual BOOL KVSUP_W_SetDolbyHeadphoneEnable(int enable);
  virtual BOOL KVSUP_W_GetDolbyHeadphoneEnable(int* enable);
  virtual BOOL KVSUP_W_SetDolbyHeadphoneRoomType(int type);
  virtual BOOL KVSUP_W_GetDolbyHeadphoneRoomType(int* type);
  virtual BOOL KVSUP_W_SetDolbyVirtualSpeakerEnable(int enable);
  virtual BOOL KVSUP_W_GetDolbyVirtualSpeakerEnable(int* enable);
  virtual BOOL KVSUP_W_SetDolbyVirtualSpeakerMode(int mode);
  virtual BOOL KVSUP_W_GetDolbyVirtualSpeakerMode(int* mode);
  virtual BOOL KVSUP_W_SetKernLibHeadphoneEnable(int enable);
  virtual BOOL KVSUP_W_GetKernLibHeadphoneEnable(int* enable);
  virtual BOOL KVSUP_W_SetKernLibHeadphoneMode(int mode);
  virtual BOOL KVSUP_W_GetKernLibHeadphoneMode(int* mode);
  virtual BOOL KVSUP_W_SetKernLibVSpeakerEnable(int enable);
  virtual BOOL KVSUP_W_GetKernLibVSpeakerEnable(int* enable);
  virtual BOOL KVSUP_W_SetKernLibVSpeakerMode(int mode);
  virtual BOOL KVSUP_W_GetKernLibVSpeakerMode(int* mode);
  virtual BOOL KVSUP_W_SetNeoPCEnable(int enable);
  virtual BOOL KVSUP_W_GetNeoPCEnable(int* enable);
  virtual BOOL KVSUP_W_SetNeoPCMode(int mode);
  virtual BOOL KVSUP_W_GetNeoPCMode(int* mode);
  virtual BOOL KVSUP_W_SetNeoPCCenterGain(float gain);
  virtual BOOL KVSUP_W_GetNeoPCCenterGain(float* gain);
  virtual BOOL KVSUP_W_SetNeoPCParam(int param);
  virtual BOOL KVSUP_W_GetNeoPCParam(int* param);
  virtual BOOL KVSUP_W_SetPrologic2XState(int enable);
  virtual BOOL KVSUP_W_GetPrologic2XState(int* enable);
  virtual BOOL KVSUP_W_SetPrologic2XMode(int mode);
  virtual BOOL KVSUP_W_GetPrologic2XMode(int* mode);
  virtual BOOL KVSUP_W_SetPrologic2XData(int width, int dimension, int panorama);
  virtual BOOL KVSUP_W_GetPrologic2XData(int* width, int* dimension, int* panorama);
  virtual BOOL KVSUP_W_GetFlexBassEnable(int* enable);
  virtual BOOL KVSUP_W_GetVoiceExEnable(int* enable);
  // ApplyHiFiMode returns this result as its own, passing 1 to enter Hi-Fi and 0 to leave it.
  virtual BOOL SetHifiModeEnable(int enable);
  // Virtual so a test driver can supply jack changes. Registration, below, is not virtual and
  // always goes to the SDK.
  virtual BOOL KV_JackCtrl_GetJackChange(void* buffer, int size);
  BOOL KV_JackCtrl_RegisterJackEvent(int enable);

  // Further wrappers the pages use.
  BOOL KVSUP_W_SetSpkLoudness(int speaker, int loudness);
  // In this group only the virtual wrappers can be replaced by a test driver; the others always
  // run this class's own code.
  BOOL GetSwapHeadphoneLeftRight(int* value);
  BOOL SetSwapHeadphoneLeftRight(int value);
  BOOL GetSwapCenterBass(int* value);
  BOOL SetSwapCenterBass(int value);
  BOOL GetSwapSideBack(int* value);
  BOOL SetSwapSideBack(int value);
  virtual BOOL KVSUP_W_SetFlexBassEnable(int enable);
  virtual BOOL KVSUP_W_SetFlexBassCrossover(int frequency);
  BOOL KVSUP_W_GetFlexBassCrossover(int* frequency);
  virtual BOOL KVSUP_W_SetLargeSpeakers(int speaker, int large);
  BOOL KVSUP_W_GetLargeSpeakers(int speaker, int* large);
  virtual BOOL KVSUP_W_SetSmartVolumeEnable(int enable);
  virtual BOOL KVSUP_W_GetSmartVolumeEnable(int* enable);
  virtual BOOL GetAECEnable(int* enable);
  virtual BOOL SetAECEnable(int enable);
  virtual BOOL GetMicrophoneArrayEnable(int* enable);
  BOOL SetMicrophoneArrayEnable(int enable);
  BOOL KVSUP_W_SetKaraokeKeyShiftEnable(int enable);
  BOOL KVSUP_W_GetKaraokeKeyShiftEnable(int* enable);
  BOOL KVSUP_W_SetKaraokeKeyShiftLevel(int level);
  BOOL KVSUP_W_GetKaraokeKeyShiftLevel(int* level);
  BOOL KVSUP_W_SetKaraokeVocalCancelEnable(int enable);
  BOOL KVSUP_W_GetKaraokeVocalCancelEnable(int* enable);
  BOOL KVSUP_W_SetKaraokeVocalCancelLevel(int level);
  BOOL KVSUP_W_GetKaraokeVocalCancelLevel(int* level);
  BOOL KVSUP_W_SetVoiceExEnable(int enable);
  BOOL KVSUP_W_GetChatExEnable(int* enable);
  BOOL KVSUP_W_SetChatExEnable(int enable);
  BOOL KVSUP_W_GetChatExMode(int* mode);
  BOOL KVSUP_W_SetChatExMode(int mode);
  virtual BOOL KVSUP_W_GetMicEchoEnable(int* enable);
  virtual BOOL KVSUP_W_SetMicEchoEnable(int enable);
  virtual BOOL KVSUP_W_GetMicEchoGain(int* gain);
  virtual BOOL KVSUP_W_SetMicEchoGain(int gain);
  BOOL KVSUP_W_GetMicMagicVoiceEnable(int* enable);
  BOOL KVSUP_W_SetMagicVoiceEnable(int enable);
  BOOL KVSUP_W_GetMicMagicVoiceMode(int* mode);
  BOOL KVSUP_W_SetMicMagicVoiceMode(int mode);
  BOOL KVSUP_W_GetLocalVoiceExEnable(int* enable);
  BOOL KVSUP_W_SetLocalVoiceExEnable(int enable);
  virtual BOOL GetDolbyHeadphoneVersion(char* text);
  virtual BOOL GetNeoPCVersion(char* text);
  virtual BOOL GetPrologicIIxVersion(char* text);
  virtual BOOL KVSUP_W_GetDolbyVirtualSpeakerState(char* text);
  BOOL KVSUP_W_SetMiscConfig(int value);
  BOOL KVSUP_W_GetMiscStatus(BYTE* status);
  virtual BOOL KVSUP_W_GetDigitalLiveVersion(char* text);
  virtual BOOL KVSUP_W_GetDTSInteractiveVersion(char* text);
  BOOL KVSUP_W_GetDriverVersion(CString& text);
  virtual BOOL KVSUP_W_GetFrontPanelEnable(int* enable);
  virtual BOOL KVSUP_W_SetFrontPanelEnable(int enable);
  // The front-panel jack type (byte 4 of the record: 0 HD Audio, 1 AC97).
  BOOL KV_GetFrontPanelMode(FrontPanelModeRecord* mode);
  // Takes the record by value, unlike the getter, which fills the caller's record.
  BOOL KV_SetFrontPanelMode(FrontPanelModeRecord mode);
  virtual BOOL KVSUP_W_GetHDMICtrlEnable(int* enable);
  BOOL KVSUP_W_SetHDMICtrlEnable(int enable);
  BOOL KVSUP_W_IsHDMIAttached(int* attached);
  BOOL KVSUP_W_IsHDMIStreaming(int* streaming);
  BOOL KVSUP_W_GetMaxAnalogChannels(int* channels);
  BOOL KV_GetImpedanceMode(int* mode);
  BOOL KV_SetImpedanceMode(int mode);
  BOOL KVSUP_W_GetMixerDeviceName(char* text);
  BOOL KVSUP_W_OpenMixer(HWND callback, const char* name);
  BOOL KVSUP_W_CloseMixer(int unused1, int unused2);
  BOOL KVSUP_W_GetMasterVolume(int* volume, int* balance);
  BOOL KVSUP_W_SetMasterVolume(int volume, int balance);
  BOOL KVSUP_W_GetMasterMute(int* mute);
  BOOL KVSUP_W_SetMasterMute(int mute);

  // Device parameters and parameter files.
  BOOL ReadDeviceParameters(CDeviceParameters* record);
  BOOL WriteDeviceParameters(CDeviceParameters* record);
  // FALSE when the file is missing, unreadable or damaged (nothing is sent then).
  BOOL LoadParamsFile(const CString& path);
  // ApplyHiFiMode abandons entering Hi-Fi when this fails while no mode is set, and leaves the
  // mode and the device as they were.
  BOOL SaveParamsFile(const CString& path);
  void SaveCurrentParamsOnce();
  void LoadCurrentParams();

 protected:
  CDriverInstance2() = default;

  // The four tree pointers are held from a successful open until ReleaseInterfaces or destruction.
  IKvDevice* m_pIKvDevice = nullptr;
  IKvDeviceCategory* m_pIKvDeviceCategory = nullptr;
  IKvDeviceInstance* m_pIKvDeviceInstance = nullptr;
  // HasAudio tests this pointer, and OpenSdkInterfaces returns early when it is set.
  IKvAudio* m_pIKvAudio = nullptr;
  // The optional interfaces are queried from the audio object (the XP mixer from the mixer, before
  // Vista only). Each stays null when not offered.
  IUnknown* m_pIKvMiscellaneous = nullptr;
  IUnknown* m_pIKvMixer = nullptr;
  IUnknown* m_pIKvXPMixer = nullptr;
  IUnknown* m_pIKvSPDIF = nullptr;
};
