// The voice-chat steps of the waveIn detours (every hooked process): a
// voice-chat program's open handles hold the capture device, and Start,
// Stop and Reset count its recorders. Recording stays on Windows' own
// handles.
#pragma once
#include <mmsystem.h>

#include "divo/divo_interfaces.h"

// Finds and admits the DIVO device of a wave device (GetDivoDeviceForWave).
using WaveDeviceFinder = IDivoDevice* (*)(UINT deviceIndex, bool waveOut);

// Each takes the real function's result and returns it.
MMRESULT VoipWaveInOpened(MMRESULT result, HWAVEIN* handle, UINT device, DWORD flags, WaveDeviceFinder find);
MMRESULT VoipWaveInClosed(MMRESULT result, HWAVEIN handle);
MMRESULT VoipWaveInStarted(MMRESULT result);
MMRESULT VoipWaveInStopped(MMRESULT result);
// Handles of this process that hold the capture device (tests).
int VoipWaveHolderCount();
