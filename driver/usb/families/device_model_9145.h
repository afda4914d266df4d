// Chip family 9145: a microphone relative of the 9112 with 102 vendor
// registers. Register 6 tells the model; model 4899 sends mono samples,
// which its capture pipe widens to stereo frames.
#pragma once
#include "driver/usb/capture_pipe.h"
#include "driver/usb/families/vendor_bank_model.h"

#define CHIP9145_POOL_TAG '5419'  // "9145"
#define CHIP9145_MONO_MODEL 4899

class CCapturePipe9145 : public CCapturePipe, public IControlFollower {
 public:
  CCapturePipe9145(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber, ULONG ModelNumber);
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override { return ApplySharedCaptureFormat(Format); }
  STDMETHODIMP_(NTSTATUS) SelectAlternate() override;
  // Model 4899: each mono sample into both channels of a ring frame; others the plain copy.
  STDMETHODIMP_(NTSTATUS) ProcessCompletion(IsochIrpRecord* Record) override;
  // Node 22: only the selected input is kept (no processor on this chip).
  void FollowControl(const LONG* Channel1, const LONG* Channel2, ULONG NodeId) override;

  LONG GetSelectedInput() const { return m_SelectedInput; }

 private:
  ULONG m_ModelNumber;
  volatile LONG m_SelectedInput;
};

class CDeviceModel9145 : public CVendorBankModel {
 public:
  explicit CDeviceModel9145(PUNKNOWN OuterUnknown);
  ~CDeviceModel9145() override;
  STDMETHODIMP_(NTSTATUS) ChipFamilyInit() override;
  STDMETHODIMP_(NTSTATUS) NewStream() override;

  CCapturePipe9145* Capture() const { return static_cast<CCapturePipe9145*>(m_pPipe); }

 private:
  NTSTATUS CreateControls();
  ChipRegister m_Registers[CHIP9145_REGISTERS];
  CPipeFollowerControl* m_pInputLink;  // the capture pipe as follower of node 22
};

NTSTATUS CreateDeviceModel9145(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model);
