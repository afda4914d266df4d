// Test doubles and tools for the AC-3 encoder stream: a fake device render
// host (downstream) and a fake live-encode render object (upstream) that
// stand in until the render road exists, a driver that runs PCM through the
// stream the way the host's 2 ms passes do, an independent A/52 CRC and an
// IEC 61937 burst reader, and ffmpeg run as an outside decoder.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/effects/ac3/ac3_encoder_stream.h"
#include "tests/support/pcm_format.h"
#include "tests/support/run_program.h"
#include "tests/support/wav_file.h"

namespace ac3test {

// Reference counting for stack-held doubles: the count is observable, nothing is freed.
#define AC3TEST_REFCOUNT                                              \
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }      \
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }     \
  LONG refs = 1;

// The host's stream control as the encoder stream sees it through AttachSink.
class FakeHostControl : public IStreamControl {
 public:
  AC3TEST_REFCOUNT
  NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, IID_IStreamControl) || IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<IStreamControl*>(this);
      AddRef();
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS STDMETHODCALLTYPE Play() override { ++plays; return STATUS_SUCCESS; }
  NTSTATUS STDMETHODCALLTYPE Stop() override { ++stops; return STATUS_SUCCESS; }
  NTSTATUS STDMETHODCALLTYPE EndBlock() override { ++endBlocks; return STATUS_SUCCESS; }
  NTSTATUS STDMETHODCALLTYPE SetLead(ULONG frames) override {
    leads.push_back(frames);
    return leadStatus;
  }
  BOOL STDMETHODCALLTYPE IsConnected(ULONG frames) override {
    connectedAsks.push_back(frames);
    return deviceRoom;
  }
  int plays = 0, stops = 0, endBlocks = 0;
  std::vector<ULONG> leads;
  std::vector<ULONG> connectedAsks;
  NTSTATUS leadStatus = STATUS_SUCCESS;
  BOOL deviceRoom = TRUE;
};

// The device render host: takes the output format, pulls the burst stream on
// every pass and keeps what it pulled.
class FakeRenderHost : public IRenderTarget, public IPullTarget, public IRenderBuffer {
 public:
  AC3TEST_REFCOUNT
  NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, IID_IRenderTarget) || IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<IRenderTarget*>(this);
    } else if (IsEqualGUID(iid, IID_IPullTarget)) {
      *object = static_cast<IPullTarget*>(this);
    } else if (IsEqualGUID(iid, IID_IRenderBuffer) && answerRenderBuffer) {
      *object = static_cast<IRenderBuffer*>(this);
    } else {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
  }
  NTSTATUS STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* f) override {
    ++setFormats;
    format = *f;
    return formatStatus;
  }
  NTSTATUS STDMETHODCALLTYPE Close() override {
    ++closes;
    return STATUS_SUCCESS;
  }
  NTSTATUS STDMETHODCALLTYPE AttachSource(REFIID iid, IStreamSource* s) override {
    if (!IsEqualGUID(iid, IID_IStreamSource)) return STATUS_UNSUCCESSFUL;
    if (s != nullptr) {
      if (source != nullptr) return STATUS_UNSUCCESSFUL;
      source = s;
      return s->AttachSink(&control);
    }
    if (source == nullptr) return STATUS_UNSUCCESSFUL;
    source->AttachSink(nullptr);
    source = nullptr;
    return STATUS_SUCCESS;
  }
  NTSTATUS STDMETHODCALLTYPE Notify(ULONG, ULONG_PTR) override { return STATUS_SUCCESS; }
  NTSTATUS STDMETHODCALLTYPE SetPullSource(IPullSource* s) override {
    ++pullSourceCalls;
    if (pullTargetStatus != STATUS_SUCCESS) return pullTargetStatus;
    if (s != nullptr) {
      if (pullSource != nullptr) return STATUS_UNSUCCESSFUL;
      pullSource = s;
      return STATUS_SUCCESS;
    }
    if (pullSource == nullptr) return STATUS_UNSUCCESSFUL;
    pullSource = nullptr;
    return STATUS_SUCCESS;
  }
  NTSTATUS STDMETHODCALLTYPE GetBuffer(PVOID*, PULONG, PWAVEFORMATEX) override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS STDMETHODCALLTYPE GetWritePosition(PULONG offset) override {
    *offset = writePosition;
    return STATUS_SUCCESS;
  }

  // One timer pass: pull the regions and append them, as the host copies them
  // into the device buffer.
  NTSTATUS Pass() {
    if (pullSource == nullptr) return STATUS_UNSUCCESSFUL;
    PVOID r0 = nullptr, r1 = nullptr;
    ULONG n0 = 0, n1 = 0;
    const NTSTATUS status = pullSource->GetRegions(&r0, &n0, &r1, &n1);
    if (n0 != 0) received.insert(received.end(), static_cast<uint8_t*>(r0), static_cast<uint8_t*>(r0) + n0);
    if (n1 != 0) received.insert(received.end(), static_cast<uint8_t*>(r1), static_cast<uint8_t*>(r1) + n1);
    return status;
  }

  FakeHostControl control;
  IStreamSource* source = nullptr;
  IPullSource* pullSource = nullptr;
  WAVEFORMATEX format = {};
  int setFormats = 0, closes = 0, pullSourceCalls = 0;
  NTSTATUS formatStatus = STATUS_SUCCESS;
  NTSTATUS pullTargetStatus = STATUS_SUCCESS;
  bool answerRenderBuffer = true;
  ULONG writePosition = 0;
  std::vector<uint8_t> received;
};

