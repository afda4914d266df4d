// Feeds the hook library's DirectSound wrapper what a game hands it: a
// buffer description with its wave format (any fields), then Lock, Unlock,
// position, notification, format and play calls with any offsets and sizes,
// with the pump running between them into a ring that keeps what it gets. A
// span Lock hands out is written whole, so one reaching past the buffer is a
// finding.
//   bytes 0-3: description flags   4-7: buffer bytes   8: size kind (bits 0-1), no format (bit 2)
//   then a 40-byte wave format record, then 13-byte call records: kind, a, b, c
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <dsound.h>
#include <ksim/clock.h>
#include <mmreg.h>

#include "fuzz/fuzz_machine.h"
#include "hook/hook_entry.h"
#include "hook/my_direct_sound.h"
#include "tests/hook/fake_divo.h"

namespace {

uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Call(IDirectSoundBuffer* buffer, uint8_t kind, uint32_t a, uint32_t b, uint32_t c, HANDLE event) {
  void *first = nullptr, *second = nullptr;
  DWORD firstBytes = 0, secondBytes = 0;
  switch (kind % 9) {
    case 0:
      if (buffer->Lock(a, b, &first, &firstBytes, &second, &secondBytes, c & 3) == S_OK) {
        if (first != nullptr) std::memset(first, 0x5A, firstBytes);
        if (second != nullptr) std::memset(second, 0xA5, secondBytes);
        buffer->Unlock(first, firstBytes, second, secondBytes);
      }
      break;
    case 1:
      buffer->Play(0, 0, a & 1);
      break;
    case 2:
      buffer->Stop();
      break;
    case 3:
      buffer->SetCurrentPosition(a);
      break;
    case 4: {
      DSBPOSITIONNOTIFY positions[4] = {{a, event}, {b, event}, {c, event}, {DSBPN_OFFSETSTOP, event}};
      IDirectSoundNotify* notify = nullptr;
      if (buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)) == S_OK) {
        notify->SetNotificationPositions(1 + a % 4, positions);
        notify->Release();
      }
      break;
    }
    case 5: {
      WAVEFORMATEXTENSIBLE format{};
      std::memcpy(&format, &a, 4);
      std::memcpy(reinterpret_cast<uint8_t*>(&format) + 4, &b, 4);
      std::memcpy(reinterpret_cast<uint8_t*>(&format) + 12, &c, 4);
      buffer->SetFormat(&format.Format);
      break;
    }
    case 6: {
      uint8_t format[64];
      DWORD written = 0;
      buffer->GetFormat(reinterpret_cast<WAVEFORMATEX*>(format), a % sizeof(format), &written);
      break;
    }
    case 7:
      buffer->SetFrequency(a);
      buffer->SetVolume(static_cast<LONG>(b));
      buffer->SetPan(static_cast<LONG>(c));
      break;
    default: {
      DWORD play = 0, write = 0;
      buffer->GetCurrentPosition(&play, &write);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kfuzz::UseFuzzMachine();
  if (size < 9 + 40) return 0;
  InitWrapperLock();
  ResetHookProcessState();
  hooktest::FakeDivoState state;
  state.ringFrames = 1 + Word(data) % 4096;
  auto* ds = new myDirectSound(new hooktest::FakeDevice(&state), nullptr);
  alignas(8) uint8_t formatBytes[64] = {};
  std::memcpy(formatBytes, data + 9, 40);
  DSBUFFERDESC desc{};
  const uint8_t kind = data[8];
  desc.dwSize = (kind & 3) == 0 ? sizeof(DSBUFFERDESC) : (kind & 3) == 1 ? sizeof(DSBUFFERDESC1) : kind;
  desc.dwFlags = Word(data);
  // Sizes stay within what a fuzz run can allocate.
  desc.dwBufferBytes = Word(data + 4) % (1u << 20);
  desc.lpwfxFormat = (kind & 4) ? nullptr : reinterpret_cast<WAVEFORMATEX*>(formatBytes);
  IDirectSoundBuffer* buffer = nullptr;
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (ds->CreateSoundBuffer(&desc, &buffer, nullptr) == S_OK && buffer != nullptr) {
    for (size_t at = 49; at + 13 <= size; at += 13) {
      Call(buffer, data[at], Word(data + at + 1), Word(data + at + 5), Word(data + at + 9), event);
      state.Consume(Word(data + at + 1) % 2048);
      ksim::Advance(std::chrono::milliseconds(10));
    }
    buffer->Release();
  }
  ds->Release();
  ksim::RunUntilIdle();
  CloseHandle(event);
  return 0;
}
