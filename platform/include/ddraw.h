// DirectDraw as far as a DirectX version probe uses it: the creation
// functions (looked up in ddraw.dll), the DirectDraw object's cooperative
// level and primary surface, and the interfaces asked of them by id.
#pragma once
#include "objbase.h"
#include "windows.h"

DEFINE_GUID(IID_IDirectDraw, 0x6C14DB80, 0xA733, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectDraw2, 0xB3A6F3E0, 0x2B43, 0x11CF, 0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56);
DEFINE_GUID(IID_IDirectDrawSurface3, 0xDA044E00, 0x69B2, 0x11D0, 0xA1, 0xD5, 0x00, 0xAA, 0x00, 0xB8, 0xDF, 0xBB);
DEFINE_GUID(IID_IDirectDrawSurface4, 0x0B2B8630, 0xAD35, 0x11D0, 0x8E, 0xA6, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B);

#define DD_OK S_OK
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_NODIRECTDRAWSUPPORT ((HRESULT)0x88760237L)
#define DDERR_NOCOOPERATIVELEVELSET ((HRESULT)0x887600D4L)

#define DDSCL_NORMAL 0x00000008
#define DDSD_CAPS 0x00000001
#define DDSCAPS_PRIMARYSURFACE 0x00000200

typedef struct _DDSCAPS {
  DWORD dwCaps;
} DDSCAPS;

// The fields a primary surface's description needs.
typedef struct _DDSURFACEDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DDSCAPS ddsCaps;
} DDSURFACEDESC, *LPDDSURFACEDESC;

struct IDirectDrawSurface : public IUnknown {};
typedef IDirectDrawSurface* LPDIRECTDRAWSURFACE;

struct IDirectDraw : public IUnknown {
  STDMETHOD(CreateSurface)(LPDDSURFACEDESC description, LPDIRECTDRAWSURFACE* surface, IUnknown* outer) PURE;
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) PURE;
};
typedef IDirectDraw* LPDIRECTDRAW;

typedef HRESULT(WINAPI* LPDIRECTDRAWCREATE)(GUID* driver, LPDIRECTDRAW* object, IUnknown* outer);
typedef HRESULT(WINAPI* LPDIRECTDRAWCREATEEX)(GUID* driver, LPVOID* object, REFIID iid, IUnknown* outer);