// The live-encode render object: serves interleaved PCM in regions of at most
// `chunkFrames` (the 2 ms pass is 96 frames), split in two where `split` asks,
// and renders the same PCM into a caller's ring in push mode.
class FakeLiveEncodeRender : public IStreamSource, public IPullSource {
 public:
  AC3TEST_REFCOUNT
  NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, IID_IStreamSource) || IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<IStreamSource*>(this);
    } else if (IsEqualGUID(iid, IID_IPullSource)) {
      *object = static_cast<IPullSource*>(this);
    } else {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
  }
  NTSTATUS STDMETHODCALLTYPE AttachSink(IStreamControl* s) override {
    sinkCalls.push_back(s);
    if (s != nullptr) s->AddRef();
    if (sink != nullptr) sink->Release();
    sink = s;
    return STATUS_SUCCESS;
  }
  NTSTATUS STDMETHODCALLTYPE RenderBlock(PVOID ring, ULONG bytes, PULONG offset) override {
    ++renderCalls[2];
    return Render(ring, bytes, offset);
  }
  NTSTATUS STDMETHODCALLTYPE RenderBlock4(PVOID ring, ULONG bytes, PULONG offset) override {
    ++renderCalls[4];
    return Render(ring, bytes, offset);
  }
  NTSTATUS STDMETHODCALLTYPE RenderBlock6(PVOID ring, ULONG bytes, PULONG offset) override {
    ++renderCalls[6];
    return Render(ring, bytes, offset);
  }
  NTSTATUS STDMETHODCALLTYPE GetRegions(PVOID* r0, PULONG n0, PVOID* r1, PULONG n1) override {
    *r0 = *r1 = nullptr;
    *n0 = *n1 = 0;
    const size_t frames = std::min<size_t>(chunkFrames, (pcm.size() - position) / frameBytes);
    if (frames == 0) return STATUS_SUCCESS;
    const size_t first = split ? frames / 2 : frames;
    *r0 = pcm.data() + position;
    *n0 = static_cast<ULONG>(first * frameBytes);
    if (frames > first) {
      *r1 = pcm.data() + position + first * frameBytes;
      *n1 = static_cast<ULONG>((frames - first) * frameBytes);
    }
    position += frames * frameBytes;
    return STATUS_SUCCESS;
  }
  bool Done() const { return position >= pcm.size(); }

  std::vector<uint8_t> pcm;
  size_t frameBytes = 12;
  size_t position = 0;
  size_t chunkFrames = 96;
  bool split = false;
  IStreamControl* sink = nullptr;
  std::vector<IStreamControl*> sinkCalls;
  int renderCalls[7] = {};
  NTSTATUS renderStatus = STATUS_SUCCESS;

 private:
  NTSTATUS Render(PVOID ring, ULONG bytes, PULONG offset) {
    if (renderStatus != STATUS_SUCCESS) return renderStatus;
    const size_t frames = std::min<size_t>(chunkFrames, (pcm.size() - position) / frameBytes);
    auto* out = static_cast<uint8_t*>(ring);
    for (size_t i = 0; i < frames * frameBytes; ++i) {
      out[*offset] = pcm[position + i];
      *offset = (*offset + 1) % bytes;
    }
    position += frames * frameBytes;
    return STATUS_SUCCESS;
  }
};

