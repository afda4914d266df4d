// The records this host and the virtual capture driver exchange beside the
// ASIO interface: the capability record given to init, the information
// block of the private message, and a format report.
#pragma once
#include <iasiodrv.h>

#include <cstdint>

namespace kvwireless {

struct CapabilityRecord {
  char magic[4];  // "ZEVR"
  uint32_t length;  // 20
  uint32_t zero;
  uint32_t hardwareWord;
  uint32_t dspWord;
};
static_assert(sizeof(CapabilityRecord) == 20);

struct DriverInformationBlock {
  uint8_t zero[20];
  uint32_t modelWord1;
  uint32_t modelWord2;
};
static_assert(sizeof(DriverInformationBlock) == 28);

// What LoadCaptureDriver hands back: the driver's identity and last error.
struct AsioDriverInfo {
  int32_t asioVersion;
  int32_t driverVersion;
  char name[32];
  char errorMessage[124];
  void* systemReference;
};

struct AsioFormatReport {
  uint16_t formatCode;
  uint16_t channels;
};

}  // namespace kvwireless
