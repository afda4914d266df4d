// Audio sessions: the session manager of an endpoint, a session's control
// and its volume, which scales every stream of the session.
#pragma once
#include "objbase.h"
#include "windows.h"

DEFINE_GUID(IID_IAudioSessionManager, 0xBFA971F1, 0x4D5E, 0x40BB, 0x93, 0x5E, 0x96, 0x70, 0x39, 0xBF, 0xBE, 0xE4);
DEFINE_GUID(IID_ISimpleAudioVolume, 0x87CE5498, 0x68D6, 0x44E5, 0x92, 0x15, 0x6D, 0xA4, 0x7E, 0xF8, 0x83, 0xD8);
DEFINE_GUID(IID_IAudioSessionControl, 0xF4B1A599, 0x7266, 0x4319, 0xA8, 0xCA, 0xE7, 0x0A, 0xCB, 0x11, 0xE8, 0xCD);

typedef enum {
  AudioSessionStateInactive = 0,
  AudioSessionStateActive = 1,
  AudioSessionStateExpired = 2,
} AudioSessionState;

struct IAudioSessionEvents;

struct ISimpleAudioVolume : IUnknown {
  STDMETHOD(SetMasterVolume)(float level, LPCGUID context) PURE;
  STDMETHOD(GetMasterVolume)(float* level) PURE;
  STDMETHOD(SetMute)(BOOL mute, LPCGUID context) PURE;
  STDMETHOD(GetMute)(BOOL* mute) PURE;

 protected:
  ~ISimpleAudioVolume() = default;
};

struct IAudioSessionControl : IUnknown {
  STDMETHOD(GetState)(AudioSessionState* state) PURE;
  STDMETHOD(GetDisplayName)(LPWSTR* name) PURE;
  STDMETHOD(SetDisplayName)(LPCWSTR name, LPCGUID context) PURE;
  STDMETHOD(GetIconPath)(LPWSTR* path) PURE;
  STDMETHOD(SetIconPath)(LPCWSTR path, LPCGUID context) PURE;
  STDMETHOD(GetGroupingParam)(GUID* grouping) PURE;
  STDMETHOD(SetGroupingParam)(LPCGUID grouping, LPCGUID context) PURE;
  STDMETHOD(RegisterAudioSessionNotification)(IAudioSessionEvents* events) PURE;
  STDMETHOD(UnregisterAudioSessionNotification)(IAudioSessionEvents* events) PURE;

 protected:
  ~IAudioSessionControl() = default;
};

struct IAudioSessionManager : IUnknown {
  // Session null: the process's default session of the endpoint.
  STDMETHOD(GetAudioSessionControl)(LPCGUID session, DWORD flags, IAudioSessionControl** control) PURE;
  STDMETHOD(GetSimpleAudioVolume)(LPCGUID session, DWORD flags, ISimpleAudioVolume** volume) PURE;

 protected:
  ~IAudioSessionManager() = default;
};
