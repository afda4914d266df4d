// The machine's own tools for hearing what the control application does:
// kestrel-play plays a file as a program of kestrel-host, and the host's
// --record writes what reaches the device's speakers. Both run as the
// programs they are; the test waits on their own lines and on the recording
// growing, with generous host-time limits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/file_watch.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tools/common/wav_file.h"

namespace {

constexpr double kToneHz = 1000.0;
constexpr double kRecordingRate = 48000.0;
constexpr auto kPatience = std::chrono::seconds(60);  // only a hung program takes this long

struct RecordLine {
  std::string path;
  unsigned rate = 0, channels = 0, bits = 0;
};

uintmax_t FileBytes(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Waits for the host to have written at least `bytes` of `path`.
bool AwaitFileBytes(const std::string& path, uintmax_t bytes) {
  return ktest::AwaitFile(path, [&] { return FileBytes(path) >= bytes; }, kPatience);
}

TEST(DeviceRecordingTest, TheHostRecordsWhatAProgramPlaysAtTheSpeakersAndFinishesTheFileWhenItStops) {
  const ktest::TemporaryFolder folder("/tmp/kestrel-record-test-XXXXXX");
  ASSERT_FALSE(folder.Path().empty());
  const std::string socketPath = folder.Path() + "/machine";
  const std::string tonePath = folder.Path() + "/tone.wav";
  const std::string recordPath = folder.Path() + "/heard.wav";
  std::filesystem::create_directory(folder.Path() + "/state");
  ktest::WavAudio tone;
  tone.sampleRate = static_cast<uint32_t>(kRecordingRate);
  tone.channels = 2;
  for (double s : ktest::Sine(kToneHz, kRecordingRate, static_cast<size_t>(kRecordingRate), 0.25)) {
    tone.samples.push_back(s);
    tone.samples.push_back(s);
  }
  ktest::WriteWav(tonePath, tone);

  ktest::ChildProgram host;
  ASSERT_TRUE(host.Start({ktest::ProgramBesideTests(KESTREL_HOST_PATH), "--socket", socketPath, "--record",
                          recordPath, "--stdin-stop"}));
  std::string line;
  do {
    line = host.Line();
  } while (line.rfind("ready ", 0) != 0 && line.rfind("<ended", 0) != 0);
  ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;

  ktest::ChildProgram player;
  ASSERT_TRUE(player.Start({ktest::ProgramBesideTests(KESTREL_PLAY_PATH), tonePath},
                           {"KESTREL_START_HOST_SOCKET=" + socketPath, "KESTREL_START_STATE_FOLDER=" + folder.Path() + "/state",
                            "KESTREL_START_PROGRAM_PATH=C:\\Program Files\\Player\\kestrel-play.exe"}));
  ASSERT_EQ(player.Line(), "playing 48000 Hz 2 channels");

  // The file opens with the device's first block; its line says its format.
  RecordLine record;
  line = host.Line();
  char path[512] = {};
  double from = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "record %511s from %lf s: %u Hz, %u channels, %u bits", path, &from, &record.rate,
                        &record.channels, &record.bits),
            5)
      << line;
  EXPECT_EQ(std::string(path), recordPath);
  const uintmax_t frameBytes = record.channels * record.bits / 8;
  const uintmax_t startBytes = FileBytes(recordPath);
  ASSERT_TRUE(AwaitFileBytes(recordPath, startBytes + 4 * record.rate * frameBytes))
      << "four seconds after the player started never reached the recording";

  host.CloseInput();
  EXPECT_EQ(host.Wait(), 0) << "the host stops and finishes the file";
  EXPECT_NE(player.Wait(), -1000);

  const ktest::WavAudio heard = ktest::ReadWav(recordPath);
  ASSERT_EQ(heard.sampleRate, record.rate);
  ASSERT_EQ(heard.channels, record.channels);
  ASSERT_GE(heard.Frames(), 2u * record.rate);
  // From half a second after the tone's onset: front left and right carry the
  // tone at its level in at least a quarter of the 100 ms windows (a real-time
  // program on a busy host starves now and then, and a window it starved in is
  // quieter; the default reverb mixes a little in).
  size_t onset = 0;
  while (onset < heard.Frames() && std::abs(heard.samples[onset * heard.channels]) < 0.05) ++onset;
  const size_t first = onset + record.rate / 2;
  const size_t window = record.rate / 10;
  ASSERT_GE(heard.Frames(), first + 14 * window);
  for (unsigned c = 0; c < 2; ++c) {
    std::vector<double> levels;
    for (size_t w = 0; w < 14; ++w) {
      std::vector<double> channel;
      for (size_t i = first + w * window; i < first + (w + 1) * window; ++i) {
        channel.push_back(heard.samples[i * heard.channels + c]);
      }
      levels.push_back(ktest::ToneLevelDb(channel, kToneHz, record.rate));
    }
    std::nth_element(levels.begin(), levels.begin() + 10, levels.end());
    EXPECT_NEAR(levels[10], -12.0, 1.5) << "channel " << c << ": the upper quartile window's level";
  }
  for (unsigned c = 2; c < heard.channels; ++c) {
    double peak = 0;
    for (size_t i = first; i < first + 14 * window; ++i) peak = std::max(peak, std::abs(heard.samples[i * heard.channels + c]));
    EXPECT_LT(peak, 0.01) << "channel " << c << " has no part of a stereo tone";
  }
}

}  // namespace
