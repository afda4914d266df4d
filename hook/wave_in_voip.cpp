// The waveIn handles that hold the voice-chat capture device.
#include "hook/wave_in_voip.h"

#include <new>

#include "hook/hook_log.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"
#include "hook/voip_capture.h"

namespace {

// Only a handle that took a holder gives one back at its close.
struct HolderNode {
  HWAVEIN Handle;
  HolderNode* Next;
};
// Singly linked list with one node per handle that took a holder, newest first; a close removes
// its node and drops one holder, and VoipWaveHolderCount counts the nodes.
HolderNode* g_Holders = nullptr;  // under the wrapper lock

// Finder and device index of the latest open, set under the wrapper lock just before
// VoipTakeHolder runs, so FindByIndex can answer with the fixed finder signature and ignore its
// own arguments.
WaveDeviceFinder g_Find = nullptr;
UINT g_Index = 0;
IDivoDevice* FindByIndex(bool, const GUID*) { return g_Find != nullptr ? g_Find(g_Index, false) : nullptr; }

}  // namespace

MMRESULT VoipWaveInOpened(MMRESULT result, HWAVEIN* handle, UINT device, DWORD flags, WaveDeviceFinder find) {
  // WAVE_MAPPER maps to device index 0.
  const UINT index = device == WAVE_MAPPER ? 0 : device;
  EnterWrapperLock();
  // Outside a voice-chat program the finder is still called, which admits the device, and the
  // reference it returns is released at once.
  if (!HookSettings.VoIPApp && find != nullptr) {
    IDivoDevice* divo = find(index, false);
    if (divo != nullptr) divo->Release();
  }
  bool held = false;
  // Only a successful real open that returned a handle takes a holder; format queries never do.
  if (HookSettings.VoIPApp && result == MMSYSERR_NOERROR && (flags & WAVE_FORMAT_QUERY) == 0 && handle != nullptr) {
    g_Find = find;
    g_Index = index;
    // The node is allocated before the holder is taken, so a failed allocation takes none, and a
    // refused holder frees the node and leaves the list unchanged.
    auto* node = new (std::nothrow) HolderNode{*handle, g_Holders};
    if (node != nullptr && VoipTakeHolder(&FindByIndex, nullptr)) {
      g_Holders = node;
      held = true;
    } else {
      delete node;
    }
  }
  LeaveWrapperLock();
  if ((flags & WAVE_FORMAT_QUERY) == 0) {
    HookLog("[WAV] waveInOpen() returns with handle 0x%X (0x%X) (DivoOpened=%d)\n",
            handle != nullptr ? static_cast<unsigned>(reinterpret_cast<uintptr_t>(*handle)) : 0u,
            static_cast<unsigned>(result), held ? 1 : 0);
  }
  return result;
}

MMRESULT VoipWaveInClosed(MMRESULT result, HWAVEIN handle) {
  // A failed close, or a process that is not a voice-chat program, has nothing to give back.
  if (result != MMSYSERR_NOERROR || !HookSettings.VoIPApp) return result;
  EnterWrapperLock();
  // Walking pointer-to-pointer removes a head node and a middle node the same way; only the first
  // match is removed, so one holder is dropped per node.
  for (HolderNode** link = &g_Holders; *link != nullptr; link = &(*link)->Next) {
    if ((*link)->Handle == handle) {
      HolderNode* node = *link;
      *link = node->Next;
      delete node;
      VoipDropHolder();
      break;
    }
  }
  LeaveWrapperLock();
  return result;
}

MMRESULT VoipWaveInStarted(MMRESULT result) {
  if (result == MMSYSERR_NOERROR && HookSettings.VoIPApp) {
    EnterWrapperLock();
    // Capture is told of the start only while a capture device is held.
    if (VoipHasCaptureDevice()) VoipCaptureStarted();
    LeaveWrapperLock();
  }
  HookLog("[WAV] waveInStart() returns 0x%X (DivoOpened=%d)\n", static_cast<unsigned>(result), 0);
  return result;
}

MMRESULT VoipWaveInStopped(MMRESULT result) {
  if (result == MMSYSERR_NOERROR && HookSettings.VoIPApp) {
    EnterWrapperLock();
    if (VoipHasCaptureDevice()) VoipCaptureStopped();
    LeaveWrapperLock();
  }
  return result;
}

int VoipWaveHolderCount() {
  EnterWrapperLock();
  int count = 0;
  for (HolderNode* node = g_Holders; node != nullptr; node = node->Next) ++count;
  LeaveWrapperLock();
  return count;
}
