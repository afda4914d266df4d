// Feeds the measuring program's replaced wave handles what a program hands
// them: open flags and a wave format record (any fields), then prepare,
// write, add, start, reset, unprepare and position calls on two render
// handles and one capture handle with headers of any length, the pumps
// running into rings that keep what they get.
//   bytes 0-3: open flags   4-43: a 40-byte wave format record
//   then 6-byte call records: kind, handle/header choice, 4-byte value
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <ksim/clock.h>
#include <mmsystem.h>

#include "fuzz/fuzz_machine.h"
#include "hook/hook_entry.h"
#include "hook/my_direct_sound.h"
#include "hook/wave_api_replacements.h"
#include "tests/hook/fake_divo.h"

namespace {

hooktest::FakeDivoState* g_State = nullptr;
IDivoDevice* FindFake(UINT, bool) { return new hooktest::FakeDevice(g_State); }

uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kfuzz::UseFuzzMachine();
  if (size < 44) return 0;
  InitWrapperLock();
  ResetHookProcessState();
  hooktest::FakeDivoState state;
  state.captured.assign(4096, 0x3C);
  g_State = &state;
  alignas(8) uint8_t formatBytes[64] = {};
  std::memcpy(formatBytes, data + 4, 40);
  const auto* format = reinterpret_cast<const WAVEFORMATEX*>(formatBytes);
  const DWORD flags = Word(data) % 3 == 0 ? CALLBACK_WINDOW : Word(data);
  HWAVEOUT out[2] = {};
  HWAVEIN in = nullptr;
  hookedWaveOutOpen(flags, 0, &out[0], format, 0, 0, &FindFake);
  hookedWaveOutOpen(flags, 0, &out[1], format, 0, 0, &FindFake);
  hookedWaveInOpen(flags, 0, &in, format, 0, 0, &FindFake);
  // Headers with data of their own; lengths stay within what a run can allocate.
  std::vector<uint8_t> memory[4];
  WAVEHDR headers[4] = {};
  for (size_t at = 44; at + 6 <= size; at += 6) {
    const uint8_t kind = data[at];
    const uint8_t pick = data[at + 1];
    const uint32_t value = Word(data + at + 2);
    HWAVEOUT h = out[pick & 1];
    WAVEHDR* header = &headers[(pick >> 1) & 3];
    switch (kind % 11) {
      case 0: {
        std::vector<uint8_t>& m = memory[(pick >> 1) & 3];
        if ((header->dwFlags & WHDR_PREPARED) != 0) break;  // the program keeps prepared data alive
        m.assign(value % 65536, static_cast<uint8_t>(value));
        header->lpData = reinterpret_cast<LPSTR>(m.data());
        header->dwBufferLength = static_cast<DWORD>(m.size());
        hookedWaveOutPrepareHeader(h, header);
        break;
      }
      case 1:
        hookedWaveOutWrite(h, header);
        break;
      case 2:
        hookedWaveOutUnprepareHeader(h, header);
        break;
      case 3:
        hookedWaveOutReset(h);
        break;
      case 4: {
        std::vector<uint8_t>& m = memory[(pick >> 1) & 3];
        if ((header->dwFlags & WHDR_PREPARED) != 0) break;
        m.assign(value % 65536, 0);
        header->lpData = reinterpret_cast<LPSTR>(m.data());
        header->dwBufferLength = static_cast<DWORD>(m.size());
        hookedWaveInPrepareHeader(in, header);
        break;
      }
      case 5:
        hookedWaveInAddBuffer(in, header);
        break;
      case 6:
        hookedWaveInStart(in);
        break;
      case 7:
        hookedWaveInReset(in);
        break;
      case 8:
        hookedWaveInUnprepareHeader(in, header);
        break;
      case 9: {
        MMTIME t{};
        hookedWaveInGetPosition(in, &t);
        break;
      }
      default:
        state.Consume(value % 4096);
        break;
    }
    ksim::Advance(std::chrono::milliseconds(5));
  }
  // The program's headers must outlive the handles that queue them.
  hookedWaveOutClose(out[0]);
  hookedWaveOutClose(out[1]);
  hookedWaveInClose(in);
  ksim::RunUntilIdle();
  g_State = nullptr;
  return 0;
}
