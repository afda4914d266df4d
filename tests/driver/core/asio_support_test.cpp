// The ASIO support object through the user-mode link: channel ids and kinds,
// records that must hold their data, rings mapped into the opening program
// only, the 32- and 64-bit ring answers, render channels whose audio reaches
// the device, and channels released when their program ends.
#include <ksim/clock.h>
#include <ksim/pool.h>

#include <cmath>

#include "driver/core/asio_support.h"
#include "tests/driver/core/sharing_fixture.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/render_job.h"

namespace ktest {
namespace {

// Answers echo the whole request buffer, so data fields sit at kData plus their offset, while
// At<ULONG>(0) reads the header's first field: the channel id.
constexpr size_t kData = sizeof(AsioRequest);

class AsioSupportTest : public SharingTest {
 protected:
  // Builds the header with the given channel, op and subOp, and a size taken from data.size(), so
  // the header always agrees with what follows it; the answer covers the header and the data
  // together.
  Answer Asio(Program& program, ULONG channel, ULONG op, ULONG subOp, const std::vector<uint8_t>& data) {
    AsioRequest request{channel, op, subOp, static_cast<ULONG>(data.size())};
    std::vector<uint8_t> buffer = BytesOf(request);
    buffer.insert(buffer.end(), data.begin(), data.end());
    return Control(program, IOCTL_KESTREL_ASIO_REQUEST, buffer);
  }
  // Opens a channel; its id, or 0.
  ULONG OpenChannel(Program& program, ULONG capture, ULONG digital, NTSTATUS* status = nullptr) {
    // Open data is 24 bytes: the capture flag in bytes 0–3 and the digital flag in bytes 4–7, with
    // the rest zero.
    std::vector<uint8_t> data(24);
    std::memcpy(data.data(), &capture, 4);
    std::memcpy(data.data() + 4, &digital, 4);
    // Opens always go to channel 0; a successful answer carries the new id in the header's channel
    // field, which is why 0 can stand for failure.
    const Answer answer = Asio(program, 0, ASIO_OP_OPEN, 2, data);
    if (status != nullptr) *status = answer.Status;
    return answer.Status == STATUS_SUCCESS ? answer.At<ULONG>(0) : 0;
  }
  // Builds a PCM format. For example, (2, 48000, 16) gives nBlockAlign 4 and nAvgBytesPerSec
  // 192000.
  static std::vector<uint8_t> Format(USHORT channels, ULONG rate, USHORT bits) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    std::vector<uint8_t> out = BytesOf(f);
    // The data is cut or padded to exactly 18 bytes, whatever sizeof(WAVEFORMATEX) is in this
    // build.
    out.resize(18);
    return out;
  }
};

// The first open sends all-zero data, so it asks for a render channel that is not digital.
TEST_F(AsioSupportTest, OpenAnswersTheKindsLimitsAndReusesTheLowestFreeId) {
  Program program = StartProgram();
  std::vector<uint8_t> data(24);
  const Answer first = Asio(program, 0, ASIO_OP_OPEN, 2, data);
  ASSERT_EQ(first.Status, STATUS_SUCCESS);
  EXPECT_EQ(first.At<ULONG>(0), 1u);
  // The answer's data holds these four values at offsets 8, 12, 16 and 22.
  EXPECT_EQ(first.At<ULONG>(kData + 8), 96000u);
  EXPECT_EQ(first.At<ULONG>(kData + 12), 8000u);
  EXPECT_EQ(first.At<USHORT>(kData + 16), 8u);
  EXPECT_EQ(first.At<USHORT>(kData + 22), 16u);

  std::vector<ULONG> ids = {1};
  // Opens the rest of the ids in order. The last one being 64 shows that ids run from 1 up to
  // ASIO_CHANNEL_IDS.
  for (int i = 1; i < ASIO_CHANNEL_IDS; ++i) ids.push_back(OpenChannel(program, 0, 0));
  EXPECT_EQ(ids.back(), 64u);
  NTSTATUS status = 0;
  EXPECT_EQ(OpenChannel(program, 0, 0, &status), 0u) << "the 65th";
  EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Asio(program, 17, ASIO_OP_CLOSE, 2, {}).Status, STATUS_SUCCESS);
  // After 17 is closed, the next open gets 17 rather than a higher id, so the lowest free id is
  // reused.
  EXPECT_EQ(OpenChannel(program, 0, 0), 17u);
  EXPECT_EQ(OpenChannel(program, 1, 1, &status), 0u) << "capture and digital at once";
}

