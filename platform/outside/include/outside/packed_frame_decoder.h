// The receiver's decoder of the wireless stream's packed frames, written from
// the frame format alone: header word, per channel two samples, width codes,
// groups and an end mark.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace outside {

// Appends channels * N interleaved samples; false on a malformed frame (bad
// header, short input, missing end mark, bytes left over).
bool DecodePackedFrame(const uint8_t* frame, size_t length, int samplesPerChannel, std::vector<int16_t>* samples);

}  // namespace outside
