// CLoopbackTap: what the capture side reads of the render host's device ring.
#include "driver/core/loopback_tap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace {

// The render host's ring as the tap sees it: a buffer, a format and a write offset.
class FakeRing : public IRenderBuffer {
 public:
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(NTSTATUS) GetBuffer(PVOID* data, PULONG bytes, PWAVEFORMATEX format) override {
    *data = buffer.data();
    *bytes = static_cast<ULONG>(buffer.size());
    *format = this->format;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetWritePosition(PULONG offset) override {
    *offset = write;
    return failing ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
  }
  // Appends frames of `channels` samples of `bits` (24 packed) at the write offset.
  void Write(const std::vector<int32_t>& samples) {
    const ULONG bytes = format.wBitsPerSample / 8;
    for (int32_t s : samples) {
      for (ULONG b = 0; b < bytes; ++b) buffer[(write + b) % buffer.size()] = static_cast<UCHAR>(s >> (8 * b));
      write = static_cast<ULONG>((write + bytes) % buffer.size());
    }
  }
  std::vector<UCHAR> buffer;
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 0, 4, 16, 0};
  ULONG write = 0;
  bool failing = false;
};

class LoopbackTapTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    tap_ = CLoopbackTap::Create();
    ASSERT_NE(tap_, nullptr);
  }
  void TearDown() override {
    CLoopbackTap::Destroy(tap_);
    KernelTest::TearDown();
  }
  void AttachRing(USHORT channels, USHORT bits, ULONG frames, USHORT tag = WAVE_FORMAT_PCM) {
    ring_.format = {tag, channels, 48000, 0, static_cast<WORD>(channels * bits / 8), bits, 0};
    ring_.buffer.assign(frames * channels * bits / 8, 0);
    ASSERT_EQ(tap_->Attach(&ring_, TRUE), STATUS_SUCCESS);
  }
  // Reads up to `frames` frames; the frames delivered.
  std::vector<SHORT> Read(ULONG frames, ULONG reader, std::vector<SHORT> into = {}) {
    into.resize(frames * 2);
    ULONG bytes = frames * 4;
    if (!NT_SUCCESS(tap_->Read(into.data(), &bytes, reader))) return {};
    into.resize(bytes / 2);
    return into;
  }
  CLoopbackTap* tap_ = nullptr;
  FakeRing ring_;
};

