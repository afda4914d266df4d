// WAV files read and written block by block: what the block writer writes the
// whole-file reader reads back exactly; streamed files (sizes unknown) play
// to their end; malformed headers are refused before any sample is read;
// a short file is noticed; an unwritable output gives the system's reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/common/wav_stream.h"

namespace {

namespace fs = std::filesystem;
using ktest::WavAudio;
using ktest::WavSampleFormat;

class WavStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("wav-stream-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  static std::vector<double> ReadAll(ktest::WavStreamReader& reader, size_t block) {
    std::vector<double> all, part;
    while (!reader.AtEnd()) {
      if (reader.Read(block, &part) == 0 && reader.AtEnd()) break;
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }
  fs::path dir_;
};

WavAudio Ramp(WavSampleFormat format, uint16_t channels, size_t frames) {
  WavAudio a;
  a.format = format;
  a.channels = channels;
  a.sampleRate = 44100;
  const double lsb = format == WavSampleFormat::kInt24 ? 1.0 / 8388608.0 : 1.0 / 32768.0;
  // Whole steps of the format, so every sample is exact.
  for (size_t i = 0; i < frames * channels; ++i) a.samples.push_back((std::fmod(i * 997.0, 60000.0) - 30000.0) * lsb);
  return a;
}

void PatchLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(WavStreamTest, BlocksWrittenAndReadMatchTheWholeFileCodec) {
  for (WavSampleFormat format : {WavSampleFormat::kInt16, WavSampleFormat::kInt24}) {
    const WavAudio audio = Ramp(format, 3, 1001);  // odd byte count for 16-bit x 3 x 1001
    const int bits = ktest::BitsPerSample(format);
    const std::string path = (dir_ / "out.wav").string();
    {
      ktest::WavFormat f;
      f.format = format;
      f.channels = 3;
      f.sampleRate = audio.sampleRate;
      ktest::WavStreamWriter writer(path, f);
      for (size_t at = 0; at < audio.samples.size(); at += 3 * 256) {
        std::vector<int32_t> block;
        for (size_t i = at; i < std::min(audio.samples.size(), at + 3 * 256); ++i) {
          block.push_back(static_cast<int32_t>(std::lround(audio.samples[i] * std::ldexp(1.0, bits - 1))));
        }
        writer.Write(block);
      }
      EXPECT_EQ(writer.FramesWritten(), 1001u);
      writer.Finish();
    }
    const WavAudio whole = ktest::ReadWav(path);
    EXPECT_EQ(whole.samples, audio.samples);
    EXPECT_EQ(whole.channelMask, ktest::DefaultChannelMask(3));
    ktest::WavStreamReader reader(path);
    EXPECT_EQ(reader.AnnouncedFrames(), 1001u);
    EXPECT_EQ(ReadAll(reader, 100), audio.samples);
    EXPECT_FALSE(reader.EndedShort());
  }
}

// Writers to a pipe leave both sizes unknown (all ones, or zero): the data runs to the end of the file.
TEST_F(WavStreamTest, StreamedFilesPlayToTheirEnd) {
  const WavAudio audio = Ramp(WavSampleFormat::kInt16, 2, 500);
  for (uint32_t unknown : {0xFFFFFFFFu, 0u}) {
    std::vector<uint8_t> bytes = ktest::EncodeWav(audio);
    PatchLe32(bytes, 4, unknown);
    PatchLe32(bytes, 40, unknown);
    ktest::WavStreamReader reader(Put("streamed.wav", bytes));
    EXPECT_FALSE(reader.AnnouncedFrames().has_value());
    EXPECT_EQ(ReadAll(reader, 64), audio.samples);
    EXPECT_FALSE(reader.EndedShort());
  }
}

// From a pipe, the placeholder size some writers leave there (0x7FFFF000,
// not a whole number of 6-byte frames) also means "to the end".
TEST_F(WavStreamTest, APipeWritersPlaceholderSizeReadsToTheEnd) {
  const WavAudio audio = Ramp(WavSampleFormat::kInt16, 3, 300);
  std::vector<uint8_t> bytes = ktest::EncodeWav(audio);
  PatchLe32(bytes, 4, 0x7FFFF000 + 60);
  PatchLe32(bytes, 64, 0x7FFFF000);  // the extensible header's data size
  std::FILE* pipe = fmemopen(bytes.data(), bytes.size(), "rb");
  ASSERT_NE(pipe, nullptr);
  {
    ktest::WavStreamReader reader(pipe, "pipe");
    EXPECT_FALSE(reader.AnnouncedFrames().has_value());
    EXPECT_EQ(ReadAll(reader, 64), audio.samples);
    EXPECT_FALSE(reader.EndedShort());
  }
  std::fclose(pipe);
}

TEST_F(WavStreamTest, AFileShorterThanItsDataChunkIsNoticed) {
  std::vector<uint8_t> bytes = ktest::EncodeWav(Ramp(WavSampleFormat::kInt16, 2, 500));
  PatchLe32(bytes, 4, 0xFFFFFFFF);  // the RIFF size gives no hint
  bytes.resize(bytes.size() - 401);  // 100 frames and a quarter missing
  ktest::WavStreamReader reader(Put("short.wav", bytes));
  EXPECT_EQ(ReadAll(reader, 64).size(), 2u * 399);
  EXPECT_TRUE(reader.EndedShort());
}

TEST_F(WavStreamTest, MalformedInputIsRefusedFromItsHeader) {
  const std::vector<uint8_t> good = ktest::EncodeWav(Ramp(WavSampleFormat::kInt16, 2, 10));
  auto with = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b = good;
    PatchLe32(b, at, v);
    return b;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "too short"},
      {"not riff", std::vector<uint8_t>(4096, 0), "not a RIFF/WAVE file"},
      {"riff past end", with(4, 100000), "runs past the end"},
      {"chunk past riff", with(16, 5000), "claims 5000 bytes"},
      {"huge fmt", with(16, 0x7FFFFFF0) , "claims"},
      {"bad fmt tag", with(20, 0x00020055), "format tag"},
      {"ragged data", with(40, 39), "whole number"},
      {"no data", std::vector<uint8_t>(good.begin(), good.begin() + 36), "no data chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.bytes;
    if (std::string(c.name) == "no data") PatchLe32(bytes, 4, 28);
    try {
      ktest::WavStreamReader reader(Put("bad.wav", bytes));
      ADD_FAILURE() << "accepted";
    } catch (const ktest::WavError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // An endless non-WAV stream is refused from its first bytes.
  EXPECT_THROW(ktest::WavStreamReader("/dev/zero"), ktest::WavError);
  EXPECT_THROW(ktest::WavStreamReader(dir_.string()), ktest::WavError);
}

TEST_F(WavStreamTest, UnopenableFilesGiveTheSystemsReason) {
  try {
    ktest::WavStreamReader reader((dir_ / "missing.wav").string());
    ADD_FAILURE() << "opened a missing file";
  } catch (const ktest::WavError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  ktest::WavFormat f;
  f.channels = 2;
  f.sampleRate = 48000;
  try {
    ktest::WavStreamWriter writer((dir_ / "no-such-folder" / "out.wav").string(), f);
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const ktest::WavError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

}  // namespace
