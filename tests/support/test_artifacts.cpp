// Failure artifacts: signals written as WAV files for a developer to inspect.
#include "tests/support/test_artifacts.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "tests/support/wav_file.h"

namespace ktest {
namespace {

std::string SafeName(std::string_view text) {
  std::string name(text);
  for (char& c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    if (!keep) c = '_';
  }
  return name;
}

std::string CurrentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "no-test";
  return std::string(info->test_suite_name()) + "." + info->name();
}

template <class T>
std::filesystem::path Save(std::string_view label, std::span<const T> interleaved, int channels, double sampleRate,
                           double fullScale) {
  try {
    if (channels < 1 || channels > 0xFFFF) throw WavError("bad channel count");
    if (!(sampleRate >= 1 && sampleRate < 4.0e9)) throw WavError("bad sample rate");
    if (!(fullScale > 0)) throw WavError("bad full scale");
    WavAudio audio;
    audio.sampleRate = static_cast<uint32_t>(std::lround(sampleRate));
    audio.channels = static_cast<uint16_t>(channels);
    audio.format = WavSampleFormat::kFloat32;
    audio.samples.reserve(interleaved.size());
    for (T v : interleaved) audio.samples.push_back(static_cast<double>(v) / fullScale);
    const std::filesystem::path path =
        ArtifactDirectory() / (SafeName(CurrentTestName()) + "-" + SafeName(label) + ".wav");
    WriteWav(path, audio);
    std::fprintf(stderr, "test artifact written: %s\n", path.string().c_str());
    return path;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "test artifact '%.*s' not written: %s\n", static_cast<int>(label.size()), label.data(),
                 e.what());
    return {};
  }
}

}  // namespace

std::filesystem::path ArtifactDirectory() {
  const char* env = std::getenv("KESTREL_TEST_ARTIFACTS");
  std::filesystem::path dir = (env && *env) ? std::filesystem::path(env)
                                            : std::filesystem::temp_directory_path() / "kestrel-test-artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path PublishArtifact(const std::filesystem::path& file, const std::string& name) {
  std::error_code error;
  const std::filesystem::path to = ArtifactDirectory() / name;
  std::filesystem::create_directories(to.parent_path(), error);
  std::filesystem::path part = to;
  part += ".part-" + std::to_string(getpid());
  if (error || !std::filesystem::copy_file(file, part, std::filesystem::copy_options::overwrite_existing, error)) {
    return {};
  }
  std::filesystem::rename(part, to, error);
  if (error) {
    std::filesystem::remove(part, error);
    return {};
  }
  return to;
}

std::filesystem::path SaveWavArtifact(std::string_view label, std::span<const float> interleaved, int channels,
                                      double sampleRate, double fullScale) {
  return Save(label, interleaved, channels, sampleRate, fullScale);
}
std::filesystem::path SaveWavArtifact(std::string_view label, std::span<const double> interleaved, int channels,
                                      double sampleRate, double fullScale) {
  return Save(label, interleaved, channels, sampleRate, fullScale);
}

std::filesystem::path SaveWavIfFailed(std::string_view label, std::span<const float> interleaved, int channels,
                                      double sampleRate, double fullScale) {
  if (!::testing::Test::HasFailure()) return {};
  return Save(label, interleaved, channels, sampleRate, fullScale);
}
std::filesystem::path SaveWavIfFailed(std::string_view label, std::span<const double> interleaved, int channels,
                                      double sampleRate, double fullScale) {
  if (!::testing::Test::HasFailure()) return {};
  return Save(label, interleaved, channels, sampleRate, fullScale);
}

WavOnFailure::WavOnFailure(std::string label, const std::vector<float>& interleaved, int channels,
                           double sampleRate, double fullScale)
    : label_(std::move(label)), floats_(&interleaved), channels_(channels), sampleRate_(sampleRate),
      fullScale_(fullScale) {}

WavOnFailure::WavOnFailure(std::string label, const std::vector<double>& interleaved, int channels,
                           double sampleRate, double fullScale)
    : label_(std::move(label)), doubles_(&interleaved), channels_(channels), sampleRate_(sampleRate),
      fullScale_(fullScale) {}

WavOnFailure::~WavOnFailure() {
  if (floats_) SaveWavIfFailed(label_, std::span<const float>(*floats_), channels_, sampleRate_, fullScale_);
  if (doubles_) SaveWavIfFailed(label_, std::span<const double>(*doubles_), channels_, sampleRate_, fullScale_);
}

}  // namespace ktest
