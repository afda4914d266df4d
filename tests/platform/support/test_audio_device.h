// A small audio device of the tests' own, for the user-mode audio stand-ins
// (winmm, dsound, mmdevapi, SetupAPI) without the product driver: an adapter
// driver on PortCls with a wave-cyclic filter (one render and one capture
// pin, 16-bit PCM, mono or stereo, 44100 or 48000 Hz) and a topology filter
// (the speaker path through a volume and a mute node; the microphone path
// straight to the capture side), wired as a real audio adapter is. Its
// "hardware" moves through each stream's cyclic buffer at the format's byte
// rate on the machine's clock: render keeps every byte it took, capture
// writes a known pattern (see CaptureSample).
#pragma once
#include <portcls.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ktest {

// The wave filter's pins and the topology filter's.
enum TestWavePin : ULONG { kWaveRenderPin = 0, kWaveCapturePin = 1, kWaveRenderBridge = 2, kWaveCaptureBridge = 3 };
enum TestTopologyPin : ULONG { kTopoWaveIn = 0, kTopoSpeaker = 1, kTopoMicrophone = 2, kTopoCaptureOut = 3 };
enum TestTopologyNode : ULONG { kVolumeNode = 0, kMuteNode = 1 };

// The volume node's range, in 1/65536 dB, and its channels.
constexpr LONG kTestVolumeMinimum = -96 * 65536;
constexpr LONG kTestVolumeMaximum = 0;
constexpr ULONG kTestVolumeStep = 65536 / 2;  // 0.5 dB
constexpr ULONG kTestNodeChannels = 2;

// Sample `channel` of capture frame `frame` (counted from the stream's first
// RUN): frame * (channel + 1), wrapped to 16 bits, so a recording shows a lost,
// repeated or swapped sample.
inline int16_t CaptureSample(uint64_t frame, unsigned channel) {
  return static_cast<int16_t>(static_cast<uint16_t>(frame * (channel + 1)));
}

// What the device's hardware has done and holds, read by the tests.
struct TestAudioState {
  std::mutex lock;
  std::vector<uint8_t> played;      // render: every byte the device took, in order, all streams
  WAVEFORMATEX renderFormat{};      // of the last render stream opened
  WAVEFORMATEX captureFormat{};     // of the last capture stream opened
  uint64_t capturedFrames = 0;      // capture: frames the device wrote
  std::vector<KSSTATE> renderStates, captureStates;
  LONG volume[kTestNodeChannels] = {0, 0};  // 1/65536 dB
  LONG mute[kTestNodeChannels] = {FALSE, FALSE};  // BOOL values
  int refusedFormats = 0;           // stream formats the device turned down
  int liveStreams = 0;
  int liveMiniports = 0;
};

// One such device on the machine: its PDO, adapter driver and state. One at a time.
class TestAudioDevice {
 public:
  TestAudioDevice() = default;
  ~TestAudioDevice();
  TestAudioDevice(const TestAudioDevice&) = delete;
  TestAudioDevice& operator=(const TestAudioDevice&) = delete;

  static constexpr const char16_t* kFriendlyName = u"Test Audio Device";
  static constexpr const char16_t* kHardwareId = u"ROOT\\KTEST_AUDIO";
  static constexpr const char16_t* kServiceName = u"KTestAudio";

  // Reports the device on the bus and starts its driver; the status of the
  // first step that failed.
  NTSTATUS Start();
  // The cable pulled: the node is no longer present and the stack gets its
  // surprise removal (the interfaces go).
  NTSTATUS Unplug();
  // Removes the stack, the PDO and the driver (also on destruction).
  void Stop();

  PDEVICE_OBJECT Pdo() const { return m_Pdo; }
  // The state of the running device (one at a time: the static one).
  static TestAudioState& State();
  // Played bytes as 16-bit samples, and cleared.
  std::vector<int16_t> TakePlayedSamples();

 private:
  PDRIVER_OBJECT m_Driver = nullptr;
  PDEVICE_OBJECT m_Pdo = nullptr;
  bool m_Started = false;
};

}  // namespace ktest
