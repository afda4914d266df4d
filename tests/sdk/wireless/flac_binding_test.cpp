// "flac.dll" bound from the program folder with all three functions, the
// packet sizes per compression kind, and coded packets read back by libFLAC.
#include "sdk/wireless/flac_binding.h"

#include <gtest/gtest.h>
#include <w32sim/modules.h>

#include <cmath>

#include "outside/flac_library.h"
#include "outside/modules.h"
#include "tests/support/win32_fixture.h"

namespace {

using kvwireless::FlacLibrary;

// The full path flac.dll is bound from; the load counts below are looked up by it.
constexpr char kFlacPath[] = "C:\\Program Files\\Kestrel\\flac.dll";

class FlacBindingTest : public ktest::Win32Test {
 protected:
  // Each test starts with the outside modules registered. TearDown registers them again, so a
  // partial flac.dll registered by a test is replaced.
  void SetUp() override {
    Win32Test::SetUp();
    outside::RegisterOutsideModules();
  }
  void TearDown() override {
    // Unbinding first releases any load the test left, before the modules are registered again.
    kvwireless::UnbindFlac(&flac_);
    outside::RegisterOutsideModules();
    Win32Test::TearDown();
  }
  FlacLibrary flac_;
};

// Binding twice loads the module once, and unbinding drops the count to 0 and clears stream. Each
// loop round registers a flac.dll lacking one of its three functions. The bind then fails, module
// stays null, and nothing stays loaded.
TEST_F(FlacBindingTest, BindsByFullPathAndRequiresEveryFunction) {
  ASSERT_TRUE(kvwireless::BindFlac(&flac_));
  EXPECT_EQ(w32sim::ModuleLoadCount(kFlacPath), 1);
  EXPECT_TRUE(kvwireless::BindFlac(&flac_)) << "bound again without a second load";
  EXPECT_EQ(w32sim::ModuleLoadCount(kFlacPath), 1);
  kvwireless::UnbindFlac(&flac_);
  EXPECT_EQ(w32sim::ModuleLoadCount(kFlacPath), 0);
  EXPECT_EQ(flac_.stream, nullptr);

  for (int missing = 0; missing < 3; ++missing) {
    outside::RegisterPartialFlac(missing != 0, missing != 1, missing != 2);
    EXPECT_FALSE(kvwireless::BindFlac(&flac_)) << missing;
    EXPECT_EQ(flac_.module, nullptr);
    EXPECT_EQ(w32sim::ModuleLoadCount(kFlacPath), 0);
  }
}

// Compression 1 readies the FLAC coder and gives 2304 bytes per channel pair: 2, 4 and 6 channels
// give 2304, 4608 and 6912. Compression 2 readies the packer only for 2 channels. The other kinds
// get the sizes listed without readying either.
TEST_F(FlacBindingTest, PacketSizePerCompressionKind) {
  ASSERT_TRUE(kvwireless::BindFlac(&flac_));
  struct Case {
    int compression, channels;
    uint16_t format;
    uint16_t dataLength;
    bool flacReady, packerReady;
  } cases[] = {
      {1, 2, 0, 2304, true, false}, {1, 4, 0, 4608, true, false}, {1, 6, 0, 6912, true, false},
      {2, 2, 0, 1352, false, true}, {2, 4, 0, 2704, false, false}, {2, 6, 0, 2328, false, false},
      {5, 2, 0, 1352, false, false}, {3, 2, 0, 1440, false, false}, {4, 2, 1, 1200, false, false},
      {0, 2, 0, 1200, false, false},
  };
  for (const Case& c : cases) {
    kvwireless::StreamFormatRecord format;
    format.channels = c.channels;
    format.format = c.format;
    kvwireless::StreamCoding coding;
    EXPECT_EQ(kvwireless::FrameSizeFor(format, 200, c.compression, flac_, &coding), c.dataLength)
        << c.compression << "/" << c.channels;
    EXPECT_EQ(coding.flacReady != 0, c.flacReady);
    EXPECT_EQ(coding.packer.channels == 2, c.packerReady);
    // A readied coder is shut down before the next case readies another.
    if (coding.flacReady) flac_.streamExit(0);
  }
}

TEST_F(FlacBindingTest, CodedPacketsDecodeBackToThePcm) {
  ASSERT_TRUE(kvwireless::BindFlac(&flac_));
  for (int channels : {2, 6}) {
    SCOPED_TRACE(channels);
    ASSERT_NE(flac_.streamInit(channels, 48), 0);
    // 2304 bytes per channel pair, so 6 channels give 3 × 2304 = 6912, the same sizes FrameSizeFor
    // gives for compression 1.
    const int packetBytes = channels / 2 * 2304;
    std::vector<int16_t> pcm;
    std::vector<uint8_t> coded;
    std::vector<uint8_t> out(static_cast<size_t>(packetBytes));
    for (int packet = 0; packet < 8; ++packet) {
      std::vector<int16_t> block(static_cast<size_t>(packetBytes) / 2);
      for (size_t i = 0; i < block.size(); ++i) {
        // The frame index counts across all earlier packets, so the sine runs on across packet
        // boundaries. Each channel uses a different frequency multiple, 1 + channel.
        size_t frame = pcm.size() / channels + i / channels;
        block[i] = static_cast<int16_t>(std::lround(9000 * std::sin(0.01 * frame * (1 + i % channels))));
      }
      int length = -1;
      // out holds one input packet's worth of bytes, and the coded length must fit in it.
      ASSERT_EQ(flac_.stream(block.data(), packetBytes, out.data(), &length), 0);
      ASSERT_GE(length, 0);
      ASSERT_LE(length, packetBytes);
      coded.insert(coded.end(), out.begin(), out.begin() + length);
      pcm.insert(pcm.end(), block.begin(), block.end());
    }
    flac_.streamExit(0);
    std::vector<int16_t> decoded;
    int decodedChannels = 0;
    ASSERT_TRUE(outside::DecodeFlacStream(coded, &decoded, &decodedChannels));
    EXPECT_EQ(decodedChannels, channels);
    // The coder holds one packet back; the rest arrives bit-exact.
    ASSERT_EQ(decoded.size(), pcm.size() - static_cast<size_t>(packetBytes) / 2);
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), pcm.begin()));
  }
  int length = 0;
  uint8_t byte = 0;
  // Once streamExit has run, the stream call must fail even for a 1-byte input.
  EXPECT_NE(flac_.stream(&byte, 1, &byte, &length), 0) << "no coder after exit";
}

}  // namespace
