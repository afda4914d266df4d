// The endpoint's volume: master and channel levels in decibels or as a
// scalar, mute, steps, and change notices.
#pragma once
#include "objbase.h"
#include "windows.h"

DEFINE_GUID(IID_IAudioEndpointVolume, 0x5CDF2C82, 0x841E, 0x4546, 0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A);
DEFINE_GUID(IID_IAudioEndpointVolumeCallback, 0x657804FA, 0xD6AD, 0x4496, 0x8A, 0x60, 0x35, 0x27, 0x52, 0xAF, 0x4F,
            0x89);

#define ENDPOINT_HARDWARE_SUPPORT_VOLUME 0x00000001
#define ENDPOINT_HARDWARE_SUPPORT_MUTE 0x00000002
#define ENDPOINT_HARDWARE_SUPPORT_METER 0x00000004

typedef struct AUDIO_VOLUME_NOTIFICATION_DATA {
  GUID guidEventContext;
  BOOL bMuted;
  float fMasterVolume;  // scalar
  UINT nChannels;
  float afChannelVolumes[1];  // nChannels of them
} AUDIO_VOLUME_NOTIFICATION_DATA, *PAUDIO_VOLUME_NOTIFICATION_DATA;

struct IAudioEndpointVolumeCallback : IUnknown {
  STDMETHOD(OnNotify)(PAUDIO_VOLUME_NOTIFICATION_DATA notify) PURE;

 protected:
  ~IAudioEndpointVolumeCallback() = default;
};

struct IAudioEndpointVolume : IUnknown {
  STDMETHOD(RegisterControlChangeNotify)(IAudioEndpointVolumeCallback* notify) PURE;
  STDMETHOD(UnregisterControlChangeNotify)(IAudioEndpointVolumeCallback* notify) PURE;
  STDMETHOD(GetChannelCount)(UINT* count) PURE;
  STDMETHOD(SetMasterVolumeLevel)(float levelDb, LPCGUID context) PURE;
  STDMETHOD(SetMasterVolumeLevelScalar)(float level, LPCGUID context) PURE;
  STDMETHOD(GetMasterVolumeLevel)(float* levelDb) PURE;
  STDMETHOD(GetMasterVolumeLevelScalar)(float* level) PURE;
  STDMETHOD(SetChannelVolumeLevel)(UINT channel, float levelDb, LPCGUID context) PURE;
  STDMETHOD(SetChannelVolumeLevelScalar)(UINT channel, float level, LPCGUID context) PURE;
  STDMETHOD(GetChannelVolumeLevel)(UINT channel, float* levelDb) PURE;
  STDMETHOD(GetChannelVolumeLevelScalar)(UINT channel, float* level) PURE;
  STDMETHOD(SetMute)(BOOL mute, LPCGUID context) PURE;
  STDMETHOD(GetMute)(BOOL* mute) PURE;
  STDMETHOD(GetVolumeStepInfo)(UINT* step, UINT* stepCount) PURE;
  STDMETHOD(VolumeStepUp)(LPCGUID context) PURE;
  STDMETHOD(VolumeStepDown)(LPCGUID context) PURE;
  STDMETHOD(QueryHardwareSupport)(DWORD* mask) PURE;
  STDMETHOD(GetVolumeRange)(float* minDb, float* maxDb, float* incrementDb) PURE;

 protected:
  ~IAudioEndpointVolume() = default;
};
