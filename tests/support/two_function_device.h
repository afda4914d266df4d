// The test-only device with two audio functions, as the driver meets it:
// the simulated device of platform/usb/profiles/two_function_test.cpp and a
// device model that reports two functions and plays function B through its
// own render pipe. No chip family has a second function, so tests and fuzz
// targets that take function B end to end start this device.
#pragma once
#include <ksim/usb_profiles.h>

#include "driver/core/adapter_extension.h"
#include "driver/usb/families/device_model_9471.h"
#include "driver/usb/families/family_streams.h"
#include "driver/usb/families/rate_following_capture_pipe.h"
#include "driver/usb/shared_pipe_operations.h"
#include "driver/usb/usb_audio_adapter.h"
#include "driver/usb/usb_device_model.h"

namespace ktest {

inline constexpr ULONG kTwoFunctionTag = '2nuF';  // "Fun2"
inline constexpr UCHAR kFunctionBRenderInterface = 4;
inline constexpr UCHAR kFunctionBCaptureInterface = 5;

// Function B's capture pipe: 16-bit stereo at 44.1 or 48 kHz in 200-byte packets.
class CTwoFunctionCapturePipe : public CRateFollowingCapturePipe {
 public:
  using CRateFollowingCapturePipe::CRateFollowingCapturePipe;
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG, BOOLEAN AllowCorrection) override {
    return CheckPipeFormat(PipeFormatStereo16, Format, AllowCorrection);
  }
};

// The device model of the two-function test device: function 1 has a line
// input with a path into its playback mix and a microphone without one, and
// plays and records through its own pipes; function 0 has no streams of its own.
class CTwoFunctionModel : public CUsbDeviceModel {
 public:
  explicit CTwoFunctionModel(PUNKNOWN outer)
      : CUsbDeviceModel(outer, kTwoFunctionTag), m_pRender(nullptr), m_pCapture(nullptr), m_pStreams{} {}
  ~CTwoFunctionModel() override {
    ReleaseFamilyStreams(m_pStreams);
    ReleaseFamilyPipe(m_pCapture);
    ReleaseFamilyPipe(m_pRender);
  }

  STDMETHODIMP_(NTSTATUS) ChipFamilyInit() override {
    m_FunctionCount = 2;
    m_FunctionInfo[0].Words[0] = FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE;
    m_FunctionInfo[1].Words[0] = FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE;
    NTSTATUS status = AddFeatureKey(1, FirstKeys, 0, 1, nullptr);
    if (NT_SUCCESS(status)) status = AddFeatureKey(1, FirstKeys, 3, 1, nullptr);
    if (NT_SUCCESS(status)) status = AddFeatureKey(1, SecondKeys, 0, 1, nullptr);
    return status;
  }
  STDMETHODIMP_(NTSTATUS) RestoreRegisters() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) NewStream() override {
    CRenderPipe* pipe = new (NonPagedPool, kTwoFunctionTag)
        CRenderPipe9471(GetOuterUnknown(), kTwoFunctionTag, kFunctionBRenderInterface);
    if (!NT_SUCCESS(AdoptFamilyPipe(m_pRender, pipe))) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = m_pRender->Init(nullptr);
    if (NT_SUCCESS(status)) {
      CCapturePipe* capture = new (NonPagedPool, kTwoFunctionTag)
          CTwoFunctionCapturePipe(GetOuterUnknown(), kTwoFunctionTag, kFunctionBCaptureInterface);
      status = AdoptFamilyPipe(m_pCapture, capture);
    }
    if (NT_SUCCESS(status)) status = m_pCapture->Init(nullptr);
    CIsochPipe* const pipes[USB_STREAM_COUNT] = {m_pRender, m_pCapture, nullptr};
    if (NT_SUCCESS(status)) status = CreateFamilyStreams(GetOuterUnknown(), kTwoFunctionTag, pipes, m_pStreams);
    return status;
  }
  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* request, IUsbStream** stream) override {
    if (request == nullptr || stream == nullptr) return STATUS_INVALID_PARAMETER;
    *stream = nullptr;
    CUsbStream* chosen = m_pStreams[request->Capture ? 1 : 0];
    if (request->FunctionIndex != 1 || chosen == nullptr) return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = chosen->Open(request->Format, request->Capture, FALSE, request->Callback);
    if (NT_SUCCESS(status)) *stream = chosen;
    return status;
  }
  STDMETHODIMP_(NTSTATUS) RunPipes(LONG value) override { return RunFamilyPipes(m_pRender, m_pCapture, value); }
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG value) override { return CUsbDeviceModel::RunPipes(value); }
  STDMETHODIMP_(NTSTATUS) ResetPipes(LONG value) override { return ResetFamilyPipes(m_pRender, m_pCapture, value); }

 private:
  CRenderPipe* m_pRender;
  CCapturePipe* m_pCapture;
  CUsbStream* m_pStreams[USB_STREAM_COUNT];
};

class CTwoFunctionAdapter : public CUsbAudioAdapter {
 public:
  using CUsbAudioAdapter::CUsbAudioAdapter;

 protected:
  NTSTATUS CreateFamilyModel(UsbChipFamily, PNONDELEGATINGUNKNOWN* model) override {
    auto* created = new (NonPagedPool, kTwoFunctionTag) CTwoFunctionModel(static_cast<IAdapterCommonUsb*>(this));
    if (created == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    created->NonDelegatingAddRef();
    *model = created;
    return STATUS_SUCCESS;
  }
};

inline NTSTATUS CreateTwoFunctionAdapter(PUNKNOWN* unknown) {
  auto* adapter = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CTwoFunctionAdapter(nullptr);
  if (adapter == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  return adapter->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(unknown));
}

// The simulated device, with evidence that names a family at once.
inline ksim::usb::DeviceProfile TwoFunctionDevice() {
  ksim::usb::DeviceProfile profile = ksim::usb::TwoFunctionTestProfile();
  profile.strings[50] = u"7341 test";
  return profile;
}

}  // namespace ktest
