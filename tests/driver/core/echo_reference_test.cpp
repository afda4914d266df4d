// CEchoReference: what the render side wrote under its frame stamps comes
// back to the capture side 10 ms later, continuously across the sliding
// 60 ms window; the read modes (stereo copy, one channel, Q12 mix with
// saturation); silence before the writer starts; reset; and aggregation.
#include "driver/core/echo_reference.h"

#include <gtest/gtest.h>
#include <ksim/pool.h>

#include <vector>

#include "tests/support/kernel_fixture.h"

namespace {

constexpr ULONG kRate = 48000;
constexpr ULONG kFramesPerMs = kRate / 1000;

WAVEFORMATEX Stereo16() {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = kRate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = kRate * 4;
  return f;
}

// The played signal: a distinct value per sample frame, right one above left.
SHORT Left(uint64_t frame) { return static_cast<SHORT>(frame % 30000); }
SHORT Right(uint64_t frame) { return static_cast<SHORT>(frame % 30000 + 1); }

// An outer object that counts the references aggregated interfaces take on it.
class CountingOuter : public IUnknown {
 public:
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID* object) override {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
  STDMETHODIMP_(ULONG) Release() override { return --count; }
  ULONG count = 1;
};

class EchoReferenceTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    ktest::KernelTest::SetUp();
    ASSERT_EQ(CreateEchoReference(&outer_, &unknown_), STATUS_SUCCESS);
    PVOID p = nullptr;
    ASSERT_EQ(unknown_->NonDelegatingQueryInterface(IID_IEchoReferenceWriter, &p), STATUS_SUCCESS);
    writer_ = static_cast<IEchoReferenceWriter*>(p);
    ASSERT_EQ(unknown_->NonDelegatingQueryInterface(IID_IEchoReferenceReader, &p), STATUS_SUCCESS);
    reader_ = static_cast<IEchoReferenceReader*>(p);
    writer_->Release();
    reader_->Release();
    WAVEFORMATEX f = Stereo16();
    ASSERT_EQ(writer_->Init(1920), STATUS_SUCCESS);  // the render pipe's 10 ms transfer
    ASSERT_EQ(writer_->SetFormat(&f), STATUS_SUCCESS);
    ASSERT_EQ(reader_->SetFormat(&f), STATUS_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(unknown_->NonDelegatingRelease(), 0u);
    EXPECT_EQ(outer_.count, 1u);
    ktest::KernelTest::TearDown();
  }

  // Writes the 10 ms the render pipe sent at bus frame `frame`.
  void WriteBlock(ULONG frame) {
    std::vector<SHORT> block(2 * 10 * kFramesPerMs);
    for (ULONG i = 0; i < 10 * kFramesPerMs; ++i) {
      const uint64_t t = static_cast<uint64_t>(frame) * kFramesPerMs + i;
      block[2 * i] = Left(t);
      block[2 * i + 1] = Right(t);
    }
    ASSERT_EQ(writer_->Write(frame, static_cast<ULONG>(block.size() * 2), block.data()), STATUS_SUCCESS);
  }
  std::vector<SHORT> Read(ULONG frame, ULONG mode, ULONG frames, SHORT fill = 0x1111) {
    std::vector<SHORT> out(2 * frames, fill);
    EXPECT_EQ(reader_->Read(frame, mode, frames * 4, out.data(), &gainLeft_, &gainRight_), STATUS_SUCCESS);
    return out;
  }

  CountingOuter outer_;
  PNONDELEGATINGUNKNOWN unknown_ = nullptr;
  IEchoReferenceWriter* writer_ = nullptr;
  IEchoReferenceReader* reader_ = nullptr;
  SHORT gainLeft_ = 4096;
  SHORT gainRight_ = 4096;
};

TEST_F(EchoReferenceTest, TheCaptureSideReadsThePlayedSignal10msLaterAcrossTheWindow) {
  WriteBlock(1000);
  // 10 ms or less after the first write nothing is read yet.
  std::vector<SHORT> out = Read(1010, ECHO_READ_STEREO, kFramesPerMs);
  EXPECT_EQ(out, std::vector<SHORT>(2 * kFramesPerMs, 0));
  // From then on: the data stamped 10 ms before the reading frame, continuously,
  // while the writer appends a transfer every 10 ms and the 60 ms window slides.
  uint64_t expected = static_cast<uint64_t>(1001) * kFramesPerMs;
  ULONG frame = 1011;
  for (ULONG written = 1010; written < 1300; written += 10) {
    WriteBlock(written);
    for (int tick = 0; tick < 5; ++tick, frame += 2) {
      out = Read(frame, ECHO_READ_STEREO, 2 * kFramesPerMs);
      for (ULONG i = 0; i < 2 * kFramesPerMs; ++i, ++expected) {
        ASSERT_EQ(out[2 * i], Left(expected)) << "frame " << frame << " sample " << i;
        ASSERT_EQ(out[2 * i + 1], Right(expected)) << "frame " << frame << " sample " << i;
      }
    }
  }
}

