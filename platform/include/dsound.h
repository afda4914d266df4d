// DirectSound: the creation functions dsound.dll exports, its interfaces in
// their slot order, the records they take and the DSERR_ codes. The objects
// behind them play through the driver's render pin on the simulated machine.
#pragma once
#include "mmreg.h"
#include "objbase.h"
#include "windows.h"

#define _FACDS 0x878
#define MAKE_DSHRESULT(code) ((HRESULT)(0x80000000u | (_FACDS << 16) | (code)))
#define DS_OK S_OK
#define DS_NO_VIRTUALIZATION ((HRESULT)0x0878000A)
#define DSERR_ALLOCATED MAKE_DSHRESULT(10)
#define DSERR_CONTROLUNAVAIL MAKE_DSHRESULT(30)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL MAKE_DSHRESULT(50)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED MAKE_DSHRESULT(70)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT MAKE_DSHRESULT(100)
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER MAKE_DSHRESULT(120)
#define DSERR_ALREADYINITIALIZED MAKE_DSHRESULT(130)
#define DSERR_NOAGGREGATION CLASS_E_NOAGGREGATION
#define DSERR_BUFFERLOST MAKE_DSHRESULT(150)
#define DSERR_OTHERAPPHASPRIO MAKE_DSHRESULT(160)
#define DSERR_UNINITIALIZED MAKE_DSHRESULT(170)
#define DSERR_NOINTERFACE E_NOINTERFACE
#define DSERR_ACCESSDENIED E_ACCESSDENIED
#define DSERR_BUFFERTOOSMALL MAKE_DSHRESULT(180)
#define DSERR_DS8_REQUIRED MAKE_DSHRESULT(190)
#define DSERR_OBJECTNOTFOUND MAKE_DSHRESULT(4449)
#ifndef E_PROP_ID_UNSUPPORTED
#define E_PROP_ID_UNSUPPORTED ((HRESULT)0x80070490L)
#endif

DEFINE_GUID(IID_IDirectSound, 0x279AFA83, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectSound8, 0xC50A7E93, 0xF395, 0x4834, 0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66);
DEFINE_GUID(IID_IDirectSoundBuffer, 0x279AFA85, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectSoundBuffer8, 0x6825A449, 0x7524, 0x4D82, 0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E);
DEFINE_GUID(IID_IDirectSound3DListener, 0x279AFA84, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectSound3DBuffer, 0x279AFA86, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectSoundCapture, 0xB0210781, 0x89CD, 0x11D0, 0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16);
DEFINE_GUID(IID_IDirectSoundCaptureBuffer, 0xB0210782, 0x89CD, 0x11D0, 0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD,
            0x16);
DEFINE_GUID(IID_IDirectSoundCaptureBuffer8, 0x00990DF4, 0x0DBB, 0x4872, 0x83, 0x3E, 0x6D, 0x30, 0x3E, 0x80, 0xAE,
            0xB6);
DEFINE_GUID(IID_IDirectSoundNotify, 0xB0210783, 0x89CD, 0x11D0, 0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16);
DEFINE_GUID(IID_IKsPropertySet, 0x31EFAC30, 0x515C, 0x11D0, 0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93);
DEFINE_GUID(IID_IDirectSoundFullDuplex, 0xEDCB4C7A, 0xDAAB, 0x4216, 0xA4, 0x2E, 0x6C, 0x50, 0x59, 0x6D, 0xDC, 0x1D);

DEFINE_GUID(DSDEVID_DefaultPlayback, 0xDEF00000, 0x9C6D, 0x47ED, 0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03);
DEFINE_GUID(DSDEVID_DefaultCapture, 0xDEF00001, 0x9C6D, 0x47ED, 0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03);
DEFINE_GUID(DSDEVID_DefaultVoicePlayback, 0xDEF00002, 0x9C6D, 0x47ED, 0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03);
DEFINE_GUID(DSDEVID_DefaultVoiceCapture, 0xDEF00003, 0x9C6D, 0x47ED, 0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03);

