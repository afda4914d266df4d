// RIFF/WAVE streaming reader and writer.
#include "tools/common/wav_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ktest {
namespace {

// Assembles a little-endian 32-bit value with b[0] as the lowest byte; the bytes 10 00 00 00 give
// 16.
uint32_t Le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// Writes v low byte first, the layout Le32 reads back; the writer uses it to overwrite header size
// fields.
void PutLe32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes outside printable ASCII become '?', so error messages stay printable and such an id can
// never equal "RIFF", "WAVE", "fmt " or "data".
std::string ChunkName(const uint8_t* b) {
  std::string name;
  for (size_t i = 0; i < 4; ++i) {
    const char c = static_cast<char>(b[i]);
    name += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return name;
}

// Reads errno at the moment of the call, so it has to run before anything else that may change
// errno; Fail calls it before fclose.
std::string SystemReason() { return std::strerror(errno); }

// The data size some writers put when they write to a pipe (a whole number
// of 4096-byte pages below 2 GiB); from a pipe it means "to the end".
constexpr uint32_t kPipeWriterDataSize = 0x7FFFF000;

// A fmt chunk is 16 to 40 bytes; anything far larger is not a WAV file's.
constexpr uint32_t kLargestFmt = 4096;

}  // namespace

// "-" selects standard input, which is not owned and so is never closed here.
WavStreamReader::WavStreamReader(const std::string& path) : name_(path == "-" ? "standard input" : path) {
  if (path == "-") {
    file_ = stdin;
  } else {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw WavError("cannot open " + path + ": " + SystemReason());
    ownsFile_ = true;
  }
  ReadHeader();
}

// ownsFile_ stays false, so neither the failure path nor the destructor closes the caller's file.
WavStreamReader::WavStreamReader(std::FILE* file, const std::string& name) : file_(file), name_(name) {
  ReadHeader();
}

// The stat result only tells whether the input is a regular file, whose length can bound the RIFF
// size; pipes skip that check, and a directory is refused before anything is read.
void WavStreamReader::ReadHeader() {
  struct stat st = {};
  const int fd = ::fileno(file_);
  const bool haveStat = fd >= 0 && ::fstat(fd, &st) == 0;
  const bool regular = haveStat && S_ISREG(st.st_mode);
  if (haveStat && S_ISDIR(st.st_mode)) {
    if (ownsFile_) std::fclose(file_);
    file_ = nullptr;
    throw WavError(name_ + " is a directory");
  }
  try {
    uint8_t head[12];
    const size_t got = ReadBytes(head, sizeof(head));
    if (got < sizeof(head)) {
      throw WavError("WAV: file of " + std::to_string(got) + " bytes is too short for a RIFF header");
    }
    if (ChunkName(head) != "RIFF" || ChunkName(head + 8) != "WAVE") throw WavError("WAV: not a RIFF/WAVE file");
    // Widened to 64 bits so riffSize + 8 cannot overflow in the checks below.
    const uint64_t riffSize = Le32(head + 4);
    // Writers to a pipe cannot go back to fill the sizes in: 0 or all ones.
    const bool riffKnown = riffSize != 0 && riffSize != kWavUnknownSize;
    // The RIFF size counts the "WAVE" tag, so a known size is at least 4.
    if (riffKnown && riffSize < 4) throw WavError("WAV: RIFF size " + std::to_string(riffSize) + " too small");
    if (riffKnown && regular && riffSize + 8 > static_cast<uint64_t>(st.st_size)) {
      throw WavError("WAV: RIFF size " + std::to_string(riffSize) + " runs past the end of the " +
                     std::to_string(st.st_size) + "-byte file");
    }
    bool haveFmt = false;
    // pos is the file offset of the next chunk header; the loop ends at the data chunk, leaving
    // the file at its first sample byte.
    for (uint64_t pos = 12;;) {
      if (riffKnown && pos >= riffSize + 8) throw WavError(haveFmt ? "WAV: no data chunk" : "WAV: no fmt chunk");
      uint8_t chunk[8];
      const size_t header = ReadBytes(chunk, sizeof(chunk));
      // With an unknown RIFF size, input that ends cleanly between chunks means the wanted chunk
      // is missing.
      if (header == 0 && !riffKnown) throw WavError(haveFmt ? "WAV: no data chunk" : "WAV: no fmt chunk");
      if (header < sizeof(chunk)) throw WavError("WAV: truncated chunk header at offset " + std::to_string(pos));
      const std::string id = ChunkName(chunk);
      const uint64_t size = Le32(chunk + 4);
      // A data chunk read "to the end": an all-ones size, 0 when the RIFF size is also unknown, or
      // the pipe writers' value when the input is not a regular file.
      const bool streamedData = id == "data" && (size == kWavUnknownSize || (size == 0 && !riffKnown) ||
                                                 (size == kPipeWriterDataSize && !regular));
      // Room left after this header is riffSize + 8 - pos - 8; with riffSize 1036 and pos 36 a
      // chunk may claim up to 1000 bytes.
      if (riffKnown && !streamedData && size > riffSize + 8 - pos - 8) {
        throw WavError("WAV: chunk '" + id + "' at offset " + std::to_string(pos) + " claims " +
                       std::to_string(size) + " bytes, only " + std::to_string(riffSize - pos) + " left");
      }
      if (id == "fmt ") {
        if (haveFmt) throw WavError("WAV: second fmt chunk");
        if (size > kLargestFmt) throw WavError("WAV: fmt chunk of " + std::to_string(size) + " bytes");
        std::vector<uint8_t> body(size);
        ReadExactly(body.data(), body.size(), "fmt chunk");
        format_ = ParseWavFmtChunk(body);
        haveFmt = true;
        // Chunks are padded to an even length, and the pad byte is not counted in the size.
        if (size & 1) Skip(1);
      } else if (id == "data") {
        if (!haveFmt) throw WavError("WAV: data chunk before fmt chunk");
        if (streamedData) {
          // UINT64_MAX marks unbounded data: Read never decrements it, and announced_ stays empty.
          dataLeft_ = UINT64_MAX;
        } else {
          // A sized data chunk must hold whole frames; 1000 bytes at blockAlign 4 announce 250
          // frames.
          if (size % format_.blockAlign != 0) {
            throw WavError("WAV: data size " + std::to_string(size) + " is not a whole number of " +
                           std::to_string(format_.blockAlign) + "-byte frames");
          }
          dataLeft_ = size;
          announced_ = size / format_.blockAlign;
        }
        break;
      } else {
        Skip(size + (size & 1));
      }
      pos += 8 + size + (size & 1);
    }
  } catch (...) {
    // On any failure an owned file is closed and file_ cleared, so the destructor does not close
    // it again; the exception continues unchanged.
    if (ownsFile_) std::fclose(file_);
    file_ = nullptr;
    throw;
  }
}

WavStreamReader::~WavStreamReader() {
  if (file_ != nullptr && ownsFile_) std::fclose(file_);
}

// Reads until the count is met or the first short read; end of file returns the short count, an
// interrupted read returns what came, and any other stream error throws.
size_t WavStreamReader::ReadBytes(uint8_t* into, size_t bytes) {
  size_t got = 0;
  while (got < bytes) {
    const size_t n = std::fread(into + got, 1, bytes - got, file_);
    got += n;
    if (got == bytes) break;
    // A short read is the end, an error or a signal, whether or not bytes came first.
    if (std::ferror(file_)) {
      // Clearing the error flag lets later Read calls continue, and since feof is not set AtEnd
      // stays false.
      if (errno == EINTR) {
        std::clearerr(file_);
        // An interrupted read hands back what it has; the caller sees a short block and looks at why.
        break;
      }
      throw WavError("cannot read " + name_ + ": " + SystemReason());
    }
    break;
  }
  return got;
}

void WavStreamReader::ReadExactly(uint8_t* into, size_t bytes, const char* what) {
  if (ReadBytes(into, bytes) != bytes) throw WavError(std::string("WAV: the file ends inside its ") + what);
}

// Reads and discards in 4096-byte steps instead of seeking, so skipping also works on pipes.
void WavStreamReader::Skip(uint64_t bytes) {
  uint8_t scratch[4096];
  while (bytes > 0) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(bytes, sizeof(scratch)));
    if (ReadBytes(scratch, step) != step) throw WavError("WAV: the file ends inside a chunk");
    bytes -= step;
  }
}

