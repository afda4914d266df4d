// dsound.dll's functions behind its exports: the exported names are thin
// entries over these, so a per-process entry table can stand between them.
#pragma once
#include <dsound.h>

namespace w32::dsound {

HRESULT CreateRender(LPCGUID device, LPDIRECTSOUND8* ds, LPUNKNOWN outer, bool version8);
HRESULT CreateCapture(LPCGUID device, LPDIRECTSOUNDCAPTURE* dsc, LPUNKNOWN outer);
HRESULT CreateFullDuplex(LPCGUID captureDevice, LPCGUID renderDevice, LPCDSCBUFFERDESC captureDesc,
                         LPCDSBUFFERDESC renderDesc, HWND window, DWORD level, LPDIRECTSOUNDFULLDUPLEX* duplex,
                         LPDIRECTSOUNDCAPTUREBUFFER8* captureBuffer, LPDIRECTSOUNDBUFFER8* renderBuffer,
                         LPUNKNOWN outer);
HRESULT EnumerateA(bool capture, LPDSENUMCALLBACKA callback, LPVOID context);
HRESULT EnumerateW(bool capture, LPDSENUMCALLBACKW callback, LPVOID context);
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object);
HRESULT CanUnloadNow();

}  // namespace w32::dsound