// The private enumeration: the class DllGetClassObject hands an IKsPropertySet for.
DEFINE_GUID(CLSID_DirectSoundPrivate, 0x11AB3EC0, 0x25EC, 0x11D1, 0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA);
DEFINE_GUID(DSPROPSETID_DirectSoundDevice, 0x84624F82, 0x25EC, 0x11D1, 0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A,
            0xCA);

typedef float D3DVALUE;
typedef struct _D3DVECTOR {
  float x, y, z;
} D3DVECTOR, *LPD3DVECTOR;
typedef const D3DVECTOR* LPCD3DVECTOR;

// ---- Constants -------------------------------------------------------------------------------
#define DSSCL_NORMAL 1
#define DSSCL_PRIORITY 2
#define DSSCL_EXCLUSIVE 3
#define DSSCL_WRITEPRIMARY 4

#define DSSPEAKER_DIRECTOUT 0
#define DSSPEAKER_HEADPHONE 1
#define DSSPEAKER_MONO 2
#define DSSPEAKER_QUAD 3
#define DSSPEAKER_STEREO 4
#define DSSPEAKER_SURROUND 5
#define DSSPEAKER_5POINT1 6
#define DSSPEAKER_7POINT1 7
#define DSSPEAKER_7POINT1_SURROUND 8
#define DSSPEAKER_5POINT1_SURROUND 9
#define DSSPEAKER_GEOMETRY_WIDE 20
#define DSSPEAKER_COMBINED(config, geometry) ((DWORD)(BYTE)(config) | ((DWORD)(BYTE)(geometry) << 16))
#define DSSPEAKER_CONFIG(value) ((BYTE)(value))
#define DSSPEAKER_GEOMETRY(value) ((BYTE)((DWORD)(value) >> 16))

#define DSBCAPS_PRIMARYBUFFER 0x00000001
#define DSBCAPS_STATIC 0x00000002
#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
#define DSBCAPS_CTRL3D 0x00000010
#define DSBCAPS_CTRLFREQUENCY 0x00000020
#define DSBCAPS_CTRLPAN 0x00000040
#define DSBCAPS_CTRLVOLUME 0x00000080
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100
#define DSBCAPS_CTRLFX 0x00000200
#define DSBCAPS_STICKYFOCUS 0x00004000
#define DSBCAPS_GLOBALFOCUS 0x00008000
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000
#define DSBCAPS_LOCDEFER 0x00040000
#define DSBCAPS_TRUEPLAYPOSITION 0x00080000

#define DSBPLAY_LOOPING 0x00000001
#define DSBSTATUS_PLAYING 0x00000001
#define DSBSTATUS_BUFFERLOST 0x00000002
#define DSBSTATUS_LOOPING 0x00000004
#define DSBSTATUS_LOCHARDWARE 0x00000008
#define DSBSTATUS_LOCSOFTWARE 0x00000010
#define DSBLOCK_FROMWRITECURSOR 0x00000001
#define DSBLOCK_ENTIREBUFFER 0x00000002
#define DSBPN_OFFSETSTOP 0xFFFFFFFF

#define DSBFREQUENCY_ORIGINAL 0
#define DSBFREQUENCY_MIN 100
#define DSBFREQUENCY_MAX 200000
#define DSBPAN_LEFT -10000
#define DSBPAN_CENTER 0
#define DSBPAN_RIGHT 10000
#define DSBVOLUME_MIN -10000
#define DSBVOLUME_MAX 0
#define DSBSIZE_MIN 4
#define DSBSIZE_MAX 0x0FFFFFFF

#define DSCAPS_PRIMARYMONO 0x00000001
#define DSCAPS_PRIMARYSTEREO 0x00000002
#define DSCAPS_PRIMARY8BIT 0x00000004
#define DSCAPS_PRIMARY16BIT 0x00000008
#define DSCAPS_CONTINUOUSRATE 0x00000010
#define DSCAPS_SECONDARYMONO 0x00000100
#define DSCAPS_SECONDARYSTEREO 0x00000200
#define DSCAPS_SECONDARY8BIT 0x00000400
#define DSCAPS_SECONDARY16BIT 0x00000800