// wanted is capped by the data left: with blockAlign 4, 1024 frames asked and 1000 bytes left,
// 1000 bytes are read and 250 frames returned.
size_t WavStreamReader::Read(size_t frames, std::vector<double>* out) {
  out->clear();
  const uint64_t wanted = std::min<uint64_t>(uint64_t{frames} * format_.blockAlign, dataLeft_);
  raw_.resize(static_cast<size_t>(wanted));
  const size_t got = ReadBytes(raw_.data(), raw_.size());
  // Rounds down to whole frames; trailing bytes of a partial frame are dropped and recorded in
  // endedShort_.
  const size_t whole = got / format_.blockAlign * format_.blockAlign;
  if (got != whole) endedShort_ = true;
  if (dataLeft_ != UINT64_MAX) dataLeft_ -= got;
  // A sized chunk that hits end of file with announced bytes still missing ended short.
  if (got < wanted && !std::ferror(file_) && std::feof(file_) && announced_ && dataLeft_ > 0) endedShort_ = true;
  // Only end of file zeroes dataLeft_, so a short read caused by a signal does not count as the
  // end.
  if (got < wanted && std::feof(file_)) dataLeft_ = 0;
  *out = DecodeWavSamples(format_.format, std::span<const uint8_t>(raw_.data(), whole));
  const size_t read = whole / format_.blockAlign;
  framesRead_ += read;
  return read;
}

