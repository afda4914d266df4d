// The virtual ASIO driver: the published slot order after IUnknown, a signal
// thread that fills the input halves and calls the host's bufferSwitch.
#include "outside/virtual_asio.h"

#include <dbghelp.h>
#include <iasiodrv.h>
#include <objbase.h>
#include <w32sim/modules.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace outside {
namespace {

const CLSID kClsid = {0x71E563B9, 0x2BEB, 0x4AF6, {0x9F, 0x4B, 0x26, 0x29, 0xAC, 0x49, 0x31, 0x4F}};
constexpr char kClassKey[] = "CLSID\\{71E563B9-2BEB-4AF6-9F4B-2629AC49314F}";
constexpr char kClsidText[] = "{71E563B9-2BEB-4AF6-9F4B-2629AC49314F}";
constexpr char kDriverName[] = "Kestrel Virtual Capture";
// Where hosts' driver lists find it.
constexpr char kAsioListKey[] = "SOFTWARE\\ASIO\\Kestrel Virtual Capture";
constexpr int32_t kPrivateSelector = 87731100;

struct Capability {
  char magic[4];
  uint32_t length, zero, hardwareWord, dspWord;
};

std::atomic<AsioSignal> currentSignal{AsioSignal::kSine};
std::atomic<bool> reportNoChannels{false};

class VirtualAsio;
std::mutex liveLock;
VirtualAsio* live = nullptr;
VirtualAsioState lastState;

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, length);
  return text.substr(0, text.find_last_of('\\') + 1);
}
std::string DriverPath() { return ProgramFolder() + "KvAsioCapture.dll"; }

