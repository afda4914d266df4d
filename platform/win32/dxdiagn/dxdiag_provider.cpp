// dxdiagn.dll: the DxDiag provider with the one container programs read, the
// root's "DxDiag_SystemInfo" and its DirectX version properties.
#include <dxdiag.h>
#include <w32sim/directx.h>

#include <atomic>
#include <string>

#include "dxdiagn/dxdiag_provider.h"

namespace w32::dxdiag {
namespace {

constexpr char16_t kSystemInfo[] = u"DxDiag_SystemInfo";

bool SameName(LPCWSTR a, const char16_t* b) {
  if (a == nullptr) return false;
  return std::u16string_view(a) == std::u16string_view(b);
}

// The root holds only the system information container, which holds only
// the version properties.
class Container final : public IDxDiagContainer {
 public:
  explicit Container(bool root) : m_Root(root) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDxDiagContainer) return E_NOINTERFACE;
    *object = static_cast<IDxDiagContainer*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetNumberOfChildContainers(DWORD* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = m_Root ? 1 : 0;
    return S_OK;
  }
  STDMETHODIMP EnumChildContainerNames(DWORD index, LPWSTR name, DWORD chars) override {
    if (name == nullptr) return E_INVALIDARG;
    if (!m_Root || index != 0) return E_INVALIDARG;
    return CopyName(kSystemInfo, name, chars);
  }
  STDMETHODIMP GetChildContainer(LPCWSTR name, IDxDiagContainer** child) override {
    if (name == nullptr || child == nullptr) return E_INVALIDARG;
    *child = nullptr;
    if (!m_Root || !SameName(name, kSystemInfo)) return E_INVALIDARG;
    *child = new Container(false);
    return S_OK;
  }
  STDMETHODIMP GetNumberOfProps(DWORD* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = (!m_Root && w32sim::DxDiagDirectXVersion()) ? 3 : 0;
    return S_OK;
  }
  STDMETHODIMP EnumPropNames(DWORD index, WCHAR* name, DWORD chars) override {
    if (name == nullptr || index >= 3 || m_Root || !w32sim::DxDiagDirectXVersion()) return E_INVALIDARG;
    const char16_t* names[] = {u"dwDirectXVersionMajor", u"dwDirectXVersionMinor", u"szDirectXVersionLetter"};
    return CopyName(names[index], name, chars);
  }
  STDMETHODIMP GetProp(LPCWSTR name, VARIANT* value) override {
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    const auto version = w32sim::DxDiagDirectXVersion();
    if (m_Root || !version) return E_INVALIDARG;
    VariantClear(value);
    if (SameName(name, u"dwDirectXVersionMajor") || SameName(name, u"dwDirectXVersionMinor")) {
      value->vt = VT_UI4;
      value->ulVal = SameName(name, u"dwDirectXVersionMajor") ? version->major : version->minor;
      return S_OK;
    }
    if (SameName(name, u"szDirectXVersionLetter")) {
      const OLECHAR letter[2] = {static_cast<OLECHAR>(version->letter != 0 ? version->letter : ' '), 0};
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(letter);
      return value->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    return E_INVALIDARG;
  }

 private:
  ~Container() = default;
  static HRESULT CopyName(const char16_t* text, LPWSTR out, DWORD chars) {
    const size_t length = std::u16string_view(text).size();
    if (chars <= length) return E_INVALIDARG;  // the caller's buffer is too small
    for (size_t i = 0; i <= length; ++i) out[i] = text[i];
    return S_OK;
  }
  const bool m_Root;
  std::atomic<ULONG> m_Refs{1};
};

class Provider final : public IDxDiagProvider {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDxDiagProvider) return E_NOINTERFACE;
    *object = static_cast<IDxDiagProvider*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP Initialize(DXDIAG_INIT_PARAMS* params) override {
    if (params == nullptr || params->dwSize != sizeof(DXDIAG_INIT_PARAMS) ||
        params->dwDxDiagHeaderVersion != DXDIAG_DX9_SDK_VERSION) {
      return E_INVALIDARG;
    }
    if (m_Initialized.exchange(true)) return E_FAIL;  // only once
    return S_OK;
  }
  STDMETHODIMP GetRootContainer(IDxDiagContainer** root) override {
    if (root == nullptr) return E_INVALIDARG;
    *root = nullptr;
    if (!m_Initialized) return CO_E_NOTINITIALIZED;
    *root = new Container(true);
    return S_OK;
  }

 private:
  ~Provider() = default;
  std::atomic<ULONG> m_Refs{1};
  std::atomic<bool> m_Initialized{false};
};

}  // namespace

IUnknown* CreateProvider() { return static_cast<IDxDiagProvider*>(new Provider); }

}  // namespace w32::dxdiag
