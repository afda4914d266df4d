// The VoIP switches of the device (microphone array, echo cancellation) as
// the pages and the mixer page use them, and the record side the VoIP page
// works on: the microphone volume, the record lines' monitors and whether
// the microphone is the record source.
#pragma once
#include <windows.h>

#include "app/device/mixer_support.h"

BOOL VoipGetMicArrayEnable(int* on);
BOOL VoipSetMicArrayEnable(int on);
BOOL VoipGetAECEnable(int* on);
// Tells the main window to lock (on) or unlock its mode buttons when the
// switch took.
BOOL VoipSetAECEnable(int on);
// TRUE when the array was on (it is switched off).
BOOL VoipTurnOffMicArray();
// TRUE when the array was on; it is switched off when the microphone is not
// the record source, which `micIsRecordSource` tells (asked only then).
BOOL VoipSyncMicArrayWithRecordSource(BOOL (*micIsRecordSource)() = IsMicEchoSourceReady);

// The record side: the application's CMixerSupport (the wave mixer before
// Vista, the capture endpoints from Vista on).
// set 0 reads the microphone volume (0..100) into *volume, 1 writes it.
BOOL VoipMicVolume(BOOL set, int* volume);
// The number of record lines.
int VoipRecordLineCount();
// set 0 reads each line's monitor state into states[0..count), 1 writes
// them; returns the record line count.
int VoipRecordLineStates(BOOL set, int* states, int count);
