// The frame every feature interface class shares: the members copied from
// the audio object, reference counting, and the release that clears the
// audio object's cache slot. A feature object keeps its own copy of the
// device path, so it stays usable after its audio object is gone.
#pragma once
#include "sdk/core/driver_property_access.h"
#include "sdk/core/feature_iids.h"

namespace kvsdk {

class CKvAudio;

class CKvFeature : public IUnknown {
 public:
  CKvFeature(CKvAudio* audio, int row);
  virtual ~CKvFeature();

  // Answers only its own interface id; a class that probes the device
  // answers E_NOINTERFACE when its probe fails.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // The pointer handed out for the row's interface id.
  virtual IUnknown* Interface() { return this; }
  void DetachAudio() { m_pAudio = nullptr; }
  int Row() const { return m_nRow; }

 protected:
  // The device probe of classes that have one; true when served.
  virtual bool Probe() { return true; }
  PropertyAddress Address() const { return {m_guidCategory, m_pDevicePath}; }
  // A setter's notice to every client window, or to the own window only.
  void NotifyAll(int code) const;
  void NotifyOwnWindow(int code) const;

  CKvAudio* m_pAudio;
  LONG m_cRef = 0;
  GUID m_guidCategory;
  DevicePathRecord* m_pDevicePath;
  HWND m_hwndClient;

 private:
  int m_nRow;
};

// A feature class of interface I: one object answering both bases' IUnknown.
template <class I>
class CKvFeatureOf : public CKvFeature, public I {
 public:
  CKvFeatureOf(CKvAudio* audio, int row) : CKvFeature(audio, row) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return CKvFeature::QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return CKvFeature::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return CKvFeature::Release(); }
  IUnknown* Interface() override { return static_cast<I*>(this); }
};

// Makes the object of one feature row (null when it cannot be made).
using FeatureCreator = CKvFeature* (*)(CKvAudio* audio);
// By row of the feature table; a row without a class is refused.
extern FeatureCreator g_featureCreators[kFeatureRows];

}  // namespace kvsdk
