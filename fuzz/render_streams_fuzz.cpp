// The render and capture requests a program of kestrel-host sends (open,
// start, close a stream through the machine's engine) and the rings: the input
// is cut into requests for one session, and what follows a request's length
// bytes is written over the ring of the last stream opened (its counts and
// samples) before the engine takes from it (render) or puts into it and the
// program takes (capture). The machine must refuse or answer every request,
// take no more than a ring holds, mix only finite samples in range, and leave
// no stream behind the session.
#include <hostlink/render_streams.h>
#include <hostlink/wire.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

int g_live = 0;

// The engine as a fake: it only plays from the ring it was fed.
struct FuzzTap : hostlink::RenderTap {
  FuzzTap(uint32_t channels, bool capture) : m_Channels(channels), m_Capture(capture) { ++g_live; }
  ~FuzzTap() override { --g_live; }
  uint32_t Rate() const override { return 8000; }
  uint32_t Channels() const override { return m_Channels; }
  void Feed(hostlink::RenderRing* ring) override { m_Ring = ring; }
  hostlink::Status Start() override {
    if (m_Ring == nullptr) return 0;
    if (m_Capture) {
      std::vector<int16_t> recorded(size_t{m_Ring->Frames() / 3} * m_Channels, -32768);
      m_Ring->Put(recorded.data(), m_Ring->Frames() / 3);
      return 0;
    }
    std::vector<double> mix(size_t{m_Ring->Frames()} * 2 * m_Channels, 0.0);
    const uint32_t taken = m_Ring->MixInto(mix.data(), m_Ring->Frames() * 2);
    if (taken > m_Ring->Frames()) __builtin_trap();
    for (double v : mix) {
      if (!std::isfinite(v) || std::fabs(v) > 8.0) __builtin_trap();
    }
    return 0;
  }
  uint32_t m_Channels;
  bool m_Capture;
  hostlink::RenderRing* m_Ring = nullptr;
};

std::unique_ptr<hostlink::RenderTap> OpenTap(const std::u16string&, uint32_t, uint32_t channels, hostlink::Status*) {
  return std::make_unique<FuzzTap>(std::min<uint32_t>(channels, 8), false);
}
std::unique_ptr<hostlink::RenderTap> OpenCaptureTap(const std::u16string&, uint32_t, uint32_t, hostlink::Status*) {
  return std::make_unique<FuzzTap>(2, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace wire = hostlink::wire;
  hostlink::SetRenderTapFactory(&OpenTap);
  hostlink::SetCaptureTapFactory(&OpenCaptureTap);
  {
    hostlink::SessionRenderStreams streams;
    int ring = -1;
    wire::RenderOpenAnswerBody shape{};  // of the last ring opened
    size_t at = 0;
    // Each request: a type byte (open, start, close; render or capture), a length byte, that many body bytes,
    // then a length byte and that many bytes laid over the last ring opened.
    while (at + 2 <= size) {
      static const uint32_t kTypes[] = {wire::RenderOpen,  wire::RenderStart,  wire::RenderClose, wire::CaptureOpen,
                                        wire::CaptureStart, wire::CaptureClose, 0x7F};
      wire::Message request;
      request.Type = kTypes[data[at] % 7];
      const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
      request.Body.assign(data + at + 2, data + at + 2 + length);
      at += 2 + length;
      uint32_t type = 0;
      std::vector<uint8_t> answer;
      int fd = -1;
      streams.Handle(request, &type, &answer, &fd);
      if (type != request.Type + 1 || answer.size() < sizeof(int32_t)) __builtin_trap();
      if (fd >= 0) {
        if (ring >= 0) close(ring);
        ring = fd;
        if (!wire::Read(answer, &shape)) __builtin_trap();
      }
      if (at < size && ring >= 0) {
        const size_t over = std::min<size_t>(data[at], size - at - 1);
        void* memory = mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED, ring, 0);
        if (memory != MAP_FAILED) {
          std::memcpy(memory, data + at + 1, std::min<size_t>(over, 64));
          munmap(memory, 64);
        }
        at += 1 + over;
        // The program's side takes what a capture stream recorded, whatever the counts say.
        if (auto program = hostlink::RenderRing::Map(ring, shape.Channels, shape.Rate, shape.Frames)) {
          std::vector<int16_t> taken(size_t{shape.Frames} * shape.Channels);
          if (program->Take(taken.data(), shape.Frames) > shape.Frames) __builtin_trap();
        }
      }
    }
    if (ring >= 0) close(ring);
  }
  if (g_live != 0) __builtin_trap();  // a stream outlived its program's session
  hostlink::SetRenderTapFactory(nullptr);
  hostlink::SetCaptureTapFactory(nullptr);
  return 0;
}
