// The ASIO driver interface as hosts call it: the driver's slots after
// IUnknown in their order, the host callbacks and the records they pass.
// Written from what the capture host and the ASIO configuration use;
// drivers implement IASIO.
#pragma once
#include <unknwn.h>

#include <cstdint>

typedef int32_t ASIOBool;
typedef int32_t ASIOError;
typedef double ASIOSampleRate;
#define ASE_OK 0
#define ASE_SUCCESS 0x3f4847a0
#define ASE_NotPresent (-1000)
#define ASE_InvalidParameter (-998)
#define ASE_InvalidMode (-997)
#define ASE_NoClock (-995)

struct ASIOSamples {
  uint32_t hi, lo;
};
typedef ASIOSamples ASIOTimeStamp;

struct AsioTimeInfo {
  double speed;
  ASIOTimeStamp systemTime;
  ASIOSamples samplePosition;
  ASIOSampleRate sampleRate;
  uint32_t flags;
  char reserved[12];
};

struct ASIOTime {
  int32_t reserved[4];
  AsioTimeInfo timeInfo;
  uint8_t timeCode[64];
};

struct ASIOBufferInfo {
  ASIOBool isInput;
  int32_t channelNum;
  void* buffers[2];
};

struct ASIOChannelInfo {
  int32_t channel;
  ASIOBool isInput;
  ASIOBool isActive;
  int32_t channelGroup;
  int32_t type;
  char name[32];
};
#define ASIOSTInt16LSB 16

struct ASIOCallbacks {
  void (*bufferSwitch)(int32_t index, ASIOBool directProcess);
  void (*sampleRateDidChange)(ASIOSampleRate rate);
  int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
  ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t index, ASIOBool directProcess);
};

struct IASIO : public IUnknown {
  virtual ASIOBool STDMETHODCALLTYPE init(void* systemReference) = 0;
  virtual void STDMETHODCALLTYPE getDriverName(char* name) = 0;
  virtual int32_t STDMETHODCALLTYPE getDriverVersion() = 0;
  virtual void STDMETHODCALLTYPE getErrorMessage(char* text) = 0;
  virtual ASIOError STDMETHODCALLTYPE start() = 0;
  virtual ASIOError STDMETHODCALLTYPE stop() = 0;
  virtual ASIOError STDMETHODCALLTYPE getChannels(int32_t* inputs, int32_t* outputs) = 0;
  virtual ASIOError STDMETHODCALLTYPE getLatencies(int32_t* input, int32_t* output) = 0;
  virtual ASIOError STDMETHODCALLTYPE getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                                                    int32_t* granularity) = 0;
  virtual ASIOError STDMETHODCALLTYPE getSampleRate(ASIOSampleRate* rate) = 0;
  virtual ASIOError STDMETHODCALLTYPE setSampleRate(ASIOSampleRate rate) = 0;
  virtual ASIOError STDMETHODCALLTYPE getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) = 0;
  virtual ASIOError STDMETHODCALLTYPE getChannelInfo(ASIOChannelInfo* info) = 0;
  virtual ASIOError STDMETHODCALLTYPE createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize,
                                                    ASIOCallbacks* callbacks) = 0;
  virtual ASIOError STDMETHODCALLTYPE disposeBuffers() = 0;
  virtual ASIOError STDMETHODCALLTYPE outputReady() = 0;
  // The driver's own settings window.
  virtual ASIOError STDMETHODCALLTYPE controlPanel() = 0;

 protected:
  ~IASIO() = default;
};
