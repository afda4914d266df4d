// The main job run as the README runs it: the program plays its input
// through the simulated device and its output holds the same audio; it
// opens the device at the input's rate where the family has it; it plays
// standard input and streamed files; every bad input gets a clear message
// and an exit code before any work; a signal ends it cleanly; and no run
// leaves its temporary state behind.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "tests/support/signal_meters.h"
#include "tests/system/road_test_support.h"
#include "tests/support/run_program.h"
#include "tools/common/wav_file.h"
#include "tools/kestrel-sim/pcm_input.h"

namespace {

using systest::FindStart;

namespace fs = std::filesystem;

struct SimRun {
  int exit = -1;
  std::string out, err;
};

class KestrelSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrel-sim-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "tmp");
  }
  void TearDown() override {
    EXPECT_EQ(StateFolders(), 0) << "a run left its temporary state behind";
    fs::remove_all(dir_);
  }
  // Runs the program (no shell) with its temporary folder inside the test's;
  // `stdinFile`, when given, is its standard input.
  SimRun Sim(std::vector<std::string> arguments, const std::string& stdinFile = {}) {
    const std::string out = (dir_ / "stdout.txt").string(), err = (dir_ / "stderr.txt").string();
    arguments.insert(arguments.begin(), ktest::ProgramBesideTests(KESTREL_SIM_PATH));
    SimRun run;
    run.exit = ktest::RunProgram(arguments, out, err, stdinFile, {"TMPDIR=" + (dir_ / "tmp").string()});
    run.out = Slurp(out);
    run.err = Slurp(err);
    return run;
  }
  int StateFolders() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "tmp")) {
      count += entry.path().filename().string().rfind("kestrel-state-", 0) == 0;
    }
    return count;
  }
  static std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }
  fs::path dir_;
};

// Every sample of the input, after the latency, unchanged.
void ExpectBitExact(const ktest::WavAudio& in, const ktest::WavAudio& out) {
  ASSERT_EQ(out.channels, in.channels);
  const long start = FindStart(in, out, 64);
  ASSERT_GE(start, 0) << "the input's first frames never arrived unchanged";
  ASSERT_LE(start + in.Frames(), out.Frames()) << "the whole input arrived";
  size_t differing = 0;
  for (size_t i = 0; i < in.samples.size(); ++i) differing += out.samples[start * in.channels + i] != in.samples[i];
  EXPECT_EQ(differing, 0u);
}

void PatchLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The device opens at the input's rate where the family lists it, and the
// input then arrives bit-exact; elsewhere the report says what was converted.
TEST_F(KestrelSimTest, DeviceOpensAtTheInputsRateWhereTheFamilyHasIt) {
  const struct {
    const char* family;
    uint32_t rate;
    bool native;
    bool exact;  // 16-bit stereo at a rate the engine passes through unchanged
  } cases[] = {{"r307", 48000, true, true},
               {"r307", 44100, true, true},
               {"9471", 44100, true, true},
               {"r584", 96000, true, false},  // its clock takes the rate the driver sets
               {"r318", 44100, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.family << " at " << c.rate);
    const std::string in = Path("in.wav"), out = Path("out.wav");
    ktest::WriteWav(in, kestrel::sim::BuiltInSignal(c.rate, 2, 0.5));
    const SimRun run =
        Sim({"--quiet", "--set", "reverb=off", "--family", c.family, "--input", in, "--output", out});
    ASSERT_EQ(run.exit, 0) << run.err;
    const ktest::WavAudio output = ktest::ReadWav(out);
    if (c.native) {
      EXPECT_EQ(output.sampleRate, c.rate);
      if (c.exact) ExpectBitExact(ktest::ReadWav(in), output);
      EXPECT_EQ(run.out.find("resampled"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(output.sampleRate, 48000u);
      EXPECT_NE(run.out.find("44100 Hz resampled by the driver to the device's 48000 Hz"), std::string::npos)
          << run.out;
    }
  }
}

// R584 runs 24-bit 7.1 at the pin's highest rate (96 kHz) and, when the
// engine's output rate asks for it, at 192 kHz: each channel's tone arrives
// in its own place with 24-bit precision kept.
TEST_F(KestrelSimTest, R584PlaysSevenOneAtHighRates24Bit) {
  const struct {
    uint32_t inputRate;
    std::vector<std::string> settings;
    uint32_t deviceRate;
  } cases[] = {{96000, {}, 96000}, {48000, {"--set", "output-rate=192000"}, 192000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.inputRate << " Hz in, device at " << c.deviceRate);
    ktest::WavAudio input = kestrel::sim::BuiltInSignal(c.inputRate, 8, 0.5);
    input.format = ktest::WavSampleFormat::kInt24;
    ktest::WriteWav(Path("in.wav"), input);
    std::vector<std::string> arguments = {"--quiet", "--family", "r584", "--speakers", "7", "--set", "reverb=off",
                                          "--input", Path("in.wav"), "--output", Path("out.wav")};
    arguments.insert(arguments.end(), c.settings.begin(), c.settings.end());
    const SimRun run = Sim(arguments);
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("device format: 8 channels, 24 bits, " + std::to_string(c.deviceRate) + " Hz"),
              std::string::npos)
        << run.out;
    const ktest::WavAudio out = ktest::ReadWav(Path("out.wav"));
    ASSERT_EQ(out.sampleRate, c.deviceRate);
    ASSERT_EQ(out.channels, 8);
    EXPECT_EQ(out.format, ktest::WavSampleFormat::kInt24);
    const double rate = c.deviceRate;
    const size_t from = c.deviceRate / 5, length = c.deviceRate / 5;
    ASSERT_GE(out.Frames(), from + length);
    for (uint16_t ch = 0; ch < 8; ++ch) {
      std::vector<double> x;
      for (size_t n = from; n < from + length; ++n) x.push_back(out.samples[n * 8 + ch]);
      const double hz = 997.0 * (ch + 2) / 2.0;
      EXPECT_NEAR(ktest::ToneLevelDb(x, hz, rate), -12.0, 0.5) << "channel " << ch;
      for (uint16_t t = 0; t < 8; ++t) {
        if (t == ch) continue;
        EXPECT_LT(ktest::ToneLevelDb(x, 997.0 * (t + 2) / 2.0, rate), -90.0) << ch << " carries " << t;
      }
      // A 16-bit step anywhere on the road would leave the residual near -86 dB under a -12 dB tone.
      EXPECT_LT(ktest::ThdPlusNoise(x, hz, rate).ratioDb, -105.0) << "channel " << ch;
    }
  }
}

// Without --speakers the configuration follows the file's layout: every
// common layout comes back whole, each channel's tone on its own channel.
TEST_F(KestrelSimTest, DefaultSpeakersCarryEveryCommonLayout) {
  const struct {
    uint16_t channels;
    uint32_t mask;
  } layouts[] = {{1, 0x4},   {2, 0x3},   {3, 0x7},   {3, 0xB},   {4, 0x33},  {4, 0x603},
                 {5, 0x37},  {6, 0x3F},  {6, 0x60F}, {7, 0x13F}, {8, 0x63F}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(::testing::Message() << layout.channels << " channels, mask 0x" << std::hex << layout.mask);
    ktest::WavAudio audio = kestrel::sim::BuiltInSignal(48000, layout.channels, 0.3);
    audio.channelMask = layout.mask;
    ktest::WriteWav(Path("layout.wav"), audio);
    const SimRun run = Sim({"--quiet", "--set", "reverb=off", "--input", Path("layout.wav"), "--output", Path("out.wav")});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out.find("fold-down"), std::string::npos) << run.out;
    const ktest::WavAudio out = ktest::ReadWav(Path("out.wav"));
    ASSERT_EQ(out.channels, layout.channels);
    for (uint16_t c = 0; c < out.channels; ++c) {
      std::vector<double> x;
      for (size_t n = 4800; n < 4800 + 6000; ++n) x.push_back(out.samples[n * out.channels + c]);
      EXPECT_NEAR(ktest::ToneLevelDb(x, 997.0 * (c + 2) / 2.0, 48000), -12.0, 0.5) << "channel " << c;
    }
  }
}

// Standard input, and files whose sizes a writer to a pipe could not fill in.
TEST_F(KestrelSimTest, StandardInputAndStreamedFilesPlay) {
  std::vector<uint8_t> streamed = ktest::EncodeWav(kestrel::sim::BuiltInSignal(48000, 2, 0.4));
  const ktest::WavAudio audio = ktest::DecodeWav(streamed);  // as 16-bit samples
  PatchLe32(streamed, 4, 0xFFFFFFFF);
  PatchLe32(streamed, 40, 0xFFFFFFFF);
  const std::string file = Put("streamed.wav", streamed);
  const std::string out = Path("out.wav");
  for (const std::string& input : {file, std::string("-")}) {
    SCOPED_TRACE(input);
    const SimRun run = Sim({"--quiet", "--set", "reverb=off", "--input", input, "--output", out},
                           input == "-" ? file : std::string());
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("frames played: 19200"), std::string::npos) << run.out;
    ExpectBitExact(audio, ktest::ReadWav(out));
  }
}

