// The render pipe of family R307B: the device's streaming setting is chosen
// by channel count (alternate settings 2, 3, 4 and 1 for 2, 4, 6 and 8
// channels), and the device's output can be fixed to one channel count
// ("AllowFixedOutputChannelNum", "FixedOutputChannelNum"): client channel
// pairs then fill the device frame's first slots, the rest stays silent.
#pragma once
#include "driver/usb/render_pipe.h"

class CRenderPipeR307B : public CRenderPipe {
 public:
  // A device without surround outputs gets a stereo-only pipe.
  CRenderPipeR307B(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber, BOOLEAN StereoOnly);
  STDMETHODIMP_(NTSTATUS) Init(IEchoReferenceReader* StreamProcessor) override;
  STDMETHODIMP_(NTSTATUS) Open(PWAVEFORMATEX Format, ULONG Client, UsbStreamCallback* Callback) override;
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override;
  STDMETHODIMP_(NTSTATUS) SelectAlternate() override;
  STDMETHODIMP_(NTSTATUS) WriteRing(ULONG Client, PUCHAR Ring, PUCHAR Source, ULONG Frames) override;

  // The fixed device channel count, or 0 when the device takes the client's.
  ULONG GetFixedChannels() const { return m_FixedChannels; }

 private:
  BOOLEAN m_StereoOnly;
  ULONG m_FixedChannels;
  USHORT m_ClientChannels[2];  // client 0, client 2
};
