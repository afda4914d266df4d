// WAV files: bit-exact round trips in every format, the header layout
// Windows expects, and malformed files refused with a clear error (never a
// read past the buffer; the sanitizer build watches that).
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "tests/support/sample_formats.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/signal_generators.h"
#include "tests/support/test_artifacts.h"

namespace ktest {
namespace {

uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) { return Get16(b, at) | (uint32_t{Get16(b, at + 2)} << 16); }
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Every code of the format is representable: integers as exact fractions, floats as themselves.
WavAudio MakeAudio(WavSampleFormat format, uint16_t channels, size_t frames, uint32_t seed) {
  WavAudio audio;
  audio.sampleRate = 44100;
  audio.channels = channels;
  audio.format = format;
  const size_t n = frames * channels;
  std::mt19937 engine(seed);
  std::vector<int32_t> codes(n);
  for (int32_t& c : codes) c = static_cast<int32_t>(engine());
  switch (format) {
    case WavSampleFormat::kInt16: {
      std::vector<int16_t> v(codes.begin(), codes.end());
      v[0] = -32768;
      v[1] = 32767;
      audio.samples = FromInt16(v);
      break;
    }
    case WavSampleFormat::kInt24:
      for (int32_t& c : codes) c >>= 8;
      codes[0] = -8388608;
      codes[1] = 8388607;
      audio.samples = FromInt24(codes);
      break;
    case WavSampleFormat::kInt32:
      codes[0] = INT32_MIN;
      codes[1] = INT32_MAX;
      audio.samples = FromInt32(codes);
      break;
    case WavSampleFormat::kFloat32:
      audio.samples = ToDouble(ToFloat(WhiteNoise(n, 2.0, seed)));  // beyond +-1 on purpose
      audio.samples[0] = 1e-40f;                                    // a denormal survives too
      break;
  }
  return audio;
}

TEST(WavFileTest, RoundTripsBitExactInEveryFormat) {
  const WavSampleFormat formats[] = {WavSampleFormat::kInt16, WavSampleFormat::kInt24, WavSampleFormat::kInt32,
                                     WavSampleFormat::kFloat32};
  for (WavSampleFormat format : formats) {
    for (uint16_t channels : {1, 2, 6, 8}) {
      const int bits = BitsPerSample(format);
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
      const WavAudio audio = MakeAudio(format, channels, 101, channels);  // odd: 24-bit mono needs a pad byte
      const std::vector<uint8_t> bytes = EncodeWav(audio);
      const bool extensible = channels > 2 || bits > 16;
      EXPECT_EQ(Get32(bytes, 16), extensible ? 40u : 16u);  // fmt size
      EXPECT_EQ(Get16(bytes, 20), extensible ? 0xFFFE : (format == WavSampleFormat::kFloat32 ? 3 : 1));
      EXPECT_EQ(Get32(bytes, 4) + 8, bytes.size());
      EXPECT_EQ(bytes.size() % 2, 0u);

      const WavAudio back = DecodeWav(bytes);
      EXPECT_EQ(back.format, format);
      EXPECT_EQ(back.channels, channels);
      EXPECT_EQ(back.sampleRate, 44100u);
      EXPECT_EQ(back.channelMask, extensible ? DefaultChannelMask(channels) : 0u);
      EXPECT_TRUE(back.samples == audio.samples) << "samples differ";
    }
  }
  EXPECT_EQ(DefaultChannelMask(8), 0x63Fu);
}

TEST(WavFileTest, KeepsAGivenChannelMaskAndGoesThroughFiles) {
  WavAudio audio = MakeAudio(WavSampleFormat::kInt24, 6, 480, 3);
  audio.channelMask = 0x60F;  // 5.1 with side surrounds
  const TemporaryFolder own((std::filesystem::temp_directory_path() / "kestrel-wav-file-test-XXXXXX").string());
  ASSERT_FALSE(own.Path().empty());
  const std::filesystem::path path = std::filesystem::path(own.Path()) / "mask.wav";
  WriteWav(path, audio);
  const WavAudio back = ReadWav(path);
  std::filesystem::remove(path);
  EXPECT_EQ(back.channelMask, 0x60Fu);
  EXPECT_EQ(back.Frames(), 480u);
  EXPECT_TRUE(back.samples == audio.samples);
  EXPECT_THROW(ReadWav(path), WavError);
}

TEST(WavFileTest, IntegerFormatsClipOnWrite) {
  WavAudio audio;
  audio.samples = {1.5, -1.5, 1.0, -1.0};
  const std::vector<double> expected = {32767.0 / 32768, -1.0, 32767.0 / 32768, -1.0};
  EXPECT_EQ(DecodeWav(EncodeWav(audio)).samples, expected);
  audio.samples.push_back(0);
  audio.channels = 2;
  EXPECT_THROW(EncodeWav(audio), WavError);  // not whole frames
}

struct Malformed {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
  const char* message;  // part of the error text
};

TEST(WavFileTest, RefusesMalformedFiles) {
  // Plain 16-bit stereo, 10 frames: RIFF header 12, fmt chunk at 12 (size 16), data chunk at 36, samples at 44.
  WavAudio plain;
  plain.channels = 2;
  plain.samples = ToDouble(ToFloat(WhiteNoise(20, 0.1, 1)));
  const std::vector<uint8_t> base = EncodeWav(plain);
  ASSERT_EQ(base.size(), 84u);
  // Extensible 24-bit 6-channel: cbSize at 36.
  const std::vector<uint8_t> ext = EncodeWav(MakeAudio(WavSampleFormat::kInt24, 6, 4, 2));

  const Malformed cases[] = {
      {"short file", [](auto& b) { b.resize(10); }, "too short"},
      {"not RIFF", [](auto& b) { b[0] = 'X'; }, "not a RIFF"},
      {"truncated file", [](auto& b) { b.resize(60); }, "runs past the end"},
      {"truncated data chunk", [](auto& b) { b.resize(60); Put32(b, 4, 52); }, "claims 40 bytes, only 16 left"},
      {"huge data size", [](auto& b) { Put32(b, 40, 0xFFFFFFF0u); }, "claims"},
      {"huge fmt size", [](auto& b) { Put32(b, 16, 0x7FFFFFFFu); }, "claims"},
      {"fmt size 14", [](auto& b) { Put32(b, 16, 14); }, "fmt chunk of 14 bytes"},
      {"fmt size 17", [](auto& b) { Put32(b, 16, 17); }, "fmt chunk of 17 bytes"},
      {"truncated chunk header", [](auto& b) { b.insert(b.end(), {'L', 'I', 'S', 'T'}); Put32(b, 4, 80); },
       "truncated chunk header"},
      {"zero channels", [](auto& b) { Put16(b, 22, 0); }, "zero channels"},
      {"block align", [](auto& b) { Put16(b, 32, 6); }, "block align"},
      {"byte rate", [](auto& b) { Put32(b, 28, 1000); }, "byte rate"},
      {"8-bit", [](auto& b) { Put16(b, 34, 8); }, "not supported"},
      {"no fmt", [](auto& b) { std::memcpy(&b[12], "junk", 4); }, "data chunk before fmt"},
      {"no data", [](auto& b) { std::memcpy(&b[36], "junk", 4); }, "no data chunk"},
      {"partial frame", [](auto& b) { Put32(b, 40, 39); }, "whole number"},
  };
  auto expectRefused = [](const std::vector<uint8_t>& original, const Malformed& c) {
    std::vector<uint8_t> bytes = original;
    c.damage(bytes);
    try {
      DecodeWav(bytes);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const WavError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  };
  for (const Malformed& c : cases) expectRefused(base, c);

  const Malformed extCases[] = {
      {"extra size past fmt", [](auto& b) { Put16(b, 36, 30); }, "runs past"},
      {"extra size too small", [](auto& b) { Put16(b, 36, 10); }, "needs 22"},
      {"valid bits", [](auto& b) { Put16(b, 38, 20); }, "valid bits"},
      {"sub-format", [](auto& b) { b[44] = 2; }, "sub-format"},
  };
  for (const Malformed& c : extCases) expectRefused(ext, c);
}

TEST(WavFileTest, AnyTruncationOrCorruptionIsRefusedCleanly) {
  const std::vector<uint8_t> good = EncodeWav(MakeAudio(WavSampleFormat::kInt24, 6, 5, 4));
  // Every prefix, with the RIFF size made to agree so the chunk walk itself is tested.
  for (size_t len = 0; len < good.size(); ++len) {
    std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
    if (len >= 8) Put32(bytes, 4, static_cast<uint32_t>(len - 8));
    EXPECT_THROW(DecodeWav(bytes), WavError) << "prefix of " << len;
  }
  // Random header damage: decoded or refused, nothing else.
  std::mt19937 engine(77);
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<uint8_t> bytes = good;
    for (int k = 0; k < 3; ++k) bytes[engine() % 72] = static_cast<uint8_t>(engine());
    try {
      const WavAudio audio = DecodeWav(bytes);
      EXPECT_EQ(audio.samples.size() % audio.channels, 0u);
    } catch (const WavError&) {
    }
  }
}

// The artifact folder pointed at a new folder of the case's own for its
// life: what it reads back no other run at the same time writes.
class OwnArtifactFolder {
 public:
  OwnArtifactFolder() {
    if (const char* given = std::getenv("KESTREL_TEST_ARTIFACTS")) given_ = given;
    if (!folder_.Path().empty()) ::setenv("KESTREL_TEST_ARTIFACTS", folder_.Path().c_str(), 1);
  }
  ~OwnArtifactFolder() {
    if (given_) {
      ::setenv("KESTREL_TEST_ARTIFACTS", given_->c_str(), 1);
    } else {
      ::unsetenv("KESTREL_TEST_ARTIFACTS");
    }
  }
  const std::string& Path() const { return folder_.Path(); }