// A format nothing can play, a malformed or endless file, an output that
// would replace the input or cannot be written: a clear message, an exit
// code, and no output written.
TEST_F(KestrelSimTest, BadInputGetsAClearMessageBeforeAnyWork) {
  const std::string good = Path("good.wav");
  ktest::WriteWav(good, kestrel::sim::BuiltInSignal(48000, 2, 0.1));
  const std::string goodBytes = Slurp(good);
  auto wavOf = [&](const std::string& name, uint16_t channels, uint32_t rate) {
    ktest::WavAudio a;
    a.channels = channels;
    a.sampleRate = rate;
    a.samples.assign(size_t{channels} * 16, 0.0);
    ktest::WriteWav(Path(name), a);
    return Path(name);
  };
  std::vector<uint8_t> junk = {'R', 'I', 'F', 'F', '.', '.', '.', '.', 'W', 'A', 'V', 'E', 'j', 'u', 'n', 'k'};
  const struct {
    std::vector<std::string> arguments;
    int exit;
    const char* message;
  } cases[] = {
      {{"--family", "nosuch"}, 2, "unknown family"},
      {{"--bogus"}, 2, "unknown argument"},
      {{"--seconds", "-1"}, 2, "--seconds takes"},
      {{"--channels", "9"}, 2, "takes 1 to 8"},
      {{"--rate", "192000"}, 2, "takes 8000 to 96000 Hz"},
      {{"--family", "r318", "--speakers", "7"}, 2, "needs 8 channels; the r318 device has 2"},
      {{"--set", "nosuch=1"}, 2, "nosuch"},
      {{"--set", "eq.band3=40"}, 2, "eq.band3"},
      {{"--input", Path("missing.wav")}, 1, "No such file or directory"},
      {{"--input", "/dev/zero"}, 1, "not a RIFF/WAVE file"},
      {{"--input", Put("junk.wav", junk)}, 1, "RIFF size"},
      {{"--input", wavOf("nine.wav", 9, 48000)}, 1, "has 9 channels; the r307 render pin takes 1 to 8"},
      {{"--input", wavOf("wide.wav", 32767, 48000)}, 1, "has 32767 channels"},
      {{"--input", wavOf("fast.wav", 2, 192000)}, 1, "is at 192000 Hz"},
      {{"--input", good, "--output", good}, 2, "is the input file"},
      {{"--input", good, "--output", Path("no-folder/out.wav")}, 1, "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"--quiet"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(arguments.back());
    if (std::find(arguments.begin(), arguments.end(), "--output") == arguments.end()) {
      arguments.insert(arguments.end(), {"--output", Path("out.wav")});
    }
    const SimRun run = Sim(arguments);
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("out.wav"))) << "an output was written";
  }
  EXPECT_EQ(Slurp(good), goodBytes) << "the input was left as it was";
}

// NaN and infinite float samples play as silence and full scale, and the report counts them.
TEST_F(KestrelSimTest, FloatSamplesOutOfRangeAreCountedNotCast) {
  ktest::WavAudio audio = kestrel::sim::BuiltInSignal(48000, 2, 0.1);
  audio.format = ktest::WavSampleFormat::kFloat32;
  audio.samples[10] = std::numeric_limits<double>::quiet_NaN();
  audio.samples[11] = std::numeric_limits<double>::infinity();
  audio.samples[12] = -4.0;
  ktest::WriteWav(Path("float.wav"), audio);
  const SimRun run = Sim({"--quiet", "--input", Path("float.wav"), "--output", Path("out.wav")});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_NE(run.out.find("clipped:       3 input samples"), std::string::npos) << run.out;
}

TEST_F(KestrelSimTest, HelpListsWhatTheChosenFamilyPlays) {
  const SimRun r318 = Sim({"--help", "--family", "r318"});
  ASSERT_EQ(r318.exit, 0);
  EXPECT_NE(r318.out.find("the device runs at 48 kHz, 16-bit, 2 channels"), std::string::npos) << r318.out;
  EXPECT_NE(r318.out.find("8 to 96 kHz"), std::string::npos) << r318.out;
  EXPECT_EQ(r318.out.find("192"), std::string::npos) << "no rate the family never plays";
  const SimRun r307 = Sim({"--help"});
  EXPECT_NE(r307.out.find("the device runs at 44.1 or 48 kHz, 16-bit, 8 channels"), std::string::npos) << r307.out;
}

