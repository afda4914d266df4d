// OLE Automation values: BSTR (length-prefixed wide text) and VARIANT with
// the value types the DxDiag provider answers with.
#pragma once
#include "objbase.h"
#include "propsys.h"
#include "windows.h"

typedef OLECHAR* BSTR;
#define VT_BSTR 8

typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    LONGLONG llVal;
  };
} VARIANT;
typedef VARIANT VARIANTARG;

// Null for a null text; SysStringLen counts characters, not the terminator.
BSTR SysAllocString(const OLECHAR* text);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

void VariantInit(VARIANTARG* value);
// Frees a BSTR the value owns and empties it.
HRESULT VariantClear(VARIANTARG* value);
