// The DirectDraw object: one reference-counted object for every DirectDraw
// interface the level offers, a cooperative level, and a primary surface
// that answers for the surface interfaces of the level.
#include "ddraw/direct_draw.h"

#include <w32sim/directx.h>

#include <atomic>
#include <new>

namespace w32::ddraw {
namespace {

// The level as one number: 6.1 is 61.
unsigned LevelNumber() {
  const w32sim::DirectXVersion level = w32sim::DirectXLevel();
  return level.major * 10 + (level.minor < 10 ? level.minor : 9);
}

// When each interface arrived.
constexpr unsigned kDirectDraw2Level = 20;
constexpr unsigned kSurface3Level = 50;
constexpr unsigned kSurface4Level = 60;

template <class I>
class RefCounted : public I {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  virtual ~RefCounted() = default;

 protected:
  // The object itself when the interface asked for is offered.
  HRESULT Answer(void** object, bool offered) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!offered) return E_NOINTERFACE;
    *object = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

class PrimarySurface final : public RefCounted<IDirectDrawSurface> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    const unsigned level = LevelNumber();
    const bool offered = IsEqualIID(iid, IID_IUnknown) ||
                         (IsEqualIID(iid, IID_IDirectDrawSurface3) && level >= kSurface3Level) ||
                         (IsEqualIID(iid, IID_IDirectDrawSurface4) && level >= kSurface4Level);
    return Answer(object, offered);
  }
};

class DirectDraw final : public RefCounted<IDirectDraw> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    const bool offered = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectDraw) ||
                         (IsEqualIID(iid, IID_IDirectDraw2) && LevelNumber() >= kDirectDraw2Level);
    return Answer(object, offered);
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD flags) override {
    if (flags == 0) return DDERR_INVALIDPARAMS;
    cooperative_ = true;
    return DD_OK;
  }
  // The primary surface only, and only once a cooperative level is set.
  HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC description, LPDIRECTDRAWSURFACE* surface,
                                          IUnknown* outer) override {
    if (surface == nullptr) return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    if (description == nullptr || description->dwSize != sizeof(DDSURFACEDESC) || outer != nullptr ||
        (description->dwFlags & DDSD_CAPS) == 0 || (description->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) == 0) {
      return DDERR_INVALIDPARAMS;
    }
    if (!cooperative_) return DDERR_NOCOOPERATIVELEVELSET;
    *surface = new (std::nothrow) PrimarySurface;
    return *surface != nullptr ? DD_OK : E_OUTOFMEMORY;
  }

 private:
  bool cooperative_ = false;
};

}  // namespace

HRESULT WINAPI DirectDrawCreate(GUID* driver, LPDIRECTDRAW* object, IUnknown* outer) {
  if (object == nullptr) return DDERR_INVALIDPARAMS;
  *object = nullptr;
  // Only the display driver, and no aggregation; below DirectX 1 there is no DirectDraw.
  if (driver != nullptr || outer != nullptr) return DDERR_INVALIDPARAMS;
  if (LevelNumber() < 10) return DDERR_NODIRECTDRAWSUPPORT;
  *object = new (std::nothrow) DirectDraw;
  return *object != nullptr ? DD_OK : E_OUTOFMEMORY;
}

HRESULT WINAPI DirectDrawCreateEx(GUID* driver, LPVOID* object, REFIID iid, IUnknown* outer) {
  if (object == nullptr) return DDERR_INVALIDPARAMS;
  *object = nullptr;
  LPDIRECTDRAW made = nullptr;
  const HRESULT hr = DirectDrawCreate(driver, &made, outer);
  if (FAILED(hr)) return hr;
  const HRESULT asked = made->QueryInterface(iid, object);
  made->Release();
  return asked;
}

}  // namespace w32::ddraw