// The driver's own default (the global reverb at preset 0) is named in the
// report with the setting that switches it off, and --help says so too.
TEST_F(KestrelSimTest, TheReportNamesEveryActiveEffectWithItsSwitch) {
  const std::string out = Path("out.wav");
  const SimRun byDefault = Sim({"--quiet", "--seconds", "0.2", "--output", out});
  ASSERT_EQ(byDefault.exit, 0) << byDefault.err;
  EXPECT_NE(byDefault.out.find("effects:       global reverb, preset 0 (medium room)"), std::string::npos)
      << byDefault.out;
  EXPECT_NE(byDefault.out.find("(off: --set reverb=off)"), std::string::npos) << byDefault.out;
  const SimRun chosen = Sim({"--quiet", "--seconds", "0.2", "--set", "reverb=off", "--set", "speakers=6", "--set",
                             "upmix=on", "--output", out});
  ASSERT_EQ(chosen.exit, 0) << chosen.err;
  EXPECT_EQ(chosen.out.find("global reverb"), std::string::npos) << chosen.out;
  EXPECT_NE(chosen.out.find("effects:       stereo upmix to every speaker (off: --set upmix=off)"), std::string::npos)
      << chosen.out;
  const SimRun bare = Sim({"--quiet", "--seconds", "0.2", "--set", "reverb=off", "--output", out});
  EXPECT_NE(bare.out.find("effects:       none"), std::string::npos) << bare.out;
  const SimRun help = Sim({"--help"});
  EXPECT_NE(help.out.find("switches the global reverb on (preset 0, medium room)"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("reverb=off, eq=off"), std::string::npos) << help.out;
}

// True once the program `pid` has taken everything in the pipe whose read
// end is `pipeEnd` and goes into a read of its standard input: each system
// call its main thread enters is the program's own signal (it stops there,
// traced), and at that read it is let go, untraced, into it. False if the
// program cannot be traced or ends first; a program that hangs without a
// call meets the test's own limit.
bool EntersReadWithNothingLeft(pid_t pid, int pipeEnd) {
  if (::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD) != 0) return false;
  if (::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) return false;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) return false;
    int passOn = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info call{};
      int queued = -1;
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) > 0 && call.op == PTRACE_SYSCALL_INFO_ENTRY &&
          call.entry.nr == SYS_read && call.entry.args[0] == 0 && ::ioctl(pipeEnd, FIONREAD, &queued) == 0 &&
          queued == 0) {
        return ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) == 0;
      }
    } else if ((status >> 16) != PTRACE_EVENT_STOP) {
      passOn = WSTOPSIG(status);  // a signal on its way to the program
    }
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, passOn) != 0) return false;
  }
}

