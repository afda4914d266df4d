// Property keys, PROPVARIANT (the few value types the audio endpoints use)
// and IPropertyStore: what a device's property store answers with.
#pragma once
#include "objbase.h"
#include "windows.h"

typedef struct _tagpropertykey {
  GUID fmtid;
  DWORD pid;
} PROPERTYKEY;
typedef const PROPERTYKEY& REFPROPERTYKEY;
inline bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }
#define DEFINE_PROPERTYKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, pid) \
  inline constexpr PROPERTYKEY name = {{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, pid}

typedef unsigned short VARTYPE;
// Value types (ks.h names VT_I4 too, for the property-type set).
#define VT_EMPTY 0
#ifndef VT_I4
#define VT_I4 3
#endif
#define VT_R4 4
#define VT_BOOL 11
#define VT_UI4 19
#define VT_LPSTR 30
#define VT_LPWSTR 31
#define VT_BLOB 65
#define VT_CLSID 72
typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

typedef struct tagBLOB {
  ULONG cbSize;
  BYTE* pBlobData;
} BLOB;

typedef struct tagPROPVARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    FLOAT fltVal;
    VARIANT_BOOL boolVal;
    CLSID* puuid;
    LPSTR pszVal;
    LPWSTR pwszVal;
    BLOB blob;
  };
} PROPVARIANT;
typedef const PROPVARIANT& REFPROPVARIANT;
static_assert(sizeof(PROPVARIANT) == 24, "PROPVARIANT has its 64-bit layout");

inline void PropVariantInit(PROPVARIANT* value) { *value = PROPVARIANT{}; }
// Frees what the value owns (CoTaskMem strings, GUIDs, blobs) and empties it.
HRESULT PropVariantClear(PROPVARIANT* value);

#define STGM_READ 0x00000000
#define STGM_WRITE 0x00000001
#define STGM_READWRITE 0x00000002

DEFINE_GUID(IID_IPropertyStore, 0x886D8EEB, 0x8CF2, 0x4446, 0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99);

struct IPropertyStore : IUnknown {
  STDMETHOD(GetCount)(DWORD* count) PURE;
  STDMETHOD(GetAt)(DWORD index, PROPERTYKEY* key) PURE;
  // A key the store does not hold: S_OK with VT_EMPTY.
  STDMETHOD(GetValue)(REFPROPERTYKEY key, PROPVARIANT* value) PURE;
  STDMETHOD(SetValue)(REFPROPERTYKEY key, REFPROPVARIANT value) PURE;
  STDMETHOD(Commit)() PURE;

 protected:
  ~IPropertyStore() = default;
};