#define DSCBSTART_LOOPING 0x00000001
#define DSCBSTATUS_CAPTURING 0x00000001
#define DSCBSTATUS_LOOPING 0x00000002
#define DSCBLOCK_ENTIREBUFFER 0x00000001
#define DSCCAPS_EMULDRIVER 0x00000020

#define DS3D_IMMEDIATE 0x00000000
#define DS3D_DEFERRED 0x00000001
#define DS3DMODE_NORMAL 0x00000000
#define DS3DMODE_HEADRELATIVE 0x00000001
#define DS3DMODE_DISABLE 0x00000002
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
#define DS3D_DEFAULTCONEANGLE 360
#define DS3D_DEFAULTCONEOUTSIDEVOLUME DSBVOLUME_MAX
#define DS3D_DEFAULTDISTANCEFACTOR 1.0f
#define DS3D_DEFAULTROLLOFFFACTOR 1.0f
#define DS3D_DEFAULTDOPPLERFACTOR 1.0f
#define DS3D_MINROLLOFFFACTOR 0.0f
#define DS3D_MAXROLLOFFFACTOR 10.0f
#define DS3D_MINDOPPLERFACTOR 0.0f
#define DS3D_MAXDOPPLERFACTOR 10.0f
#define DS3D_MINCONEANGLE 0
#define DS3D_MAXCONEANGLE 360

#define KSPROPERTY_SUPPORT_GET 0x00000001
#define KSPROPERTY_SUPPORT_SET 0x00000002

// ---- Records ---------------------------------------------------------------------------------
typedef struct _DSCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwPrimaryBuffers;
  DWORD dwMaxHwMixingAllBuffers;
  DWORD dwMaxHwMixingStaticBuffers;
  DWORD dwMaxHwMixingStreamingBuffers;
  DWORD dwFreeHwMixingAllBuffers;
  DWORD dwFreeHwMixingStaticBuffers;
  DWORD dwFreeHwMixingStreamingBuffers;
  DWORD dwMaxHw3DAllBuffers;
  DWORD dwMaxHw3DStaticBuffers;
  DWORD dwMaxHw3DStreamingBuffers;
  DWORD dwFreeHw3DAllBuffers;
  DWORD dwFreeHw3DStaticBuffers;
  DWORD dwFreeHw3DStreamingBuffers;
  DWORD dwTotalHwMemBytes;
  DWORD dwFreeHwMemBytes;
  DWORD dwMaxContigFreeHwMemBytes;
  DWORD dwUnlockTransferRateHwBuffers;
  DWORD dwPlayCpuOverheadSwBuffers;
  DWORD dwReserved1;
  DWORD dwReserved2;
} DSCAPS, *LPDSCAPS;
static_assert(sizeof(DSCAPS) == 96, "DSCAPS is 96 bytes");

typedef struct _DSBCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwUnlockTransferRate;
  DWORD dwPlayCpuOverhead;
} DSBCAPS, *LPDSBCAPS;
static_assert(sizeof(DSBCAPS) == 20, "DSBCAPS is 20 bytes");

// 36 bytes in a 32-bit program; the format pointer makes it 40 here.
typedef struct _DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
  GUID guid3DAlgorithm;
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;
static_assert(sizeof(DSBUFFERDESC) == 40, "DSBUFFERDESC has its 64-bit layout");
// The DirectX 3 description without the 3D algorithm.
typedef struct _DSBUFFERDESC1 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
} DSBUFFERDESC1;
static_assert(sizeof(DSBUFFERDESC1) == 24, "DSBUFFERDESC1 has its 64-bit layout");

typedef struct _DSCCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFormats;
  DWORD dwChannels;
} DSCCAPS, *LPDSCCAPS;

