// CWaveFile over hand-built RIFF files: the format comes from the "fmt "
// chunk wherever it sits, and anything but a plain PCM wave with samples is
// refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/players/wave_file.h"
#include "tests/support/win32_files_fixture.h"

namespace {

// The chunk is a 4-byte id, the body size as a 32-bit value and then the body. A pad byte follows
// an odd body, keeping the next chunk word-aligned: for example, "INFOxyz" is 7 bytes, so the
// chunk is 8 + 7 + 1 = 16 bytes.
std::string Chunk(const char* id, const std::string& body) {
  std::string out(id, 4);
  const uint32_t size = static_cast<uint32_t>(body.size());
  out.append(reinterpret_cast<const char*>(&size), 4);
  out += body;
  if (body.size() % 2 != 0) out += '\0';
  return out;
}

std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0) {
  // Block align is channels times bytes per sample, for example 2 * 16 / 8 = 4, and the byte rate
  // is 44100 * 4 = 176400. `extra` zero bytes lengthen the body: 2 gives an 18-byte format and 24
  // gives a 40-byte one.
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  const uint32_t bytesPerSecond = rate * align;
  std::string body;
  auto put = [&](const void* p, size_t n) { body.append(static_cast<const char*>(p), n); };
  put(&tag, 2), put(&channels, 2), put(&rate, 4), put(&bytesPerSecond, 4), put(&align, 2), put(&bits, 2);
  body.append(extra, '\0');
  return Chunk("fmt ", body);
}

// The RIFF size covers "WAVE" plus every chunk after it.
std::string Riff(const std::string& chunks) { return Chunk("RIFF", "WAVE" + chunks); }

using WaveFileTest = ktest::Win32FilesTest;

TEST_F(WaveFileTest, ReadsThePcmFormatFromItsChunk) {
  const std::string samples(400, '\x11');
  struct Case {
    const char* what;
    std::string file;
    bool ok;
  };
  // Only the first three cases are accepted. The checks at the bottom of the loop expect their 2
  // channels, 44100 Hz and 400 data bytes.
  const Case cases[] = {
      {"canonical", Riff(Fmt(1, 2, 44100, 16) + Chunk("data", samples)), true},
      {"a list chunk first", Riff(Chunk("LIST", "INFOxyz") + Fmt(1, 2, 44100, 16) + Chunk("data", samples)), true},
      {"18-byte format", Riff(Fmt(1, 2, 44100, 16, 2) + Chunk("data", samples)), true},
      {"float samples", Riff(Fmt(3, 2, 44100, 32) + Chunk("data", samples)), false},
      {"extensible format (40 bytes)", Riff(Fmt(0xFFFE, 2, 44100, 16, 24) + Chunk("data", samples)), false},
      {"no channels", Riff(Fmt(1, 0, 44100, 16) + Chunk("data", samples)), false},
      {"no bits", Riff(Fmt(1, 2, 44100, 0) + Chunk("data", samples)), false},
      {"empty data", Riff(Fmt(1, 2, 44100, 16) + Chunk("data", "")), false},
      {"no data chunk", Riff(Fmt(1, 2, 44100, 16)), false},
      {"not RIFF", "RIFX" + Riff(Fmt(1, 2, 44100, 16) + Chunk("data", samples)).substr(4), false},
      {"cut short", Riff(Fmt(1, 2, 44100, 16) + Chunk("data", samples)).substr(0, 30), false},
  };
  // Every case rewrites the same path, so each read sees only that case's bytes.
  for (const Case& c : cases) {
    WriteWhole("C:\\clip.wav", c.file);
    WAVEFORMATEX format{};
    DWORD bytes = 0;
    // GetInfo returns a BOOL, so the expected value is compared as TRUE or FALSE rather than as a
    // bool.
    ASSERT_EQ(CWaveFile::GetInfo("C:\\clip.wav", &format, &bytes), c.ok ? TRUE : FALSE) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(format.nChannels, 2) << c.what;
    EXPECT_EQ(format.nSamplesPerSec, 44100u) << c.what;
    EXPECT_EQ(format.nBlockAlign, 4) << c.what;
    EXPECT_EQ(bytes, samples.size()) << c.what;
  }
  // A missing file fails before any output pointer is used, so null pointers are passed here.
  EXPECT_FALSE(CWaveFile::GetInfo("C:\\missing.wav", nullptr, nullptr));
}

TEST_F(WaveFileTest, OpenLeavesTheFileAtItsSamples) {
  std::string samples;
  // Sample bytes 0 to 99 make each byte's position visible, so a read that started anywhere other
  // than the data start would compare unequal.
  for (int i = 0; i < 100; ++i) samples += static_cast<char>(i);
  WriteWhole("C:\\clip.wav", Riff(Chunk("LIST", "INFO") + Fmt(1, 1, 8000, 16) + Chunk("data", samples)));
  CWaveFile file;
  WAVEFORMATEX format{};
  DWORD bytes = 0;
  ASSERT_TRUE(file.Open("C:\\clip.wav", &format, &bytes));
  std::vector<char> read(200);
  EXPECT_EQ(file.Read(read.data(), 60), 60u);
  EXPECT_EQ(std::string(read.data(), 60), samples.substr(0, 60));
  // Only 40 of the 100 sample bytes remain after the first read, so a larger request is cut to the
  // end of the data.
  EXPECT_EQ(file.Read(read.data(), 100), 40u) << "the rest of the samples";
  file.Close();
  // After Close, reads return 0.
  EXPECT_EQ(file.Read(read.data(), 10), 0u);
}

}  // namespace
