// The ASIO driver interface as this host calls it: the driver's slots after
// IUnknown in their order, the host callbacks and the records they pass.
#pragma once
#include <unknwn.h>

#include <cstdint>

namespace kvwireless {

using AsioBool = int32_t;
using AsioError = int32_t;
constexpr AsioError kAsioOk = 0;
constexpr AsioError kAsioSuccess = 0x3f4847a0;

struct AsioSamples {
  uint32_t hi, lo;
};

struct AsioTimeInfo {
  double speed;
  AsioSamples systemTime;
  AsioSamples samplePosition;
  double sampleRate;
  uint32_t flags;
  char reserved[12];
};

struct AsioTime {
  int32_t reserved[4];
  AsioTimeInfo timeInfo;
  uint8_t timeCode[64];
};

struct AsioBufferInfo {
  AsioBool isInput;
  int32_t channelNum;
  void* buffers[2];
};

struct AsioChannelInfo {
  int32_t channel;
  AsioBool isInput;
  AsioBool isActive;
  int32_t channelGroup;
  int32_t type;
  char name[32];
};

struct AsioCallbacks {
  void (*bufferSwitch)(int32_t index, AsioBool directProcess);
  void (*sampleRateDidChange)(double rate);
  int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
  AsioTime* (*bufferSwitchTimeInfo)(AsioTime* params, int32_t index, AsioBool directProcess);
};

struct IAsioDriver : public IUnknown {
  virtual AsioBool STDMETHODCALLTYPE init(void* systemReference) = 0;
  virtual void STDMETHODCALLTYPE getDriverName(char* name) = 0;
  virtual int32_t STDMETHODCALLTYPE getDriverVersion() = 0;
  virtual void STDMETHODCALLTYPE getErrorMessage(char* text) = 0;
  virtual AsioError STDMETHODCALLTYPE start() = 0;
  virtual AsioError STDMETHODCALLTYPE stop() = 0;
  virtual AsioError STDMETHODCALLTYPE getChannels(int32_t* inputs, int32_t* outputs) = 0;
  virtual AsioError STDMETHODCALLTYPE getLatencies(int32_t* input, int32_t* output) = 0;
  virtual AsioError STDMETHODCALLTYPE getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                                                    int32_t* granularity) = 0;
  virtual AsioError STDMETHODCALLTYPE getSampleRate(double* rate) = 0;
  virtual AsioError STDMETHODCALLTYPE setSampleRate(double rate) = 0;
  virtual AsioError STDMETHODCALLTYPE getSamplePosition(AsioSamples* position, AsioSamples* timeStamp) = 0;
  virtual AsioError STDMETHODCALLTYPE getChannelInfo(AsioChannelInfo* info) = 0;
  virtual AsioError STDMETHODCALLTYPE createBuffers(AsioBufferInfo* infos, int32_t count, int32_t bufferSize,
                                                    AsioCallbacks* callbacks) = 0;
  virtual AsioError STDMETHODCALLTYPE disposeBuffers() = 0;
  virtual AsioError STDMETHODCALLTYPE outputReady() = 0;
};

// The capability record the host hands to init as the system reference.
struct CapabilityRecord {
  char magic[4];  // "ZEVR"
  uint32_t length;  // 20
  uint32_t zero;
  uint32_t hardwareWord;
  uint32_t dspWord;
};
static_assert(sizeof(CapabilityRecord) == 20);

// The information block value 1 of the private selector hands out.
struct DriverInformationBlock {
  uint8_t zero[20];
  uint32_t modelWord1;
  uint32_t modelWord2;
};
static_assert(sizeof(DriverInformationBlock) == 28);

struct AsioFormatReport {
  uint16_t formatCode;
  uint16_t channels;
};

}  // namespace kvwireless
