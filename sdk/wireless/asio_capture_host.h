// The engine's ASIO host: a worker thread that owns the virtual capture
// driver, the buffer callbacks that interleave its inputs into 16-bit PCM for
// the stream ring, its private format and information messages, and rate
// following.
#pragma once
#include <windows.h>

#include <cstdint>

namespace kvwireless {

// {71E563B9-2BEB-4AF6-9F4B-2629AC49314F}
extern const CLSID CLSID_VirtualAsioCapture;
constexpr long kAsioPrivateSelector = 87731100;  // 0x53AAB9C
constexpr uint16_t kCompressedFormatCode = 146;

using CaptureCallback = void (*)(void* context, const void* data, uint32_t length);

void StartCaptureWorker();
void EndCaptureWorker();
struct AsioDriverInfo;
// Probes the driver; null when it is absent, else its information record
// (filled in when the capture initialises the driver).
const AsioDriverInfo* LoadCaptureDriver(void* context, CaptureCallback callback, int value);
// 0 started, -1000 not initialised, -1 initialised but not started.
int StartCapture(void* context, uint32_t hardwareWord, uint32_t dspWord);
void StopCapture();
int SignalStreamThread(int stop);
void ConfigureCaptureLayout(bool formatFlag, int channels, int bits, int rate);
void ApplyDeviceRate(double rate);
// The model words the driver's information block carries (bytes 20 and 24).
void SetCaptureModelWords(uint32_t word1, uint32_t word2);

// Observations for the engine and tests.
bool CaptureDriverPresent();
bool CaptureStarted();
double CaptureSampleRate();
int CaptureChannels();
// The format code of the capture driver's last report (1 until one comes).
uint16_t LastCaptureFormatCode();

}  // namespace kvwireless
