// Feeds DirectSound the records a program hands it: a buffer description
// with its wave format (WAVEFORMATEX or WAVEFORMATEXTENSIBLE, any fields),
// then Lock, Unlock, position, notification and control calls with any
// offsets and sizes, and a few milliseconds of play through the mixer. A span
// Lock hands out is written whole, so one reaching past the buffer is a
// finding; so is a span outside the buffer that Unlock accepts.
//   bytes 0-3: description flags   4-7: buffer bytes
//   8: description size kind (bits 0-1), no format (bit 2)
//   then a wave format record (its cbSize bytes and what it names, as given)
//   then 14-byte call records: kind, 4-byte a, 4-byte b, 4-byte c, flags
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dsound.h>
#include <ksim/clock.h>
#include <ksim/files.h>

#include "tools/kestrel-sim/sim_machine.h"

namespace {

struct Target {
  kestrel::sim::SimMachine machine;
  IDirectSound8* ds = nullptr;
  HANDLE event = nullptr;
};

Target& Machine() {
  static Target* target = [] {
    auto* t = new Target;
    std::string error;
    const auto* family = kestrel::sim::FindFamily("r307");
    if (family == nullptr || !t->machine.Boot(&error) || !t->machine.PlugAndStart(*family, &error) ||
        DirectSoundCreate8(nullptr, &t->ds, nullptr) != DS_OK) {
      std::fprintf(stderr, "fuzz machine: %s\n", error.c_str());
      std::abort();
    }
    t->ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
    t->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atexit([] { ksim::RemoveTemporaryStateFolder(); });
    return t;
  }();
  return *target;
}

uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Target& t = Machine();
  if (size < 9 + sizeof(WAVEFORMATEX)) return 0;
  DSBUFFERDESC desc = {};
  const DWORD sizes[] = {sizeof(DSBUFFERDESC), sizeof(DSBUFFERDESC1), 0, 37};
  desc.dwSize = sizes[data[8] & 3];
  desc.dwFlags = Word(data);
  desc.dwBufferBytes = Word(data + 4) & 0x3FFFF;  // up to 256 KB
  const bool withFormat = (data[8] & 4) == 0;
  data += 9;
  size -= 9;
  // The format as the program wrote it: the record and as many extra bytes as
  // its cbSize names (the caller's promise), filled from the input.
  WAVEFORMATEX head;
  std::memcpy(&head, data, sizeof(head));
  std::vector<uint8_t> format(sizeof(WAVEFORMATEX) + head.cbSize, 0);
  const size_t given = std::min(format.size(), size);
  std::memcpy(format.data(), data, given);
  data += given;
  size -= given;
  if (withFormat) desc.lpwfxFormat = reinterpret_cast<WAVEFORMATEX*>(format.data());

  IDirectSoundBuffer* buffer = nullptr;
  if (t.ds->CreateSoundBuffer(&desc, &buffer, nullptr) != DS_OK) {
    if (buffer != nullptr) std::abort();
    return 0;
  }
  DSBCAPS caps = {};
  caps.dwSize = sizeof(DSBCAPS);
  if (buffer->GetCaps(&caps) != DS_OK) std::abort();
  // The buffer's memory, as a whole-buffer lock gives it (none for the primary buffer).
  uint8_t* base = nullptr;
  {
    void *first = nullptr, *second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    if (buffer->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER) == DS_OK) {
      if (firstBytes != caps.dwBufferBytes || second != nullptr) std::abort();
      base = static_cast<uint8_t*>(first);
      buffer->Unlock(first, firstBytes, nullptr, 0);
    }
  }
  uint8_t* const end = base != nullptr ? base + caps.dwBufferBytes : nullptr;
  IDirectSoundNotify* notify = nullptr;
  buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify));
  bool played = false;
  for (; size >= 14; data += 14, size -= 14) {
    const uint32_t a = Word(data + 1), b = Word(data + 5), c = Word(data + 9);
    const DWORD flags = data[13];
    switch (data[0] % 8) {
      case 0: {
        void *first = nullptr, *second = nullptr;
        DWORD firstBytes = 0, secondBytes = 0;
        if (buffer->Lock(a, b, &first, &firstBytes, &second, &secondBytes, flags) == DS_OK) {
          auto* at = static_cast<uint8_t*>(first);
          if (base == nullptr || at < base || at + firstBytes > end || (second != nullptr && second != base) ||
              firstBytes + secondBytes > caps.dwBufferBytes) {
            std::abort();
          }
          std::memset(first, 0x11, firstBytes);
          if (second != nullptr) std::memset(second, 0x22, secondBytes);
          if (buffer->Unlock(first, firstBytes, second, secondBytes) != DS_OK) std::abort();
        }
        // A span reaching past the buffer's end is refused.
        if (base != nullptr && buffer->Unlock(end - c % 16, c % 16 + 1 + flags, nullptr, 0) == DS_OK) std::abort();
        break;
      }
      case 1:
        buffer->SetCurrentPosition(a);
        break;
      case 2:
        buffer->SetFrequency(a % 250000);
        buffer->SetVolume(static_cast<LONG>(b % 12000) - 11000);
        buffer->SetPan(static_cast<LONG>(c % 22000) - 11000);
        break;
      case 3: {
        std::vector<uint8_t> out(a % 64);
        DWORD written = 0;
        if (buffer->GetFormat(out.empty() ? nullptr : reinterpret_cast<WAVEFORMATEX*>(out.data()),
                              static_cast<DWORD>(out.size()), &written) == DS_OK &&
            !out.empty() && written > out.size()) {
          std::abort();
        }
        break;
      }
      case 4:
        if (notify != nullptr) {
          std::vector<DSBPOSITIONNOTIFY> marks(a % 8);
          for (size_t i = 0; i < marks.size(); ++i) {
            marks[i] = {(i & 1) ? DSBPN_OFFSETSTOP : static_cast<DWORD>(b + c * i), t.event};
          }
          notify->SetNotificationPositions(static_cast<DWORD>(marks.size()), marks.empty() ? nullptr : marks.data());
        }
        break;
      case 5:
        if (buffer->Play(0, 0, flags & 1) == DS_OK) played = true;
        break;
      case 6:
        if (played) ksim::Advance(std::chrono::milliseconds(1 + a % 4));
        break;
      case 7: {
        DWORD play = 0, write = 0;
        buffer->GetCurrentPosition(&play, &write);
        if (caps.dwBufferBytes != 0 && !(caps.dwFlags & DSBCAPS_PRIMARYBUFFER) &&
            (play >= caps.dwBufferBytes || write >= caps.dwBufferBytes)) {
          std::abort();
        }
        break;
      }
    }
  }
  buffer->Stop();
  if (notify != nullptr) notify->Release();
  buffer->Release();
  return 0;
}