 private:
  const TemporaryFolder folder_{(std::filesystem::temp_directory_path() / "kestrel-artifacts-test-XXXXXX").string()};
  std::optional<std::string> given_;
};

TEST(TestArtifactsTest, SavesFloatWavNamedAfterTheTest) {
  const OwnArtifactFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  EXPECT_TRUE(SaveWavIfFailed("passing", std::vector<float>{1.0f}, 1, 48000).empty());
  const std::vector<float> driver = {16384.0f, -32768.0f, 0.0f, 8192.0f};
  const std::filesystem::path path = SaveWavArtifact("out/put", driver, 2, 48000, kDriverFullScale);
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::equivalent(path.parent_path(), folder.Path()));
  EXPECT_EQ(path.filename(), "TestArtifactsTest.SavesFloatWavNamedAfterTheTest-out_put.wav");
  const WavAudio back = ReadWav(path);
  EXPECT_EQ(back.format, WavSampleFormat::kFloat32);
  EXPECT_EQ(back.channels, 2);
  EXPECT_EQ(back.samples, (std::vector<double>{0.5, -1.0, 0.0, 0.25}));
  // A bad request is reported, not thrown.
  EXPECT_TRUE(SaveWavArtifact("odd", driver, 3, 48000).empty());
}

// A file published from the test's own folder lands whole under its name
// (a subfolder made for it), replacing an older one, with no part left
// beside it; one that cannot be read is reported, not thrown.
TEST(TestArtifactsTest, PublishesAFileWholeUnderItsName) {
  const OwnArtifactFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const TemporaryFolder own{(std::filesystem::temp_directory_path() / "kestrel-publish-test-XXXXXX").string()};
  const std::filesystem::path file = std::filesystem::path(own.Path()) / "shot.png";
  for (const std::string text : {"first picture", "second"}) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(text.c_str(), out);
    std::fclose(out);
    const std::filesystem::path published = PublishArtifact(file, "Suite/1-shot.png");
    ASSERT_EQ(published, std::filesystem::path(folder.Path()) / "Suite" / "1-shot.png");
    std::FILE* in = std::fopen(published.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char back[32] = {};
    const size_t read = std::fread(back, 1, sizeof back, in);
    std::fclose(in);
    EXPECT_EQ(std::string(back, read), text);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(folder.Path()) / "Suite"),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_TRUE(PublishArtifact(std::filesystem::path(own.Path()) / "none.png", "Suite/none.png").empty());
}

}  // namespace
}  // namespace ktest
