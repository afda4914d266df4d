// waveOut: a program's buffers played through the device's render engine
// (render_engine.h), which mixes every open handle into the one render pin.
// A handle plays from its first write; the engine takes the queued headers'
// frames in order and each header is returned (WHDR_DONE, MM_WOM_DONE) once
// all its bytes are taken. Volume is applied per handle, as the system's
// mixer applies a stream's volume.
#pragma once
#include <mmsystem.h>

#include <string>

namespace w32::winmm {

UINT WaveOutGetNumDevs();
MMRESULT WaveOutGetDevCaps(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT size);
MMRESULT WaveOutOpen(LPHWAVEOUT handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT WaveOutClose(HWAVEOUT handle);
MMRESULT WaveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size);
MMRESULT WaveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size);
MMRESULT WaveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT size);
MMRESULT WaveOutPause(HWAVEOUT handle);
MMRESULT WaveOutRestart(HWAVEOUT handle);
MMRESULT WaveOutReset(HWAVEOUT handle);
MMRESULT WaveOutGetPosition(HWAVEOUT handle, LPMMTIME time, UINT size);
MMRESULT WaveOutGetVolume(HWAVEOUT handle, LPDWORD volume);
MMRESULT WaveOutSetVolume(HWAVEOUT handle, DWORD volume);
MMRESULT WaveOutGetID(HWAVEOUT handle, LPUINT deviceId);
MMRESULT WaveOutMessage(HWAVEOUT handle, UINT message, DWORD_PTR param1, DWORD_PTR param2);

// Header checks shared with waveIn: MMSYSERR_INVALPARAM for a null header or
// a size other than the record's.
MMRESULT CheckHeader(LPWAVEHDR header, UINT size);
// Prepare and unprepare of either direction: the header checked, refused while
// queued, its prepared flag set or cleared.
MMRESULT MarkHeaderPrepared(LPWAVEHDR header, UINT size, bool prepared);
// MMTIME from a byte count: the asked-for type when it is bytes, samples or
// milliseconds, else bytes (the type is changed, as winmm does).
MMRESULT FillTime(LPMMTIME time, UINT size, ULONGLONG bytes, const WAVEFORMATEX& format);
// DRV_QUERYDEVICEINTERFACE(SIZE) for a wave filter's path.
MMRESULT AnswerInterfaceQuery(const std::u16string& link, UINT message, DWORD_PTR param1, DWORD_PTR param2);

}  // namespace w32::winmm
