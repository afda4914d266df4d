// CWavFile's buffered paths: a recording written at DISPATCH_LEVEL through
// the work items decodes to exactly what was written, with the maker's
// copyright and the right sizes; one full buffer makes one transfer; eight
// transfers in flight refuse a ninth buffer; a played file reads back exactly,
// short last buffer zero-filled, and stops at its end; malformed files are refused.
#include "driver/core/wav_file.h"

#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/files.h>
#include <ksim/io.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/wav_file.h"

namespace {

constexpr char16_t kPath[] = u"\\DosDevices\\C:\\rec.wav";
constexpr ULONG kBuffer = 1024;

WAVEFORMATEX WavStereo16(ULONG rate = 48000) {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = rate * 4;
  f.cbSize = 22;  // ignored for PCM
  return f;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed) >> 1);
  return v;
}

class WavFileTest : public ktest::MachineTest {
 protected:
  void SetUp() override {
    ktest::MachineTest::SetUp();
    ksim::UseTemporaryStateFolder();
    driver_ = ksim::CreateDriverObject(u"\\Driver\\WavFileTest");
    ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &device_), STATUS_SUCCESS);
  }
  void TearDown() override {
    file_.reset();
    ksim::RunUntilIdle();
    IoDeleteDevice(device_);
    ksim::DeleteDriverObject(driver_);
    ksim::RemoveTemporaryStateFolder();
    ktest::MachineTest::TearDown();
  }
  NTSTATUS WriteAtDispatch(const std::vector<uint8_t>& data, size_t from, size_t n) {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    return file_->Write(data.data() + from, static_cast<ULONG>(n));
  }
  std::vector<uint8_t> FileBytes() {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ksim::ReadStateFile(kPath, &bytes), STATUS_SUCCESS);
    return bytes;
  }

  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  std::unique_ptr<CWavFile> file_ = std::make_unique<CWavFile>(nullptr);
};

TEST_F(WavFileTest, ARecordingDecodesToWhatWasWrittenWithTheMakersCopyright) {
  file_ = std::make_unique<CWavFile>(device_);
  WAVEFORMATEX f = WavStereo16();
  ASSERT_EQ(file_->Open(kPath, TRUE, &f, kBuffer), STATUS_SUCCESS);
  {
    // Until close the header describes a file without data: fmt, no data, the copyright.
    const std::vector<uint8_t> header = FileBytes();
    ASSERT_EQ(header.size(), 46u);
    uint32_t riff = 0, dataSize = 1;
    std::memcpy(&riff, &header[4], 4);
    std::memcpy(&dataSize, &header[42], 4);
    EXPECT_EQ(riff, 18u + 23 + 40);
    EXPECT_EQ(dataSize, 0u);
  }
  const std::vector<uint8_t> data = RandomBytes(4 * 3000, 7);  // 3000 frames in uneven pieces
  size_t at = 0;
  for (size_t piece : {100u, 1500u, 24u, 3000u, 2000u}) {
    ASSERT_EQ(WriteAtDispatch(data, at, piece), STATUS_SUCCESS);
    at += piece;
    ksim::Advance(ktest::milliseconds(2));
  }
  ASSERT_EQ(WriteAtDispatch(data, at, data.size() - at), STATUS_SUCCESS);
  ULONG ms = 0;
  ASSERT_EQ(file_->GetPositionMs(&ms), STATUS_SUCCESS);
  EXPECT_EQ(ms, 3000u * 1000 / 48000);
  ASSERT_EQ(file_->Close(), STATUS_SUCCESS);

  const std::vector<uint8_t> bytes = FileBytes();
  const ktest::WavAudio audio = ktest::DecodeWav(bytes);
  EXPECT_EQ(audio.channels, 2);
  EXPECT_EQ(audio.sampleRate, 48000u);
  ASSERT_EQ(audio.Frames(), 3000u);
  for (size_t i = 0; i < audio.samples.size(); ++i) {
    const auto expected = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    ASSERT_EQ(static_cast<int16_t>(audio.samples[i] * 32768.0), expected) << "sample " << i;
  }
  // An 18-byte fmt chunk, the data, then LIST/INFO with ICOP holding the name
  // without its terminator; the RIFF size covers all of it.
  uint32_t riff = 0, fmt = 0, dataSize = 0;
  std::memcpy(&riff, &bytes[4], 4);
  std::memcpy(&fmt, &bytes[16], 4);
  std::memcpy(&dataSize, &bytes[42], 4);
  EXPECT_EQ(riff, bytes.size() - 8);
  EXPECT_EQ(fmt, 18u);
  EXPECT_EQ(dataSize, data.size());
  const std::string tail(bytes.end() - 43, bytes.end());
  EXPECT_EQ(tail.substr(0, 4), "LIST");
  EXPECT_EQ(tail.substr(4, 4), std::string("\x23\0\0\0", 4));
  EXPECT_EQ(tail.substr(8, 8), "INFOICOP");
  EXPECT_EQ(tail.substr(16, 4), std::string("\x17\0\0\0", 4));
  EXPECT_EQ(tail.substr(20), "Kelvra Electronics Inc.");
}

