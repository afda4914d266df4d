// Stream connection and audio pump: the connect block, opening and closing a
// stream to a known device, the capture callback that fills the ring, and
// the device's buffer reports.
#pragma once
#include <cstdint>

#include "sdk/wireless/stream_format.h"

namespace kvwireless {

struct ConnectBlock {
  uint8_t bytes[20];
};

// 32 when the parameter exceeds 240 ms or the stream has more than 2
// channels, else 16.
int ConnectModeFor(const StreamFormatRecord& format, int parameterMs);
ConnectBlock BuildConnectBlock(const StreamFormatRecord& format, int parameterMs, uint16_t dataLength);
// Bits 27-31 format flag, 23-26 channels, 18-22 bits per sample, 0-17 rate.
uint32_t StreamFormatWord(bool formatFlag, int channels, int bits, int rate);

int OpenStream(const uint8_t* address, const StreamFormatRecord* format, int parameterMs, uint32_t modelWord1,
               uint32_t modelWord2);
int ReconnectStream(int parameterMs, uint32_t modelWord1, uint32_t modelWord2);
uint32_t GetStreamBufferLevel(const void* session);
int ApplyCaptureFormat(uint32_t formatWord, int flag);

// The capture callback: captured PCM into the ring while a stream plays.
void WriteCaptured(void* context, const void* data, uint32_t length);

}  // namespace kvwireless
