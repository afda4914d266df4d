// RIFF/WAVE read and written block by block, so a tool holds one block of a
// file of any length. The reader takes a file or standard input ("-"),
// checks the header before any sample is read, and plays streamed files
// (sizes unknown, as writers to a pipe leave them) to their end; the writer
// fills its size fields in when it finishes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/common/wav_file.h"

namespace ktest {

class WavStreamReader {
 public:
  // Opens and reads the header; throws WavError with the reason.
  explicit WavStreamReader(const std::string& path);
  // Reads from an open file it does not own (`name` for messages).
  WavStreamReader(std::FILE* file, const std::string& name);
  ~WavStreamReader();
  WavStreamReader(const WavStreamReader&) = delete;
  WavStreamReader& operator=(const WavStreamReader&) = delete;

  const WavFormat& Format() const { return format_; }
  // Frames the header announces; none for a streamed file.
  std::optional<uint64_t> AnnouncedFrames() const { return announced_; }
  // Up to `frames` frames, interleaved at full scale 1.0, appended to `out`
  // after clearing it; fewer only at the end of the data. Throws WavError
  // on a read error.
  size_t Read(size_t frames, std::vector<double>* out);
  uint64_t FramesRead() const { return framesRead_; }
  // True once the data is used up (a read cut short by a signal is not the end).
  bool AtEnd() const { return dataLeft_ == 0; }
  // True when the data ended before the frames the header announced, or
  // with part of a frame.
  bool EndedShort() const { return endedShort_; }

 private:
  void ReadHeader();
  size_t ReadBytes(uint8_t* into, size_t bytes);
  void ReadExactly(uint8_t* into, size_t bytes, const char* what);
  void Skip(uint64_t bytes);

  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
  std::string name_;
  WavFormat format_;
  std::optional<uint64_t> announced_;
  uint64_t dataLeft_ = 0;  // bytes; unbounded for a streamed file
  uint64_t framesRead_ = 0;
  bool endedShort_ = false;
  std::vector<uint8_t> raw_;
};

class WavStreamWriter {
 public:
  // Creates (or truncates) the file and writes a provisional header; throws
  // WavError with the system's reason when it cannot.
  WavStreamWriter(const std::string& path, const WavFormat& format);
  ~WavStreamWriter();  // closes without finishing when Finish was not called
  WavStreamWriter(const WavStreamWriter&) = delete;
  WavStreamWriter& operator=(const WavStreamWriter&) = delete;

  // Interleaved integer samples right-justified in the format's bits (16 or 24).
  void Write(std::span<const int32_t> samples);
  // Fills in the sizes and closes; throws WavError with the system's reason.
  void Finish();
  uint64_t FramesWritten() const { return dataBytes_ / format_.blockAlign; }

 private:
  [[noreturn]] void Fail(const std::string& what);

  std::FILE* file_ = nullptr;
  std::string path_;
  WavFormat format_;
  uint64_t dataBytes_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace ktest