typedef struct _DSCBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
  DWORD dwFXCount;
  void* lpDSCFXDesc;
} DSCBUFFERDESC, *LPDSCBUFFERDESC;
typedef const DSCBUFFERDESC* LPCDSCBUFFERDESC;

typedef struct _DSCBCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
} DSCBCAPS, *LPDSCBCAPS;

typedef struct _DSBPOSITIONNOTIFY {
  DWORD dwOffset;
  HANDLE hEventNotify;
} DSBPOSITIONNOTIFY, *LPDSBPOSITIONNOTIFY;
typedef const DSBPOSITIONNOTIFY* LPCDSBPOSITIONNOTIFY;

typedef struct _DS3DBUFFER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  DWORD dwInsideConeAngle;
  DWORD dwOutsideConeAngle;
  D3DVECTOR vConeOrientation;
  LONG lConeOutsideVolume;
  D3DVALUE flMinDistance;
  D3DVALUE flMaxDistance;
  DWORD dwMode;
} DS3DBUFFER, *LPDS3DBUFFER;
typedef const DS3DBUFFER* LPCDS3DBUFFER;
static_assert(sizeof(DS3DBUFFER) == 64, "DS3DBUFFER is 64 bytes");

typedef struct _DS3DLISTENER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  D3DVECTOR vOrientFront;
  D3DVECTOR vOrientTop;
  D3DVALUE flDistanceFactor;
  D3DVALUE flRolloffFactor;
  D3DVALUE flDopplerFactor;
} DS3DLISTENER, *LPDS3DLISTENER;
typedef const DS3DLISTENER* LPCDS3DLISTENER;
static_assert(sizeof(DS3DLISTENER) == 64, "DS3DLISTENER is 64 bytes");

// ---- Interfaces, in slot order ---------------------------------------------------------------
struct IDirectSoundBuffer;
struct IDirectSoundCaptureBuffer;

struct IDirectSound : IUnknown {
  STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer, LPUNKNOWN outer) PURE;
  STDMETHOD(GetCaps)(LPDSCAPS caps) PURE;
  STDMETHOD(DuplicateSoundBuffer)(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) PURE;
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD level) PURE;
  STDMETHOD(Compact)() PURE;
  STDMETHOD(GetSpeakerConfig)(LPDWORD config) PURE;
  STDMETHOD(SetSpeakerConfig)(DWORD config) PURE;
  STDMETHOD(Initialize)(LPCGUID device) PURE;

 protected:
  ~IDirectSound() = default;
};
struct IDirectSound8 : IDirectSound {
  STDMETHOD(VerifyCertification)(LPDWORD certified) PURE;

 protected:
  ~IDirectSound8() = default;
};

struct IDirectSoundBuffer : IUnknown {
  STDMETHOD(GetCaps)(LPDSBCAPS caps) PURE;
  STDMETHOD(GetCurrentPosition)(LPDWORD play, LPDWORD write) PURE;
  STDMETHOD(GetFormat)(LPWAVEFORMATEX format, DWORD size, LPDWORD written) PURE;
  STDMETHOD(GetVolume)(LPLONG volume) PURE;
  STDMETHOD(GetPan)(LPLONG pan) PURE;
  STDMETHOD(GetFrequency)(LPDWORD frequency) PURE;
  STDMETHOD(GetStatus)(LPDWORD status) PURE;
  STDMETHOD(Initialize)(IDirectSound* owner, LPCDSBUFFERDESC desc) PURE;
  STDMETHOD(Lock)(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                  LPDWORD secondBytes, DWORD flags) PURE;
  STDMETHOD(Play)(DWORD reserved, DWORD priority, DWORD flags) PURE;
  STDMETHOD(SetCurrentPosition)(DWORD position) PURE;
  STDMETHOD(SetFormat)(const WAVEFORMATEX* format) PURE;
  STDMETHOD(SetVolume)(LONG volume) PURE;
  STDMETHOD(SetPan)(LONG pan) PURE;
  STDMETHOD(SetFrequency)(DWORD frequency) PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Unlock)(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) PURE;
  STDMETHOD(Restore)() PURE;

 protected:
  ~IDirectSoundBuffer() = default;
};
struct IDirectSoundBuffer8 : IDirectSoundBuffer {
  STDMETHOD(SetFX)(DWORD count, void* effects, LPDWORD results) PURE;
  STDMETHOD(AcquireResources)(DWORD flags, DWORD count, LPDWORD results) PURE;
  STDMETHOD(GetObjectInPath)(REFGUID object, DWORD index, REFGUID iid, LPVOID* out) PURE;

