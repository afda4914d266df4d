// The application's main window on the simulated machine with an R307B
// plugged, timed against the wall clock: a full repaint of the restored main
// window with its status panel open (both invalidated with their children,
// erased and painted), and the main window's start to its first painted
// frame (made as the program makes it, restored as the tray's Restore shows
// it, painted). The machine, the SDK and the program's files are set up once,
// as the main window's tests set them up.
#include <benchmark/benchmark.h>

#include "app/panels/status_panel.h"
#include "tests/app/main_window/main_window_fixture.h"

namespace {

// The tests' fixture driven by hand, outside a test.
class MainWindowBench : public mainwindowtest::MainWindowTest {
 public:
  void TestBody() override {}
  bool Up() {
    SetUpTestSuite();
    SetUp();
    return !::testing::Test::HasFailure();
  }
  void Down() {
    if (window_ != nullptr && ::IsWindow(window_->m_hWnd)) window_->DestroyWindow();
    window_ = nullptr;
    TearDown();
  }
  COrvaneAudioCenterDlg* Start() {
    MakeWindow();
    Restore();
    window_->UpdateWindow();
    return window_;
  }
  void End() {
    if (window_ != nullptr && ::IsWindow(window_->m_hWnd)) window_->DestroyWindow();
    window_ = nullptr;
    mainwindowtest::Pump();
  }
};

void Repaint(CWnd* window) {
  window->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void BM_MainWindowFullRepaintWithStatusPanel(benchmark::State& state) {
  MainWindowBench bench;
  if (!bench.Up()) {
    state.SkipWithError("the machine or the program's files did not set up");
    return;
  }
  COrvaneAudioCenterDlg* window = bench.Start();
  CStatusPanel* panel = window->GetStatusPanel();
  if (panel == nullptr) {
    state.SkipWithError("no status panel");
  } else {
    if (!panel->IsOpen()) panel->SetOpen(TRUE);
    mainwindowtest::Pump();
    for (auto _ : state) {
      Repaint(window);
      Repaint(panel);
    }
    state.counters["panel_open"] = panel->IsOpen() ? 1 : 0;
  }
  bench.End();
  bench.Down();
}
BENCHMARK(BM_MainWindowFullRepaintWithStatusPanel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MainWindowStartToFirstPaintedFrame(benchmark::State& state) {
  MainWindowBench bench;
  if (!bench.Up()) {
    state.SkipWithError("the machine or the program's files did not set up");
    return;
  }
  for (auto _ : state) {
    bench.Start();
    state.PauseTiming();
    bench.End();
    state.ResumeTiming();
  }
  bench.Down();
}
BENCHMARK(BM_MainWindowStartToFirstPaintedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