TEST_F(AsioSupportTest, RecordsThatDoNotHoldTheirDataAndForeignChannelsAreRefused) {
  Program owner = StartProgram();
  Program other = StartProgram();
  const ULONG id = OpenChannel(owner, 0, 0);
  ASSERT_NE(id, 0u);
  // The claimed data size plus the 16-byte header wraps past 32 bits, and only 24 data bytes
  // really follow; the record must be refused rather than read past its end.
  AsioRequest wrapping{id, 3, 1, 0xFFFFFFF8};
  std::vector<uint8_t> buffer = BytesOf(wrapping);
  buffer.resize(40);
  EXPECT_EQ(Control(owner, IOCTL_KESTREL_ASIO_REQUEST, buffer).Status, STATUS_INVALID_PARAMETER);
  // 15 bytes is shorter than the header itself.
  EXPECT_EQ(Control(owner, IOCTL_KESTREL_ASIO_REQUEST, std::vector<uint8_t>(15)).Status, STATUS_INVALID_PARAMETER);
  // Op 3 subOp 1 needs 16 data bytes, so 15 is refused.
  EXPECT_EQ(Asio(owner, id, 3, 1, std::vector<uint8_t>(15)).Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Asio(owner, id, 6, 1, std::vector<uint8_t>(16)).Status, STATUS_INVALID_PARAMETER);
  // The removal notice is the driver's own and cannot come from a program.
  EXPECT_EQ(Asio(owner, 0xFFFFFFFF, ASIO_OP_REMOVAL, 2, std::vector<uint8_t>(16)).Status, STATUS_INVALID_PARAMETER);
  // Another program names a valid id but does not own it, so both the query and the close are
  // refused.
  EXPECT_EQ(Asio(other, id, 5, 1, std::vector<uint8_t>(4)).Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Asio(other, id, ASIO_OP_CLOSE, 2, {}).Status, STATUS_INVALID_PARAMETER);
  // Every refused request above left the owner's channel as it was: still stopped.
  EXPECT_EQ(Asio(owner, id, 5, 1, std::vector<uint8_t>(4)).At<ULONG>(kData), ULONG{ASIO_STATE_STOPPED});
}

TEST_F(AsioSupportTest, RenderFormatIsCheckedAndSetOnce) {
  Program program = StartProgram();
  const ULONG id = OpenChannel(program, 0, 0);
  // SubOp 3 only checks a format. 48000 is accepted and 1000 is not, and neither is kept, because
  // subOp 2 below still succeeds.
  EXPECT_EQ(Asio(program, id, 3, 3, Format(2, 48000, 16)).Status, STATUS_SUCCESS);
  EXPECT_NE(Asio(program, id, 3, 3, Format(2, 1000, 16)).Status, STATUS_SUCCESS);
  EXPECT_EQ(Asio(program, id, 3, 2, Format(0, 48000, 16)).Status, STATUS_INVALID_PARAMETER);
  ASSERT_EQ(Asio(program, id, 3, 2, Format(2, 48000, 16)).Status, STATUS_SUCCESS);
  // Setting the identical format again succeeds, but a different rate after it is refused: a
  // format is fixed once set.
  EXPECT_EQ(Asio(program, id, 3, 2, Format(2, 48000, 16)).Status, STATUS_SUCCESS) << "the same again";
  EXPECT_EQ(Asio(program, id, 3, 2, Format(2, 44100, 16)).Status, STATUS_INVALID_PARAMETER);
  // The 16 bytes returned follow the WAVEFORMATEX layout: nChannels at 2, nSamplesPerSec at 4 and
  // wBitsPerSample at 14.
  const Answer get = Asio(program, id, 3, 1, std::vector<uint8_t>(16));
  EXPECT_EQ(get.At<USHORT>(kData + 2), 2u);
  EXPECT_EQ(get.At<ULONG>(kData + 4), 48000u);
  EXPECT_EQ(get.At<USHORT>(kData + 14), 16u);
}