 protected:
  ~IDirectSoundBuffer8() = default;
};

struct IDirectSound3DBuffer : IUnknown {
  STDMETHOD(GetAllParameters)(LPDS3DBUFFER parameters) PURE;
  STDMETHOD(GetConeAngles)(LPDWORD inside, LPDWORD outside) PURE;
  STDMETHOD(GetConeOrientation)(LPD3DVECTOR orientation) PURE;
  STDMETHOD(GetConeOutsideVolume)(LPLONG volume) PURE;
  STDMETHOD(GetMaxDistance)(D3DVALUE* distance) PURE;
  STDMETHOD(GetMinDistance)(D3DVALUE* distance) PURE;
  STDMETHOD(GetMode)(LPDWORD mode) PURE;
  STDMETHOD(GetPosition)(LPD3DVECTOR position) PURE;
  STDMETHOD(GetVelocity)(LPD3DVECTOR velocity) PURE;
  STDMETHOD(SetAllParameters)(LPCDS3DBUFFER parameters, DWORD apply) PURE;
  STDMETHOD(SetConeAngles)(DWORD inside, DWORD outside, DWORD apply) PURE;
  STDMETHOD(SetConeOrientation)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) PURE;
  STDMETHOD(SetConeOutsideVolume)(LONG volume, DWORD apply) PURE;
  STDMETHOD(SetMaxDistance)(D3DVALUE distance, DWORD apply) PURE;
  STDMETHOD(SetMinDistance)(D3DVALUE distance, DWORD apply) PURE;
  STDMETHOD(SetMode)(DWORD mode, DWORD apply) PURE;
  STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) PURE;
  STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) PURE;

 protected:
  ~IDirectSound3DBuffer() = default;
};

struct IDirectSound3DListener : IUnknown {
  STDMETHOD(GetAllParameters)(LPDS3DLISTENER parameters) PURE;
  STDMETHOD(GetDistanceFactor)(D3DVALUE* factor) PURE;
  STDMETHOD(GetDopplerFactor)(D3DVALUE* factor) PURE;
  STDMETHOD(GetOrientation)(LPD3DVECTOR front, LPD3DVECTOR top) PURE;
  STDMETHOD(GetPosition)(LPD3DVECTOR position) PURE;
  STDMETHOD(GetRolloffFactor)(D3DVALUE* factor) PURE;
  STDMETHOD(GetVelocity)(LPD3DVECTOR velocity) PURE;
  STDMETHOD(SetAllParameters)(LPCDS3DLISTENER parameters, DWORD apply) PURE;
  STDMETHOD(SetDistanceFactor)(D3DVALUE factor, DWORD apply) PURE;
  STDMETHOD(SetDopplerFactor)(D3DVALUE factor, DWORD apply) PURE;
  STDMETHOD(SetOrientation)(D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop, D3DVALUE yTop,
                            D3DVALUE zTop, DWORD apply) PURE;
  STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) PURE;
  STDMETHOD(SetRolloffFactor)(D3DVALUE factor, DWORD apply) PURE;
  STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) PURE;
  STDMETHOD(CommitDeferredSettings)() PURE;

 protected:
  ~IDirectSound3DListener() = default;
};

