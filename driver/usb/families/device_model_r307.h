// Chip family R307: an 8-channel 16-bit render / stereo capture device whose
// chip keeps four 16-bit registers written by HID output reports. Its render
// pipe spreads 2, 4 and 6-channel streams into the device's 16-byte frame;
// its capture pipe follows the rate of an S/PDIF input from the packet sizes.
#pragma once
#include "driver/usb/capture_pipe.h"
#include "driver/usb/families/chip_registers.h"
#include "driver/usb/families/hid_chip_model.h"
#include "driver/usb/families/rate_following_capture_pipe.h"
#include "driver/usb/families/usb_control_kinds.h"
#include "driver/usb/render_pipe.h"
#include "driver/usb/usb_stream.h"

#define R307_POOL_TAG '703R'  // "R307"
#define R307_REGISTERS 4
#define R307_MODEL_NUMBER 421

// The device frame of the render side: four slots of a 16-bit pair each.
#define R307_DEVICE_FRAME_BYTES 16
#define R307_SLOT_FRONT 0
#define R307_SLOT_CENTER_LFE 1
#define R307_SLOT_SIDE 2
#define R307_SLOT_BACK 3

class CRenderPipeR307 : public CRenderPipe {
 public:
  CRenderPipeR307(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber);
  STDMETHODIMP_(NTSTATUS) Init(IEchoReferenceReader* StreamProcessor) override;
  STDMETHODIMP_(NTSTATUS) Open(PWAVEFORMATEX Format, ULONG Client, UsbStreamCallback* Callback) override;
  // Client frames spread into the device's 16-byte frames (slots: front, centre/LFE, side, back).
  STDMETHODIMP_(NTSTATUS) WriteRing(ULONG Client, PUCHAR Ring, PUCHAR Source, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override;

  BOOLEAN SendsSurroundToBack() const { return m_SurroundToBack; }
  ULONG DeviceChannelOf(ULONG Client, ULONG Channel) const override;

 private:
  // The device slot of each client pair for a channel count; false for a count the frame cannot take.
  bool PairSlots(ULONG Channels, ULONG SlotOf[4]) const;

  BOOLEAN m_SurroundToBack;
  USHORT m_ClientChannels[2];  // client 0, client 2
};

class CCapturePipeR307 : public CRateFollowingCapturePipe {
 public:
  CCapturePipeR307(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber);
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  // The plain copy, then the rate of the input from the average packet length.
  STDMETHODIMP_(NTSTATUS) ProcessCompletion(IsochIrpRecord* Record) override;
};

class CDeviceModelR307 : public CHidChipModel<CRenderPipeR307, CCapturePipeR307, R307_REGISTERS> {
 public:
  explicit CDeviceModelR307(PUNKNOWN OuterUnknown);
  ~CDeviceModelR307() override;

  STDMETHODIMP_(NTSTATUS) SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) override;
  STDMETHODIMP_(NTSTATUS) ChipFamilyInit() override;
  STDMETHODIMP_(NTSTATUS) NewStream() override;
  // Code 10: speaker configuration (chip register 2); 0 and 15 as the base.
  STDMETHODIMP_(NTSTATUS) SendPrivateCommand(ULONG Code, PVOID Record) override;

  // ---- Diagnostics (tests, debug output) ----
  UCHAR GetOptionByte() const { return m_OptionByte; }
  BOOLEAN GetNonPcmState() const { return m_NonPcm; }
  BOOLEAN HasCapture() const { return m_HasCapture; }
  CUsbControl* Control(ULONG NodeId) const { return FindUsbControl(0, NodeId); }
  CRenderPipe* RenderPipe() const override { return Render(); }

 private:
  NTSTATUS BuildFeatures();
  void FillFunctionRecord();
  NTSTATUS CreateControls();
  void ReleaseStreaming();

  UCHAR m_MuteFrontWithHeadphone;
  BOOLEAN m_NonPcm;
  BOOLEAN m_HasCapture;
  UCHAR m_OptionByte;
  CRefMuteControl* m_pMasterMute;  // node 19, owned by the control list
};

// The family's factory (the adapter's family table).
NTSTATUS CreateDeviceModelR307(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model);
