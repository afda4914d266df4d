// The family pipes' shared operations and their format table.
#include "driver/usb/shared_pipe_operations.h"

namespace {

// In the order of PipeFormatRuleId.
const PipeFormatRule kRules[] = {
    {{2, 4, 6, 8}, 4, {44100, 48000}, 2, {16}, 1, 2, 48000, 16, 192000},
    {{2}, 1, {8000, 44100, 48000}, 3, {16}, 1, 2, 48000, 16, 192000},
    {{2}, 1, {44100, 48000}, 2, {16}, 1, 2, 48000, 16, 192000},
    {{2}, 1, {8000, 11025, 16000, 22050, 32000, 44100, 48000}, 7, {16}, 1, 2, 48000, 16, 192000},
    {{2, 4, 6, 8}, 4, {44100, 48000, 96000, 192000}, 4, {16, 24}, 2, 2, 96000, 16, 384000},
    {{2}, 1, {44100, 48000, 96000, 192000}, 4, {16, 32}, 2, 2, 48000, 16, 192000},
};

// Linear search over the first `count` entries of a rule array. The format field is compared under
// the usual arithmetic conversions, so a USHORT channel count matches a USHORT table entry and a
// DWORD rate matches a ULONG one.
template <typename T, typename U>
bool Contains(const T* values, ULONG count, U value) {
  for (ULONG i = 0; i < count; ++i) {
    if (values[i] == value) return true;
  }
  return false;
}

}  // namespace

const PipeFormatRule* GetPipeFormatRule(PipeFormatRuleId Rule) {
  // An id past the table's end, such as any value cast into the enum beyond the six rows, gets
  // null instead of a read past kRules; CheckPipeFormat turns that null into STATUS_UNSUCCESSFUL.
  const auto index = static_cast<ULONG>(Rule);
  return index < sizeof kRules / sizeof kRules[0] ? &kRules[index] : nullptr;
}

NTSTATUS CheckPipeFormat(PipeFormatRuleId Rule, PWAVEFORMATEX Format, BOOLEAN AllowCorrection) {
  const PipeFormatRule* rule = GetPipeFormatRule(Rule);
  if (rule == nullptr || Format == nullptr) return STATUS_UNSUCCESSFUL;
  // All three fields must appear in the row. For example, 2 channels at 44100 Hz with 24 bits
  // fails PipeFormatStereo16 on the bit depth alone and goes on to correction.
  if (Contains(rule->Channels, rule->ChannelCount, Format->nChannels) &&
      Contains(rule->Rates, rule->RateCount, Format->nSamplesPerSec) &&
      Contains(rule->Bits, rule->BitCount, Format->wBitsPerSample)) {
    return STATUS_SUCCESS;
  }
  if (!AllowCorrection) return STATUS_UNSUCCESSFUL;
  // Correction rewrites the caller's format in place and leaves wFormatTag as it was. For
  // PipeFormatRenderR584 the result is 2 channels, 96000 Hz, 16 bits and 384000 bytes per second,
  // which is 96000 × 4, matching block align 4.
  Format->nChannels = rule->CorrectChannels;
  Format->nSamplesPerSec = rule->CorrectRate;
  Format->wBitsPerSample = rule->CorrectBits;
  Format->nAvgBytesPerSec = rule->CorrectBytesPerSecond;
  Format->nBlockAlign = 4;
  Format->cbSize = 0;
  return STATUS_SUCCESS;
}

NTSTATUS OpenFamilyStream(IUsbStream* const Streams[USB_STREAM_COUNT], UsbStreamRequest* Request,
                          IUsbStream** Stream) {
  if (Request == nullptr || Stream == nullptr || Streams == nullptr) return STATUS_INVALID_PARAMETER;
  *Stream = nullptr;
  if (Request->FunctionIndex != 0) return STATUS_UNSUCCESSFUL;
  // Capture is tested first, so a request that sets both flags opens the capture stream.
  const ULONG index = Request->Capture ? USB_STREAM_CAPTURE
                      : Request->SecondRender ? USB_STREAM_SECOND_RENDER
                                              : USB_STREAM_RENDER;
  IUsbStream* stream = Streams[index];
  if (stream == nullptr) return STATUS_UNSUCCESSFUL;
  const NTSTATUS status = stream->Open(Request->Format, Request->Capture ? TRUE : FALSE,
                                       Request->SecondRender ? TRUE : FALSE, Request->Callback);
  // The stream is handed back only when its Open succeeds; otherwise *Stream keeps the null set
  // above.
  if (NT_SUCCESS(status)) *Stream = stream;
  return status;
}

NTSTATUS RunFamilyPipes(IIsochPipe* RenderPipe, IIsochPipe* CapturePipe, LONG Value) {
  // Each pipe's own result is not looked at, so this always reports success.
  if (RenderPipe != nullptr) RenderPipe->SetPipeState(Value);
  if (CapturePipe != nullptr) CapturePipe->SetPipeState(Value);
  return STATUS_SUCCESS;
}

NTSTATUS ResetFamilyPipes(IIsochPipe* RenderPipe, IIsochPipe* CapturePipe, LONG Value) {
  // A Value of 1 leaves both pipes untouched.
  if (Value != 1) {
    if (RenderPipe != nullptr) RenderPipe->Cancel();
    if (CapturePipe != nullptr) CapturePipe->Cancel();
  }
  return STATUS_SUCCESS;
}