TEST_F(WavFileTest, TransfersGoOneBufferAtATimeAndANinthWaitingBufferIsRefused) {
  file_ = std::make_unique<CWavFile>(device_);
  WAVEFORMATEX f = WavStereo16();
  ASSERT_EQ(file_->Open(kPath, TRUE, &f, kBuffer), STATUS_SUCCESS);
  const std::vector<uint8_t> data = RandomBytes(9 * kBuffer, 3);
  // Exactly one buffer's size: one transfer, and the next buffer stays empty.
  ASSERT_EQ(WriteAtDispatch(data, 0, kBuffer), STATUS_SUCCESS);
  EXPECT_EQ(ksim::QueuedWorkItemCount(), 1u);
  // With the work items held back, eight buffers go out and the ninth cannot be written over.
  ASSERT_EQ(WriteAtDispatch(data, kBuffer, 7 * kBuffer), STATUS_SUCCESS);
  EXPECT_EQ(ksim::QueuedWorkItemCount(), 8u);
  EXPECT_EQ(WriteAtDispatch(data, 8 * kBuffer, 16), STATUS_UNSUCCESSFUL);
  // Once the transfers ran the rest goes in.
  ksim::RunUntilIdle();
  ASSERT_EQ(WriteAtDispatch(data, 8 * kBuffer, kBuffer), STATUS_SUCCESS);
  ASSERT_EQ(file_->Close(), STATUS_SUCCESS);
  const ktest::WavAudio audio = ktest::DecodeWav(FileBytes());
  EXPECT_EQ(audio.Frames(), 9u * kBuffer / 4);
  EXPECT_EQ(WriteAtDispatch(data, 0, 4), STATUS_UNSUCCESSFUL) << "closed";
}

