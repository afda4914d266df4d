// Signals saved as WAV files when a test fails, to listen to or plot them.
// Folder: $KESTREL_TEST_ARTIFACTS when set (CTest sets it to the build's
// test-artifacts/ unless it was set already), else <system temp>/kestrel-test-artifacts.
// It is for a person to look in: a test writes there and never reads back,
// as another run at the same time may write the same names.
// Files are named <Suite>.<Test>-<label>.wav and written as 32-bit float.
#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ktest {

// Created on first use.
std::filesystem::path ArtifactDirectory();

// Copies a file the test wrote in a folder of its own into the artifact
// folder as `name` (which may name a subfolder), whole: a copy under a name
// of this process's, then renamed, so another run publishing the same name
// at once leaves one run's file, never a mix of two. Never throws: returns
// the path, or an empty one if it could not be copied.
std::filesystem::path PublishArtifact(const std::filesystem::path& file, const std::string& name);

// Writes interleaved samples (divided by fullScale, so driver blocks at 32768
// come out at WAV full scale) and prints the path on stderr. Never throws:
// returns an empty path if the file could not be written.
std::filesystem::path SaveWavArtifact(std::string_view label, std::span<const float> interleaved, int channels,
                                      double sampleRate, double fullScale = 1.0);
std::filesystem::path SaveWavArtifact(std::string_view label, std::span<const double> interleaved, int channels,
                                      double sampleRate, double fullScale = 1.0);

// The same, only if the running test has failed so far; else returns an empty path.
std::filesystem::path SaveWavIfFailed(std::string_view label, std::span<const float> interleaved, int channels,
                                      double sampleRate, double fullScale = 1.0);
std::filesystem::path SaveWavIfFailed(std::string_view label, std::span<const double> interleaved, int channels,
                                      double sampleRate, double fullScale = 1.0);

// Saves the vector it watches when the scope ends with the test failed, so
// the file is written even when a fatal ASSERT leaves the test early.
// The vector must outlive the guard; its contents at scope end are written.
class WavOnFailure {
 public:
  WavOnFailure(std::string label, const std::vector<float>& interleaved, int channels, double sampleRate,
               double fullScale = 1.0);
  WavOnFailure(std::string label, const std::vector<double>& interleaved, int channels, double sampleRate,
               double fullScale = 1.0);
  ~WavOnFailure();
  WavOnFailure(const WavOnFailure&) = delete;
  WavOnFailure& operator=(const WavOnFailure&) = delete;

 private:
  std::string label_;
  const std::vector<float>* floats_ = nullptr;
  const std::vector<double>* doubles_ = nullptr;
  int channels_;
  double sampleRate_;
  double fullScale_;
};

}  // namespace ktest
