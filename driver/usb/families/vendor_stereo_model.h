// What chip families R318 and 9471 share: render-only stereo 16-bit devices
// whose chip keeps sixteen byte-wide registers behind vendor requests, with a
// flagged shadow, a counted master mute (no indicator), the S/PDIF output
// switch in register 9, one render pipe carrying the client's frames as they
// are, and two render streams over it (main and second source).
#pragma once
#include "driver/usb/families/chip_registers.h"
#include "driver/usb/families/usb_control_kinds.h"
#include "driver/usb/render_pipe.h"
#include "driver/usb/usb_device_model.h"
#include "driver/usb/usb_stream.h"

#define VENDOR_STEREO_REGISTERS 16

// Packs a capability word: the model number in the low 16 bits, the first
// suffix letter in byte 3 and the second in byte 2 (0: none).
inline ULONG PackCapabilityWord(ULONG Model, UCHAR First, UCHAR Second) {
  return (Model & 0xFFFF) | (static_cast<ULONG>(Second) << 16) | (static_cast<ULONG>(First) << 24);
}

class CVendorStereoModel : public CUsbDeviceModel, public IChipRegisterWriter {
 public:
  CVendorStereoModel(PUNKNOWN OuterUnknown, ULONG PoolTag);
  ~CVendorStereoModel() override;

  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) override;
  STDMETHODIMP_(NTSTATUS) SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) override;
  STDMETHODIMP_(NTSTATUS) RestoreRegisters() override;
  STDMETHODIMP_(NTSTATUS) NewStream() override;
  STDMETHODIMP_(NTSTATUS) RunPipes(LONG Value) override;
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG Value) override { return CUsbDeviceModel::RunPipes(Value); }
  STDMETHODIMP_(NTSTATUS) ResetPipes(LONG Value) override;

  NTSTATUS WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) override;
  NTSTATUS ReadChipRegister(ULONG Register, PUCHAR Value);

  // ---- Diagnostics (tests, debug output) ----
  const ChipRegister& GetRegister(ULONG Index) const {
    return m_Registers[Index < VENDOR_STEREO_REGISTERS ? Index : 0];
  }
  BOOLEAN GetNonPcmState() const { return m_NonPcm; }
  CUsbControl* Control(ULONG NodeId) const { return FindUsbControl(0, NodeId); }
  CRenderPipe* Render() const { return m_pRender; }
  CRenderPipe* RenderPipe() const override { return m_pRender; }
  CUsbStream* Stream(ULONG Index) const { return Index < USB_STREAM_COUNT ? m_pStreams[Index] : nullptr; }

 protected:
  // The family's render pipe, not yet referenced; null when it cannot be allocated.
  virtual CRenderPipe* CreateRenderPipe() = 0;
  // What NewStream returns when a stream cannot be allocated.
  virtual NTSTATUS StreamAllocationFailure() const = 0;

  // Init steps both families share.
  void LoadRegisterShadow();
  // Key 12 (S/PDIF output, "DisableSpdifOut_0"); the record with words 2-5 as given; the connector table.
  NTSTATUS BuildFunction(const ULONG Words2To5[4]);
  NTSTATUS CreateMasterMute();
  NTSTATUS CreateSpdifSwitch();
  // Clears the extended-function bits the user hid.
  void ApplyExtendedFlags(ULONG Flags);

  ChipRegister m_Registers[VENDOR_STEREO_REGISTERS];
  BOOLEAN m_NonPcm;
  CRefMuteControl* m_pMasterMute;  // node 19, owned by the control list
  CRenderPipe* m_pRender;
  CUsbStream* m_pStreams[USB_STREAM_COUNT];  // 0 and 2; no capture

 private:
  void ReleaseStreaming();
};
