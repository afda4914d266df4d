// WASAPI: the audio client of an endpoint (shared mode), its render and
// capture services, and the AUDCLNT_ codes.
#pragma once
#include "mmreg.h"
#include "objbase.h"
#include "windows.h"

typedef LONGLONG REFERENCE_TIME;  // 100 ns units

DEFINE_GUID(IID_IAudioClient, 0x1CB9AD4C, 0xDBFA, 0x4C32, 0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2);
DEFINE_GUID(IID_IAudioRenderClient, 0xF294ACFC, 0x3146, 0x4483, 0xA7, 0xBF, 0xAD, 0xDC, 0xA7, 0xC2, 0x60, 0xE2);
DEFINE_GUID(IID_IAudioCaptureClient, 0xC8ADBD64, 0xE71E, 0x48A0, 0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT_AUDIO, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);

typedef enum { AUDCLNT_SHAREMODE_SHARED, AUDCLNT_SHAREMODE_EXCLUSIVE } AUDCLNT_SHAREMODE;

#define AUDCLNT_STREAMFLAGS_CROSSPROCESS 0x00010000
#define AUDCLNT_STREAMFLAGS_LOOPBACK 0x00020000
#define AUDCLNT_STREAMFLAGS_EVENTCALLBACK 0x00040000
#define AUDCLNT_STREAMFLAGS_NOPERSIST 0x00080000
#define AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY 0x1
#define AUDCLNT_BUFFERFLAGS_SILENT 0x2
#define AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR 0x4

#define AUDCLNT_ERR(n) ((HRESULT)(0x88890000u | (n)))
#define AUDCLNT_E_NOT_INITIALIZED AUDCLNT_ERR(0x001)
#define AUDCLNT_E_ALREADY_INITIALIZED AUDCLNT_ERR(0x002)
#define AUDCLNT_E_WRONG_ENDPOINT_TYPE AUDCLNT_ERR(0x003)
#define AUDCLNT_E_DEVICE_INVALIDATED AUDCLNT_ERR(0x004)
#define AUDCLNT_E_NOT_STOPPED AUDCLNT_ERR(0x005)
#define AUDCLNT_E_BUFFER_TOO_LARGE AUDCLNT_ERR(0x006)
#define AUDCLNT_E_OUT_OF_ORDER AUDCLNT_ERR(0x007)
#define AUDCLNT_E_UNSUPPORTED_FORMAT AUDCLNT_ERR(0x008)
#define AUDCLNT_E_INVALID_SIZE AUDCLNT_ERR(0x009)
#define AUDCLNT_E_DEVICE_IN_USE AUDCLNT_ERR(0x00A)
#define AUDCLNT_E_BUFFER_OPERATION_PENDING AUDCLNT_ERR(0x00B)
#define AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED AUDCLNT_ERR(0x00E)
#define AUDCLNT_E_ENDPOINT_CREATE_FAILED AUDCLNT_ERR(0x00F)
#define AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED AUDCLNT_ERR(0x011)
#define AUDCLNT_E_EVENTHANDLE_NOT_SET AUDCLNT_ERR(0x014)
#define AUDCLNT_E_BUFFER_SIZE_ERROR AUDCLNT_ERR(0x016)
#define AUDCLNT_S_BUFFER_EMPTY ((HRESULT)0x08890001)

struct IAudioClient : IUnknown {
  STDMETHOD(Initialize)(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME bufferDuration,
                        REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID session) PURE;
  STDMETHOD(GetBufferSize)(UINT32* frames) PURE;
  STDMETHOD(GetStreamLatency)(REFERENCE_TIME* latency) PURE;
  STDMETHOD(GetCurrentPadding)(UINT32* frames) PURE;
  // S_OK, or S_FALSE with the closest format (CoTaskMemAlloc'd) in shared mode.
  STDMETHOD(IsFormatSupported)(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) PURE;
  STDMETHOD(GetMixFormat)(WAVEFORMATEX** format) PURE;
  STDMETHOD(GetDevicePeriod)(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) PURE;
  STDMETHOD(Start)() PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(SetEventHandle)(HANDLE event) PURE;
  // IAudioRenderClient, IAudioCaptureClient, ISimpleAudioVolume.
  STDMETHOD(GetService)(REFIID iid, void** service) PURE;

 protected:
  ~IAudioClient() = default;
};

struct IAudioRenderClient : IUnknown {
  STDMETHOD(GetBuffer)(UINT32 frames, BYTE** data) PURE;
  STDMETHOD(ReleaseBuffer)(UINT32 frames, DWORD flags) PURE;

 protected:
  ~IAudioRenderClient() = default;
};

struct IAudioCaptureClient : IUnknown {
  STDMETHOD(GetBuffer)(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition, UINT64* qpcPosition) PURE;
  STDMETHOD(ReleaseBuffer)(UINT32 frames) PURE;
  STDMETHOD(GetNextPacketSize)(UINT32* frames) PURE;

 protected:
  ~IAudioCaptureClient() = default;
};
