// Feeds the players' wave readers a file made of the input: the DIVO
// player's chunk walk (format from "fmt ", data cut to the file) and the
// DirectSound player's multimedia-file reader with its sample reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <ksim/files.h>
#include <w32sim/machine.h>

#include "app/players/wave_file.h"
#include "app/players/wave_player_divo.h"

namespace {

constexpr char kPath[] = "C:\\fuzz.wav";

void Prepare() {
  static const bool ready = [] {
    if (ksim::UseTemporaryStateFolder().empty()) std::abort();
    std::atexit([] { ksim::RemoveTemporaryStateFolder(); });
    return true;
  }();
  (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  HANDLE file = CreateFileA(kPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);

  file = CreateFileA(kPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DivoWaveFormat format;
    DWORD dataBytes = 0;
    if (ReadWaveLayout(file, GetFileSize(file, nullptr), &format, &dataBytes) && dataBytes > size) std::abort();
    CloseHandle(file);
  }

  CWaveFile wave;
  WAVEFORMATEX format{};
  DWORD dataBytes = 0;
  if (wave.Open(kPath, &format, &dataBytes)) {
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels == 0) std::abort();
    std::vector<char> samples(dataBytes < 65536 ? dataBytes : 65536);
    if (!samples.empty() && wave.Read(samples.data(), static_cast<DWORD>(samples.size())) > samples.size()) {
      std::abort();
    }
  }
  return 0;
}
