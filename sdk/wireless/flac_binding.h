// Binding of the outside coder "flac.dll" and its three functions, and the
// packet size of each compression kind with the coder set-up it implies.
#pragma once
#include <windows.h>

#include <cstdint>

#include "sdk/wireless/sample_packer.h"
#include "sdk/wireless/stream_format.h"

namespace kvwireless {

using FlacStreamInit = int (*)(int channels, int rateKHz);
using FlacStream = int (*)(const void* input, int inputLength, void* output, int* outputLength);
using FlacStreamExit = void (*)(int reserved);

struct FlacLibrary {
  HMODULE module = nullptr;
  FlacStreamInit streamInit = nullptr;
  FlacStream stream = nullptr;
  FlacStreamExit streamExit = nullptr;
};

// Loads "flac.dll" from the program folder unless loaded; every function is
// required, so a library missing one is freed again and the bind fails (the
// stream thread and the stream's end call them without asking: a library
// bound with only some would be called through a null pointer).
bool BindFlac(FlacLibrary* flac);
void UnbindFlac(FlacLibrary* flac);

// The coder set-up FrameSizeFor leaves behind for the stream thread.
struct StreamCoding {
  int flacReady = 0;  // FLAC__stream_init's result
  PackerState packer;
};

// PCM bytes per packet for the compression kind; sets up the FLAC coder
// (kind 1) or the stereo packer (kind 2 with 2 channels).
uint16_t FrameSizeFor(const StreamFormatRecord& format, int parameterMs, int compression, const FlacLibrary& flac,
                      StreamCoding* coding);

}  // namespace kvwireless