TEST_F(WavFileTest, APlayedFileReadsBackExactlyAndStopsAtItsEnd) {
  ktest::WavAudio audio;
  audio.channels = 2;
  audio.sampleRate = 8000;
  constexpr ULONG kFrames = 5300;  // more than the two quarter-second buffers read ahead
  for (int i = 0; i < static_cast<int>(2 * kFrames); ++i) audio.samples.push_back(((i * 97) % 60000 - 30000) / 32768.0);
  const std::vector<uint8_t> encoded = ktest::EncodeWav(audio);
  ASSERT_EQ(ksim::WriteStateFile(kPath, encoded.data(), encoded.size()), STATUS_SUCCESS);
  file_ = std::make_unique<CWavFile>(device_);
  ASSERT_EQ(file_->Open(kPath, FALSE, nullptr, kBuffer), STATUS_SUCCESS);
  EXPECT_EQ(file_->GetFormat().nSamplesPerSec, 8000u);
  constexpr ULONG kBytesPerSecond = 8000 * 4;
  const ULONG buffer = file_->BufferBytes();
  EXPECT_EQ(buffer, kBytesPerSecond / 4) << "a quarter second of the file";
  // The position counts what was read of the file: its 44-byte header and the
  // two buffers read ahead at open, then all of it.
  ULONG ms = 0;
  ASSERT_EQ(file_->GetPositionMs(&ms), STATUS_SUCCESS);
  EXPECT_EQ(ms, (44u + 2 * buffer) * 1000 / kBytesPerSecond);
  std::vector<int16_t> read;
  for (int block = 0; block < 60 && !file_->HasStopped(); ++block) {
    std::vector<int16_t> b(2 * 160, 0x5555);
    ULONG copied = 0;
    {
      ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
      ASSERT_EQ(file_->Read(b.data(), static_cast<ULONG>(b.size() * 2), &copied), STATUS_SUCCESS);
    }
    read.insert(read.end(), b.begin(), b.begin() + copied / 2);
    ksim::Advance(ktest::milliseconds(20));
  }
  EXPECT_TRUE(file_->HasStopped());
  ASSERT_EQ(file_->GetPositionMs(&ms), STATUS_SUCCESS);
  EXPECT_EQ(ms, (44u + kFrames * 4) * 1000 / kBytesPerSecond);
  // Every sample of the file, then the zeros that fill its last buffer.
  ASSERT_EQ(read.size() * 2 % buffer, 0u);
  ASSERT_GE(read.size(), audio.samples.size());
  for (size_t i = 0; i < read.size(); ++i) {
    const int16_t expected = i < audio.samples.size() ? static_cast<int16_t>(audio.samples[i] * 32768.0) : 0;
    ASSERT_EQ(read[i], expected) << "sample " << i;
  }
  std::vector<int16_t> more(4, 0x5555);
  ULONG copied = 1;
  EXPECT_EQ(file_->Read(more.data(), 8, &copied), STATUS_SUCCESS);
  EXPECT_EQ(copied, 0u);
  EXPECT_EQ(more[0], 0x5555) << "a stopped file copies nothing";

  // A file whose format claims no bytes per second has no position.
  std::vector<uint8_t> rateless = encoded;
  std::memset(&rateless[28], 0, 4);
  ASSERT_EQ(file_->Close(), STATUS_SUCCESS);
  ASSERT_EQ(ksim::WriteStateFile(kPath, rateless.data(), rateless.size()), STATUS_SUCCESS);
  ASSERT_EQ(file_->Open(kPath, FALSE, nullptr, kBuffer), STATUS_SUCCESS);
  EXPECT_EQ(file_->GetPositionMs(&ms), STATUS_UNSUCCESSFUL);
}

// A played file's buffers grow to a quarter second of it, never shrink, and
// stop at 1 MiB whatever byte rate its header claims.
TEST_F(WavFileTest, APlayedFilesBuffersHoldAQuarterSecondOfIt) {
  const struct {
    ULONG bytesPerSecond;
    ULONG buffer;
  } cases[] = {{48000 * 4, 48000}, {8000 * 2, 24000}, {3, 24000}, {0xFFFFFFFF, 0x100000}};
  ktest::WavAudio audio;
  audio.channels = 2;
  audio.sampleRate = 48000;
  audio.samples.assign(2 * 480, 0.25);
  file_ = std::make_unique<CWavFile>(device_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytesPerSecond);
    std::vector<uint8_t> encoded = ktest::EncodeWav(audio);
    std::memcpy(&encoded[28], &c.bytesPerSecond, 4);
    ASSERT_EQ(ksim::WriteStateFile(kPath, encoded.data(), encoded.size()), STATUS_SUCCESS);
    ASSERT_EQ(file_->Open(kPath, FALSE, nullptr, 24000), STATUS_SUCCESS);
    EXPECT_EQ(file_->BufferBytes(), c.buffer);
    ASSERT_EQ(file_->Close(), STATUS_SUCCESS);
  }
}

