// The device-model base of the families whose chip keeps 16-bit registers
// written by HID output reports (R307, R307B, 9126): the register shadow, the
// writes and the restore through it, and the mute indicator on register 1.
#pragma once
#include "driver/usb/families/chip_registers.h"
#include "driver/usb/families/pipe_pair_model.h"

template <typename RenderPipe, typename CapturePipe, ULONG RegisterCount>
class CHidChipModel : public CPipePairModel<RenderPipe, CapturePipe>, public IChipRegisterWriter {
 public:
  CHidChipModel(PUNKNOWN OuterUnknown, ULONG PoolTag)
      : CPipePairModel<RenderPipe, CapturePipe>(OuterUnknown, PoolTag), m_Registers{} {}

  STDMETHODIMP_(NTSTATUS) RestoreRegisters() override {
    PAGED_CODE();
    return RestoreHidRegisters(this, m_Registers, RegisterCount);
  }
  STDMETHODIMP_(NTSTATUS) SetMuteIndicator(BOOLEAN Muted) override {
    return this->m_MuteIndicator == CUsbDeviceModel::MuteIndicatorNone
               ? STATUS_SUCCESS
               : ShowHidMuteIndicator(this, this->MuteIndicatorLit(Muted));
  }

  NTSTATUS WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) override {
    return HidRegisterWrite(this->GetOuterUnknown(), m_Registers, RegisterCount, Register, Value, Mask);
  }

  // ---- Diagnostics (tests, debug output) ----
  const ChipRegister& GetRegister(ULONG Index) const { return m_Registers[Index < RegisterCount ? Index : 0]; }

 protected:
  ChipRegister m_Registers[RegisterCount];
};
