// kestrel-sim's render report counts the device's underruns and the
// client's starvation while the program still had data to give; the silence
// after the data's end, played by design, counts as neither. A clean run
// reports none; a program that stalls mid-stream reports what it caused.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tools/kestrel-sim/pcm_input.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrel::sim;

// The built-in signal from a program that, once, stalls for `stall` after
// `after` seconds of it were read while the device plays on.
class StallingInput final : public PcmInput {
 public:
  StallingInput(uint32_t rate, double seconds, double after, std::chrono::milliseconds stall)
      : inner_(BuiltInInput(rate, 2, seconds)), stallAt_(static_cast<uint64_t>(after * rate)), stall_(stall) {
    format_ = inner_->Format();
    frames_ = inner_->Frames();
    name_ = inner_->Name();
  }
  size_t Read(size_t frames, std::vector<double>* out) override {
    if (stall_.count() > 0 && read_ >= stallAt_) {
      ksim::Advance(stall_);
      stall_ = {};
    }
    const size_t got = inner_->Read(frames, out);
    read_ += got;
    return got;
  }
  bool AtEnd() const override { return inner_->AtEnd(); }

 private:
  std::unique_ptr<PcmInput> inner_;
  uint64_t read_ = 0;
  const uint64_t stallAt_;
  std::chrono::milliseconds stall_;
};

class RenderReportTest : public ktest::MachineTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void TearDown() override {
    machine_.Shutdown();
    fs::remove(output_);
    MachineTest::TearDown();
  }
  RenderReport Play(PcmInput* input) {
    std::string error;
    RenderReport report;
    EXPECT_TRUE(machine_.Boot(&error)) << error;
    EXPECT_TRUE(machine_.PlugAndStart(*FindFamily("r307"), &error)) << error;
    PlayableFormats playable;
    EXPECT_TRUE(ReadPlayableFormats(machine_, &playable, &error)) << error;
    RenderSettings settings;
    settings.input = input;
    settings.outputPath = output_.string();
    EXPECT_TRUE(RunRender(machine_, playable, settings, nullptr, &report, &error)) << error;
    return report;
  }

  SimMachine machine_;
  fs::path output_ = fs::temp_directory_path() / ("render-report-" + std::to_string(::getpid()) + ".wav");
};

TEST_P(RenderReportTest, ARunThatNeverStarvedReportsNoUnderrunsThoughItsTailIsSilence) {
  StallingInput input(GetParam(), 1.0, 0, std::chrono::milliseconds(0));
  const RenderReport report = Play(&input);
  EXPECT_EQ(report.framesPlayed, GetParam()) << "all of it played";
  EXPECT_EQ(report.underruns, 0u);
  EXPECT_EQ(report.starvations, 0u);
}

TEST_P(RenderReportTest, AProgramThatStallsMidStreamReportsItsUnderruns) {
  StallingInput input(GetParam(), 2.0, 1.0, std::chrono::milliseconds(1000));
  const RenderReport report = Play(&input);
  EXPECT_EQ(report.framesPlayed, GetParam() * 2) << "all of it played, late";
  EXPECT_GE(report.underruns, 1u) << "the device passed the data while the program stalled";
  EXPECT_GE(report.starvations, 1u);
}

INSTANTIATE_TEST_SUITE_P(Rates, RenderReportTest, ::testing::Values(44100u, 48000u),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
