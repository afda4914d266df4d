// The equalizer's preset file is the user's (and any program's) to edit: the
// reader takes any text, keeps its count within bounds, takes only named
// places below the count with names of at most 259 characters, and reads the
// same file the same way twice.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/pages/equalizer/eq_preset_file.h"
#include "fuzz/fuzz_machine.h"

namespace {

bool Same(const EqPresetFileContent& a, const EqPresetFileContent& b) {
  if (a.count != b.count || a.currentIndex != b.currentIndex || a.comboSelection != b.comboSelection) return false;
  if (std::memcmp(a.userBands, b.userBands, sizeof a.userBands) != 0) return false;
  if (a.presets.size() != b.presets.size()) return false;
  for (size_t i = 0; i < a.presets.size(); ++i) {
    if (a.presets[i].m_strName != b.presets[i].m_strName) return false;
    if (std::memcmp(a.presets[i].m_nBands, b.presets[i].m_nBands, sizeof a.presets[i].m_nBands) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  kfuzz::UseFuzzMachine();
  const char* path = "C:\\fuzz_kvicnfu.ini";
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) std::abort();
  DWORD written = 0;
  WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
  EqPresetFileContent once, again;
  ReadEqPresetFile(path, 7, &once);
  ReadEqPresetFile(path, 7, &again);
  if (!Same(once, again)) std::abort();
  if (once.count < 0 || once.count > EqPresetFileContent::kMaxPresets) std::abort();
  if (once.presets.size() > static_cast<size_t>(once.count)) std::abort();
  for (const CEqData& preset : once.presets) {
    const int length = preset.m_strName.GetLength();
    if (length == 0 || length > EqPresetFileContent::kMaxNameChars) std::abort();
  }
  DeleteFileA(path);
  return 0;
}