// One chunk with its pad byte after an odd-sized body.
std::vector<uint8_t> Chunk(const char (&id)[5], const std::vector<uint8_t>& body) {
  std::vector<uint8_t> c(id, id + 4);
  const uint32_t size = static_cast<uint32_t>(body.size());
  c.insert(c.end(), reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size) + 4);
  c.insert(c.end(), body.begin(), body.end());
  if (size & 1) c.push_back(0);
  return c;
}

std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& c : chunks) file.insert(file.end(), c.begin(), c.end());
  const uint32_t size = static_cast<uint32_t>(file.size() - 8);
  std::memcpy(&file[4], &size, 4);
  return file;
}

// The format is found wherever it stands and the data chunk may stand before
// it; any number of other chunks are passed over on the way.
TEST_F(WavFileTest, ChunksAreFoundWhereverTheyStand) {
  WAVEFORMATEX f = WavStereo16(8000);
  const std::vector<uint8_t> fmt = Chunk("fmt ", std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&f),
                                                                      reinterpret_cast<const uint8_t*>(&f) + 16));
  const std::vector<uint8_t> samples = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<uint8_t> data = Chunk("data", samples);
  std::vector<std::vector<uint8_t>> many(100, Chunk("junk", {9, 9, 9}));
  std::vector<std::vector<uint8_t>> manyThenFormat = many;
  manyThenFormat.push_back(fmt);
  manyThenFormat.push_back(data);
  std::vector<std::vector<uint8_t>> dataAmongMany = {data};
  dataAmongMany.insert(dataAmongMany.end(), many.begin(), many.end());
  dataAmongMany.push_back(fmt);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"data before the format", Riff({data, fmt})},
      {"a hundred chunks before the format", Riff(manyThenFormat)},
      {"data, a hundred chunks, then the format", Riff(dataAmongMany)},
  };
  file_ = std::make_unique<CWavFile>(device_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ksim::WriteStateFile(kPath, c.bytes.data(), c.bytes.size()), STATUS_SUCCESS);
    ASSERT_EQ(file_->Open(kPath, FALSE, nullptr, kBuffer), STATUS_SUCCESS);
    EXPECT_EQ(file_->GetFormat().nSamplesPerSec, 8000u);
    EXPECT_EQ(file_->GetFormat().nChannels, 2u);
    std::vector<uint8_t> read(samples.size(), 0x55);
    ULONG copied = 0;
    {
      ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
      ASSERT_EQ(file_->Read(read.data(), static_cast<ULONG>(read.size()), &copied), STATUS_SUCCESS);
    }
    EXPECT_EQ(copied, samples.size());
    EXPECT_EQ(read, samples);
    ASSERT_EQ(file_->Close(), STATUS_SUCCESS);
  }
}

TEST_F(WavFileTest, MalformedFilesAndFormatsAreRefused) {
  file_ = std::make_unique<CWavFile>(device_);
  const std::vector<std::vector<uint8_t>> files = {
      {},
      {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},                                          // no chunks
      {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4},  // no fmt
      {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 0xFF, 0xFF, 0, 0, 1, 0, 2, 0},
      Riff({Chunk("fmt ", std::vector<uint8_t>(16, 1)), Chunk("junk", {})}),  // no data
      Riff({Chunk("data", {1, 2}), Chunk("fmt ", {1, 0, 2, 0})}),             // a format too short
      Riff({Chunk("data", {1, 2}), {'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0}}),   // a format past the end
  };
  for (const auto& bytes : files) {
    ASSERT_EQ(ksim::WriteStateFile(kPath, bytes.data(), bytes.size()), STATUS_SUCCESS);
    EXPECT_EQ(file_->Open(kPath, FALSE, nullptr, kBuffer), STATUS_INVALID_PARAMETER) << bytes.size() << " bytes";
    EXPECT_FALSE(file_->IsOpen());
  }
  WAVEFORMATEX f = WavStereo16();
  f.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.cbSize = 0;
  EXPECT_EQ(file_->Open(kPath, TRUE, &f, kBuffer), STATUS_INVALID_PARAMETER) << "extensible without its extension";
  EXPECT_EQ(ksim::OpenFileObjectCount(), 0u);
}

}  // namespace
