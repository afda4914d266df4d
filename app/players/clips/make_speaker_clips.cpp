// Build-time maker of the application's WAVE clips: one 8 kHz mono 16-bit
// tone per speaker slot, each at its own frequency so a test can tell where
// a slot landed, and the 48 kHz mono noise clip; written as a C++ source of
// byte arrays (argument 1). Run by the build, not shipped.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/players/speaker_clip_tones.h"

namespace {

void PutWord(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The canonical 44-byte RIFF image of mono 16-bit samples.
std::vector<uint8_t> WaveImage(const std::vector<int16_t>& samples, uint32_t rate) {
  std::vector<uint8_t> out;
  const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 2);
  for (char c : std::string("RIFF")) out.push_back(static_cast<uint8_t>(c));
  PutWord(out, 36 + dataSize, 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<uint8_t>(c));
  PutWord(out, 16, 4);
  PutWord(out, 1, 2);
  PutWord(out, 1, 2);
  PutWord(out, rate, 4);
  PutWord(out, rate * 2, 4);
  PutWord(out, 2, 2);
  PutWord(out, 16, 2);
  for (char c : std::string("data")) out.push_back(static_cast<uint8_t>(c));
  PutWord(out, dataSize, 4);
  for (int16_t s : samples) PutWord(out, static_cast<uint16_t>(s), 2);
  return out;
}

void WriteArray(FILE* file, const char* name, const std::vector<uint8_t>& bytes) {
  std::fprintf(file, "extern const unsigned char %s[%zu];\nconst unsigned char %s[%zu] = {", name, bytes.size(), name,
               bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) std::fprintf(file, "%s%u,", i % 24 == 0 ? "\n    " : "", bytes[i]);
  std::fprintf(file, "\n};\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* file = std::fopen(argv[1], "w");
  if (file == nullptr) return 1;
  std::fprintf(file, "// Made by make_speaker_clips at build time.\n#include <cstddef>\n\n");
  for (int slot = 0; slot < kSpeakerClipCount; ++slot) {
    std::vector<int16_t> samples(kSpeakerClipFrames);
    for (int i = 0; i < kSpeakerClipFrames; ++i) {
      const double phase = 2 * M_PI * SpeakerClipToneHz(slot) * i / kSpeakerClipRate;
      samples[i] = static_cast<int16_t>(std::lround(kSpeakerClipPeak * std::sin(phase)));
    }
    WriteArray(file, ("kSpeakerClip" + std::to_string(slot)).c_str(), WaveImage(samples, kSpeakerClipRate));
  }
  // Noise from a fixed seed (the C library's LCG, bits 16-30), so every build makes the same clip.
  std::vector<int16_t> noise(kNoiseClipFrames);
  uint32_t state = 5049;
  for (int16_t& s : noise) {
    state = state * 214013u + 2531011u;
    s = static_cast<int16_t>(static_cast<int>((state >> 16) & 0x7FFF) - 0x4000);
  }
  WriteArray(file, "kNoiseClip", WaveImage(noise, kNoiseClipRate));
  std::fprintf(file, "extern const unsigned char* const kSpeakerClips[%d];\n", kSpeakerClipCount);
  std::fprintf(file, "const unsigned char* const kSpeakerClips[%d] = {", kSpeakerClipCount);
  for (int slot = 0; slot < kSpeakerClipCount; ++slot) std::fprintf(file, "kSpeakerClip%d, ", slot);
  std::fprintf(file, "};\nextern const size_t kSpeakerClipBytes, kNoiseClipBytes;\n");
  std::fprintf(file, "const size_t kSpeakerClipBytes = sizeof(kSpeakerClip0);\n");
  std::fprintf(file, "const size_t kNoiseClipBytes = sizeof(kNoiseClip);\n");
  return std::fclose(file) == 0 ? 0 : 1;
}
