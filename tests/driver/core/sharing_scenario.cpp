// The sharing scenario's steps, built from the request records alone (no
// driver code runs in the program).
#include "tests/driver/core/sharing_scenario.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "driver/core/divo_requests.h"
#include "driver/core/private_control_codes.h"

namespace sharing_scenario {
namespace {

// Copies n raw bytes from p into a new vector.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// Reads through memcpy, so offsets in the byte buffer need not be aligned for T.
template <typename T>
T At(const std::vector<uint8_t>& buffer, size_t offset) {
  T value;
  std::memcpy(&value, buffer.data() + offset, sizeof(T));
  return value;
}

// Sends a request in one buffer (in == out); false unless it succeeded with every byte back.
bool Send(Session& s, uint32_t code, std::vector<uint8_t>& buffer) {
  uint32_t returned = 0;
  const auto length = static_cast<uint32_t>(buffer.size());
  // The link reports success as status 0.
  return s.Link->DeviceControl(s.File, code, buffer.data(), length, buffer.data(), length, &returned) == 0 &&
         returned == length;
}

// Same layout as the test fixture's request: the header with the payload length, then the payload.
std::vector<uint8_t> Divo(uint32_t handler, uint32_t command, uint64_t handle, uint32_t kind,
                          const std::vector<uint8_t>& payload) {
  PrivateRequestHeader header{handler, command, handle, kind, static_cast<uint32_t>(payload.size())};
  std::vector<uint8_t> buffer = Bytes(&header, sizeof(header));
  buffer.insert(buffer.end(), payload.begin(), payload.end());
  return buffer;
}

std::vector<uint8_t> Frame(uint32_t request, uint32_t subtype, const std::vector<uint8_t>& body) {
  DivoRequestFrame frame{request, subtype, static_cast<uint32_t>(body.size())};
  std::vector<uint8_t> out = Bytes(&frame, sizeof(frame));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The ASIO record carries the data length and is followed by the data.
std::vector<uint8_t> Asio(uint32_t channel, uint32_t op, uint32_t subOp, const std::vector<uint8_t>& data) {
  AsioRequest request{channel, op, subOp, static_cast<uint32_t>(data.size())};
  std::vector<uint8_t> buffer = Bytes(&request, sizeof(request));
  buffer.insert(buffer.end(), data.begin(), data.end());
  return buffer;
}

// Writes the same sample to both channels of each frame, with a phase that advances at a 48 kHz
// rate and amplitude kToneAmplitude of full scale.
void FillTone(int16_t* pcm, uint32_t frames, double hz) {
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(kToneAmplitude * 32768.0 * std::sin(2 * M_PI * hz * i / 48000.0)));
    pcm[2 * i] = v;
    pcm[2 * i + 1] = v;
  }
}

bool ActivityIs(Session& s, uint32_t* count) {
  // A system query with a 4-byte body. The count is read just after the 24-byte request header and
  // the frame header.
  std::vector<uint8_t> b = Divo(DIVO_PLACE_SYSTEM, 0, 0, 2, Frame(DIVO_SYS_QUERY, DIVO_GET, std::vector<uint8_t>(4)));
  if (!Send(s, IOCTL_KESTREL_DIVO_REQUEST, b)) return false;
  *count = At<uint32_t>(b, 24 + DIVO_FRAME_BYTES);
  return true;
}

}  // namespace

