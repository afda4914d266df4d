// The capture worker owns the driver: every control call runs on it. The
// driver's own thread calls the buffer callbacks, which interleave the
// inputs for the stream ring and allocate nothing.
#include "sdk/wireless/asio_capture_host.h"

#include <objbase.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "sdk/wireless/asio_driver.h"
#include "sdk/wireless/stream_connection.h"

namespace kvwireless {

// This id serves as both the class and the interface id in LoadDriver's CoCreateInstance.
const CLSID CLSID_VirtualAsioCapture = {0x71E563B9, 0x2BEB, 0x4AF6, {0x9F, 0x4B, 0x26, 0x29, 0xAC, 0x49, 0x31, 0x4F}};

namespace {

// After a timeout, SendWorkerCommand returns and the caller goes on without the worker's
// acknowledgement.
constexpr DWORD kCommandWaitMs = 3000;
// At most 32 channels per direction, so buffers and channels hold 64 entries: inputs first, then
// outputs.
constexpr int kMaxBuffers = 32;

enum Command { kExit = 0, kProbe = 1, kRelease = 2, kInit = 3, kUnload = 4, kStart = 5, kStop = 6 };

struct DriverListEntry {
  int index = 0;
  char path[MAX_PATH] = {};
  CLSID clsid{};
};

// One process-wide instance. The worker thread and the driver's callback thread write most fields.
// The atomic fields are the ones that other threads also read or set.
struct CaptureState {
  HANDLE worker = nullptr;
  HANDLE commandEvent = nullptr, ackEvent = nullptr, exitEvent = nullptr;
  std::atomic<int> command{0};
  IASIO* driver = nullptr;
  bool haveList = false;
  DriverListEntry list;
  bool comInitialized = false;
  std::atomic<bool> present{false};
  std::atomic<bool> initialized{false};
  std::atomic<bool> started{false};
  AsioDriverInfo info{};
  int32_t inputs = 0, outputs = 0;
  int32_t minimumSize = 0, maximumSize = 0, preferredSize = 0, granularity = 0;
  std::atomic<double> rate{48000.0};
  bool postOutput = false;
  ASIOBufferInfo buffers[2 * kMaxBuffers] = {};
  int bufferCount = 0;
  ASIOChannelInfo channels[2 * kMaxBuffers] = {};
  int32_t inputLatency = 0, outputLatency = 0;
  std::atomic<int> captureRate{48000};
  std::atomic<int> captureChannels{2};
  std::atomic<CaptureCallback> callback{nullptr};
  std::atomic<void*> callbackContext{nullptr};
  void* startContext = nullptr;
  // Sized by CaptureInit to 16 samples per frame of the preferred size, so the buffer callback
  // only writes into it and never allocates.
  std::vector<int16_t> interleave;
  std::atomic<uint16_t> lastFormatCode{1};
  CapabilityRecord capability{};
  DriverInformationBlock information{};
  uint32_t hardwareWord = 0, dspWord = 0;
  uint64_t sampleCounter = 0;
  ASIOTime time{};
  ASIOCallbacks callbacks{};
};

// Every function in this file shares this one instance, created on first use.
CaptureState& C() {
  static CaptureState state;
  return state;
}

// Only one command is in flight at a time, because the command word is overwritten. Both events
// auto-reset. The result is WAIT_TIMEOUT if the worker does not acknowledge within 3 s, and
// WAIT_FAILED if there is no worker.
DWORD SendWorkerCommand(int command) {
  CaptureState& c = C();
  if (c.worker == nullptr) return WAIT_FAILED;
  c.command = command;
  SetEvent(c.commandEvent);
  return WaitForSingleObject(c.ackEvent, kCommandWaitMs);
}

// The one-entry driver list from the registered in-process server.
bool BuildDriverList() {
  CaptureState& c = C();
  if (c.haveList) return true;
  WCHAR wide[39];
  // StringFromGUID2 writes the 38-character braced form plus a terminator, 39 wide characters in
  // all.
  StringFromGUID2(CLSID_VirtualAsioCapture, wide, 39);
  char text[39];
  // Each wide character is narrowed and its upper-case letters lowered. The terminator is copied
  // too, so the key reads "clsid\{...}\InprocServer32".
  for (int i = 0; i < 39; ++i) {
    char ch = static_cast<char>(wide[i]);
    text[i] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  std::string keyName = std::string("clsid\\") + text + "\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DriverListEntry entry;
  // One byte is held back so a terminator always fits.
  DWORD size = sizeof entry.path - 1, type = 0;
  LONG result = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(entry.path), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return false;
  // The registry does not always store a terminator. The cut uses the returned byte count: a
  // stored "C:\a.dll" with its terminator gives size 9, so path[9] is cleared.
  entry.path[size < sizeof entry.path ? size : sizeof entry.path - 1] = '\0';
  if (GetFileAttributesA(entry.path) == INVALID_FILE_ATTRIBUTES) return false;
  entry.clsid = CLSID_VirtualAsioCapture;
  c.list = entry;
  c.haveList = true;
  // This runs on the worker thread, because only worker commands load the driver. COM is therefore
  // initialised on the worker, and kExit uninitialises it there.
  if (!c.comInitialized) c.comInitialized = SUCCEEDED(CoInitialize(nullptr));
  return true;
}

bool LoadDriver() {
  CaptureState& c = C();
  if (c.driver != nullptr) return true;
  if (!BuildDriverList()) return false;
  void* object = nullptr;
  if (FAILED(CoCreateInstance(c.list.clsid, nullptr, CLSCTX_INPROC_SERVER, c.list.clsid, &object))) return false;
  c.driver = static_cast<IASIO*>(object);
  return true;
}

void ReleaseDriver() {
  CaptureState& c = C();
  if (c.driver != nullptr) c.driver->Release();
  c.driver = nullptr;
  // The list is cleared too, so the next load reads the registry again.
  c.haveList = false;
}

// Runs on the driver's thread. It interleaves the first 2, 4 or 6 input buffers as 16-bit samples,
// filling a channel that has no input buffer with zeros. It then hands frames × channels × 2 bytes
// to the callback: 256 frames of stereo gives 1024 bytes.
void OnBufferSwitchTimeInfo(const ASIOTime* time, int32_t half) {
  CaptureState& c = C();
  if (time != nullptr) c.time = *time;
  CaptureCallback callback = c.callback;
  const int frames = c.preferredSize;
  if (callback != nullptr && half >= 0 && half <= 1 && frames > 0) {
    const int channels = c.captureChannels;
    // The count is rounded down to a supported layout: 8 channels give 6, 5 give 4, and 3 give 2.
    const int wanted = channels >= 6 ? 6 : channels >= 4 ? 4 : 2;
    // At 16 samples per frame the buffer always covers 6 channels once CaptureInit has sized it.
    // Before that, the check skips the delivery.
    if (c.interleave.size() >= static_cast<size_t>(frames) * wanted) {
      int16_t* out = c.interleave.data();
      for (int ch = 0; ch < wanted; ++ch) {
        const int16_t* in = ch < c.inputs && ch < c.bufferCount && c.buffers[ch].isInput
                                ? static_cast<const int16_t*>(c.buffers[ch].buffers[half])
                                : nullptr;
        for (int f = 0; f < frames; ++f) out[f * wanted + ch] = in != nullptr ? in[f] : 0;
      }
      callback(c.callbackContext, out, static_cast<uint32_t>(frames * wanted * 2));
    }
  }
  // outputReady is called only when the driver accepted it during init.
  if (c.postOutput && c.driver != nullptr) c.driver->outputReady();
  // Advances by four times the frame count on each switch: 256 frames adds 1024.
  c.sampleCounter += static_cast<uint64_t>(frames) * 4;
}

void BufferSwitch(int32_t half, ASIOBool) {
  CaptureState& c = C();
  ASIOTime time{};
  // Time flags are set only when the driver reports a sample position. Otherwise the zeroed time
  // is passed on.
  if (c.driver != nullptr &&
      c.driver->getSamplePosition(&time.timeInfo.samplePosition, &time.timeInfo.systemTime) == ASE_OK)
    time.timeInfo.flags = 3;
  OnBufferSwitchTimeInfo(&time, half);
}

ASIOTime* BufferSwitchTimeInfo(ASIOTime* time, int32_t half, ASIOBool) {
  OnBufferSwitchTimeInfo(time, half);
  return nullptr;
}

void SampleRateDidChange(double) {}

// The stream format word always carries 16 bits and 48000 Hz. Only the format flag and the channel
// count vary.
void OnCaptureFormatChange(bool formatFlag, int channels, bool grew) {
  ApplyCaptureFormat(StreamFormatWord(formatFlag, channels, 16, 48000), grew ? 1 : 0);
}

int32_t AsioMessage(int32_t selector, int32_t value, void* message, double* option) {
  CaptureState& c = C();
  switch (selector) {
    case 1:
      return value == 2 || value == 3 || value == 5 || value == 6 || value == 7 || value == 8 || value == 9 ? 1 : 0;
    case 2:
      return 2;
    case 3:
    case 5:
    case 6:
    case 7:
      return 1;
    case kAsioPrivateSelector:
      // The private selector carries a pointer in message. A null pointer is refused before either
      // sub-message is read.
      if (message == nullptr) return 0;
      if (value == 1) {
        *static_cast<void**>(message) = &c.information;
        return 1;
      }
      if (value == 0) {
        AsioFormatReport report;
        // The report is copied out with memcpy rather than read through a cast.
        std::memcpy(&report, message, sizeof report);
        uint16_t previous;
        // The previous channel count is the 2 bytes at offset 6 of option. Without option it
        // equals the new count, so grew is false.
        if (option != nullptr) std::memcpy(&previous, reinterpret_cast<const uint8_t*>(option) + 6, 2);
        else previous = report.channels;
        // A report that repeats the current format code and channel count changes nothing and
        // returns 0.
        if (report.formatCode == c.lastFormatCode && report.channels == c.captureChannels) return 0;
        c.lastFormatCode = report.formatCode;
        const bool flag = report.formatCode == kCompressedFormatCode;
        ConfigureCaptureLayout(flag, report.channels, 16, 48000);
        // grew is set when the channel count rises, for example from 2 to 6.
        OnCaptureFormatChange(flag, report.channels, previous < report.channels);
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

// Each failed step returns its own negative code and leaves initialized false. Only -8 releases
// the driver; after any other early return the driver stays loaded.
int CaptureInit() {
  CaptureState& c = C();
  c.initialized = false;
  // The capability record is filled in before init, because init receives its address through
  // systemReference.
  std::memcpy(c.capability.magic, "ZEVR", 4);
  c.capability.length = sizeof c.capability;
  c.capability.zero = 0;
  c.capability.hardwareWord = c.hardwareWord;
  c.capability.dspWord = c.dspWord;
  c.info.asioVersion = 2;
  c.info.systemReference = &c.capability;
  if (!LoadDriver()) return -7;
  if (!c.driver->init(c.info.systemReference)) {
    // The driver's error text is kept in info and forced to end in a terminator.
    c.driver->getErrorMessage(c.info.errorMessage);
    c.info.errorMessage[sizeof c.info.errorMessage - 1] = '\0';
    ReleaseDriver();
    return -8;
  }
  c.driver->getDriverName(c.info.name);
  c.info.name[sizeof c.info.name - 1] = '\0';
  c.info.driverVersion = c.driver->getDriverVersion();
  // The requested rate is set before the driver is queried. The result of this call is not
  // checked.
  c.driver->setSampleRate(c.captureRate);
  if (c.driver->getChannels(&c.inputs, &c.outputs) != ASE_OK) return -1;
  if (c.inputs <= 0 && c.outputs <= 0) return -4;
  if (c.driver->getBufferSize(&c.minimumSize, &c.maximumSize, &c.preferredSize, &c.granularity) != ASE_OK) return -2;
  double rate = 0;
  if (c.driver->getSampleRate(&rate) != ASE_OK) return -3;
  // A rate outside (0, 96000] is replaced by 48000, and that rate is read back.
  if (rate <= 0 || rate > 96000) {
    if (c.driver->setSampleRate(48000) != ASE_OK) return -5;
    if (c.driver->getSampleRate(&rate) != ASE_OK) return -6;
  }
  c.rate = rate;
  c.postOutput = c.driver->outputReady() == ASE_OK;
  c.callbacks = {BufferSwitch, SampleRateDidChange, AsioMessage, BufferSwitchTimeInfo};
  // A driver's wild preferred size is refused: it would make the interleave
  // buffer throw or take gigabytes, and the callbacks read that many frames.
  if (c.preferredSize <= 0 || c.preferredSize > 65536) return -2;
  c.bufferCount = 0;
  // Buffers hold inputs then outputs, each capped at 32, so bufferCount never exceeds 64.
  for (int i = 0; i < (c.inputs < kMaxBuffers ? c.inputs : kMaxBuffers); ++i)
    c.buffers[c.bufferCount++] = {1, i, {nullptr, nullptr}};
  for (int i = 0; i < (c.outputs < kMaxBuffers ? c.outputs : kMaxBuffers); ++i)
    c.buffers[c.bufferCount++] = {0, i, {nullptr, nullptr}};
  // The buffer only grows here. 16 samples per frame covers the 6 interleaved channels with room
  // to spare.
  if (c.interleave.size() < static_cast<size_t>(c.preferredSize) * 16) c.interleave.resize(c.preferredSize * 16);
  if (c.driver->createBuffers(c.buffers, c.bufferCount, c.preferredSize, &c.callbacks) != ASE_OK) return -9;
  for (int i = 0; i < c.bufferCount; ++i) {
    c.channels[i] = ASIOChannelInfo{};
    c.channels[i].channel = c.buffers[i].channelNum;
    c.channels[i].isInput = c.buffers[i].isInput;
    c.driver->getChannelInfo(&c.channels[i]);
  }
  c.driver->getLatencies(&c.inputLatency, &c.outputLatency);
  c.initialized = true;
  return 0;
}

// Waits for a command, runs it, then sets ackEvent. kExit also sets exitEvent and ends the thread.
DWORD WINAPI AsioWorker(LPVOID) {
  CaptureState& c = C();
  for (;;) {
    WaitForSingleObject(c.commandEvent, INFINITE);
    switch (c.command.load()) {
      case kExit:
        ReleaseDriver();
        if (c.comInitialized) CoUninitialize();
        c.comInitialized = false;
        SetEvent(c.exitEvent);
        SetEvent(c.ackEvent);
        return 0;
      case kProbe:
        // A driver the capture holds is present; the probe leaves it running.
        if (c.driver != nullptr) {
          c.present = true;
        } else {
          // Without a held driver, the probe loads one just to prove it can, then releases it.
          c.present = LoadDriver();
          if (c.present) ReleaseDriver();
        }
        break;
      case kRelease:
        ReleaseDriver();
        break;
      case kInit:
        CaptureInit();
        // started is true only when init succeeded and the driver's start returned ASE_OK.
        c.started = c.initialized && c.driver->start() == ASE_OK;
        break;
      case kUnload:
        if (c.driver != nullptr) {
          // The driver is stopped before its buffers are disposed. callbackContext is cleared in
          // between, before the buffers go.
          c.driver->stop();
          c.started = false;
          c.callbackContext = nullptr;
          c.driver->disposeBuffers();
        }
        c.started = false;
        ReleaseDriver();
        c.initialized = false;
        break;
      case kStart:
        c.started = c.driver != nullptr && c.driver->start() == ASE_OK;
        break;
      case kStop:
        if (c.driver != nullptr) c.driver->stop();
        c.started = false;
        break;
      default:
        break;
    }
    SetEvent(c.ackEvent);
  }
}

}  // namespace

void StartCaptureWorker() {
  CaptureState& c = C();
  // A second call while the worker exists does nothing. Otherwise the state the previous run
  // changed is reset before a new worker starts.
  if (c.worker != nullptr) return;
  c.haveList = false;
  c.interleave.clear();
  c.inputs = c.outputs = 0;
  c.preferredSize = 0;
  c.captureChannels = 2;
  c.captureRate = 48000;
  c.present = false;
  c.lastFormatCode = 1;
  c.commandEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  c.ackEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  c.exitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  c.worker = CreateThread(nullptr, 0, AsioWorker, nullptr, 0, nullptr);
  if (c.worker != nullptr) SetThreadPriority(c.worker, THREAD_PRIORITY_ABOVE_NORMAL);
}

const AsioDriverInfo* LoadCaptureDriver(void* context, CaptureCallback callback, int) {
  CaptureState& c = C();
  // c.present is written by the worker before it acknowledges. A timeout therefore reads as an
  // absent driver.
  if (SendWorkerCommand(kProbe) != WAIT_OBJECT_0 || !c.present) return nullptr;
  c.callbackContext = context;
  c.callback = callback;
  // The pointer is returned at once. The driver's name and version fill it only after a later
  // StartCapture has initialised the driver.
  return &c.info;
}

int StartCapture(void* context, uint32_t hardwareWord, uint32_t dspWord) {
  CaptureState& c = C();
  // Already started returns 0. Initialised but stopped returns -1 without sending a command;
  // SignalStreamThread's start is what restarts it.
  if (c.started) return 0;
  if (!c.initialized) {
    c.hardwareWord = hardwareWord;
    c.dspWord = dspWord;
    SendWorkerCommand(kInit);
    c.startContext = context;
    c.sampleCounter = 0;
  }
  if (!c.initialized) return -1000;
  return c.started ? 0 : -1;
}

void StopCapture() {
  if (C().initialized) SendWorkerCommand(kUnload);
}

// A nonzero stop stops the driver, and 0 starts it. The result is always 1, even when nothing is
// initialised and no command is sent.
int SignalStreamThread(int stop) {
  if (C().initialized) SendWorkerCommand(stop != 0 ? kStop : kStart);
  return 1;
}

void EndCaptureWorker() {
  CaptureState& c = C();
  if (c.worker == nullptr) return;
  // Teardown order: unload if running, then clear the callback so no more frames are delivered,
  // release the driver, free the interleave buffer, and finally end the worker. It waits for both
  // the exit event and the thread.
  if (c.started) SendWorkerCommand(kUnload);
  c.callback = nullptr;
  SendWorkerCommand(kRelease);
  c.interleave.clear();
  c.interleave.shrink_to_fit();
  SendWorkerCommand(kExit);
  WaitForSingleObject(c.exitEvent, INFINITE);
  WaitForSingleObject(c.worker, INFINITE);
  CloseHandle(c.worker);
  CloseHandle(c.commandEvent);
  CloseHandle(c.ackEvent);
  CloseHandle(c.exitEvent);
  c.worker = c.commandEvent = c.ackEvent = c.exitEvent = nullptr;
  c.initialized = false;
  c.started = false;
}

uint16_t LastCaptureFormatCode() { return C().lastFormatCode; }

void ConfigureCaptureLayout(bool, int channels, int, int rate) {
  // Only 48000 Hz is accepted, and any other rate leaves the layout unchanged. The format flag and
  // bit depth are not used.
  if (rate != 48000) return;
  C().captureRate = 48000;
  C().captureChannels = channels;
}

void ApplyDeviceRate(double rate) {
  CaptureState& c = C();
  // Accepts rates strictly between 47000 and 48500. 47999.5 is applied, while 44100 is ignored.
  // This runs on the calling thread, not the worker.
  if (rate > 47000 && rate < 48500 && c.driver != nullptr && c.driver->setSampleRate(rate) == ASE_OK) c.rate = rate;
}

void SetCaptureModelWords(uint32_t word1, uint32_t word2) {
  C().information.modelWord1 = word1;
  C().information.modelWord2 = word2;
}

bool CaptureDriverPresent() { return C().present; }
bool CaptureStarted() { return C().started; }
double CaptureSampleRate() { return C().rate; }
int CaptureChannels() { return C().captureChannels; }

}  // namespace kvwireless
