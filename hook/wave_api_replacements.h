// The wave API of the measuring program: waveOut and waveIn handles opened
// with a window callback on an admitted device are served by DIVO rings
// (one pump thread per handle, 5 ms ticks) instead of Windows' mixer. Every
// call on another handle answers MMSYSERR_INVALHANDLE and the detour passes
// it to Windows.
#pragma once
#include <mmsystem.h>

#include "hook/wave_in_voip.h"

// Opens return MMSYSERR_NOERROR when the handle is replaced, anything else
// when Windows is to open it.
MMRESULT hookedWaveOutOpen(DWORD flags, UINT device, HWAVEOUT* handle, LPCWAVEFORMATEX format, DWORD_PTR callback,
                           DWORD_PTR instance, WaveDeviceFinder find);
MMRESULT hookedWaveOutClose(HWAVEOUT handle);
MMRESULT hookedWaveOutReset(HWAVEOUT handle);
MMRESULT hookedWaveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header);
MMRESULT hookedWaveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header);
MMRESULT hookedWaveOutWrite(HWAVEOUT handle, LPWAVEHDR header);

MMRESULT hookedWaveInOpen(DWORD flags, UINT device, HWAVEIN* handle, LPCWAVEFORMATEX format, DWORD_PTR callback,
                          DWORD_PTR instance, WaveDeviceFinder find);
MMRESULT hookedWaveInClose(HWAVEIN handle);
MMRESULT hookedWaveInReset(HWAVEIN handle);
MMRESULT hookedWaveInStart(HWAVEIN handle);
MMRESULT hookedWaveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header);
MMRESULT hookedWaveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header);
MMRESULT hookedWaveInAddBuffer(HWAVEIN handle, LPWAVEHDR header);
MMRESULT hookedWaveInGetPosition(HWAVEIN handle, LPMMTIME time);

// A header the caller hands in: MMSYSERR_INVALPARAM unless it is whole.
MMRESULT CheckWaveHeader(LPWAVEHDR header, UINT size);

// Process detach: every replaced handle's thread ended and objects freed.
void FreeAllHookedWaveOut();
void FreeAllHookedWaveIn();