// Returns 0, or the number of the step that failed.
int Start(Session& s, const std::u16string& wavePath) {
  if (s.Link->Open(wavePath, 0x80000000u, &s.File) != 0) return 1;

  // The identify body starts with the four-byte tag; the answer is read at the fifth byte of the
  // body.
  std::vector<uint8_t> identify(DIVO_IDENTIFY_BODY);
  std::memcpy(identify.data(), DIVO_IDENTIFY_TAG, 4);
  std::vector<uint8_t> b = Divo(DIVO_PLACE_SYSTEM, 0, 0, 2, Frame(DIVO_SYS_IDENTIFY, DIVO_GET, identify));
  if (!Send(s, IOCTL_KESTREL_DIVO_REQUEST, b) || At<uint32_t>(b, 24 + DIVO_FRAME_BYTES + 4) != 0x05000001u) return 2;

  int64_t now = 0;
  if (s.Link->QuerySystemTime(&now) != 0) return 3;
  // Sends the current time together with that time XORed with DIVO_TIME_KEY_DEFAULT.
  const uint64_t proof = static_cast<uint64_t>(now) ^ DIVO_TIME_KEY_DEFAULT;
  std::vector<uint8_t> stamp = Bytes(&now, 8);
  stamp.insert(stamp.end(), reinterpret_cast<const uint8_t*>(&proof), reinterpret_cast<const uint8_t*>(&proof) + 8);
  b = Divo(DIVO_PLACE_SYSTEM, 0, 0, 2, Frame(DIVO_SYS_TIME_CHECK, DIVO_SET, stamp));
  if (!Send(s, IOCTL_KESTREL_DIVO_REQUEST, b)) return 4;

  uint32_t active = 99;
  // Nothing may be reported active before any stream runs.
  if (!ActivityIs(s, &active) || active != 0) return 5;

  // ASIO: an analog render channel, 48 kHz 16-bit stereo, its ring mapped here.
  b = Asio(0, 1, 2, std::vector<uint8_t>(24));
  if (!Send(s, IOCTL_KESTREL_ASIO_REQUEST, b)) return 6;
  // The driver writes the new channel's number back at offset 0.
  s.AsioChannel = At<uint32_t>(b, 0);
  const uint16_t format[9] = {1, 2, 0xBB80, 0, 0xEE00, 0x0002, 4, 16, 0};  // PCM, 2 ch, 48000, 192000 B/s, 4, 16
  b = Asio(s.AsioChannel, 3, 2, Bytes(format, 18));
  if (!Send(s, IOCTL_KESTREL_ASIO_REQUEST, b)) return 7;
  b = Asio(s.AsioChannel, 4, 1, std::vector<uint8_t>(16));
  if (!Send(s, IOCTL_KESTREL_ASIO_REQUEST, b)) return 8;
  // The reply gives the ring's address in this process at offset 24. The ring's first word is its
  // data length, and offset 16 must report that plus 8 header bytes.
  auto* asioRing = reinterpret_cast<uint32_t*>(At<uint64_t>(b, 24));
  if (asioRing == nullptr || asioRing[0] + 8 != At<uint32_t>(b, 16)) return 9;
  // Exactly 16 cycles fit the ring, so the tone loops without a jump. For example, a 2048-frame
  // ring gives 48000 × 16 / 2048 = 375 Hz.
  s.AsioToneHz = 48000.0 * 16 / (asioRing[0] / 4);
  // The samples start after the ring's 8-byte header.
  FillTone(reinterpret_cast<int16_t*>(asioRing + 2), asioRing[0] / 4, s.AsioToneHz);

  // Hook: a connection with a render DMA ring of the default 2048 frames.
  b = Divo(DIVO_PLACE_HOOK_1, DIVO_CMD_OPEN, 0, 2, {});
  if (!Send(s, IOCTL_KESTREL_DIVO_REQUEST, b)) return 10;
  // The connection handle comes back in the header's 8-byte handle field at offset 8.
  s.HookConnection = At<uint64_t>(b, 8);
  const uint32_t setup[7] = {1, 2, 48000, 4, 16, 1, 0};  // render; 2 ch, 48000, align 4, 16 bits, PCM; frames 0
  b = Divo(DIVO_PLACE_HOOK_1, DIVO_CMD_DMA_SETUP, s.HookConnection, 2, Bytes(setup, sizeof(setup)));
  if (!Send(s, IOCTL_KESTREL_DIVO_REQUEST, b)) return 11;
  b = Divo(DIVO_PLACE_HOOK_1, DIVO_CMD_DMA_QUERY, s.HookConnection, 1, std::vector<uint8_t>(16));
  if (!Send(s, IOCTL_KESTREL_DIVO_REQUEST, b)) return 12;
  // The reply holds the frame count at 24, the data offset at 28 and the ring's address at 32.
  const uint32_t hookFrames = At<uint32_t>(b, 24);
  auto* hookRing = reinterpret_cast<uint8_t*>(At<uint64_t>(b, 32));
  if (hookFrames != 2048 || hookRing == nullptr || At<uint32_t>(b, 28) != DIVO_RING_DATA_OFFSET) return 13;
  FillTone(reinterpret_cast<int16_t*>(hookRing + DIVO_RING_DATA_OFFSET), hookFrames, kHookToneHz);

  // The same state value starts both the ASIO channel and the hook's DMA.
  const uint32_t run = 2;
  b = Asio(s.AsioChannel, 5, 2, Bytes(&run, 4));
  if (!Send(s, IOCTL_KESTREL_ASIO_REQUEST, b)) return 14;
  b = Divo(DIVO_PLACE_HOOK_1, DIVO_CMD_DMA_STATE, s.HookConnection, 2, Bytes(&run, 4));
  if (!Send(s, IOCTL_KESTREL_DIVO_REQUEST, b)) return 15;
  // Only whether the query succeeds is checked; the count depends on the miniports.
  if (!ActivityIs(s, &active)) return 16;  // what counts as activity is the miniports' answer
  return 0;
}

// Both streams are stopped before the hook's DMA is released and the connection closed. The ASIO
// channel is closed last, and afterwards nothing may remain active.
int Finish(Session& s) {
  const uint32_t stop = 1;
  std::vector<uint8_t> b = Asio(s.AsioChannel, 5, 2, Bytes(&stop, 4));
  if (!Send(s, IOCTL_KESTREL_ASIO_REQUEST, b)) return 21;
  b = Divo(DIVO_PLACE_HOOK_1, DIVO_CMD_DMA_STATE, s.HookConnection, 2, Bytes(&stop, 4));
  if (!Send(s, IOCTL_KESTREL_DIVO_REQUEST, b)) return 22;
  b = Divo(DIVO_PLACE_HOOK_1, DIVO_CMD_DMA_RELEASE, s.HookConnection, 2, {});
  if (!Send(s, IOCTL_KESTREL_DIVO_REQUEST, b)) return 23;
  b = Divo(DIVO_PLACE_HOOK_1, DIVO_CMD_CLOSE, s.HookConnection, 2, {});
  if (!Send(s, IOCTL_KESTREL_DIVO_REQUEST, b)) return 24;
  b = Asio(s.AsioChannel, 2, 2, {});
  if (!Send(s, IOCTL_KESTREL_ASIO_REQUEST, b)) return 25;
  uint32_t active = 99;
  if (!ActivityIs(s, &active) || active != 0) return 26;
  if (s.Link->Close(s.File) != 0) return 27;
  return 0;
}

}  // namespace sharing_scenario
