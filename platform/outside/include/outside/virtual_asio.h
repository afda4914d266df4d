// The virtual ASIO capture driver, ours: an in-process COM server with
// CLSID {71E563B9-2BEB-4AF6-9F4B-2629AC49314F}, registered as Windows
// registers one (HKCR\CLSID\{...}\InprocServer32 naming its file) and
// listed for ASIO hosts as "Kestrel Virtual Capture" under
// HKLM\SOFTWARE\ASIO (values CLSID and Description). Once
// started it plays a known 16-bit test signal into its inputs on its own
// thread, one 2 ms buffer half at a time on the machine's clock.
#pragma once
#include <cstdint>

namespace outside {

constexpr int kVirtualAsioInputs = 6;
constexpr int kVirtualAsioBufferFrames = 96;

enum class AsioSignal { kSine, kNoise };

// Registers the server (module, class key, ASIO list entry, file). With `noChannels` the
// driver reports no inputs and no outputs.
void RegisterVirtualAsio(bool noChannels = false);
void UnregisterVirtualAsio();

void SetVirtualAsioSignal(AsioSignal signal);
// Sample `frame` of input `channel` of the signal (frames count from start()).
int16_t VirtualAsioSample(AsioSignal signal, int channel, uint64_t frame);

// What the live driver saw (zero without one).
struct VirtualAsioState {
  bool alive = false;
  bool started = false;
  double sampleRate = 0;
  uint32_t hardwareWord = 0, dspWord = 0;  // from the capability record
  uint32_t modelWord1 = 0, modelWord2 = 0;  // read from the host's information block
  int bufferSwitches = 0;
  int controlPanels = 0;  // openings of its control panel, counted over the program's life
};
VirtualAsioState VirtualAsioStatus();
// Sends the host a format report through the private message; returns its answer.
int VirtualAsioReportFormat(uint16_t formatCode, uint16_t channels);

}  // namespace outside