TEST_F(LoopbackTapTest, TheFirstReadOnlySynchronisesToTheWriter) {
  AttachRing(2, 16, 64);
  ring_.Write({1, 2, 3, 4});
  ULONG bytes = 16;
  SHORT out[8] = {};
  EXPECT_EQ(tap_->Read(out, &bytes, LOOPBACK_READER_COPY), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(bytes, 0u);
  ring_.Write({5, 6, 7, 8});
  EXPECT_EQ(Read(8, LOOPBACK_READER_COPY), (std::vector<SHORT>{5, 6, 7, 8})) << "only what came after the sync";
  EXPECT_EQ(Read(8, LOOPBACK_READER_COPY), std::vector<SHORT>{}) << "nothing new, nothing delivered";
}

TEST_F(LoopbackTapTest, ReadsFollowTheWriterAcrossTheRingEnd) {
  AttachRing(2, 16, 4);  // 16 bytes
  ring_.write = 8;
  Read(1, LOOPBACK_READER_COPY);  // sync at 8
  ring_.Write({1, 2, 3, 4, 5, 6});  // wraps to 4
  EXPECT_EQ(Read(2, LOOPBACK_READER_COPY), (std::vector<SHORT>{1, 2, 3, 4})) << "a short request gets its part";
  EXPECT_EQ(Read(8, LOOPBACK_READER_COPY), (std::vector<SHORT>{5, 6})) << "then the rest, from the ring start";
}

struct ConversionCase {
  const char* name;
  USHORT channels, bits;
  std::vector<int32_t> frame;  // one render frame
  std::vector<SHORT> expected;  // left, right
};

class LoopbackConversion : public LoopbackTapTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(LoopbackConversion, TheFirstTwoChannelsBecomeSixteenBitStereo) {
  const ConversionCase& c = GetParam();
  AttachRing(c.channels, c.bits, 16);
  Read(1, LOOPBACK_READER_COPY);
  std::vector<int32_t> frames;
  for (int i = 0; i < 3; ++i) frames.insert(frames.end(), c.frame.begin(), c.frame.end());
  ring_.Write(frames);
  std::vector<SHORT> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), c.expected.begin(), c.expected.end());
  EXPECT_EQ(Read(3, LOOPBACK_READER_COPY), expected);
  EXPECT_EQ(ring_.write % (c.channels * c.bits / 8), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LoopbackConversion,
    ::testing::Values(ConversionCase{"stereo16", 2, 16, {1000, -2000}, {1000, -2000}},
                      ConversionCase{"six16", 6, 16, {11, 22, 33, 44, 55, 66}, {11, 22}},
                      ConversionCase{"stereo24packed", 2, 24, {0x123456, -0x10000}, {0x1234, -256}},
                      ConversionCase{"eight32", 8, 32, {0x7FFF0000, -0x10000, 5, 6, 7, 8, 9, 10}, {32767, -1}},
                      ConversionCase{"stereo8unsigned", 2, 8, {0xFF, 0x00}, {0x7F00, -0x8000}},
                      ConversionCase{"mono16", 1, 16, {1234}, {1234, 1234}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopbackTapTest, TheMixingReaderSaturatesSymmetrically) {
  AttachRing(2, 16, 16);
  Read(1, LOOPBACK_READER_MIX);
  ring_.Write({30000, -30000, 100, -100});
  EXPECT_EQ(Read(2, LOOPBACK_READER_MIX, {10000, -10000, 1, 1}), (std::vector<SHORT>{32767, -32767, 101, -99}));
}

TEST_F(LoopbackTapTest, AnAc3StreamRecordsSilenceAndLeavesTheMicrophoneAlone) {
  AttachRing(2, 16, 16, 0x92);
  Read(1, LOOPBACK_READER_COPY);
  ring_.Write({0x72F8, 0x1F4E, 7, 8});
  EXPECT_EQ(Read(2, LOOPBACK_READER_COPY, {5, 5, 5, 5}), (std::vector<SHORT>{0, 0, 0, 0}));
  tap_->ClearSynchronised();
  Read(1, LOOPBACK_READER_MIX);
  ring_.Write({0x72F8, 0x1F4E});
  EXPECT_EQ(Read(1, LOOPBACK_READER_MIX, {9, -9}), (std::vector<SHORT>{9, -9}));
}

TEST_F(LoopbackTapTest, SourceAndActivationChangesNotifyAndResynchronise) {
  struct Seen {
    int calls = 0;
    WAVEFORMATEX format{};
  } seen;
  tap_->InstallCallback(
      [](PVOID context, PWAVEFORMATEX format) {
        auto* s = static_cast<Seen*>(context);
        ++s->calls;
        s->format = *format;
      },
      &seen);
  EXPECT_TRUE(tap_->SetActiveFlag(TRUE));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.format.nSamplesPerSec, 48000u) << "the default render format before any attach";
  AttachRing(6, 16, 16);
  EXPECT_EQ(seen.calls, 2) << "an attach while active tells the host";
  EXPECT_EQ(seen.format.nBlockAlign, 12);
  EXPECT_EQ(tap_->Attach(&ring_, TRUE), STATUS_UNSUCCESSFUL) << "one source at a time";
  EXPECT_TRUE(tap_->SetActiveFlag(TRUE));
  EXPECT_EQ(seen.calls, 2) << "no change, no notice";

  Read(1, LOOPBACK_READER_COPY);
  ring_.failing = true;
  EXPECT_EQ(Read(1, LOOPBACK_READER_COPY), std::vector<SHORT>{});
  ring_.failing = false;
  ring_.Write({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(Read(1, LOOPBACK_READER_COPY), std::vector<SHORT>{}) << "a failing source forces a new sync";

  tap_->DetachRenderSource();
  ULONG bytes = 4;
  SHORT out[2];
  EXPECT_EQ(tap_->Read(out, &bytes, LOOPBACK_READER_COPY), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(tap_->Attach(nullptr, FALSE), STATUS_UNSUCCESSFUL) << "nothing to detach";
}

}  // namespace
