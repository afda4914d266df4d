// Programs' render and capture streams through the machine's audio engine.
// As on Windows, a program's DirectSound mixes its own buffers; the engine
// that feeds the device's render pin runs on the machine's side (kestrel-host)
// and shares that pin among every program. A program of kestrel-host hands its
// mix to the engine through a ring in shared memory: it writes frames ahead,
// the engine takes them in the pin's service passes on the machine's clock.
// Capture runs the other way: the engine puts what the capture pin recorded
// into a program's ring, and the program takes it. The machine trusts nothing
// in a ring but the samples, and those only once they are finite and in range.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostlink/hostlink.h"
#include "hostlink/peer_quotas.h"
#include "hostlink/wire.h"

namespace hostlink {

// The start of the ring's memory; Frames x Channels float samples follow.
struct RenderRingHeader {
  uint32_t Magic;
  uint32_t Channels;
  uint32_t Rate;
  uint32_t Frames;
  std::atomic<uint64_t> Written;  // frames the program has put in (only it writes this)
  std::atomic<uint64_t> Read;     // frames the engine has taken (only it writes this)
  std::atomic<uint32_t> Paused;   // render: non-zero while the program holds its stream (it writes this)
  uint32_t Reserved;
};

class RenderRing {
 public:
  static constexpr uint32_t kMagic = 0x4752524B;  // "KRRG"
  static constexpr uint32_t kMaxChannels = 8;
  static constexpr uint32_t kMaxFrames = 192000;

  // The machine's side: a ring of `frames` frames in new shared memory.
  static std::unique_ptr<RenderRing> Create(uint32_t channels, uint32_t rate, uint32_t frames);
  // The program's side: maps `fd` (the caller keeps it) when its size and
  // header match what the machine answered.
  static std::unique_ptr<RenderRing> Map(int fd, uint32_t channels, uint32_t rate, uint32_t frames);
  ~RenderRing();
  RenderRing(const RenderRing&) = delete;
  RenderRing& operator=(const RenderRing&) = delete;

  int Fd() const { return m_Fd; }  // the machine's side only
  uint32_t Channels() const { return m_Channels; }
  uint32_t Rate() const { return m_Rate; }
  uint32_t Frames() const { return m_Frames; }

  // Program: frames written that the engine has not taken yet.
  uint64_t Queued() const;
  // Program: appends up to `frames` interleaved frames (full scale 1.0), as
  // many as there is room for; returns how many.
  uint32_t Write(const double* samples, uint32_t frames);
  // Program: while paused the engine takes nothing; what is queued waits.
  void SetPaused(bool paused);
  // The bytes a ring of `frames` frames takes (header included).
  static size_t SizeFor(uint32_t channels, uint32_t frames);
  // Machine: adds up to `frames` queued frames into `mix`; returns how many.
  uint32_t MixInto(double* mix, uint32_t frames);

  // Capture, machine: appends 16-bit frames; a program that lags a whole
  // ring behind loses the oldest (the machine never waits for it).
  void Put(const int16_t* samples, uint32_t frames);
  // Capture, program: takes up to `frames` recorded frames; returns how many.
  uint32_t Take(int16_t* samples, uint32_t frames);

 private:
  RenderRing() = default;
  RenderRingHeader* Header() const { return static_cast<RenderRingHeader*>(m_Memory); }
  float* Samples() const;

  void* m_Memory = nullptr;
  size_t m_Size = 0;
  int m_Fd = -1;
  uint32_t m_Channels = 0, m_Rate = 0, m_Frames = 0;
  uint64_t m_Position = 0;  // this side's own count: written (program) or read (machine)
};

// One program stream joined to the engine of a device.
class RenderTap {
 public:
  virtual ~RenderTap() = default;  // leaves the engine; no pass reads the ring after it
  virtual uint32_t Rate() const = 0;
  virtual uint32_t Channels() const = 0;
  // The ring the stream plays from; it outlives the tap.
  virtual void Feed(RenderRing* ring) = 0;
  // Runs the engine's pin if it does not run yet.
  virtual Status Start() = 0;
};
using RenderTapFactory = std::unique_ptr<RenderTap> (*)(const std::u16string& waveLink, uint32_t pin,
                                                        uint32_t channels, Status* status);
// The machine's audio engine offers itself here; without one, programs' render
// requests answer STATUS_NOT_SUPPORTED. A capture tap's Start runs the capture
// pin; its stream records into the ring it was fed (`channels` is 0).
void SetRenderTapFactory(RenderTapFactory factory);
void SetCaptureTapFactory(RenderTapFactory factory);

// One program's streams, as its session serves the render requests.
class SessionRenderStreams {
 public:
  static constexpr size_t kMaxStreams = 32;
  SessionRenderStreams() = default;
  ~SessionRenderStreams() { CloseAll(); }
  SessionRenderStreams(const SessionRenderStreams&) = delete;
  SessionRenderStreams& operator=(const SessionRenderStreams&) = delete;

  static bool IsRenderRequest(uint32_t type);
  // Each stream's ring holds one of the host's descriptors and its memory:
  // charged to `account` from now on (nothing when never set).
  void ChargeTo(const ProgramAccount& account) { m_Account = account; }
  // Serves one request: the answer's type and body, and a descriptor to send
  // with it (-1 for none; the caller closes it).
  void Handle(const wire::Message& request, uint32_t* answerType, std::vector<uint8_t>* answer, int* fd);
  void CloseAll();
  size_t Count() const { return m_Streams.size(); }

 private:
  struct Stream {
    bool Capture = false;
    std::unique_ptr<RenderRing> Ring;
    std::unique_ptr<RenderTap> Tap;  // goes first
    Charge Descriptor;               // its ring's descriptor
    Charge Memory;                   // its ring's bytes
    ~Stream() {
      Tap.reset();
      Ring.reset();
    }
  };
  ProgramAccount m_Account;
  std::map<uint64_t, std::unique_ptr<Stream>> m_Streams;
  uint64_t m_Next = 1;
};

}  // namespace hostlink
