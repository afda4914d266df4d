// Render rings in shared memory and the machine's side of the render requests.
#include "hostlink/render_streams.h"

#include <ksim/shared_memory.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace hostlink {
namespace {

// These codes go back to the program as the Status in each answer; zero means success.
constexpr Status kStatusInvalidParameter = static_cast<Status>(0xC000000D);
constexpr Status kStatusNotSupported = static_cast<Status>(0xC00000BB);
constexpr Status kStatusInsufficientResources = static_cast<Status>(0xC000009A);
constexpr Status kStatusInvalidHandle = static_cast<Status>(0xC0000008);

// Set by SetRenderTapFactory and SetCaptureTapFactory and loaded on each open request, so a change
// affects only later opens. While one is null, opens of that kind are answered as not supported.
std::atomic<RenderTapFactory> g_factory{nullptr};
std::atomic<RenderTapFactory> g_captureFactory{nullptr};

// A second's worth at the engine's rate: far more than a program keeps ahead.
uint32_t RingFramesFor(uint32_t rate) { return std::clamp<uint32_t>(rate, 4800, RenderRing::kMaxFrames); }

}  // namespace

// A header followed by interleaved float frames. size_t{channels} widens the product before it is
// multiplied, so channels times frames cannot wrap in 32 bits. For example, 2 channels and 4800
// frames take the header plus 38400 bytes.
size_t RenderRing::SizeFor(uint32_t channels, uint32_t frames) {
  return sizeof(RenderRingHeader) + size_t{channels} * frames * sizeof(float);
}

// Frame f, channel c lives at index (f % frames) * channels + c from here; every reader and writer
// below indexes this way.
float* RenderRing::Samples() const {
  return reinterpret_cast<float*>(static_cast<uint8_t*>(m_Memory) + sizeof(RenderRingHeader));
}

// Engine side: checks the limits, takes sealed memory of the exact size, maps it shared and writes
// the header. An early return destroys the half-built ring, and its destructor releases whatever
// was already taken.
std::unique_ptr<RenderRing> RenderRing::Create(uint32_t channels, uint32_t rate, uint32_t frames) {
  if (channels == 0 || channels > kMaxChannels || frames == 0 || frames > kMaxFrames || rate == 0) return nullptr;
  std::unique_ptr<RenderRing> ring(new RenderRing);
  ring->m_Size = SizeFor(channels, frames);
  // The program gets this descriptor: it can neither shrink nor grow the ring under the engine.
  ring->m_Fd = ksim::CreateSealedMemory("kestrel-render-ring", ring->m_Size);
  if (ring->m_Fd < 0) return nullptr;
  void* memory = mmap(nullptr, ring->m_Size, PROT_READ | PROT_WRITE, MAP_SHARED, ring->m_Fd, 0);
  if (memory == MAP_FAILED) return nullptr;
  ring->m_Memory = memory;
  ring->m_Channels = channels;
  ring->m_Rate = rate;
  ring->m_Frames = frames;
  // Placement-new writes the magic and format that Map checks, and starts the three shared atomic
  // counters and the last field at zero.
  RenderRingHeader* header = new (memory) RenderRingHeader{kMagic, channels, rate, frames, {0}, {0}, {0}, 0};
  (void)header;
  return ring;
}

// Program side: the descriptor must be at least as large as this format needs, so the mapping
// never reaches past the end of the memory. The header must then match the expected format
// exactly, or the mapping is dropped.
std::unique_ptr<RenderRing> RenderRing::Map(int fd, uint32_t channels, uint32_t rate, uint32_t frames) {
  if (fd < 0 || channels == 0 || channels > kMaxChannels || frames == 0 || frames > kMaxFrames || rate == 0) {
    return nullptr;
  }
  const size_t size = SizeFor(channels, frames);
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size < 0 || static_cast<size_t>(info.st_size) < size) return nullptr;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return nullptr;
  std::unique_ptr<RenderRing> ring(new RenderRing);
  ring->m_Memory = memory;
  ring->m_Size = size;
  const RenderRingHeader* header = ring->Header();
  if (header->Magic != kMagic || header->Channels != channels || header->Rate != rate || header->Frames != frames) {
    return nullptr;
  }
  ring->m_Channels = channels;
  ring->m_Rate = rate;
  ring->m_Frames = frames;
  // Starts at the engine's Written count, so a writer carries on from there and a reader skips
  // nothing already counted.
  ring->m_Position = header->Written.load(std::memory_order_acquire);
  return ring;
}

RenderRing::~RenderRing() {
  if (m_Memory != nullptr) munmap(m_Memory, m_Size);
  if (m_Fd >= 0) close(m_Fd);
}

// The writer's view of the backlog: its position minus the peer's Read count, capped at one ring.
// For example, position 100 and Read 60 give 40. A Read count ahead of our position counts as
// nothing queued.
uint64_t RenderRing::Queued() const {
  const uint64_t read = Header()->Read.load(std::memory_order_acquire);
  return read <= m_Position ? std::min<uint64_t>(m_Position - read, m_Frames) : 0;
}