// SIGINT and SIGTERM while the program waits on standard input, in the middle
// of a block: it stops, finishes the output and removes its temporary state.
TEST_F(KestrelSimTest, ASignalEndsTheRunCleanly) {
  const ktest::WavAudio audio = kestrel::sim::BuiltInSignal(48000, 2, 2.0);
  std::vector<uint8_t> bytes = ktest::EncodeWav(audio);
  bytes.resize(bytes.size() / 2 + 1002);  // a second and part of a block
  PatchLe32(bytes, 4, 0xFFFFFFFF);
  PatchLe32(bytes, 40, 0xFFFFFFFF);
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    int input[2], errors[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(errors), 0);
    const std::string tmp = (dir_ / "tmp").string(), out = Path("out.wav");
    const std::string sim = ktest::ProgramBesideTests(KESTREL_SIM_PATH);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(input[0], 0);
      ::dup2(errors[1], 2);
      ::close(input[1]);
      ::close(errors[0]);
      ::setenv("TMPDIR", tmp.c_str(), 1);
      ::execl(sim.c_str(), sim.c_str(), "--input", "-", "--output", out.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(errors[1]);
    // A second of audio and part of a block, the pipe kept open: the program plays it, then waits
    // for more inside a block.
    ASSERT_EQ(::write(input[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::string seen;
    char buffer[256];
    while (seen.find("playing:") == std::string::npos) {
      const ssize_t n = ::read(errors[0], buffer, sizeof(buffer));
      ASSERT_GT(n, 0) << "the program ended before playing: " << seen;
      seen.append(buffer, static_cast<size_t>(n));
    }
    // The signal comes once the program has taken everything and is in its read of standard input.
    ASSERT_TRUE(EntersReadWithNothingLeft(pid, input[0])) << "the program never waited for more input";
    ::close(input[0]);
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(input[1]);
    ::close(errors[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_EQ(StateFolders(), 0);
    EXPECT_GT(ktest::ReadWav(out).Frames(), 0u) << "the output was finished";
  }
}

// SIGTERM during a capture run ends it early with what was recorded so far
// written; an output that cannot be written is refused before the run.
TEST_F(KestrelSimTest, CaptureModeKeepsTheRecordingOnSigtermAndChecksItsOutputFirst) {
  const std::string out = Path("rec.wav");
  int errors[2];
  ASSERT_EQ(::pipe(errors), 0);
  const std::string tmp = (dir_ / "tmp").string();
  const std::string sim = ktest::ProgramBesideTests(KESTREL_SIM_PATH);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(errors[1], 2);
    ::close(errors[0]);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::execl(sim.c_str(), sim.c_str(), "--capture", "--seconds", "120", "--output", out.c_str(),
            static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(errors[1]);
  std::string seen;
  char buffer[256];
  // Signal only once a progress line counts a second of virtual time: the
  // capture pin has delivered data by then, whatever the host's speed.
  auto recordedSomething = [&seen] {
    for (size_t at = seen.find("recording:"); at != std::string::npos; at = seen.find("recording:", at + 1)) {
      const size_t end = seen.find(" s virtual", at);
      if (end != std::string::npos && std::stod(seen.substr(at + 10, end - at - 10)) >= 1.0) return true;
    }
    return false;
  };
  while (!recordedSomething()) {
    const ssize_t n = ::read(errors[0], buffer, sizeof(buffer));
    ASSERT_GT(n, 0) << "the program ended before recording: " << seen;
    seen.append(buffer, static_cast<size_t>(n));
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(errors[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(StateFolders(), 0);
  EXPECT_GT(ktest::ReadWav(out).Frames(), 0u) << "the recording so far was kept";

  const SimRun refused = Sim({"--capture", "--output", Path("missing/rec.wav")});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.err.find("cannot write"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("recording:"), std::string::npos) << "refused before the run";
}

TEST_F(KestrelSimTest, CaptureModeRecordsTheDeviceInputUnchanged) {
  const fs::path in = dir_ / "mic.wav", out = dir_ / "rec.wav";
  ktest::WriteWav(in, kestrel::sim::BuiltInSignal(48000, 2, 0.5));
  const ktest::WavAudio input = ktest::ReadWav(in);
  ASSERT_EQ(Sim({"--capture", "--quiet", "--input", in.string(), "--output", out.string()}).exit, 0);
  const ktest::WavAudio output = ktest::ReadWav(out);
  ASSERT_EQ(output.channels, 2);
  ASSERT_EQ(output.sampleRate, 48000u);
  size_t start = 0;
  auto matchesAt = [&](size_t d) {
    for (size_t k = 0; k < 64 * 2; ++k) {
      if (output.samples[d * 2 + k] != input.samples[k]) return false;
    }
    return true;
  };
  while (start + 64 <= output.Frames() && !matchesAt(start)) ++start;
  ASSERT_LE(start + input.Frames(), output.Frames()) << "the whole input was recorded";
  size_t differing = 0;
  for (size_t i = 0; i < input.samples.size(); ++i) differing += output.samples[start * 2 + i] != input.samples[i];
  EXPECT_EQ(differing, 0u);

  // A microphone-only family records through the capture mode and refuses a render run clearly.
  ASSERT_EQ(Sim({"--capture", "--quiet", "--family", "9145", "--input", in.string(), "--output", out.string()}).exit, 0);
  const ktest::WavAudio microphone = ktest::ReadWav(out);
  EXPECT_EQ(microphone.channels, 2);
  EXPECT_GT(ktest::Peak(microphone.samples), 0.1) << "the device's input reached the recording";
  const SimRun render = Sim({"--quiet", "--family", "9145", "--output", out.string()});
  EXPECT_EQ(render.exit, 1);
  EXPECT_NE(render.err.find("no render pin"), std::string::npos) << render.err;

  EXPECT_EQ(Sim({"--capture", "--rate", "32000"}).exit, 2);
  ktest::WavAudio mono = input;
  mono.channels = 1;
  ktest::WriteWav(in, mono);
  EXPECT_EQ(Sim({"--capture", "--input", in.string(), "--output", out.string()}).exit, 1) << "the device records stereo";
}

}  // namespace
