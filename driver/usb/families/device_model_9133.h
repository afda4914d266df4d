// Chip family 9133: a stereo 16-bit render-only relative of the 9112 with 94
// vendor registers. Register 23 tells whether the extended functions exist;
// the master level only holds its value (the chip keeps the one restored at
// start), and an I2S alignment option adds a restored register.
#pragma once
#include "driver/usb/families/device_model_9471.h"
#include "driver/usb/families/vendor_bank_model.h"

#define CHIP9133_POOL_TAG '3319'  // "9133"
#define CHIP9133_MODEL_NUMBER 5731

// 9471's stereo pipe with the 9133's format rule (44.1 or 48 kHz, never corrected to another layout).
class CRenderPipe9133 : public CRenderPipe9471 {
 public:
  using CRenderPipe9471::CRenderPipe9471;
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
};

class CDeviceModel9133 : public CVendorBankModel {
 public:
  explicit CDeviceModel9133(PUNKNOWN OuterUnknown);
  STDMETHODIMP_(NTSTATUS) ChipFamilyInit() override;
  STDMETHODIMP_(NTSTATUS) NewStream() override;

 private:
  NTSTATUS CreateControls();
  ChipRegister m_Registers[CHIP9133_REGISTERS];
};

NTSTATUS CreateDeviceModel9133(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model);