uint32_t RenderRing::Write(const double* samples, uint32_t frames) {
  // Only free room is filled, so unread frames are never overwritten. With 4800 frames and 4000
  // queued, a request for 1000 writes 800.
  const uint32_t room = static_cast<uint32_t>(m_Frames - Queued());
  const uint32_t n = std::min(frames, room);
  float* ring = Samples();
  for (uint32_t f = 0; f < n; ++f) {
    float* at = ring + ((m_Position + f) % m_Frames) * m_Channels;
    for (uint32_t c = 0; c < m_Channels; ++c) at[c] = static_cast<float>(samples[size_t{f} * m_Channels + c]);
  }
  m_Position += n;
  // Release after the sample stores, so a reader that acquires Written also sees the samples.
  Header()->Written.store(m_Position, std::memory_order_release);
  return n;
}

// While set, MixInto takes nothing and Read does not move, so the writer's backlog stays where it
// is.
void RenderRing::SetPaused(bool paused) { Header()->Paused.store(paused ? 1 : 0, std::memory_order_release); }

// Adds into mix rather than overwriting it, so several rings can sum into one buffer. It returns
// the frames taken, which is fewer than asked on an underrun. The frames of mix past that count
// are left untouched.
uint32_t RenderRing::MixInto(double* mix, uint32_t frames) {
  if (Header()->Paused.load(std::memory_order_acquire) != 0) return 0;
  // The program's count is only believed up to a ring's worth ahead of ours.
  const uint64_t written = Header()->Written.load(std::memory_order_acquire);
  // Position 1000 with Written 7000 and 4800 frames gives 4800; Written 900 counts as nothing, so
  // a count that goes backwards reads no stale data.
  const uint64_t queued = written >= m_Position ? std::min<uint64_t>(written - m_Position, m_Frames) : 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frames, queued));
  // Each frame taken is cleared: frames the program counts as written but
  // never wrote play as silence, as an underrun does, never as old sound.
  float* ring = Samples();
  for (uint32_t f = 0; f < n; ++f) {
    float* at = ring + ((m_Position + f) % m_Frames) * m_Channels;
    for (uint32_t c = 0; c < m_Channels; ++c) {
      const double v = at[c];
      at[c] = 0.0f;
      // A non-finite sample becomes silence, and anything else is held to ±8 so a bad writer
      // cannot blow up the mix.
      mix[size_t{f} * m_Channels + c] += std::isfinite(v) ? std::clamp(v, -8.0, 8.0) : 0.0;
    }
  }
  m_Position += n;
  Header()->Read.store(m_Position, std::memory_order_release);
  return n;
}

// Engine capture side, with no room check: when the reader lags, the oldest frames are
// overwritten, and Take allows for that.
void RenderRing::Put(const int16_t* samples, uint32_t frames) {
  float* ring = Samples();
  for (uint32_t f = 0; f < frames; ++f) {
    float* at = ring + ((m_Position + f) % m_Frames) * m_Channels;
    // Scales to [-1, 1); for example, -32768 gives -1.0.
    for (uint32_t c = 0; c < m_Channels; ++c) at[c] = samples[size_t{f} * m_Channels + c] / 32768.0f;
  }
  m_Position += frames;
  Header()->Written.store(m_Position, std::memory_order_release);
}

uint32_t RenderRing::Take(int16_t* samples, uint32_t frames) {
  const uint64_t written = Header()->Written.load(std::memory_order_acquire);
  if (written < m_Position) m_Position = written;
  // Lagged a whole ring: what was overwritten is gone.
  if (written - m_Position > m_Frames) m_Position = written - m_Frames;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frames, written - m_Position));
  const float* ring = Samples();
  for (uint32_t f = 0; f < n; ++f) {
    const float* at = ring + ((m_Position + f) % m_Frames) * m_Channels;
    for (uint32_t c = 0; c < m_Channels; ++c) {
      // The upper limit is 32767/32768 because 1.0 would round to 32768, which does not fit in
      // int16_t.
      const float v = std::isfinite(at[c]) ? std::clamp(at[c], -1.0f, 32767.0f / 32768.0f) : 0.0f;
      samples[size_t{f} * m_Channels + c] = static_cast<int16_t>(std::lround(v * 32768.0f));
    }
  }
  m_Position += n;
  Header()->Read.store(m_Position, std::memory_order_release);
  return n;
}

void SetRenderTapFactory(RenderTapFactory factory) { g_factory.store(factory); }
void SetCaptureTapFactory(RenderTapFactory factory) { g_captureFactory.store(factory); }

// The six types Handle serves; each answer's type is the request's type plus one.
bool SessionRenderStreams::IsRenderRequest(uint32_t type) {
  return type == wire::RenderOpen || type == wire::RenderStart || type == wire::RenderClose ||
         type == wire::CaptureOpen || type == wire::CaptureStart || type == wire::CaptureClose;
}