TEST_F(EchoReferenceTest, ReadModesCopyOneChannelOrMixWithQ12GainsAndSaturate) {
  WriteBlock(2000);
  WriteBlock(2010);
  // Mode 1: the ring's second sample into each frame's first; the second stays.
  std::vector<SHORT> out = Read(2011, 1, 4);
  for (ULONG i = 0; i < 4; ++i) {
    EXPECT_EQ(out[2 * i], Right(2001 * kFramesPerMs + i));
    EXPECT_EQ(out[2 * i + 1], 0x1111);
  }
  // Mode 2 at unit gain (4096) adds; at half gain adds half; sums beyond 16 bits saturate.
  out = Read(2012, ECHO_READ_MIX, 2, 100);
  EXPECT_EQ(out[0], static_cast<SHORT>(100 + Left(2001 * kFramesPerMs + 4)));
  EXPECT_EQ(out[1], static_cast<SHORT>(100 + Right(2001 * kFramesPerMs + 4)));
  gainLeft_ = 2048;
  gainRight_ = 0;
  out = Read(2012, ECHO_READ_MIX, 1, 100);
  EXPECT_EQ(out[0], static_cast<SHORT>(100 + Left(2001 * kFramesPerMs + 6) / 2));
  EXPECT_EQ(out[1], 100);
  gainLeft_ = gainRight_ = 4096 * 4;
  out = Read(2012, ECHO_READ_MIX, 1, 30000);
  EXPECT_EQ(out[0], 32767);
  out = Read(2012, ECHO_READ_MIX, 1, -30000);
  EXPECT_EQ(out[1], static_cast<SHORT>(std::max(-32768, -30000 + 4 * Right(2001 * kFramesPerMs + 8))));
}

TEST_F(EchoReferenceTest, BeforeTheWriterStartsAndAfterAResetTheReferenceIsSilent) {
  // Writer not started: mode 3 clears, mode 2 leaves the output, other modes clear the first sample.
  EXPECT_EQ(Read(10, ECHO_READ_STEREO, 2), std::vector<SHORT>(4, 0));
  EXPECT_EQ(Read(10, ECHO_READ_MIX, 2), std::vector<SHORT>(4, 0x1111));
  EXPECT_EQ(Read(10, 1, 2), (std::vector<SHORT>{0, 0x1111, 0, 0x1111}));
  WriteBlock(500);
  WriteBlock(510);
  EXPECT_NE(Read(515, ECHO_READ_STEREO, 2)[0], 0);
  ASSERT_EQ(writer_->Reset(), STATUS_SUCCESS);
  EXPECT_EQ(Read(520, ECHO_READ_STEREO, 2), std::vector<SHORT>(4, 0));
  // A new start after the reset works from its own first frame.
  WriteBlock(600);
  WriteBlock(610);
  EXPECT_EQ(Read(612, ECHO_READ_STEREO, 1)[0], Left(602 * kFramesPerMs));
}

TEST_F(EchoReferenceTest, ItsInterfacesCountOnTheOuterObjectAndItsRingIsTagged) {
  const ULONG before = outer_.count;
  PVOID p = nullptr;
  ASSERT_EQ(unknown_->NonDelegatingQueryInterface(IID_IEchoReferenceReader, &p), STATUS_SUCCESS);
  EXPECT_EQ(outer_.count, before + 1);
  static_cast<IUnknown*>(p)->Release();
  EXPECT_EQ(outer_.count, before);
  const GUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(unknown_->NonDelegatingQueryInterface(other, &p), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(ECHO_REFERENCE_POOL_TAG), 2u) << "the object and its ring";
  // A format wider than Init was told keeps every access inside the ring.
  WAVEFORMATEX wide = Stereo16();
  wide.nChannels = 8;
  ASSERT_EQ(writer_->SetFormat(&wide), STATUS_SUCCESS);
  std::vector<SHORT> big(8 * 4800, 7);
  EXPECT_EQ(writer_->Write(1, static_cast<ULONG>(big.size() * 2), big.data()), STATUS_SUCCESS);
  EXPECT_EQ(writer_->Write(51, static_cast<ULONG>(big.size() * 2), big.data()), STATUS_SUCCESS);
  std::vector<SHORT> out(2 * 4800);
  EXPECT_EQ(reader_->Read(80, ECHO_READ_STEREO, static_cast<ULONG>(out.size() * 2), out.data(), nullptr, nullptr),
            STATUS_SUCCESS);
}

}  // namespace
