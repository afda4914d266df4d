// BSTR and VARIANT: a BSTR points past a 32-bit byte count to its terminated
// wide text, so SysStringLen needs no scan.
#include <oleauto.h>

#include <cstdlib>
#include <cstring>

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  size_t chars = 0;
  while (text[chars] != 0) ++chars;
  // The block is laid out as a 4-byte byte count, then the characters and their terminator. For
  // example, "ab" takes 4 + 6 = 10 bytes, and the count stored is 4.
  auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + (chars + 1) * sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const DWORD bytes = static_cast<DWORD>(chars * sizeof(OLECHAR));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* out = reinterpret_cast<BSTR>(block + sizeof(DWORD));
  std::memcpy(out, text, (chars + 1) * sizeof(OLECHAR));
  return out;
}

void SysFreeString(BSTR text) {
  // The block starts four bytes before the returned pointer, so that is the address given back to
  // free.
  if (text != nullptr) std::free(reinterpret_cast<BYTE*>(text) - sizeof(DWORD));
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  DWORD bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<BYTE*>(text) - sizeof(DWORD), sizeof bytes);
  // The stored count is in bytes, so it is divided by the two-byte character size.
  return bytes / sizeof(OLECHAR);
}

void VariantInit(VARIANTARG* value) { *value = VARIANT{}; }

HRESULT VariantClear(VARIANTARG* value) {
  if (value == nullptr) return E_INVALIDARG;
  // Only a BSTR is owned and freed here. Every other type is simply reset.
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  *value = VARIANT{};
  return S_OK;
}
