// The capture pipe of family R326: the device sends mono 16-bit packets of at
// most 50 samples, the ring holds them as stereo frames (left = right). With
// echo cancellation the pipe first keeps each transfer at exactly 10 ms of
// 48 kHz frames (drift correction), and reads the render data of every
// packet's frame from the render pipe's echo reference: in read mode 3 the
// microphone goes 10 ms ahead into the capture ring and the render data into
// the shadow ring at the write position, so both line up for the reader.
#pragma once
#include "driver/usb/capture_pipe.h"
#include "driver/usb/families/level_control_kinds.h"

#define R326_PACKET_SAMPLES 50
#define R326_NOMINAL_10MS_STEREO_BYTES 1920  // 10 ms of 48 kHz stereo 16-bit

// The drift correction of one transfer: `MonoBytes` per packet (0 for a
// packet without data) gives each packet's adjustment in samples (+1, -1 or 0).
void R326DriftCorrection(const ULONG* MonoBytes, ULONG Count, LONG* Adjust);
// One mono packet of `MonoBytes` widened into stereo frames (left = right) in
// `Scratch` (R326_PACKET_SAMPLES frames), with its adjustment (+1 repeats the
// last sample, -1 drops it) and cut to 50 samples; the stereo bytes written.
ULONG R326WidenPacket(const UCHAR* Packet, ULONG MonoBytes, LONG Adjust, SHORT* Scratch);

class CCapturePipeR326 : public CCapturePipe, public IControlFollower {
 public:
  // `FunctionFlags` is function 0's flags word (bits 2 and 3: echo cancellation).
  CCapturePipeR326(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber, ULONG FunctionFlags);
  ~CCapturePipeR326() override;

  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override;
  STDMETHODIMP_(NTSTATUS) ProcessCompletion(IsochIrpRecord* Record) override;

  // The input selector (node 22) steers the stream processor.
  void FollowControl(const LONG* Channel1, const LONG* Channel2, ULONG NodeId) override;

  LONG GetReadMode() const { return m_ReadMode; }
  BOOLEAN IsProcessorEnabled() const { return m_ProcessorEnabled; }
  BOOLEAN HasStreamProcessor() const { return m_pStreamProcessor != nullptr; }

 private:
  // `Bytes` of `Source` into a side ring (shadow) at `At`, wrapping at the active ring bytes.
  void CopyIntoSideRing(PUCHAR Ring, ULONG At, const UCHAR* Source, ULONG Bytes);

  ULONG m_FunctionFlags;
  volatile LONG m_ReadMode;
  volatile BOOLEAN m_ProcessorEnabled;
  volatile LONG m_Selector;
  SHORT m_Scratch[R326_PACKET_SAMPLES * 2];
};
