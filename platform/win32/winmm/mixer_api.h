// The mixer API: one mixer device per KS audio device with a topology filter,
// its lines and controls from the topology walk, control values read and
// written through the nodes' KS properties, and MM_MIXM_CONTROL_CHANGE sent to
// every opener of the device when a value is set through it.
#pragma once
#include <mmsystem.h>

namespace w32::winmm {

UINT MixerGetNumDevs();
MMRESULT MixerGetDevCaps(UINT_PTR deviceId, LPMIXERCAPSA caps, UINT size);
MMRESULT MixerOpen(LPHMIXER handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT MixerClose(HMIXER handle);
MMRESULT MixerGetID(HMIXEROBJ object, UINT* deviceId, DWORD flags);
MMRESULT MixerGetLineInfo(HMIXEROBJ object, LPMIXERLINEA line, DWORD flags);
MMRESULT MixerGetLineControls(HMIXEROBJ object, LPMIXERLINECONTROLSA controls, DWORD flags);
MMRESULT MixerGetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags);
MMRESULT MixerSetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags);

}  // namespace w32::winmm