// IASIO: the driver slots follow IUnknown's in their order.
class VirtualAsio final : public IASIO {
 public:
  VirtualAsio() {
    std::lock_guard<std::mutex> guard(liveLock);
    live = this;
    const int panels = lastState.controlPanels;
    lastState = VirtualAsioState{};
    lastState.alive = true;
    lastState.controlPanels = panels;
  }
  ~VirtualAsio() {
    stop();
    disposeBuffers();
    std::lock_guard<std::mutex> guard(liveLock);
    if (live == this) live = nullptr;
    lastState.alive = false;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kClsid)) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  int32_t STDMETHODCALLTYPE init(void* systemReference) override {
    // A plain host hands over its window, which is no record to read.
    if (systemReference != nullptr && IsWindow(static_cast<HWND>(systemReference))) return 1;
    Capability capability{};
    if (systemReference != nullptr) std::memcpy(&capability, systemReference, sizeof capability);
    if (std::memcmp(capability.magic, "ZEVR", 4) != 0 || capability.length != sizeof capability) return 0;
    std::lock_guard<std::mutex> guard(liveLock);
    lastState.hardwareWord = capability.hardwareWord;
    lastState.dspWord = capability.dspWord;
    return 1;
  }
  void STDMETHODCALLTYPE getDriverName(char* name) override { std::strcpy(name, kDriverName); }
  int32_t STDMETHODCALLTYPE getDriverVersion() override { return 1; }
  void STDMETHODCALLTYPE getErrorMessage(char* text) override { std::strcpy(text, "no capability record"); }
  int32_t STDMETHODCALLTYPE start() override {
    if (callbacks_.bufferSwitch == nullptr) return ASE_InvalidMode;
    if (thread_ != nullptr) return 0;
    // The host's information block carries the model words.
    void* block = nullptr;
    if (callbacks_.asioMessage(kPrivateSelector, 1, &block, nullptr) == 1 && block != nullptr) {
      std::lock_guard<std::mutex> guard(liveLock);
      std::memcpy(&lastState.modelWord1, static_cast<uint8_t*>(block) + 20, 4);
      std::memcpy(&lastState.modelWord2, static_cast<uint8_t*>(block) + 24, 4);
    }
    frame_ = 0;
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, Play, this, 0, nullptr);
    SetStarted(true);
    return 0;
  }
  int32_t STDMETHODCALLTYPE stop() override {
    if (thread_ == nullptr) return 0;
    SetEvent(stop_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(stop_);
    thread_ = stop_ = nullptr;
    SetStarted(false);
    return 0;
  }
  int32_t STDMETHODCALLTYPE getChannels(int32_t* inputs, int32_t* outputs) override {
    *inputs = reportNoChannels ? 0 : kVirtualAsioInputs;
    *outputs = reportNoChannels ? 0 : 2;
    return 0;
  }
  int32_t STDMETHODCALLTYPE getLatencies(int32_t* input, int32_t* output) override {
    *input = *output = kVirtualAsioBufferFrames;
    return 0;
  }
  int32_t STDMETHODCALLTYPE getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                                                  int32_t* granularity) override {
    *minimum = *maximum = *preferred = kVirtualAsioBufferFrames;
    *granularity = 0;
    return 0;
  }
  int32_t STDMETHODCALLTYPE getSampleRate(double* rate) override {
    *rate = rate_;
    return 0;
  }
  int32_t STDMETHODCALLTYPE setSampleRate(double rate) override {
    if (rate <= 0) return ASE_NoClock;
    rate_ = rate;
    std::lock_guard<std::mutex> guard(liveLock);
    lastState.sampleRate = rate;
    return 0;
  }
  int32_t STDMETHODCALLTYPE getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) override {
    uint64_t frame = frame_;
    position->hi = static_cast<uint32_t>(frame >> 32);
    position->lo = static_cast<uint32_t>(frame);
    timeStamp->hi = 0;
    timeStamp->lo = GetTickCount();
    return 0;
  }
  int32_t STDMETHODCALLTYPE getChannelInfo(ASIOChannelInfo* info) override {
    info->isActive = 1;
    info->channelGroup = 0;
    info->type = ASIOSTInt16LSB;
    std::snprintf(info->name, sizeof info->name, "%s %d", info->isInput ? "In" : "Out", info->channel + 1);
    return 0;
  }
  int32_t STDMETHODCALLTYPE createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t size, ASIOCallbacks* callbacks) override {
    if (infos == nullptr || callbacks == nullptr || count <= 0 || size != kVirtualAsioBufferFrames) return ASE_InvalidParameter;
    disposeBuffers();
    for (int i = 0; i < count; ++i) {
      memory_.emplace_back(2 * static_cast<size_t>(size));
      infos[i].buffers[0] = memory_.back().data();
      infos[i].buffers[1] = memory_.back().data() + size;
      if (infos[i].isInput && infos[i].channelNum < kVirtualAsioInputs) inputs_[infos[i].channelNum] = &infos[i];
    }
    callbacks_ = *callbacks;
    return 0;
  }
  int32_t STDMETHODCALLTYPE disposeBuffers() override {
    stop();
    memory_.clear();
    for (auto& input : inputs_) input = nullptr;
    callbacks_ = ASIOCallbacks{};
    return 0;
  }
  int32_t STDMETHODCALLTYPE outputReady() override { return ASE_NotPresent; }  // no post-output
  // No settings of its own to show: the opening is only counted.
  int32_t STDMETHODCALLTYPE controlPanel() override {
    std::lock_guard<std::mutex> guard(liveLock);
    ++lastState.controlPanels;
    return 0;
  }

  int ReportFormat(uint16_t code, uint16_t channels) {
    if (callbacks_.asioMessage == nullptr) return -1;
    uint16_t report[2] = {code, channels};
    return callbacks_.asioMessage(kPrivateSelector, 0, report, nullptr);
  }

 private:
  static DWORD WINAPI Play(LPVOID self) { return static_cast<VirtualAsio*>(self)->PlayLoop(); }

  DWORD PlayLoop() {
    int half = 0;
    // One half every 2 ms of the machine's clock.
    while (WaitForSingleObject(stop_, 2) == WAIT_TIMEOUT) {
      AsioSignal signal = currentSignal;
      for (int c = 0; c < kVirtualAsioInputs; ++c) {
        if (inputs_[c] == nullptr) continue;
        auto* out = static_cast<int16_t*>(inputs_[c]->buffers[half]);
        for (int f = 0; f < kVirtualAsioBufferFrames; ++f) out[f] = VirtualAsioSample(signal, c, frame_ + f);
      }
      frame_ += kVirtualAsioBufferFrames;
      callbacks_.bufferSwitch(half, 1);
      {
        std::lock_guard<std::mutex> guard(liveLock);
        ++lastState.bufferSwitches;
      }
      half ^= 1;
    }
    return 0;
  }

  void SetStarted(bool started) {
    std::lock_guard<std::mutex> guard(liveLock);
    lastState.started = started;
  }

  std::atomic<ULONG> references_{1};
  double rate_ = 44100;
  ASIOCallbacks callbacks_{};
  std::vector<std::vector<int16_t>> memory_;
  ASIOBufferInfo* inputs_[kVirtualAsioInputs] = {};
  std::atomic<uint64_t> frame_{0};
  HANDLE thread_ = nullptr;
  HANDLE stop_ = nullptr;
};

