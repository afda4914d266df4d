// What DirectSound plays into a render pin: the voices of its buffers, each
// read at its own rate, volume and pan and summed in the port's service pass
// (the system mixer's work, on the machine's clock). A DirectSound object's
// software buffers are one stream of the endpoint's shared engine; a
// hardware buffer has a pin of its own where the driver offers another.
#pragma once
#include <dsound.h>
#include <pcsim/ks_client.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dsound/pcm_shape.h"
#include "audio/remote_render.h"
#include "audio/render_engine.h"

namespace w32::dsound {

// The lock over every voice's play state (positions, controls,
// notifications); buffer memory itself is the program's, as on Windows.
std::mutex& VoiceLock();

struct Voice {
  Voice(const PcmShape& s, DWORD bytes) : shape(s), memory(std::make_shared<std::vector<BYTE>>(bytes)) {}
  // A duplicate plays the same memory.
  Voice(const PcmShape& s, std::shared_ptr<std::vector<BYTE>> shared) : shape(s), memory(std::move(shared)) {}
  PcmShape shape;
  std::shared_ptr<std::vector<BYTE>> memory;
  std::vector<BYTE>& data = *memory;
  // Under VoiceLock.
  bool playing = false;
  bool looping = false;
  uint64_t position = 0;  // in frames, 32.32 fixed point
  DWORD frequency = 0;    // what it plays at
  LONG volume = 0, pan = 0;
  std::vector<DSBPOSITIONNOTIFY> notifications;

  DWORD PlayCursor() const;
  // Stops it and sets the stop events.
  void Halt();
  // Adds `frames` frames at `rate` into `mix` (interleaved, `channels` wide),
  // advancing the position and setting the events passed.
  void MixInto(double* mix, size_t frames, WORD channels, DWORD rate);
};

class VoicePin final : public w32::winmm::EngineStream {
 public:
  // A stream of the render engine that shares the filter's pin among every
  // program's streams (mixing at the engine's format); null when it cannot run.
  static std::shared_ptr<VoicePin> Share(const std::u16string& filterLink, ULONG pinId, const PcmShape& mix);
  // A pin of its own for `mix` (falling back to 48 kHz with the same
  // channels, then 48 kHz stereo); null when the pin refuses all (no voice left).
  static std::shared_ptr<VoicePin> Open(const std::u16string& filterLink, ULONG pinId, const PcmShape& mix);
  ~VoicePin();

  // The engine's pass: every frame asked for (the mixer plays on while its object lives).
  ULONG MixInto(double* mix, ULONG frames, ULONG channels, ULONG rate) override;

  void Add(const std::shared_ptr<Voice>& voice);
  void Remove(const Voice* voice);
  // Runs the pin (once); false when the device is gone.
  bool Run();
  // A pin of its own (a hardware voice), not the shared engine's.
  bool OwnsPin() const { return m_Client != nullptr; }
  void SetMasterVolume(LONG volume);
  // A property request for a pin of its own: to its filter's 3D effects node
  // when the filter has one (where the driver serves DirectSound 3D, I3DL2
  // and the like per stream), else to the pin itself.
  NTSTATUS Property(const GUID& set, ULONG id, ULONG verb, void* value, ULONG valueLength, ULONG* returned,
                    const void* instance, ULONG instanceLength);
  bool Has3DNode() const { return m_3DNode != kNoNode; }

 private:
  VoicePin() = default;
  ULONG Fill(UCHAR* data, ULONG bytes);

  static constexpr ULONG kNoNode = ~0u;
  std::unique_ptr<pcsim::WaveClient> m_Client;         // a pin of its own, or
  std::shared_ptr<w32::winmm::RenderEngine> m_Engine;  // the shared engine, or
  std::unique_ptr<w32::audio::RemoteRender> m_Remote;  // kestrel-host's, in a program of it
  PcmShape m_Mix;
  ULONG m_3DNode = kNoNode;
  bool m_Running = false;
  // Under VoiceLock.
  std::vector<std::shared_ptr<Voice>> m_Voices;
  double m_Master = 1.0;
  std::vector<double> m_Scratch;  // the voices' sum in one pass
  std::vector<double> m_Sum;      // a pin of its own: the pass as a whole
};

// A volume in hundredths of a decibel as a gain.
double GainOf(LONG hundredthsOfDb);

}  // namespace w32::dsound
