// Operations the chip families share on their streaming side: opening the
// right stream for a miniport's request, resetting (cancelling) the pipes for
// a power transition, and the format rules every family pipe checks against.
// Each family's model and pipes call these from their own slots.
#pragma once
#include "driver/usb/usb_interfaces.h"

// The format rows of the family pipes. A format is accepted when its channel
// count, rate and bit depth are in the row (the tag is not looked at);
// otherwise, when correction is allowed, it is rewritten to the row's
// correction (block align 4, no extra bytes) and accepted.
enum PipeFormatRuleId {
  // render of R307, R307B, 9126; capture of R307
  PipeFormatMultichannel16,
  // render and capture of 9112
  PipeFormatStereo9112,
  // capture of R326, R307B, 9126; render of 9133
  PipeFormatStereo16,
  // capture of 9145
  PipeFormatCapture9145,
  // render of R584
  PipeFormatRenderR584,
  // capture of R584
  PipeFormatCaptureR584,
};

struct PipeFormatRule {
  USHORT Channels[4];
  ULONG ChannelCount;
  ULONG Rates[7];
  ULONG RateCount;
  USHORT Bits[2];
  ULONG BitCount;
  // The correction.
  USHORT CorrectChannels;
  ULONG CorrectRate;
  USHORT CorrectBits;
  ULONG CorrectBytesPerSecond;
};

const PipeFormatRule* GetPipeFormatRule(PipeFormatRuleId Rule);
// STATUS_SUCCESS for an accepted (or corrected) format, else STATUS_UNSUCCESSFUL.
NTSTATUS CheckPipeFormat(PipeFormatRuleId Rule, PWAVEFORMATEX Format, BOOLEAN AllowCorrection);

// OpenStream of the families with a stream per index (Streams[0] main render,
// [1] capture, [2] second render; null where the family has none). Function
// indices other than 0 and missing streams give STATUS_UNSUCCESSFUL. The
// stream's Open gets the capture flag as its allow-correction flag; the
// stream is handed back uncounted (its Open holds it until Close).
NTSTATUS OpenFamilyStream(IUsbStream* const Streams[USB_STREAM_COUNT], UsbStreamRequest* Request,
                          IUsbStream** Stream);

// RunPipes: the render pipe, then the capture pipe, take the pipe state.
// Either pipe may be null.
NTSTATUS RunFamilyPipes(IIsochPipe* RenderPipe, IIsochPipe* CapturePipe, LONG Value);

// ResetPipes: unless `Value` is 1 the render pipe, then the capture pipe,
// cancel their IRPs (a power-down in progress). Either pipe may be null.
NTSTATUS ResetFamilyPipes(IIsochPipe* RenderPipe, IIsochPipe* CapturePipe, LONG Value);