struct IKsPropertySet : IUnknown {
  STDMETHOD(Get)(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data, ULONG dataLength,
                 PULONG returned) PURE;
  STDMETHOD(Set)(REFGUID set, ULONG id, LPVOID instance, ULONG instanceLength, LPVOID data, ULONG dataLength) PURE;
  STDMETHOD(QuerySupport)(REFGUID set, ULONG id, PULONG support) PURE;

 protected:
  ~IKsPropertySet() = default;
};

struct IDirectSoundNotify : IUnknown {
  STDMETHOD(SetNotificationPositions)(DWORD count, LPCDSBPOSITIONNOTIFY positions) PURE;

 protected:
  ~IDirectSoundNotify() = default;
};

struct IDirectSoundCapture : IUnknown {
  STDMETHOD(CreateCaptureBuffer)(LPCDSCBUFFERDESC desc, IDirectSoundCaptureBuffer** buffer, LPUNKNOWN outer) PURE;
  STDMETHOD(GetCaps)(LPDSCCAPS caps) PURE;
  STDMETHOD(Initialize)(LPCGUID device) PURE;

 protected:
  ~IDirectSoundCapture() = default;
};
typedef IDirectSoundCapture IDirectSoundCapture8;

struct IDirectSoundCaptureBuffer : IUnknown {
  STDMETHOD(GetCaps)(LPDSCBCAPS caps) PURE;
  STDMETHOD(GetCurrentPosition)(LPDWORD capture, LPDWORD read) PURE;
  STDMETHOD(GetFormat)(LPWAVEFORMATEX format, DWORD size, LPDWORD written) PURE;
  STDMETHOD(GetStatus)(LPDWORD status) PURE;
  STDMETHOD(Initialize)(IDirectSoundCapture* owner, LPCDSCBUFFERDESC desc) PURE;
  STDMETHOD(Lock)(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                  LPDWORD secondBytes, DWORD flags) PURE;
  STDMETHOD(Start)(DWORD flags) PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Unlock)(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) PURE;

 protected:
  ~IDirectSoundCaptureBuffer() = default;
};
struct IDirectSoundCaptureBuffer8 : IDirectSoundCaptureBuffer {
  STDMETHOD(GetObjectInPath)(REFGUID object, DWORD index, REFGUID iid, LPVOID* out) PURE;
  STDMETHOD(GetFXStatus)(DWORD count, LPDWORD results) PURE;

 protected:
  ~IDirectSoundCaptureBuffer8() = default;
};

struct IDirectSoundFullDuplex : IUnknown {
  STDMETHOD(Initialize)(LPCGUID captureDevice, LPCGUID renderDevice, LPCDSCBUFFERDESC captureDesc,
                        LPCDSBUFFERDESC renderDesc, HWND window, DWORD level,
                        IDirectSoundCaptureBuffer8** captureBuffer, IDirectSoundBuffer8** renderBuffer) PURE;

 protected:
  ~IDirectSoundFullDuplex() = default;
};

typedef IDirectSound* LPDIRECTSOUND;
typedef IDirectSound8* LPDIRECTSOUND8;
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;
typedef IDirectSoundBuffer8* LPDIRECTSOUNDBUFFER8;
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER;
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER;
typedef IKsPropertySet* LPKSPROPERTYSET;
typedef IDirectSoundNotify* LPDIRECTSOUNDNOTIFY;
typedef IDirectSoundCapture* LPDIRECTSOUNDCAPTURE;
typedef IDirectSoundCapture* LPDIRECTSOUNDCAPTURE8;
typedef IDirectSoundCaptureBuffer* LPDIRECTSOUNDCAPTUREBUFFER;
typedef IDirectSoundCaptureBuffer8* LPDIRECTSOUNDCAPTUREBUFFER8;
typedef IDirectSoundFullDuplex* LPDIRECTSOUNDFULLDUPLEX;

