// The host's recording of the device while it is still being written: the
// header's format, and the frames that have reached the file so far, read
// again on each call. Frame counts are the recording's own time, which the
// tests use to place a click's effect after the click.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "tools/common/wav_file.h"

namespace ktest {

class GrowingRecording {
 public:
  explicit GrowingRecording(std::filesystem::path path) : path_(std::move(path)) {}

  // False until the header is in the file.
  bool Open() {
    if (dataOffset_ != 0) return true;
    std::ifstream in(path_, std::ios::binary);
    std::vector<uint8_t> head(4096);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (head.size() < 12) return false;
    for (size_t at = 12; at + 8 <= head.size();) {
      const uint32_t size = head[at + 4] | head[at + 5] << 8 | head[at + 6] << 16 | static_cast<uint32_t>(head[at + 7]) << 24;
      const std::string id(reinterpret_cast<const char*>(&head[at]), 4);
      if (id == "fmt " && at + 8 + size <= head.size()) {
        try {
          format_ = ParseWavFmtChunk(std::span<const uint8_t>(&head[at + 8], size));
        } catch (const std::exception&) {
          return false;
        }
      } else if (id == "data") {
        if (format_.channels == 0) return false;
        dataOffset_ = at + 8;
        return true;
      }
      at += 8 + size + (size & 1);
    }
    return false;
  }
  const WavFormat& format() const { return format_; }
  double rate() const { return format_.sampleRate; }

  // Whole frames in the file now.
  uint64_t Frames() const {
    std::error_code error;
    const uint64_t bytes = std::filesystem::file_size(path_, error);
    if (error || dataOffset_ == 0 || bytes < dataOffset_ || format_.blockAlign == 0) return 0;
    return (bytes - dataOffset_) / format_.blockAlign;
  }

  // One channel of frames [first, first + count); empty if not all there yet.
  std::vector<double> Channel(uint64_t first, uint64_t count, unsigned channel) const {
    if (dataOffset_ == 0 || first + count > Frames() || channel >= format_.channels) return {};
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(dataOffset_ + first * format_.blockAlign));
    std::vector<uint8_t> bytes(count * format_.blockAlign);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<size_t>(in.gcount()) != bytes.size()) return {};
    const std::vector<double> all = DecodeWavSamples(format_.format, bytes);
    std::vector<double> one(count);
    for (uint64_t i = 0; i < count; ++i) one[i] = all[i * format_.channels + channel];
    return one;
  }

 private:
  std::filesystem::path path_;
  WavFormat format_;
  uint64_t dataOffset_ = 0;
};

}  // namespace ktest