TEST_F(AsioSupportTest, RingAnswerFollowsTheCallersBitnessAndCarriesNoKernelAddress) {
  for (const bool is32Bit : {false, true}) {
    Program program = StartProgram(is32Bit);
    const ULONG id = OpenChannel(program, 0, 0);
    ASSERT_EQ(Asio(program, id, 3, 2, Format(2, 48000, 16)).Status, STATUS_SUCCESS);
    if (is32Bit) {
      // A 32-bit program needs only 8 bytes: the ring size and a 32-bit user address. The 0xEE
      // fill shows both words were really written.
      const Answer ring = Asio(program, id, 4, 1, std::vector<uint8_t>(8, 0xEE));
      ASSERT_EQ(ring.Status, STATUS_SUCCESS);
      EXPECT_GT(ring.At<ULONG>(kData), 8u);
      EXPECT_NE(ring.At<ULONG>(kData + 4), 0u);
    } else {
      // A 64-bit program must give 16 bytes, because its address needs 8.
      EXPECT_EQ(Asio(program, id, 4, 1, std::vector<uint8_t>(8)).Status, STATUS_INVALID_PARAMETER);
      const Answer ring = Asio(program, id, 4, 1, std::vector<uint8_t>(16, 0xEE));
      ASSERT_EQ(ring.Status, STATUS_SUCCESS);
      // The word after the size is written as 0 over the 0xEE fill, so no leftover bytes reach the
      // program.
      EXPECT_EQ(ring.At<ULONG>(kData + 4), 0u);
      // The ring information is 16 bytes: the size, 0 and the same user address.
      EXPECT_EQ(Asio(program, id, 7, 1, std::vector<uint8_t>(15)).Status, STATUS_INVALID_PARAMETER);
      const Answer info = Asio(program, id, 7, 1, std::vector<uint8_t>(16, 0xEE));
      ASSERT_EQ(info.Status, STATUS_SUCCESS);
      EXPECT_EQ(info.At<ULONG>(kData), ring.At<ULONG>(kData));
      EXPECT_EQ(info.At<ULONG>(kData + 4), 0u);
      EXPECT_EQ(info.At<ULONGLONG>(kData + 8), ring.At<ULONGLONG>(kData + 8)) << "the same mapping";
      const Answer longer = Asio(program, id, 7, 1, std::vector<uint8_t>(24, 0xEE));
      ASSERT_EQ(longer.Status, STATUS_SUCCESS);
      // The bytes past 16 keep their fill, so the information answer writes no more than 16 bytes.
      EXPECT_EQ(longer.At<ULONGLONG>(kData + 16), 0xEEEEEEEEEEEEEEEEull) << "nothing more is written";
    }
  }
}

