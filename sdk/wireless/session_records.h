// Records of the streaming session layer: the device and link tables it
// keeps, and the session record it hands to the engine object.
#pragma once
#include <cstdint>

#include "sdk/wireless/stream_format.h"
#include "sdk/wireless/zevr_binding.h"

namespace kvwireless {

constexpr int kMaxDevices = 20;
constexpr int kMaxLinks = 20;
constexpr uint32_t kDefaultHardwareWord = 0x2021003;

struct DeviceEntry {
  int32_t deviceId;
  int32_t wordA;
  int32_t connectionId;
  int32_t linkId;
  uint32_t lastSeen;
  uint32_t rateReportTime;
  int32_t wordB;
  char name[32];
  char textA[32];
  char owner[32];
  uint8_t address[6];
  char textB[130];
  ZevrSession streamSession;
  uint8_t streaming;
};

struct LinkEntry {
  int32_t deviceId;
  int32_t kind;
  int32_t payloadLength;
  uint8_t* payload;  // heap copy of the last service response payload
  uint32_t hardwareWord;
  uint32_t dspWord;
};

#pragma pack(push, 1)
struct SupportedFormat {
  uint16_t format;
  uint16_t channels;
  uint32_t bitsPerSample;
  uint32_t rate;
};

struct SessionRecord {
  uint8_t address[6];
  char name[32];
  uint8_t reserved0[2];
  SupportedFormat formats[6];
  uint16_t valueAfterFormats;
  uint8_t ownerAddress[6];
  uint32_t recordSize;
  char owner[32];
  int32_t wordB;
  uint32_t deviceBufferSize;
  uint32_t modelWord;
  uint32_t furtherValues[2];
  char textA[32];
  uint32_t modelWord2;
  uint32_t modelWord3;
  char modelCode[8];
  uint8_t reserved1[120];
};
#pragma pack(pop)
static_assert(sizeof(SessionRecord) == 344);

// The block of notifications 2, 3 and 4: the address first.
struct DeviceNotice {
  uint8_t address[6];
  uint8_t zero[2];
  int32_t value;  // 9999 for an accepted stream
  char owner[32];
  uint8_t reserved[20];
};
static_assert(sizeof(DeviceNotice) == 64);

enum NotificationType : int {
  kNotifyDeviceChanged = 1,
  kNotifyDeviceRemoved = 2,
  kNotifyStreamAccepted = 3,
  kNotifyStreamClosed = 4,
  kNotifyFormatChanged = 8,
  kNotifyTimerPass = 16,
};

using SessionNotifyFn = void (*)(int type, void* argument, void* context);

}  // namespace kvwireless
