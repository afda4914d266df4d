// The three functions of the outside coder "flac.dll", ours over libFLAC: one
// coder per process; each call codes one packet of 576 frames into whole FLAC
// frames (the stream header goes out with the first call), and
// DecodeFlacStream reads such a byte stream back, as the receiver does.
#pragma once
#include <cstdint>
#include <vector>

namespace outside {

int FlacStreamInit(int channels, int rateKHz);
// Output room is the input length (the caller's buffers are that size).
int FlacStream(const void* input, int inputLength, void* output, int* outputLength);
void FlacStreamExit(int reserved);

// Interleaved 16-bit samples of a concatenated FLAC byte stream; false when
// it does not decode.
bool DecodeFlacStream(const std::vector<uint8_t>& bytes, std::vector<int16_t>* samples, int* channels);

}  // namespace outside
