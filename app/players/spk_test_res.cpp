// CSpkTestRes: clip loading, the interleaved test image and its file.
#include "app/players/spk_test_res.h"

#include <cstring>

#include "app/shell/common/app_settings.h"

namespace {

constexpr DWORD kWaveHeaderBytes = 44;
constexpr DWORD kTestRate = 8000;
constexpr char kTestFileName[] = "spktest_temp.wav";

void PutWord(BYTE* at, DWORD value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace

CSpkTestRes::CSpkTestRes() {
  for (int slot = 0; slot < kSpeakerSlots; ++slot) {
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(kSpeakerSlotTable[slot].WaveResource), "WAVE");
    HGLOBAL loaded = resource != nullptr ? LoadResource(nullptr, resource) : nullptr;
    const BYTE* image = loaded != nullptr ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    const DWORD size = resource != nullptr ? SizeofResource(nullptr, resource) : 0;
    if (image == nullptr || size < kWaveHeaderBytes) break;  // later slots stay silent
    DWORD dataBytes = 0;
    std::memcpy(&dataBytes, image + 40, sizeof(dataBytes));
    // The size word is not trusted past the resource's end.
    if (dataBytes > size - kWaveHeaderBytes) dataBytes = size - kWaveHeaderBytes;
    m_Clips[slot] = image + kWaveHeaderBytes;
    m_ClipBytes[slot] = dataBytes & ~1u;
  }
}

std::string CSpkTestRes::GetFilePath() {
  if (m_FilePath.empty()) {
    std::string folder = CAppSettings::GetInstance()->SettingsFolder();
    if (folder.empty()) return {};
    if (folder.back() != '\\') folder += '\\';
    m_FilePath = folder + kTestFileName;
  }
  return m_FilePath;
}

std::vector<BYTE> CSpkTestRes::TestWaveImage(const BYTE* clipSamples, DWORD clipBytes, int channels, int position) {
  const DWORD frames = clipBytes / 2;
  const DWORD blockAlign = 2 * static_cast<DWORD>(channels);
  const DWORD dataBytes = frames * blockAlign;
  std::vector<BYTE> out(kWaveHeaderBytes + dataBytes, 0);
  BYTE* h = out.data();
  std::memcpy(h, "RIFF", 4);
  PutWord(h + 4, 36 + dataBytes, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutWord(h + 16, 16, 4);
  PutWord(h + 20, 1, 2);  // PCM
  PutWord(h + 22, static_cast<DWORD>(channels), 2);
  PutWord(h + 24, kTestRate, 4);
  PutWord(h + 28, kTestRate * blockAlign, 4);
  PutWord(h + 32, blockAlign, 2);
  PutWord(h + 34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  PutWord(h + 40, dataBytes, 4);
  if (position >= 0 && position < channels) {
    for (DWORD i = 0; i < frames; ++i) {
      std::memcpy(&out[kWaveHeaderBytes + i * blockAlign + 2 * position], clipSamples + 2 * i, 2);
    }
  }
  return out;
}

BOOL CSpkTestRes::MakeTestWave(int channels, int slot) {
  // Counts above the speaker slots are refused: the image's block size and
  // length would overflow for a wild count and its samples be written past it.
  if (channels < 1 || channels > kSpeakerSlots || slot < 0 || slot >= kSpeakerSlots) return FALSE;
  m_Channels = channels;
  m_Slot = slot;
  m_Position = SpeakerChannelPosition(slot, channels);
  m_File = TestWaveImage(m_Clips[slot], m_ClipBytes[slot], channels, m_Position);
  return WriteTestFile();
}

BOOL CSpkTestRes::WriteTestFile() {
  const std::string path = GetFilePath();
  if (path.empty()) return FALSE;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, m_File.data(), static_cast<DWORD>(m_File.size()), &written, nullptr) &&
                  written == m_File.size();
  CloseHandle(file);
  return ok;
}