// Accepts only 16- or 24-bit integer samples and derives blockAlign from them; 2 channels at 24
// bits give 6.
WavStreamWriter::WavStreamWriter(const std::string& path, const WavFormat& format) : path_(path), format_(format) {
  const int bits = BitsPerSample(format.format);
  if (format.channels == 0 || (bits != 16 && bits != 24) || format.format == WavSampleFormat::kFloat32) {
    throw WavError("WAV: the writer takes 16- or 24-bit integer samples");
  }
  format_.blockAlign = static_cast<uint16_t>(format.channels * bits / 8);
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) throw WavError("cannot write " + path + ": " + SystemReason());
  // Until it finishes the file reads as a streamed one, whatever stops the writer.
  std::vector<uint8_t> header = EncodeWavHeader(format_, 0);
  PutLe32(header.data() + 4, kWavUnknownSize);
  PutLe32(header.data() + header.size() - 4, kWavUnknownSize);
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) Fail("cannot write " + path_);
}

WavStreamWriter::~WavStreamWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

// Captures the system reason before fclose can change errno, then clears file_ so later calls
// report the writer closed.
void WavStreamWriter::Fail(const std::string& what) {
  const std::string reason = SystemReason();
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  throw WavError(what + ": " + reason);
}

// Each sample's low 2 or 3 bytes go out little-endian; -1 at 24 bits becomes FF FF FF.
void WavStreamWriter::Write(std::span<const int32_t> samples) {
  if (file_ == nullptr) throw WavError("WAV: " + path_ + " is already closed");
  if (samples.empty()) return;
  const size_t width = format_.format == WavSampleFormat::kInt24 ? 3 : 2;
  bytes_.resize(samples.size() * width);
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint32_t v = static_cast<uint32_t>(samples[i]);
    for (size_t b = 0; b < width; ++b) bytes_[i * width + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  if (std::fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) Fail("cannot write " + path_);
  // Counts sample bytes only; a pad byte from Finish is not included.
  dataBytes_ += bytes_.size();
}

void WavStreamWriter::Finish() {
  if (file_ == nullptr) throw WavError("WAV: " + path_ + " is already closed");
  // Odd data lengths get one zero pad byte, as chunks require; mono 24-bit with 3 frames is 9
  // bytes.
  if (dataBytes_ & 1) {
    const uint8_t pad = 0;
    if (std::fwrite(&pad, 1, 1, file_) != 1) Fail("cannot write " + path_);
  }
  const std::vector<uint8_t> header = EncodeWavHeader(format_, dataBytes_);
  // A pipe cannot be rewound: there the sizes stay unknown, as readers of pipes expect.
  if (std::fseek(file_, 0, SEEK_SET) == 0) {
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) Fail("cannot write " + path_);
  }
  if (std::fflush(file_) != 0) Fail("cannot write " + path_);
  // file_ is cleared before the result is checked, so the destructor never closes the stream
  // twice.
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) throw WavError("cannot write " + path_ + ": " + SystemReason());
}

}  // namespace ktest
