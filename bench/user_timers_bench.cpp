// The window timers a program runs in the background (two 700 ms timers on
// a hidden window, one with a timer procedure) through ten virtual minutes of
// its message loop: the host time it takes to step the machine's clock
// through them.
#include <benchmark/benchmark.h>
#include <windows.h>

namespace {

int g_fired = 0;

void CALLBACK CountTimer(HWND, UINT, UINT_PTR, DWORD) { ++g_fired; }
void CALLBACK Stop(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); }

LRESULT CALLBACK HiddenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    ++g_fired;
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void BM_TenVirtualMinutesOfTimers(benchmark::State& state) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = HiddenProc;
  wc.lpszClassName = "TimerBenchWindow";
  RegisterClassA(&wc);
  for (auto _ : state) {
    g_fired = 0;
    HWND hidden = CreateWindowExA(0, "TimerBenchWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetTimer(hidden, 272, 700, CountTimer);
    SetTimer(hidden, 273, 700, nullptr);
    const UINT_PTR stop = SetTimer(nullptr, 0, 600000, Stop);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    KillTimer(hidden, 272);
    KillTimer(hidden, 273);
    KillTimer(nullptr, stop);
    DestroyWindow(hidden);
    benchmark::DoNotOptimize(g_fired);
  }
  state.counters["timer_messages"] = g_fired;
  UnregisterClassA("TimerBenchWindow", nullptr);
}
BENCHMARK(BM_TenVirtualMinutesOfTimers)->Unit(benchmark::kMillisecond);

}  // namespace
