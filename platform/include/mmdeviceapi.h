// MMDevice: the audio endpoint enumerator (CoCreateInstance of
// CLSID_MMDeviceEnumerator), endpoint collections, the endpoint device with
// its property store, and the notification client it calls back.
#pragma once
#include "objbase.h"
#include "propsys.h"
#include "windows.h"

DEFINE_GUID(CLSID_MMDeviceEnumerator, 0xBCDE0395, 0xE52F, 0x467C, 0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E);
DEFINE_GUID(IID_IMMDeviceEnumerator, 0xA95664D2, 0x9614, 0x4F35, 0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6);
DEFINE_GUID(IID_IMMDevice, 0xD666063F, 0x1587, 0x4E43, 0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F);
DEFINE_GUID(IID_IMMDeviceCollection, 0x0BD7A1BE, 0x7A1A, 0x44DB, 0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E);
DEFINE_GUID(IID_IMMEndpoint, 0x1BE09788, 0x6894, 0x4089, 0x85, 0x86, 0x9A, 0x2A, 0x6C, 0x26, 0x5A, 0xC5);
DEFINE_GUID(IID_IMMNotificationClient, 0x7991EEC9, 0x7E89, 0x4D85, 0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0);

DEFINE_PROPERTYKEY(PKEY_AudioEndpoint_FormFactor, 0x1DA5D803, 0xD492, 0x4EDD, 0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F,
                   0x0E, 0);
DEFINE_PROPERTYKEY(PKEY_AudioEndpoint_GUID, 0x1DA5D803, 0xD492, 0x4EDD, 0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F,
                   0x0E, 4);

#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
#define DEVICE_STATEMASK_ALL 0x0000000F

#define E_NOTFOUND ((HRESULT)0x80070490L)
#ifndef E_PROP_ID_UNSUPPORTED
#define E_PROP_ID_UNSUPPORTED ((HRESULT)0x80070490L)
#endif

// A caller can pass any value of the parameter's size; the methods reject
// the ones outside the list, so every int is a value of these types.
typedef enum : int { eRender = 0, eCapture = 1, eAll = 2, EDataFlow_enum_count } EDataFlow;
typedef enum : int { eConsole = 0, eMultimedia = 1, eCommunications = 2, ERole_enum_count } ERole;
typedef enum {
  RemoteNetworkDevice = 0,
  Speakers = 1,
  LineLevel = 2,
  Headphones = 3,
  Microphone = 4,
  Headset = 5,
  Handset = 6,
  UnknownDigitalPassthrough = 7,
  SPDIF = 8,
  DigitalAudioDisplayDevice = 9,
  UnknownFormFactor = 10,
} EndpointFormFactor;

struct IMMNotificationClient : IUnknown {
  STDMETHOD(OnDeviceStateChanged)(LPCWSTR id, DWORD state) PURE;
  STDMETHOD(OnDeviceAdded)(LPCWSTR id) PURE;
  STDMETHOD(OnDeviceRemoved)(LPCWSTR id) PURE;
  STDMETHOD(OnDefaultDeviceChanged)(EDataFlow flow, ERole role, LPCWSTR defaultId) PURE;
  STDMETHOD(OnPropertyValueChanged)(LPCWSTR id, const PROPERTYKEY key) PURE;

 protected:
  ~IMMNotificationClient() = default;
};

struct IMMDevice : IUnknown {
  // IAudioClient, IAudioEndpointVolume or IAudioSessionManager.
  STDMETHOD(Activate)(REFIID iid, DWORD context, PROPVARIANT* parameters, void** object) PURE;
  STDMETHOD(OpenPropertyStore)(DWORD access, IPropertyStore** store) PURE;
  // The id as CoTaskMemAlloc'd text.
  STDMETHOD(GetId)(LPWSTR* id) PURE;
  STDMETHOD(GetState)(DWORD* state) PURE;

 protected:
  ~IMMDevice() = default;
};

struct IMMEndpoint : IUnknown {
  STDMETHOD(GetDataFlow)(EDataFlow* flow) PURE;

 protected:
  ~IMMEndpoint() = default;
};

struct IMMDeviceCollection : IUnknown {
  STDMETHOD(GetCount)(UINT* count) PURE;
  STDMETHOD(Item)(UINT index, IMMDevice** device) PURE;

 protected:
  ~IMMDeviceCollection() = default;
};

struct IMMDeviceEnumerator : IUnknown {
  STDMETHOD(EnumAudioEndpoints)(EDataFlow flow, DWORD stateMask, IMMDeviceCollection** devices) PURE;
  STDMETHOD(GetDefaultAudioEndpoint)(EDataFlow flow, ERole role, IMMDevice** device) PURE;
  STDMETHOD(GetDevice)(LPCWSTR id, IMMDevice** device) PURE;
  STDMETHOD(RegisterEndpointNotificationCallback)(IMMNotificationClient* client) PURE;
  STDMETHOD(UnregisterEndpointNotificationCallback)(IMMNotificationClient* client) PURE;

 protected:
  ~IMMDeviceEnumerator() = default;
};
