// The DxDiag provider: DirectX's diagnostic information as a tree of named
// containers whose properties are VARIANTs.
#pragma once
#include "objbase.h"
#include "oleauto.h"
#include "windows.h"

DEFINE_GUID(CLSID_DxDiagProvider, 0xA65B8071, 0x3BFE, 0x4213, 0x9A, 0x5B, 0x49, 0x1D, 0xA4, 0x46, 0x1C, 0xA7);
DEFINE_GUID(IID_IDxDiagProvider, 0x9C6B4CB0, 0x23F8, 0x49CC, 0xA3, 0xED, 0x45, 0xA5, 0x50, 0x00, 0xA6, 0xD2);
DEFINE_GUID(IID_IDxDiagContainer, 0x7D0F462F, 0x4064, 0x4862, 0xBC, 0x7F, 0x93, 0x3E, 0x50, 0x58, 0xC1, 0x0F);

#define DXDIAG_DX9_SDK_VERSION 111

typedef struct _DXDIAG_INIT_PARAMS {
  DWORD dwSize;
  DWORD dwDxDiagHeaderVersion;
  BOOL bAllowWHQLChecks;
  LPVOID pReserved;
} DXDIAG_INIT_PARAMS;

struct IDxDiagContainer : public IUnknown {
  STDMETHOD(GetNumberOfChildContainers)(DWORD* count) PURE;
  STDMETHOD(EnumChildContainerNames)(DWORD index, LPWSTR name, DWORD chars) PURE;
  STDMETHOD(GetChildContainer)(LPCWSTR name, IDxDiagContainer** child) PURE;
  STDMETHOD(GetNumberOfProps)(DWORD* count) PURE;
  STDMETHOD(EnumPropNames)(DWORD index, WCHAR* name, DWORD chars) PURE;
  STDMETHOD(GetProp)(LPCWSTR name, VARIANT* value) PURE;
};

// Initialize once (E_INVALIDARG for a wrong size or header version), then
// the root container (CO_E_NOTINITIALIZED before).
struct IDxDiagProvider : public IUnknown {
  STDMETHOD(Initialize)(DXDIAG_INIT_PARAMS* params) PURE;
  STDMETHOD(GetRootContainer)(IDxDiagContainer** root) PURE;
};
