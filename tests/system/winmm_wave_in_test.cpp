// waveIn on the simulated machine: with the device's IN fed from a WAV file
// (read back through mmio, as programs read their sounds), waveInStart
// returns that audio sample for sample in the buffers, each returned full
// with MM_WIM_DATA; stop and reset return what is queued.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/usb_device.h>
#include <mmsystem.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/system/winmm_machine_test.h"
#include "tools/kestrel-sim/capture_job.h"

namespace {

// The file and the device's IN share this rate, so the audio passes through without conversion.
constexpr uint32_t kWaveInRate = 48000;
// 100 ms per buffer: 4800 frames of 16-bit stereo, 4 bytes each, is 19200 bytes.
constexpr DWORD kBufferBytes = kWaveInRate / 10 * 4;
constexpr const char* kWavPath = "C:\\input.wav";

class WaveInTest : public ktest::WinmmMachineTest {
 protected:
  // A RIFF file: "fmt " (16 bytes), a "LIST" chunk a reader must skip, then "data".
  static std::vector<uint8_t> WavBytes(const std::vector<int16_t>& pcm, uint16_t channels) {
    std::vector<uint8_t> out;
    // Writes little-endian, as RIFF sizes are.
    auto u32 = [&](uint32_t v) { for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b))); };
    auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    const uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
    tag("RIFF");
    // RIFF size counts everything after itself: "WAVE", the fmt header and its 16 bytes, the LIST
    // header and "INFO", the data header and the samples; 48000 samples give 96000 data bytes and
    // 96048 here.
    u32(4 + 8 + 16 + 8 + 4 + 8 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    WAVEFORMATEX format = ktest::PcmFormat{.channels = channels, .rate = kWaveInRate};
    const auto* f = reinterpret_cast<const uint8_t*>(&format);
    // Only the first 16 bytes go into the file, leaving out cbSize, so the fmt chunk is 16 bytes
    // long.
    out.insert(out.end(), f, f + 16);
    tag("LIST");
    // A LIST chunk holding only its type, four bytes, which the reader must step over to find
    // "data".
    u32(4);
    tag("INFO");
    tag("data");
    u32(dataBytes);
    const auto* d = reinterpret_cast<const uint8_t*>(pcm.data());
    out.insert(out.end(), d, d + dataBytes);
    return out;
  }
  static void WriteFileBytes(const char* path, const std::vector<uint8_t>& bytes) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
  }
  // What a program does with mmio: find the WAVE form, read "fmt " and "data".
  static void ReadWav(const char* path, WAVEFORMATEX* format, std::vector<int16_t>* pcm) {
    // MMIO_ALLOCBUF makes mmio read through its own buffer.
    HMMIO file = mmioOpenA(const_cast<LPSTR>(path), nullptr, MMIO_ALLOCBUF | MMIO_READ);
    ASSERT_NE(file, nullptr);
    MMCKINFO riff = {};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioDescend(file, &riff, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    MMCKINFO chunk = {};
    chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    ASSERT_EQ(mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    // A fmt chunk larger than WAVEFORMATEX would overrun `format`; the one written above is 16
    // bytes.
    ASSERT_LE(chunk.cksize, 18u);
    *format = {};
    ASSERT_EQ(mmioRead(file, reinterpret_cast<LPSTR>(format), static_cast<LONG>(chunk.cksize)),
              static_cast<LONG>(chunk.cksize));
    // Ascending leaves the fmt chunk, so the next search starts after it.
    ASSERT_EQ(mmioAscend(file, &chunk, 0), MMSYSERR_NOERROR);
    chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ASSERT_EQ(mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR) << "over the LIST chunk";
    // Two bytes per sample.
    pcm->resize(chunk.cksize / 2);
    ASSERT_EQ(mmioRead(file, reinterpret_cast<LPSTR>(pcm->data()), static_cast<LONG>(chunk.cksize)),
              static_cast<LONG>(chunk.cksize));
    // The data chunk is the file's last, so a further read returns no bytes.
    EXPECT_EQ(mmioRead(file, reinterpret_cast<LPSTR>(pcm->data()), 2), 0) << "the end";
    chunk.ckid = mmioFOURCC('c', 'u', 'e', ' ');
    EXPECT_EQ(mmioAscend(file, &riff, 0), MMSYSERR_NOERROR);
    // After ascending out of the RIFF form there are no further chunks, so the search for "cue "
    // fails.
    EXPECT_EQ(mmioDescend(file, &chunk, nullptr, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
    EXPECT_EQ(mmioClose(file, 0), MMSYSERR_NOERROR);
    // Once closed, the handle is refused.
    EXPECT_EQ(mmioClose(file, 0), MMSYSERR_INVALHANDLE);
  }
};

TEST_F(WaveInTest, RecordingReturnsTheAudioTheDeviceReceivedFromAWavFile) {
  // Half a second of stereo noise, 24000 frames, seeded so each run is the same.
  std::vector<int16_t> noise(kWaveInRate / 2 * 2);
  std::mt19937 random(41);
  std::uniform_int_distribution<int> value(-12000, 12000);
  for (int16_t& s : noise) s = static_cast<int16_t>(value(random));
  WriteFileBytes(kWavPath, WavBytes(noise, 2));
  WAVEFORMATEX format;
  std::vector<int16_t> input;
  ReadWav(kWavPath, &format, &input);
  ASSERT_EQ(input, noise);
  ASSERT_EQ(format.nSamplesPerSec, kWaveInRate);
  // Widened to 32-bit samples for the device's buffer source; the channel count comes from the
  // file's format.
  std::vector<int32_t> samples(input.begin(), input.end());
  machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint,
                                ksim::usb::MakeBufferSource(std::move(samples), format.nChannels, false));

  ASSERT_GE(waveInGetNumDevs(), 1u);
  WAVEINCAPSA caps = {};
  ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_NE(caps.dwFormats & WAVE_FORMAT_48S16, 0u);
  HWND window = MakeWindow("recorder");
  // PCM formats carry no extra bytes.
  format.cbSize = 0;
  HWAVEIN in = nullptr;
  ASSERT_EQ(waveInOpen(&in, 0, &format, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  // Eight 100 ms buffers, 0.8 s in all, more than the 0.75 s recorded.
  std::vector<std::vector<uint8_t>> buffers(8, std::vector<uint8_t>(kBufferBytes));
  std::vector<WAVEHDR> headers(buffers.size());
  for (size_t i = 0; i < headers.size(); ++i) {
    headers[i] = {};
    headers[i].lpData = reinterpret_cast<LPSTR>(buffers[i].data());
    headers[i].dwBufferLength = kBufferBytes;
    ASSERT_EQ(waveInPrepareHeader(in, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  Run(0.2);
  // Buffers queued before waveInStart stay empty.
  EXPECT_EQ(headers[0].dwBytesRecorded, 0u) << "nothing before the start";
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  Run(0.75);
  ASSERT_EQ(waveInStop(in), MMSYSERR_NOERROR);
  // Lets the stop's returns and window notices finish before they are read.
  ksim::RunUntilIdle();

  std::vector<Notice> notices = Notices(window);
  // MM_WIM_OPEN comes first, then MM_WIM_DATA for each returned buffer.
  ASSERT_GE(notices.size(), 8u);
  EXPECT_EQ(notices[0].message, static_cast<UINT>(MM_WIM_OPEN));
  std::vector<int16_t> recorded;
  DWORD total = 0;
  for (size_t i = 1; i < notices.size(); ++i) {
    ASSERT_EQ(notices[i].message, static_cast<UINT>(MM_WIM_DATA));
    auto* header = reinterpret_cast<WAVEHDR*>(notices[i].lParam);
    EXPECT_EQ(header, &headers[i - 1]) << "returned in the order added";
    EXPECT_NE(header->dwFlags & WHDR_DONE, 0u);
    const auto* data = reinterpret_cast<const int16_t*>(header->lpData);
    recorded.insert(recorded.end(), data, data + header->dwBytesRecorded / 2);
    total += header->dwBytesRecorded;
  }
  // TIME_BYTES asks for the position in bytes, which must equal the bytes handed back.
  MMTIME time = {TIME_BYTES, {}};
  ASSERT_EQ(waveInGetPosition(in, &time, sizeof time), MMSYSERR_NOERROR);
  EXPECT_EQ(time.u.cb, total);
  // The file's audio, whole, somewhere after the start's latency.
  size_t start = 0;
  // Searches for the file's first 64 samples, stepping 2 samples so each candidate starts on a
  // stereo frame.
  while (start + 64 <= recorded.size() && !std::equal(input.begin(), input.begin() + 64, recorded.begin() + start)) {
    start += 2;
  }
  // The whole file must fit after that start before comparing all of it.
  ASSERT_LE(start + input.size(), recorded.size()) << "the file's audio was not found whole";
  EXPECT_TRUE(std::equal(input.begin(), input.end(), recorded.begin() + start));

  ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
  ksim::RunUntilIdle();
  for (const WAVEHDR& h : headers) EXPECT_EQ(h.dwFlags & WHDR_INQUEUE, 0u) << "a reset returns every buffer";
  ASSERT_EQ(waveInGetPosition(in, &time, sizeof time), MMSYSERR_NOERROR);
  // A reset returns every buffer and sets the position back to 0.
  EXPECT_EQ(time.u.cb, 0u);
  for (WAVEHDR& h : headers) EXPECT_EQ(waveInUnprepareHeader(in, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(in), MMSYSERR_NOERROR);
  notices = Notices(window);
  ASSERT_FALSE(notices.empty());
  // Closing sends MM_WIM_CLOSE, the last notice.
  EXPECT_EQ(notices.back().message, static_cast<UINT>(MM_WIM_CLOSE));
  DestroyWindow(window);
  DeleteFileA(kWavPath);
}

TEST_F(WaveInTest, BadCallsGetTheirErrors) {
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = kWaveInRate};
  HWAVEIN in = nullptr;
  ASSERT_EQ(waveInOpen(&in, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::vector<uint8_t> buffer(kBufferBytes);
  WAVEHDR header = {};
  header.lpData = reinterpret_cast<LPSTR>(buffer.data());
  // A stereo frame is 4 bytes, so a 2-byte buffer holds none.
  header.dwBufferLength = 2;  // less than a frame
  const HWAVEIN forged = reinterpret_cast<HWAVEIN>(0x5A0F0);
  HWAVEIN other = nullptr;
  UINT id = 7;
  MMIOINFO info = {};
  struct Case {
    const char* what;
    MMRESULT got, want;
  } cases[] = {
      {"open of no device", waveInOpen(&other, 9, &format, 0, 0, 0), MMSYSERR_BADDEVICEID},
      {"add unprepared", waveInAddBuffer(in, &header, sizeof header), WAVERR_UNPREPARED},
      {"prepare", waveInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR},
      {"add less than a frame", waveInAddBuffer(in, &header, sizeof header), MMSYSERR_INVALPARAM},
      {"add short record", waveInAddBuffer(in, &header, 16), MMSYSERR_INVALPARAM},
      {"forged start", waveInStart(forged), MMSYSERR_INVALHANDLE},
      {"forged id", waveInGetID(forged, &id), MMSYSERR_INVALHANDLE},
      {"id", waveInGetID(in, &id), MMSYSERR_NOERROR},
      {"caps of no device", waveInGetDevCapsA(9, nullptr, 0), MMSYSERR_INVALPARAM},
      {"missing file", mmioOpenA(const_cast<LPSTR>("C:\\missing.wav"), &info, MMIO_READ) == nullptr ? 0u : 1u, 0u},
      {"its error", info.wErrorRet, MMIOERR_FILENOTFOUND},
      {"descend on no file", mmioDescend(nullptr, nullptr, nullptr, 0), MMSYSERR_INVALHANDLE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // The "id" case, after the forged one, writes device 0 over the starting 7.
  EXPECT_EQ(id, 0u);
  ASSERT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

}  // namespace
