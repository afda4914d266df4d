// PropVariantClear: what a property value owns goes back to the task allocator.
#include <propsys.h>

HRESULT PropVariantClear(PROPVARIANT* value) {
  if (value == nullptr) return S_OK;
  switch (value->vt) {
    case VT_EMPTY:
    case VT_I4:
    case VT_R4:
    case VT_BOOL:
    case VT_UI4:
      break;
    case VT_LPSTR:
    case VT_LPWSTR:
    case VT_CLSID:
      CoTaskMemFree(value->pwszVal);
      break;
    case VT_BLOB:
      CoTaskMemFree(value->blob.pBlobData);
      break;
    default:
      return E_INVALIDARG;  // DISP_E_BADVARTYPE: a type this platform never hands out
  }
  PropVariantInit(value);
  return S_OK;
}