// *fd stays -1 unless an open succeeds, and then it holds a descriptor for the new ring.
void SessionRenderStreams::Handle(const wire::Message& request, uint32_t* answerType, std::vector<uint8_t>* answer,
                                  int* fd) {
  *fd = -1;
  switch (request.Type) {
    case wire::RenderOpen:
    case wire::CaptureOpen: {
      const bool capture = request.Type == wire::CaptureOpen;
      *answerType = request.Type + 1;
      wire::RenderOpenAnswerBody result{kStatusInvalidParameter, 0, 0, 0, 0};
      wire::RenderOpenBody body{};
      // The body is a fixed part followed by the UTF-16 link name. A body shorter than the fixed
      // part gets 1, so the odd-size check below refuses it.
      const size_t nameBytes = request.Body.size() >= sizeof(body) ? request.Body.size() - sizeof(body) : 1;
      const RenderTapFactory factory = capture ? g_captureFactory.load() : g_factory.load();
      // A capture open must ask for 0 channels, since the tap chooses them. A render open must ask
      // for 1 to kMaxChannels.
      if (!wire::Read(request.Body, &body) || nameBytes % sizeof(char16_t) != 0 || nameBytes == 0 ||
          (capture ? body.Channels != 0 : (body.Channels == 0 || body.Channels > RenderRing::kMaxChannels))) {
        // refused as invalid
      } else if (factory == nullptr) {
        result.Status = kStatusNotSupported;
      } else if (m_Streams.size() >= kMaxStreams) {
        result.Status = kStatusInsufficientResources;
      } else {
        std::u16string link(nameBytes / sizeof(char16_t), u'\0');
        std::memcpy(link.data(), request.Body.data() + sizeof(body), nameBytes);
        auto stream = std::make_unique<Stream>();
        stream->Capture = capture;
        Status status = kStatusInvalidParameter;
        // One descriptor is charged to the program before anything is made. A refusal from the
        // account is answered at once.
        stream->Descriptor = m_Account.Take(PeerResource::Descriptor, 1, &status);
        if (status != 0) {
          result.Status = status;
          *answer = wire::Bytes(result);
          return;
        }
        status = kStatusInvalidParameter;
        // On failure the factory leaves its reason in status, and that is what the answer carries.
        stream->Tap = factory(link, body.Pin, body.Channels, &status);
        if (stream->Tap) {
          // The ring's memory is the program's, charged before it is made.
          const uint32_t frames = RingFramesFor(stream->Tap->Rate());
          stream->Memory = m_Account.Take(PeerResource::RingBytes,
                                          RenderRing::SizeFor(stream->Tap->Channels(), frames), &status);
          if (status == 0) stream->Ring = RenderRing::Create(stream->Tap->Channels(), stream->Tap->Rate(), frames);
          if (status != 0) {
            // refused: past the program's share of ring memory or the host's total
          } else if (!stream->Ring) {
            status = kStatusInsufficientResources;
          } else {
            *fd = dup(stream->Ring->Fd());
            if (*fd < 0) {
              status = kStatusInsufficientResources;
            } else {
              stream->Tap->Feed(stream->Ring.get());
              result = {0, stream->Ring->Channels(), stream->Ring->Rate(), stream->Ring->Frames(), m_Next};
              // Handles count up from m_Next on each successful open and are not reused within the
              // session.
              m_Streams[m_Next++] = std::move(stream);
              status = 0;
            }
          }
        }
        result.Status = status;
      }
      *answer = wire::Bytes(result);
      return;
    }
    case wire::RenderStart:
    case wire::RenderClose:
    case wire::CaptureStart:
    case wire::CaptureClose: {
      *answerType = request.Type + 1;
      const bool capture = request.Type == wire::CaptureStart || request.Type == wire::CaptureClose;
      wire::HandleBody body{};
      Status status = kStatusInvalidParameter;
      // The body must be exactly one handle; extra trailing bytes are refused.
      if (wire::Read(request.Body, &body) && request.Body.size() == sizeof(body)) {
        auto it = m_Streams.find(body.Handle);
        // A handle must be of the request's kind: a render handle given to CaptureStart is
        // answered as an invalid handle.
        if (it == m_Streams.end() || it->second->Capture != capture) {
          status = kStatusInvalidHandle;
        } else if (request.Type == wire::RenderStart || request.Type == wire::CaptureStart) {
          status = it->second->Tap->Start();
        } else {
          // Destroying the Stream destroys its ring, which unmaps the memory and closes the ring's
          // descriptor.
          m_Streams.erase(it);
          status = 0;
        }
      }
      *answer = wire::Bytes(wire::StatusBody{status});
      return;
    }
    default:
      *answerType = request.Type + 1;
      *answer = wire::Bytes(wire::StatusBody{kStatusInvalidParameter});
      return;
  }
}

// Drops every stream at once, just as a close does for each of them.
void SessionRenderStreams::CloseAll() { m_Streams.clear(); }

}  // namespace hostlink