// Interleaved 16-bit PCM bytes from planar signals in the stream's input order
// (2: L, R; 4: L, R, Ls, Rs; 6: L, R, C, LFE, Ls, Rs), full scale 1.0.
inline std::vector<uint8_t> Pcm16(const std::vector<std::vector<double>>& planes) {
  const size_t frames = planes[0].size();
  std::vector<uint8_t> bytes(frames * planes.size() * 2);
  size_t k = 0;
  for (size_t n = 0; n < frames; ++n) {
    for (const auto& plane : planes) {
      const double v = std::clamp(std::round(plane[n] * 32768.0), -32768.0, 32767.0);
      const auto s = static_cast<uint16_t>(static_cast<int16_t>(v));
      bytes[k++] = static_cast<uint8_t>(s & 0xFF);
      bytes[k++] = static_cast<uint8_t>(s >> 8);
    }
  }
  return bytes;
}

// Builds a stream between the two doubles, runs all the PCM through it in
// host passes, then enough silence to push the last frame out. Returns the
// output byte stream (2-channel 16-bit).
struct EncodeRun {
  std::vector<uint8_t> output;
  NTSTATUS formatStatus = STATUS_SUCCESS;
};

inline EncodeRun EncodeThroughStream(const std::vector<std::vector<double>>& planes, size_t chunkFrames = 96) {
  EncodeRun run;
  FakeRenderHost host;
  FakeLiveEncodeRender render;
  std::vector<std::vector<double>> padded = planes;
  for (auto& p : padded) p.resize(p.size() + 2 * 1536 + 256, 0.0);
  render.pcm = Pcm16(padded);
  render.frameBytes = planes.size() * 2;
  render.chunkFrames = chunkFrames;
  auto* stream = new (NonPagedPool, kAc3StreamObjectTag) CAc3EncoderStream(&host);
  if (stream == nullptr) return run;
  stream->NonDelegatingAddRef();
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = static_cast<WORD>(planes.size())};
  run.formatStatus = stream->SetFormat(&format);
  if (NT_SUCCESS(run.formatStatus)) {
    stream->SetPullSource(&render);
    stream->AttachSource(IID_IStreamSource, &render);
    while (!render.Done()) host.Pass();
    // The owner detaches its source before its last release, which drops the
    // reference the source holds on the stream's control.
    stream->AttachSource(IID_IStreamSource, nullptr);
  }
  run.output = host.received;
  stream->NonDelegatingRelease();
  return run;
}

// ---- Independent readers of the output --------------------------------------------

// CRC with generator x^16 + x^15 + x^2 + 1 over a run of big-endian stream bytes;
// the syndrome of a protected region including its CRC word is 0.
inline uint16_t A52Crc(const std::vector<uint8_t>& streamBytes, size_t first, size_t count) {
  uint32_t crc = 0;
  for (size_t i = first; i < first + count; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const uint32_t in = (streamBytes[i] >> bit) & 1;
      const uint32_t top = (crc >> 15) & 1;
      crc = (crc << 1) & 0xFFFF;
      if (in ^ top) crc ^= 0x8005;
    }
  }
  return static_cast<uint16_t>(crc);
}

