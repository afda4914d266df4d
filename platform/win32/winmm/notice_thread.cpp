// A wave handle's notice thread.
#include "winmm/notice_thread.h"

namespace w32::winmm {

NoticeThread::NoticeThread(CallbackTarget target, HANDLE handle) : m_State(std::make_shared<State>()) {
  m_State->target = target;
  m_State->handle = handle;
}

NoticeThread::~NoticeThread() { Stop(); }

bool NoticeThread::Start() {
  m_State->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (m_State->wake == nullptr) return false;
  // The thread holds the state for as long as it runs.
  auto* held = new std::shared_ptr<State>(m_State);
  m_Thread = CreateThread(nullptr, 0, Run, held, 0, &m_ThreadId);
  if (m_Thread == nullptr) {
    delete held;
    CloseHandle(m_State->wake);
    m_State->wake = nullptr;
    return false;
  }
  return true;
}

void NoticeThread::Post(UINT message, DWORD_PTR param1, std::function<void()> before) {
  {
    std::lock_guard<std::mutex> guard(m_State->lock);
    m_State->queue.push_back({message, param1, std::move(before)});
  }
  if (m_State->wake != nullptr) SetEvent(m_State->wake);
}

void NoticeThread::Stop() {
  if (m_Thread == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(m_State->lock);
    m_State->stopping = true;
  }
  SetEvent(m_State->wake);
  if (GetCurrentThreadId() != m_ThreadId) WaitForSingleObject(m_Thread, INFINITE);
  CloseHandle(m_Thread);
  m_Thread = nullptr;
}

DWORD WINAPI NoticeThread::Run(LPVOID parameter) {
  std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(parameter));
  delete static_cast<std::shared_ptr<State>*>(parameter);
  for (;;) {
    WaitForSingleObject(state->wake, INFINITE);
    for (;;) {
      Notice notice;
      {
        std::lock_guard<std::mutex> guard(state->lock);
        if (state->queue.empty()) break;
        notice = std::move(state->queue.front());
        state->queue.pop_front();
      }
      if (notice.before) notice.before();
      state->target.Deliver(state->handle, notice.message, notice.param1, 0);
    }
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->stopping && state->queue.empty()) break;
  }
  CloseHandle(state->wake);
  return 0;
}

}  // namespace w32::winmm