TEST_F(AsioSupportTest, RenderChannelPlaysItsRingAndStopRewindsIt) {
  Program program = StartProgram();
  const ULONG id = OpenChannel(program, 0, 0);
  ASSERT_EQ(Asio(program, id, 3, 2, Format(2, 48000, 16)).Status, STATUS_SUCCESS);
  const Answer ring = Asio(program, id, 4, 1, std::vector<uint8_t>(16));
  ASSERT_EQ(ring.Status, STATUS_SUCCESS);
  // The user address is usable here as a pointer, because the ring is mapped into the program
  // running this test.
  auto* header = reinterpret_cast<volatile uint32_t*>(ring.At<ULONGLONG>(kData + 8));
  const uint32_t bytes = header[0];
  // The ring holds an 8-byte header (byte count, then offset) followed by the PCM bytes.
  ASSERT_EQ(bytes + 8, ring.At<ULONG>(kData));
  // A tone that repeats a whole number of times in the ring: 48000 / (ring frames / k).
  const uint32_t frames = bytes / 4;
  // A stereo 16-bit frame is 4 bytes. Exactly 8 cycles fit in the ring, so the tone wraps without
  // a seam; for example, 2048 frames gives 187.5 Hz.
  const double frequency = 48000.0 * 8 / frames;
  auto* pcm = reinterpret_cast<int16_t*>(const_cast<uint32_t*>(header) + 2);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * frequency * i / 48000.0)));
    pcm[2 * i] = v;
    pcm[2 * i + 1] = v;
  }
  // Empties the device's recorded output on endpoint 0x01, so only this channel's audio is
  // measured.
  machine_.Device().ClearOut(0x01);
  ASSERT_EQ(Asio(program, id, 5, 2, BytesOf(ULONG{ASIO_STATE_RUNNING})).Status, STATUS_SUCCESS);
  EXPECT_EQ(Asio(program, id, 5, 2, BytesOf(ULONG{ASIO_STATE_RUNNING})).Status, STATUS_SUCCESS) << "once";
  ksim::Advance(std::chrono::milliseconds(300));
  const ktest::WavAudio out = kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
  ASSERT_GT(out.Frames(), 9600u);
  std::vector<double> left;
  // Takes the last 9600 frames, 200 ms at 48000, after the start has settled, and keeps only the
  // left channel.
  for (size_t i = out.Frames() - 9600; i < out.Frames(); ++i) left.push_back(out.samples[i * 2]);
  // An amplitude of 8192 out of full scale 32768 is about −12.04 dB, with 1 dB allowed.
  EXPECT_NEAR(ToneLevelDb(left, frequency, out.sampleRate), 20 * std::log10(8192.0 / 32768.0), 1.0);

  ASSERT_EQ(Asio(program, id, 5, 2, BytesOf(ULONG{ASIO_STATE_STOPPED})).Status, STATUS_SUCCESS);
  // Stopping rewinds the offset in the ring header to 0.
  EXPECT_EQ(header[1], 0u);
}

TEST_F(AsioSupportTest, CaptureChannelFollowsTheCaptureHostWithAPublishedWriteOffset) {
  Program program = StartProgram();
  const ULONG id = OpenChannel(program, 1, 0);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(Asio(program, id, 3, 2, Format(2, 48000, 16)).Status, STATUS_SUCCESS);
  // For a capture channel a second set fails with STATUS_UNSUCCESSFUL, not the
  // STATUS_INVALID_PARAMETER that a render channel gives.
  EXPECT_EQ(Asio(program, id, 3, 2, Format(2, 44100, 16)).Status, STATUS_UNSUCCESSFUL) << "a ring exists";
  const Answer ring = Asio(program, id, 4, 1, std::vector<uint8_t>(16));
  ASSERT_EQ(ring.Status, STATUS_SUCCESS);
  auto* header = reinterpret_cast<volatile uint32_t*>(ring.At<ULONGLONG>(kData + 8));
  // 2048 frames × 4 bytes per stereo 16-bit frame gives 8192.
  EXPECT_EQ(header[0], 8192u) << "2048 frames of 16-bit stereo";
  ASSERT_EQ(Asio(program, id, 5, 2, BytesOf(ULONG{ASIO_STATE_RUNNING})).Status, STATUS_SUCCESS);
  // A program may scribble on the shared offset: the driver keeps writing where it was.
  header[1] = 0x7FFFFFF0;
  ksim::Advance(std::chrono::milliseconds(30));
  const uint32_t offset = header[1];
  // The offset published after the scribble is back inside the ring and on a 4-byte frame
  // boundary.
  EXPECT_LT(offset, 8192u);
  EXPECT_EQ(offset % 4, 0u);
  ksim::Advance(std::chrono::milliseconds(10));
  EXPECT_NE(header[1], offset) << "the capture host keeps feeding the ring";
  ASSERT_EQ(Asio(program, id, 5, 2, BytesOf(ULONG{ASIO_STATE_STOPPED})).Status, STATUS_SUCCESS);
  EXPECT_EQ(header[1], 0u);
}

