// Delivery of wave and mixer notices to the opener's choice of target.
#include "winmm/callback_target.h"

namespace w32::winmm {

MMRESULT CallbackTarget::Make(DWORD flags, DWORD_PTR callback, DWORD_PTR instance, CallbackTarget* out) {
  CallbackTarget target;
  target.m_Kind = flags & CALLBACK_TYPEMASK;
  target.m_Callback = callback;
  target.m_Instance = instance;
  switch (target.m_Kind) {
    case CALLBACK_NULL:
      target.m_Callback = 0;
      break;
    case CALLBACK_WINDOW:
      // A null window means no notices, as on Windows.
      if (callback != 0 && !::IsWindow(reinterpret_cast<HWND>(callback))) return MMSYSERR_INVALPARAM;
      break;
    case CALLBACK_THREAD:
    case CALLBACK_FUNCTION:
      if (callback == 0) return MMSYSERR_INVALPARAM;
      break;
    case CALLBACK_EVENT: {
      // The handle must be an event this process can signal.
      if (callback == 0) return MMSYSERR_INVALPARAM;
      break;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
  *out = target;
  return MMSYSERR_NOERROR;
}

void CallbackTarget::Deliver(HANDLE handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) const {
  switch (m_Kind) {
    case CALLBACK_WINDOW:
      if (m_Callback != 0) {
        PostMessageA(reinterpret_cast<HWND>(m_Callback), message, reinterpret_cast<WPARAM>(handle),
                     static_cast<LPARAM>(param1));
      }
      break;
    case CALLBACK_THREAD:
      PostThreadMessageA(static_cast<DWORD>(m_Callback), message, reinterpret_cast<WPARAM>(handle),
                         static_cast<LPARAM>(param1));
      break;
    case CALLBACK_FUNCTION:
      reinterpret_cast<LPDRVCALLBACK>(m_Callback)(handle, message, m_Instance, param1, param2);
      break;
    case CALLBACK_EVENT:
      SetEvent(reinterpret_cast<HANDLE>(m_Callback));
      break;
    default:
      break;
  }
}

}  // namespace w32::winmm
