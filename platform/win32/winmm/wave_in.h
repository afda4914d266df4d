// waveIn: a wave filter's capture pin filling a program's buffers. The pin
// runs between waveInStart and waveInStop; the port's service hands the
// captured bytes over, each buffer is returned (WHDR_DONE, MM_WIM_DATA) when
// full, and a stop or reset returns the partly filled one with what it holds.
#pragma once
#include <mmsystem.h>

namespace w32::winmm {

UINT WaveInGetNumDevs();
MMRESULT WaveInGetDevCaps(UINT_PTR deviceId, LPWAVEINCAPSA caps, UINT size);
MMRESULT WaveInOpen(LPHWAVEIN handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags);
MMRESULT WaveInClose(HWAVEIN handle);
MMRESULT WaveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size);
MMRESULT WaveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size);
MMRESULT WaveInAddBuffer(HWAVEIN handle, LPWAVEHDR header, UINT size);
MMRESULT WaveInStart(HWAVEIN handle);
MMRESULT WaveInStop(HWAVEIN handle);
MMRESULT WaveInReset(HWAVEIN handle);
MMRESULT WaveInGetPosition(HWAVEIN handle, LPMMTIME time, UINT size);
MMRESULT WaveInGetID(HWAVEIN handle, LPUINT deviceId);
MMRESULT WaveInMessage(HWAVEIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2);

}  // namespace w32::winmm