TEST_F(AsioSupportTest, CaptureRingSizesFollowFormatAndRate) {
  struct Case {
    USHORT channels;
    ULONG rate;
    USHORT bits;
    ULONG bytes;
  };
  // The ring byte count is frames times bytes per frame. 96000 gives 4096 × 6 = 24576, 44100 gives
  // 2048 × 4 = 8192, and 192000 gives 8192 × 6 = 49152. The last format would need far more bytes
  // than a ULONG holds, and it gives 0.
  for (const Case& c : {Case{2, 96000, 24, 24576}, Case{2, 44100, 16, 8192}, Case{2, 192000, 24, 49152},
                        Case{65535, 192000, 65535, 0}}) {
    WAVEFORMATEX f = {};
    f.nChannels = c.channels;
    f.nSamplesPerSec = c.rate;
    f.wBitsPerSample = c.bits;
    EXPECT_EQ(AsioCaptureRingBytes(f), c.bytes) << c.rate;
  }
}

TEST_F(AsioSupportTest, ProgramThatEndsWithChannelsOpenLeavesNothing) {
  char name[5] = "ASIO";
  // Counts the live pool blocks tagged "ASIO" before the program starts, so blocks that already
  // exist are not counted against it.
  const size_t supportBlocks = ksim::LivePoolBlocksWithTag(ksim::PoolTagFromName(name));
  {
    Program program = StartProgram();
    const ULONG id = OpenChannel(program, 0, 0);
    ASSERT_EQ(Asio(program, id, 3, 2, Format(2, 48000, 16)).Status, STATUS_SUCCESS);
    ASSERT_EQ(Asio(program, id, 4, 1, std::vector<uint8_t>(16)).Status, STATUS_SUCCESS);
    ASSERT_EQ(Asio(program, id, 5, 2, BytesOf(ULONG{ASIO_STATE_RUNNING})).Status, STATUS_SUCCESS);
  }
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(ksim::PoolTagFromName(name)), supportBlocks) << "channels and nodes gone";
  // Its ids are free again for the next program.
  Program next = StartProgram();
  // The next program gets id 1 again, so the ended program's ids were all freed.
  EXPECT_EQ(OpenChannel(next, 0, 0), 1u);
}

TEST_F(AsioSupportTest, SurpriseRemovalReleasesEveryChannel) {
  Program program = StartProgram();
  const ULONG id = OpenChannel(program, 0, 0);
  ASSERT_EQ(Asio(program, id, 3, 2, Format(2, 48000, 16)).Status, STATUS_SUCCESS);
  ASSERT_EQ(Asio(program, id, 4, 1, std::vector<uint8_t>(16)).Status, STATUS_SUCCESS);
  ASSERT_EQ(Asio(program, id, 5, 2, BytesOf(ULONG{ASIO_STATE_RUNNING})).Status, STATUS_SUCCESS);
  // Unplugging happens while the channel is running and its ring is mapped.
  machine_.Unplug();
  // The program lets go of its handle; its process, channel and mapping stay.
  ASSERT_EQ(program.Link->Close(program.File), STATUS_SUCCESS);
  machine_.Shutdown();  // the removal notice releases the channel and unmaps it in the program
  char name[5] = "ASIO";
  // After shutdown no block tagged "ASIO" remains: the support object's own blocks are gone as
  // well, not just the channels'.
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(ksim::PoolTagFromName(name)), 0u);
}

}  // namespace
}  // namespace ktest
