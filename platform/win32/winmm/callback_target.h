// Where a wave or mixer handle sends its notices: nothing, a window (posted
// message), a thread (posted thread message), a function, or an event, as
// the CALLBACK_* flag of the open call chose.
#pragma once
#include <mmsystem.h>

namespace w32::winmm {

class CallbackTarget {
 public:
  CallbackTarget() = default;
  // MMSYSERR_INVALFLAG for an unknown kind, MMSYSERR_INVALPARAM for a window
  // or event that does not exist or a null function.
  static MMRESULT Make(DWORD flags, DWORD_PTR callback, DWORD_PTR instance, CallbackTarget* out);

  // Window: PostMessage(window, message, handle, param1); thread: the same
  // posted to the thread; function: callback(handle, message, instance,
  // param1, param2); event: SetEvent.
  void Deliver(HANDLE handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) const;
  bool IsWindow() const { return m_Kind == CALLBACK_WINDOW; }
  HWND Window() const { return reinterpret_cast<HWND>(m_Callback); }

 private:
  DWORD m_Kind = CALLBACK_NULL;
  DWORD_PTR m_Callback = 0;
  DWORD_PTR m_Instance = 0;
};

}  // namespace w32::winmm