class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* driver = new VirtualAsio();
    HRESULT result = driver->QueryInterface(iid, object);
    driver->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (!IsEqualGUID(clsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(iid, object);
}

HRESULT DllCanUnloadNow() {
  std::lock_guard<std::mutex> guard(liveLock);
  return live == nullptr ? S_OK : S_FALSE;
}

}  // namespace

int16_t VirtualAsioSample(AsioSignal signal, int channel, uint64_t frame) {
  if (signal == AsioSignal::kNoise) {
    uint64_t x = (frame * 6 + static_cast<uint64_t>(channel) + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<int16_t>(x >> 17);
  }
  // 375 Hz * (channel + 1) at 48 kHz: a whole number of periods in 128 frames.
  double phase = 2.0 * 3.14159265358979323846 * static_cast<double>((frame * (channel + 1)) % 128) / 128.0;
  return static_cast<int16_t>(std::lround(12000.0 * std::sin(phase)));
}

void SetVirtualAsioSignal(AsioSignal signal) { currentSignal = signal; }

void RegisterVirtualAsio(bool noChannels) {
  reportNoChannels = noChannels;
  w32sim::ModuleDefinition module;
  module.path = DriverPath();
  module.exports = {{"DllGetClassObject", w32sim::Export(&DllGetClassObject)},
                    {"DllCanUnloadNow", w32sim::Export(&DllCanUnloadNow)}};
  w32sim::RegisterModule(module);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, (std::string(kClassKey) + "\\InprocServer32").c_str(), 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    std::string path = DriverPath();
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>(path.size() + 1));
    RegCloseKey(key);
  }
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAsioListKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    RegSetValueExA(key, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(kClsidText), sizeof kClsidText);
    RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(kDriverName), sizeof kDriverName);
    RegCloseKey(key);
  }
  // The installer's copy of the file, which the host checks for.
  MakeSureDirectoryPathExists(ProgramFolder().c_str());
  HANDLE file = CreateFileA(DriverPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void UnregisterVirtualAsio() {
  RegDeleteKeyA(HKEY_CLASSES_ROOT, (std::string(kClassKey) + "\\InprocServer32").c_str());
  RegDeleteKeyA(HKEY_CLASSES_ROOT, kClassKey);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAsioListKey);
  DeleteFileA(DriverPath().c_str());
  CoFreeUnusedLibraries();
  w32sim::UnregisterModule(DriverPath());
}

VirtualAsioState VirtualAsioStatus() {
  std::lock_guard<std::mutex> guard(liveLock);
  return lastState;
}

int VirtualAsioReportFormat(uint16_t formatCode, uint16_t channels) {
  VirtualAsio* driver;
  {
    std::lock_guard<std::mutex> guard(liveLock);
    driver = live;
  }
  return driver != nullptr ? driver->ReportFormat(formatCode, channels) : -1;
}

}  // namespace outside
