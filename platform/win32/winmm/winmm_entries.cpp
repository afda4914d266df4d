// winmm's exports. Each calls through its slot in the process's entry table,
// so a detour library attached to one sees every call a program makes; the
// list at the end is what the module table exports as "winmm.dll".
#include <mmsystem.h>
#include <w32sim/entry_tables.h>
#include <w32sim/modules.h>

#include "base/system_modules.h"
#include "winmm/mixer_api.h"
#include "winmm/mmio_reader.h"
#include "winmm/wave_in.h"
#include "winmm/wave_out.h"

namespace wm = w32::winmm;

// Each use expands at file scope into two things. The first is an EntrySlot in an unnamed
// namespace, named from the export (g_waveOutOpenSlot for waveOutOpen), typed by decltype of the
// mmsystem.h declaration and constructed with "winmm.dll", the export's name, the public wrapper's
// address and the implementation's address. The second is the public function itself, whose body
// calls whatever the slot's Target() gives. `params` and `args` are pasted in with their own
// parentheses, so the two lists must name the same parameters in the same order.
#define WINMM_ENTRY(ret, name, impl, params, args)                                                 \
  namespace {                                                                                      \
  w32sim::EntrySlot<decltype(name)> g_##name##Slot("winmm.dll", #name, &name, &impl);              \
  }                                                                                                \
  ret name params { return g_##name##Slot.Target() args; }

// As an example, the waveOutWrite line expands to a function of that mmsystem signature returning
// g_waveOutWriteSlot.Target()(h, hdr, size), and its slot is built with &waveOutWrite and
// &wm::WaveOutWrite. The functions that take text records are bound in their A forms
// (waveOutGetDevCapsA, mixerGetLineInfoA, mmioOpenA), and the wrappers pass those ANSI record
// pointers straight to the wm implementations. The return type given first must be the one the
// declaration has, since it becomes the wrapper's own.
WINMM_ENTRY(UINT, waveOutGetNumDevs, wm::WaveOutGetNumDevs, (), ())
WINMM_ENTRY(MMRESULT, waveOutGetDevCapsA, wm::WaveOutGetDevCaps, (UINT_PTR id, LPWAVEOUTCAPSA caps, UINT size),
            (id, caps, size))
WINMM_ENTRY(MMRESULT, waveOutOpen, wm::WaveOutOpen,
            (LPHWAVEOUT h, UINT id, LPCWAVEFORMATEX f, DWORD_PTR cb, DWORD_PTR inst, DWORD flags),
            (h, id, f, cb, inst, flags))
WINMM_ENTRY(MMRESULT, waveOutClose, wm::WaveOutClose, (HWAVEOUT h), (h))
WINMM_ENTRY(MMRESULT, waveOutPrepareHeader, wm::WaveOutPrepareHeader, (HWAVEOUT h, LPWAVEHDR hdr, UINT size),
            (h, hdr, size))
WINMM_ENTRY(MMRESULT, waveOutUnprepareHeader, wm::WaveOutUnprepareHeader, (HWAVEOUT h, LPWAVEHDR hdr, UINT size),
            (h, hdr, size))
WINMM_ENTRY(MMRESULT, waveOutWrite, wm::WaveOutWrite, (HWAVEOUT h, LPWAVEHDR hdr, UINT size), (h, hdr, size))
WINMM_ENTRY(MMRESULT, waveOutPause, wm::WaveOutPause, (HWAVEOUT h), (h))
WINMM_ENTRY(MMRESULT, waveOutRestart, wm::WaveOutRestart, (HWAVEOUT h), (h))
WINMM_ENTRY(MMRESULT, waveOutReset, wm::WaveOutReset, (HWAVEOUT h), (h))
WINMM_ENTRY(MMRESULT, waveOutGetPosition, wm::WaveOutGetPosition, (HWAVEOUT h, LPMMTIME t, UINT size), (h, t, size))
WINMM_ENTRY(MMRESULT, waveOutGetVolume, wm::WaveOutGetVolume, (HWAVEOUT h, LPDWORD v), (h, v))
WINMM_ENTRY(MMRESULT, waveOutSetVolume, wm::WaveOutSetVolume, (HWAVEOUT h, DWORD v), (h, v))
WINMM_ENTRY(MMRESULT, waveOutGetID, wm::WaveOutGetID, (HWAVEOUT h, LPUINT id), (h, id))
WINMM_ENTRY(MMRESULT, waveOutMessage, wm::WaveOutMessage, (HWAVEOUT h, UINT m, DWORD_PTR p1, DWORD_PTR p2),
            (h, m, p1, p2))

WINMM_ENTRY(UINT, waveInGetNumDevs, wm::WaveInGetNumDevs, (), ())
WINMM_ENTRY(MMRESULT, waveInGetDevCapsA, wm::WaveInGetDevCaps, (UINT_PTR id, LPWAVEINCAPSA caps, UINT size),
            (id, caps, size))
WINMM_ENTRY(MMRESULT, waveInOpen, wm::WaveInOpen,
            (LPHWAVEIN h, UINT id, LPCWAVEFORMATEX f, DWORD_PTR cb, DWORD_PTR inst, DWORD flags),
            (h, id, f, cb, inst, flags))
WINMM_ENTRY(MMRESULT, waveInClose, wm::WaveInClose, (HWAVEIN h), (h))
WINMM_ENTRY(MMRESULT, waveInPrepareHeader, wm::WaveInPrepareHeader, (HWAVEIN h, LPWAVEHDR hdr, UINT size),
            (h, hdr, size))
WINMM_ENTRY(MMRESULT, waveInUnprepareHeader, wm::WaveInUnprepareHeader, (HWAVEIN h, LPWAVEHDR hdr, UINT size),
            (h, hdr, size))
WINMM_ENTRY(MMRESULT, waveInAddBuffer, wm::WaveInAddBuffer, (HWAVEIN h, LPWAVEHDR hdr, UINT size), (h, hdr, size))
WINMM_ENTRY(MMRESULT, waveInStart, wm::WaveInStart, (HWAVEIN h), (h))
WINMM_ENTRY(MMRESULT, waveInStop, wm::WaveInStop, (HWAVEIN h), (h))
WINMM_ENTRY(MMRESULT, waveInReset, wm::WaveInReset, (HWAVEIN h), (h))
WINMM_ENTRY(MMRESULT, waveInGetPosition, wm::WaveInGetPosition, (HWAVEIN h, LPMMTIME t, UINT size), (h, t, size))
WINMM_ENTRY(MMRESULT, waveInGetID, wm::WaveInGetID, (HWAVEIN h, LPUINT id), (h, id))
WINMM_ENTRY(MMRESULT, waveInMessage, wm::WaveInMessage, (HWAVEIN h, UINT m, DWORD_PTR p1, DWORD_PTR p2),
            (h, m, p1, p2))

WINMM_ENTRY(UINT, mixerGetNumDevs, wm::MixerGetNumDevs, (), ())
WINMM_ENTRY(MMRESULT, mixerGetDevCapsA, wm::MixerGetDevCaps, (UINT_PTR id, LPMIXERCAPSA caps, UINT size),
            (id, caps, size))
WINMM_ENTRY(MMRESULT, mixerOpen, wm::MixerOpen, (LPHMIXER h, UINT id, DWORD_PTR cb, DWORD_PTR inst, DWORD flags),
            (h, id, cb, inst, flags))
WINMM_ENTRY(MMRESULT, mixerClose, wm::MixerClose, (HMIXER h), (h))
WINMM_ENTRY(MMRESULT, mixerGetID, wm::MixerGetID, (HMIXEROBJ o, UINT* id, DWORD flags), (o, id, flags))
WINMM_ENTRY(MMRESULT, mixerGetLineInfoA, wm::MixerGetLineInfo, (HMIXEROBJ o, LPMIXERLINEA line, DWORD flags),
            (o, line, flags))
WINMM_ENTRY(MMRESULT, mixerGetLineControlsA, wm::MixerGetLineControls,
            (HMIXEROBJ o, LPMIXERLINECONTROLSA controls, DWORD flags), (o, controls, flags))
WINMM_ENTRY(MMRESULT, mixerGetControlDetailsA, wm::MixerGetControlDetails,
            (HMIXEROBJ o, LPMIXERCONTROLDETAILS details, DWORD flags), (o, details, flags))
WINMM_ENTRY(MMRESULT, mixerSetControlDetails, wm::MixerSetControlDetails,
            (HMIXEROBJ o, LPMIXERCONTROLDETAILS details, DWORD flags), (o, details, flags))

WINMM_ENTRY(HMMIO, mmioOpenA, wm::MmioOpen, (LPSTR name, LPMMIOINFO info, DWORD flags), (name, info, flags))
WINMM_ENTRY(MMRESULT, mmioClose, wm::MmioClose, (HMMIO f, UINT flags), (f, flags))
WINMM_ENTRY(LONG, mmioRead, wm::MmioRead, (HMMIO f, LPSTR buffer, LONG bytes), (f, buffer, bytes))
WINMM_ENTRY(LONG, mmioSeek, wm::MmioSeek, (HMMIO f, LONG offset, int origin), (f, offset, origin))
WINMM_ENTRY(MMRESULT, mmioDescend, wm::MmioDescend, (HMMIO f, LPMMCKINFO ck, const MMCKINFO* parent, UINT flags),
            (f, ck, parent, flags))
WINMM_ENTRY(MMRESULT, mmioAscend, wm::MmioAscend, (HMMIO f, LPMMCKINFO ck, UINT flags), (f, ck, flags))

w32sim::ModuleDefinition w32::system_modules::Winmm() {
  using w32sim::Export;
  // SystemModule receives the module name and name/address pairs. Every address is the wrapper the
  // macro defined, not a wm implementation, so a program that finds an export by name still calls
  // through its slot, and a detour on that slot sees the call. Only the eighteen waveIn and
  // waveOut names listed here are given; the mixer, mmio and remaining wave wrappers above keep
  // their slots but have no entry in this list. The names are kept in ASCII order, waveIn before
  // waveOut.
  return SystemModule("winmm.dll", {
      {"waveInAddBuffer", Export(&waveInAddBuffer)},
      {"waveInClose", Export(&waveInClose)},
      {"waveInGetPosition", Export(&waveInGetPosition)},
      {"waveInOpen", Export(&waveInOpen)},
      {"waveInPrepareHeader", Export(&waveInPrepareHeader)},
      {"waveInReset", Export(&waveInReset)},
      {"waveInStart", Export(&waveInStart)},
      {"waveInStop", Export(&waveInStop)},
      {"waveInUnprepareHeader", Export(&waveInUnprepareHeader)},
      {"waveOutClose", Export(&waveOutClose)},
      {"waveOutGetNumDevs", Export(&waveOutGetNumDevs)},
      {"waveOutGetVolume", Export(&waveOutGetVolume)},
      {"waveOutOpen", Export(&waveOutOpen)},
      {"waveOutPrepareHeader", Export(&waveOutPrepareHeader)},
      {"waveOutReset", Export(&waveOutReset)},
      {"waveOutSetVolume", Export(&waveOutSetVolume)},
      {"waveOutUnprepareHeader", Export(&waveOutUnprepareHeader)},
      {"waveOutWrite", Export(&waveOutWrite)},
  });
}

// In the system folder from the program's start.
extern "C" const bool kestrel_system_module_winmm = w32::system_modules::AddToSystemFolder(
    {5, &w32::system_modules::Winmm, nullptr, nullptr});
