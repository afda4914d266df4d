// GUID text as the registry and INI files hold it, both ways.
#include <objbase.h>

#include <string>

#include "base/guid_text.h"

namespace {

using w32::detail::GuidText;
using w32::detail::ParseBraced;

// The text is allocated with CoTaskMemAlloc, so the caller frees it with CoTaskMemFree.
HRESULT AllocatedText(REFGUID guid, LPOLESTR* text) {
  if (text == nullptr) return E_INVALIDARG;
  std::u16string s = GuidText(guid);
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
  if (*text == nullptr) return E_OUTOFMEMORY;
  s.copy(*text, s.size());
  (*text)[s.size()] = u'\0';
  return S_OK;
}

}  // namespace

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return AllocatedText(clsid, text); }
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return AllocatedText(iid, text); }

int StringFromGUID2(REFGUID guid, LPOLESTR text, int size) {
  std::u16string s = GuidText(guid);
  // size counts characters including the terminator. A buffer that is too small, or null, gets
  // nothing written and returns 0. On success the result is the text length plus one.
  if (text == nullptr || size < static_cast<int>(s.size()) + 1) return 0;
  s.copy(text, s.size());
  text[s.size()] = u'\0';
  return static_cast<int>(s.size()) + 1;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
  if (iid == nullptr) return E_INVALIDARG;
  return ParseBraced(text, iid) ? S_OK : E_INVALIDARG;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  if (ParseBraced(text, clsid)) return S_OK;
  // A ProgID lookup is tried only for non-empty text that does not start with a brace. When it
  // fails, clsid is set to GUID_NULL.
  if (text != nullptr && *text != u'{' && *text != u'\0' && SUCCEEDED(CLSIDFromProgID(text, clsid))) return S_OK;
  *clsid = GUID_NULL;
  return CO_E_CLASSSTRING;
}