// One IEC 61937 burst as read from the output.
struct Burst {
  size_t offset = 0;
  uint16_t pa = 0, pb = 0, pc = 0, pd = 0;
  std::vector<uint8_t> frame;  // the AC-3 frame in stream byte order (words byte-swapped back)
  bool tailZero = true;        // bytes after the frame up to the burst end
};

inline uint16_t Le16(const std::vector<uint8_t>& b, size_t i) {
  return static_cast<uint16_t>(b[i] | (b[i + 1] << 8));
}

inline std::vector<Burst> ReadBursts(const std::vector<uint8_t>& out) {
  std::vector<Burst> bursts;
  // A burst cut short at the end of the output still counts when its frame is whole.
  for (size_t pos = 0; pos + 8 <= out.size(); pos += 6144) {
    Burst b;
    b.offset = pos;
    b.pa = Le16(out, pos);
    b.pb = Le16(out, pos + 2);
    b.pc = Le16(out, pos + 4);
    b.pd = Le16(out, pos + 6);
    const size_t bytes = std::min<size_t>(b.pd / 8, 6144 - 8);
    if (b.pa != 0xF872 || pos + 8 + bytes > out.size()) continue;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
      b.frame.push_back(out[pos + 8 + i + 1]);
      b.frame.push_back(out[pos + 8 + i]);
    }
    for (size_t i = pos + 8 + bytes; i < std::min(pos + 6144, out.size()); ++i) b.tailZero = b.tailZero && out[i] == 0;
    bursts.push_back(std::move(b));
  }
  return bursts;
}

// ---- ffmpeg as the outside decoder ------------------------------------------------

inline std::filesystem::path TempPath(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "ac3";
  for (auto& ch : test) {
    if (ch == '/') ch = '_';
  }
  auto dir = std::filesystem::temp_directory_path() / ("kestrel-ac3-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir / (test + "-" + name);
}

struct DecodeResult {
  int exitCode = -1;
  std::string errors;  // what ffmpeg printed at level "error"
  ktest::WavAudio audio;
};

// Decodes a stream with ffmpeg: `demuxer` reads the bytes, the decoder's
// `errorChecks` (its -err_detect flags) are on and any error is fatal.
inline DecodeResult DecodeStreamWithFfmpeg(const std::vector<uint8_t>& bytes, const std::string& demuxer,
                                           const std::string& errorChecks) {
  DecodeResult result;
  const auto in = TempPath("in." + demuxer);
  const auto out = TempPath("out.wav");
  const auto log = TempPath("ffmpeg.log");
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  result.exitCode = ktest::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-err_detect",
                                       errorChecks, "-f", demuxer, "-i", in.string(), "-c:a", "pcm_f32le", "-f", "wav",
                                       out.string()},
                                      {}, log.string());
  std::ifstream l(log);
  result.errors.assign(std::istreambuf_iterator<char>(l), std::istreambuf_iterator<char>());
  if (result.exitCode == 0 && std::filesystem::exists(out)) result.audio = ktest::ReadWav(out);
  std::error_code ignored;
  std::filesystem::remove(in, ignored);
  std::filesystem::remove(out, ignored);
  std::filesystem::remove(log, ignored);
  std::filesystem::remove(in.parent_path(), ignored);  // the folder goes when the last test's files have gone
  return result;
}

// Decodes the output bytes (raw 2-channel 16-bit IEC 61937) with ffmpeg's
// spdif demuxer and ac3 decoder, CRC and bitstream checks on.
inline DecodeResult DecodeWithFfmpeg(const std::vector<uint8_t>& spdif) {
  return DecodeStreamWithFfmpeg(spdif, "spdif", "crccheck+bitstream+explode");
}

inline bool FfmpegPresent() { return ktest::RunProgram({"ffmpeg", "-hide_banner", "-version"}) == 0; }

// Channel `index` of interleaved audio as a plane.
inline std::vector<double> Plane(const ktest::WavAudio& audio, size_t index) {
  std::vector<double> plane(audio.Frames());
  for (size_t n = 0; n < plane.size(); ++n) plane[n] = audio.samples[n * audio.channels + index];
  return plane;
}

}  // namespace ac3test
