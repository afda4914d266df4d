// RIFF/WAVE writer and reader for the test tools.
#include "tools/common/wav_file.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/common/sample_formats.h"

namespace ktest {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {0000000X-0000-0010-8000-00AA00389B71},
// stored as Data1..Data3 little-endian, Data4 as bytes.
constexpr std::array<uint8_t, 12> kSubFormatTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                    0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

class Writer {
 public:
  void U16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Tag(const char (&id)[5]) { bytes_.insert(bytes_.end(), id, id + 4); }
  void Bytes(std::span<const uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  std::vector<uint8_t>& Data() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

uint16_t Le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t Le32(std::span<const uint8_t> b, size_t at) { return Le16(b, at) | (uint32_t{Le16(b, at + 2)} << 16); }

std::string ChunkName(std::span<const uint8_t> b, size_t at) {
  std::string name;
  for (size_t i = 0; i < 4; ++i) {
    const char c = static_cast<char>(b[at + i]);
    name += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return name;
}

[[noreturn]] void Fail(const std::string& what) { throw WavError("WAV: " + what); }

}  // namespace

WavFormat ParseWavFmtChunk(std::span<const uint8_t> fmt) {
  if (fmt.size() < 16) Fail("fmt chunk of " + std::to_string(fmt.size()) + " bytes, needs at least 16");
  uint16_t tag = Le16(fmt, 0);
  WavFormat f;
  f.channels = Le16(fmt, 2);
  f.sampleRate = Le32(fmt, 4);
  const uint32_t avgBytes = Le32(fmt, 8);
  f.blockAlign = Le16(fmt, 12);
  const uint16_t bits = Le16(fmt, 14);
  if (fmt.size() != 16) {
    // Anything longer carries cbSize, and the extra bytes it announces must be there.
    if (fmt.size() < 18) Fail("fmt chunk of " + std::to_string(fmt.size()) + " bytes (expected 16, or 18 + extra)");
    const uint16_t cbSize = Le16(fmt, 16);
    if (18u + cbSize > fmt.size()) {
      Fail("fmt extra size " + std::to_string(cbSize) + " runs past the " + std::to_string(fmt.size()) +
           "-byte fmt chunk");
    }
    if (tag == kFormatExtensible) {
      if (cbSize < 22) Fail("extensible fmt with extra size " + std::to_string(cbSize) + ", needs 22");
      const uint16_t validBits = Le16(fmt, 18);
      f.channelMask = Le32(fmt, 20);
      if (!std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), fmt.begin() + 28)) Fail("unknown sub-format");
      const uint32_t sub = Le32(fmt, 24);
      if (sub != kFormatPcm && sub != kFormatFloat) Fail("unknown sub-format " + std::to_string(sub));
      if (validBits != bits) {
        Fail(std::to_string(validBits) + " valid bits in " + std::to_string(bits) + "-bit samples not supported");
      }
      tag = static_cast<uint16_t>(sub);
    }
  }
  if (tag == kFormatExtensible) Fail("extensible fmt chunk too short");
  if (tag == kFormatPcm && bits == 16) {
    f.format = WavSampleFormat::kInt16;
  } else if (tag == kFormatPcm && bits == 24) {
    f.format = WavSampleFormat::kInt24;
  } else if (tag == kFormatPcm && bits == 32) {
    f.format = WavSampleFormat::kInt32;
  } else if (tag == kFormatFloat && bits == 32) {
    f.format = WavSampleFormat::kFloat32;
  } else {
    Fail("format tag " + std::to_string(tag) + " with " + std::to_string(bits) + " bits not supported");
  }
  if (f.channels == 0) Fail("zero channels");
  if (f.sampleRate == 0) Fail("zero sample rate");
  if (f.blockAlign != uint32_t{f.channels} * bits / 8) {
    Fail("block align " + std::to_string(f.blockAlign) + " does not match " + std::to_string(f.channels) + " x " +
         std::to_string(bits) + " bits");
  }
  if (avgBytes != uint64_t{f.sampleRate} * f.blockAlign) Fail("byte rate does not match rate x block align");
  return f;
}

int BitsPerSample(WavSampleFormat format) {
  switch (format) {
    case WavSampleFormat::kInt16:
      return 16;
    case WavSampleFormat::kInt24:
      return 24;
    case WavSampleFormat::kInt32:
    case WavSampleFormat::kFloat32:
      return 32;
  }
  return 0;
}

uint32_t DefaultChannelMask(uint16_t channels) {
  switch (channels) {
    case 1: return 0x4;    // front centre
    case 2: return 0x3;    // front left, right
    case 3: return 0x7;    // + front centre
    case 4: return 0x33;   // front and back pairs
    case 5: return 0x37;   // + front centre
    case 6: return 0x3F;   // 5.1
    case 7: return 0x13F;  // 5.1 + back centre
    case 8: return 0x63F;  // 7.1: 5.1 + side pair
    default: return 0;
  }
}

std::vector<uint8_t> EncodeWav(const WavAudio& audio) {
  if (audio.channels == 0) throw WavError("WAV: zero channels");
  if (audio.sampleRate == 0) throw WavError("WAV: zero sample rate");
  if (audio.samples.size() % audio.channels != 0) throw WavError("WAV: samples are not a whole number of frames");
  const int bits = BitsPerSample(audio.format);
  const uint32_t blockAlign = uint32_t{audio.channels} * static_cast<uint32_t>(bits / 8);
  if (blockAlign > 0xFFFF) throw WavError("WAV: too many channels for a block align field");
  const uint64_t dataBytes = uint64_t{audio.samples.size()} * static_cast<uint64_t>(bits / 8);
  if (dataBytes > 0xFFFFFF00ull) throw WavError("WAV: data too large for a RIFF file");
  const uint64_t byteRate = uint64_t{audio.sampleRate} * blockAlign;
  if (byteRate > 0xFFFFFFFFull) throw WavError("WAV: byte rate does not fit its field");

  WavFormat format;
  format.format = audio.format;
  format.channels = audio.channels;
  format.sampleRate = audio.sampleRate;
  format.blockAlign = static_cast<uint16_t>(blockAlign);
  format.channelMask = audio.channelMask;
  Writer w;
  w.Bytes(EncodeWavHeader(format, dataBytes));
  switch (audio.format) {
    case WavSampleFormat::kInt16:
      for (int16_t v : ToInt16(audio.samples)) w.U16(static_cast<uint16_t>(v));
      break;
    case WavSampleFormat::kInt24:
      w.Bytes(PackInt24(ToInt24(audio.samples)));
      break;
    case WavSampleFormat::kInt32:
      for (int32_t v : ToInt32(audio.samples)) w.U32(static_cast<uint32_t>(v));
      break;
    case WavSampleFormat::kFloat32:
      for (double v : audio.samples) w.U32(std::bit_cast<uint32_t>(static_cast<float>(v)));
      break;
  }
  if (dataBytes & 1) w.Data().push_back(0);
  return std::move(w.Data());
}

std::vector<uint8_t> EncodeWavHeader(const WavFormat& format, uint64_t dataBytes) {
  const int bits = BitsPerSample(format.format);
  const uint32_t blockAlign = uint32_t{format.channels} * static_cast<uint32_t>(bits / 8);
  const uint64_t byteRate = uint64_t{format.sampleRate} * blockAlign;
  const bool extensible = format.channels > 2 || bits > 16;
  const uint32_t fmtSize = extensible ? 40 : 16;
  // Past what the size fields hold, both say "unknown", as streaming writers do.
  const uint64_t riffSize = 4 + 8 + fmtSize + 8 + dataBytes + (dataBytes & 1);
  const bool fits = riffSize <= 0xFFFFFFFFull;
  Writer w;
  w.Tag("RIFF");
  w.U32(fits ? static_cast<uint32_t>(riffSize) : kWavUnknownSize);
  w.Tag("WAVE");
  w.Tag("fmt ");
  w.U32(fmtSize);
  const uint16_t plainTag = format.format == WavSampleFormat::kFloat32 ? kFormatFloat : kFormatPcm;
  w.U16(extensible ? kFormatExtensible : plainTag);
  w.U16(format.channels);
  w.U32(format.sampleRate);
  w.U32(static_cast<uint32_t>(byteRate));
  w.U16(static_cast<uint16_t>(blockAlign));
  w.U16(static_cast<uint16_t>(bits));
  if (extensible) {
    w.U16(22);
    w.U16(static_cast<uint16_t>(bits));
    w.U32(format.channelMask ? format.channelMask : DefaultChannelMask(format.channels));
    w.U32(plainTag);
    w.Bytes(kSubFormatTail);
  }
  w.Tag("data");
  w.U32(fits ? static_cast<uint32_t>(dataBytes) : kWavUnknownSize);
  return std::move(w.Data());
}

std::vector<double> DecodeWavSamples(WavSampleFormat format, std::span<const uint8_t> data) {
  std::vector<double> samples;
  switch (format) {
    case WavSampleFormat::kInt16: {
      std::vector<int16_t> v(data.size() / 2);
      for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(Le16(data, 2 * i));
      samples = FromInt16(v);
      break;
    }
    case WavSampleFormat::kInt24:
      samples = FromInt24(UnpackInt24(data.first(data.size() / 3 * 3)));
      break;
    case WavSampleFormat::kInt32: {
      std::vector<int32_t> v(data.size() / 4);
      for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int32_t>(Le32(data, 4 * i));
      samples = FromInt32(v);
      break;
    }
    case WavSampleFormat::kFloat32:
      samples.resize(data.size() / 4);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::bit_cast<float>(Le32(data, 4 * i));
      break;
  }
  return samples;
}

WavAudio DecodeWav(std::span<const uint8_t> bytes) {
  if (bytes.size() < 12) Fail("file of " + std::to_string(bytes.size()) + " bytes is too short for a RIFF header");
  if (ChunkName(bytes, 0) != "RIFF" || ChunkName(bytes, 8) != "WAVE") Fail("not a RIFF/WAVE file");
  const uint64_t riffSize = Le32(bytes, 4);
  if (riffSize < 4) Fail("RIFF size " + std::to_string(riffSize) + " too small");
  if (riffSize + 8 > bytes.size()) {
    Fail("RIFF size " + std::to_string(riffSize) + " runs past the end of the " + std::to_string(bytes.size()) +
         "-byte file");
  }
  const size_t end = static_cast<size_t>(riffSize + 8);

  bool haveFmt = false;
  WavFormat format;
  std::span<const uint8_t> data;
  bool haveData = false;
  for (size_t pos = 12; pos < end;) {
    if (end - pos < 8) Fail("truncated chunk header at offset " + std::to_string(pos));
    const std::string id = ChunkName(bytes, pos);
    const size_t size = Le32(bytes, pos + 4);
    if (size > end - pos - 8) {
      Fail("chunk '" + id + "' at offset " + std::to_string(pos) + " claims " + std::to_string(size) +
           " bytes, only " + std::to_string(end - pos - 8) + " left");
    }
    const std::span<const uint8_t> body = bytes.subspan(pos + 8, size);
    if (id == "fmt ") {
      if (haveFmt) Fail("second fmt chunk");
      format = ParseWavFmtChunk(body);
      haveFmt = true;
    } else if (id == "data") {
      if (!haveFmt) Fail("data chunk before fmt chunk");
      if (haveData) Fail("second data chunk");
      if (size % format.blockAlign != 0) {
        Fail("data size " + std::to_string(size) + " is not a whole number of " +
             std::to_string(format.blockAlign) + "-byte frames");
      }
      data = body;
      haveData = true;
    }
    pos += 8 + size + (size & 1);  // chunks are word-aligned
  }
  if (!haveFmt) Fail("no fmt chunk");
  if (!haveData) Fail("no data chunk");

  WavAudio audio;
  audio.sampleRate = format.sampleRate;
  audio.channels = format.channels;
  audio.format = format.format;
  audio.channelMask = format.channelMask;
  audio.samples = DecodeWavSamples(format.format, data);
  return audio;
}

void WriteWav(const std::filesystem::path& path, const WavAudio& audio) {
  const std::vector<uint8_t> bytes = EncodeWav(audio);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw WavError("WAV: cannot write " + path.string());
}

WavAudio ReadWav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw WavError("WAV: cannot open " + path.string());
  // One read of the whole file: a character at a time took a good part of
  // a long road's run in the sanitizer build. A pipe has no size: read it
  // to its end.
  const std::streamoff size = in.tellg();
  if (size < 0) {
    in.clear();
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DecodeWav(bytes);
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    throw WavError("WAV: cannot read " + path.string());
  return DecodeWav(bytes);
}

}  // namespace ktest