// ---- The private enumeration's records (DSPROPSETID_DirectSoundDevice) -------------------------
typedef enum {
  DSPROPERTY_DIRECTSOUNDDEVICE_WAVEDEVICEMAPPING_A = 1,
  DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_1 = 2,
  DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_1 = 3,
  DSPROPERTY_DIRECTSOUNDDEVICE_WAVEDEVICEMAPPING_W = 4,
  DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A = 5,
  DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W = 6,
  DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A = 7,
  DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W = 8,
} DSPROPERTY_DIRECTSOUNDDEVICE;

typedef enum {
  DIRECTSOUNDDEVICE_TYPE_EMULATED = 0,
  DIRECTSOUNDDEVICE_TYPE_VXD = 1,
  DIRECTSOUNDDEVICE_TYPE_WDM = 2,
} DIRECTSOUNDDEVICE_TYPE;
typedef enum {
  DIRECTSOUNDDEVICE_DATAFLOW_RENDER = 0,
  DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE = 1,
} DIRECTSOUNDDEVICE_DATAFLOW;

typedef struct {
  DIRECTSOUNDDEVICE_TYPE Type;
  DIRECTSOUNDDEVICE_DATAFLOW DataFlow;
  GUID DeviceId;
  LPSTR Description;
  LPSTR Module;
  LPSTR Interface;
  ULONG WaveDeviceId;
} DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA, *PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA;
typedef struct {
  DIRECTSOUNDDEVICE_TYPE Type;
  DIRECTSOUNDDEVICE_DATAFLOW DataFlow;
  GUID DeviceId;
  LPWSTR Description;
  LPWSTR Module;
  LPWSTR Interface;
  ULONG WaveDeviceId;
} DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA, *PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA;

typedef BOOL (*LPFNDIRECTSOUNDDEVICEENUMERATECALLBACKA)(PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA, LPVOID);
typedef BOOL (*LPFNDIRECTSOUNDDEVICEENUMERATECALLBACKW)(PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA, LPVOID);
// 8 bytes in a 32-bit program, 16 here.
typedef struct {
  LPFNDIRECTSOUNDDEVICEENUMERATECALLBACKA Callback;
  LPVOID Context;
} DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA, *PDSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA;
typedef struct {
  LPFNDIRECTSOUNDDEVICEENUMERATECALLBACKW Callback;
  LPVOID Context;
} DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA, *PDSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA;

// ---- dsound.dll's exports ----------------------------------------------------------------------
typedef BOOL (*LPDSENUMCALLBACKA)(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context);
typedef BOOL (*LPDSENUMCALLBACKW)(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context);

// Device null or DSDEVID_DefaultPlayback: the default render device; no
// device: DSERR_NODRIVER; an outer object: DSERR_NOAGGREGATION.
HRESULT DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* ds, LPUNKNOWN outer);
HRESULT DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* ds, LPUNKNOWN outer);
HRESULT DirectSoundCaptureCreate(LPCGUID device, LPDIRECTSOUNDCAPTURE* dsc, LPUNKNOWN outer);
HRESULT DirectSoundCaptureCreate8(LPCGUID device, LPDIRECTSOUNDCAPTURE8* dsc, LPUNKNOWN outer);
HRESULT DirectSoundFullDuplexCreate(LPCGUID captureDevice, LPCGUID renderDevice, LPCDSCBUFFERDESC captureDesc,
                                    LPCDSBUFFERDESC renderDesc, HWND window, DWORD level,
                                    LPDIRECTSOUNDFULLDUPLEX* duplex, LPDIRECTSOUNDCAPTUREBUFFER8* captureBuffer,
                                    LPDIRECTSOUNDBUFFER8* renderBuffer, LPUNKNOWN outer);
// The first call is the "Primary Sound Driver" with a null GUID and an empty
// module, then each render device; the callback returns FALSE to stop.
HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context);
HRESULT DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context);
HRESULT DirectSoundCaptureEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context);
HRESULT DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context);
// DSDEVID_Default* to the device GUID it stands for; another GUID as it is.
HRESULT GetDeviceID(LPCGUID in, LPGUID out);
