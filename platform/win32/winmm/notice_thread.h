// The thread that delivers a wave handle's notices (open, done, data, close)
// in order, away from the port's service that finishes the buffers: the
// opener's callback runs on a user-mode thread, as winmm runs it.
#pragma once
#include <mmsystem.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "winmm/callback_target.h"

namespace w32::winmm {

class NoticeThread {
 public:
  NoticeThread(CallbackTarget target, HANDLE handle);
  ~NoticeThread();
  NoticeThread(const NoticeThread&) = delete;
  NoticeThread& operator=(const NoticeThread&) = delete;

  bool Start();
  // Queues a notice; `before` runs on the thread just ahead of it (a header's
  // flags change there). Never waits, so the port's service may call it.
  void Post(UINT message, DWORD_PTR param1, std::function<void()> before = {});
  // Delivers what is queued, then ends the thread (without waiting for it
  // when called from the thread itself, i.e. from a callback).
  void Stop();

 private:
  struct Notice {
    UINT message;
    DWORD_PTR param1;
    std::function<void()> before;
  };
  struct State {
    std::mutex lock;
    std::deque<Notice> queue;
    bool stopping = false;
    HANDLE wake = nullptr;
    CallbackTarget target;
    HANDLE handle = nullptr;
  };
  static DWORD WINAPI Run(LPVOID parameter);

  std::shared_ptr<State> m_State;
  HANDLE m_Thread = nullptr;
  DWORD m_ThreadId = 0;
};

}  // namespace w32::winmm
