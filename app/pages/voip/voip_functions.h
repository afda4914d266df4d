// The VoIP switches of the device (microphone array, echo cancellation) as
// the pages and the mixer page use them, and the record side the VoIP page
// works on: the microphone volume, the record lines' monitors and whether
// the microphone is the record source.
#pragma once
#include <windows.h>

BOOL VoipGetMicArrayEnable(int* on);
BOOL VoipSetMicArrayEnable(int on);
BOOL VoipGetAECEnable(int* on);
// Tells the main window to lock (on) or unlock its mode buttons when the
// switch took.
BOOL VoipSetAECEnable(int on);
// TRUE when the array was on (it is switched off).
BOOL VoipTurnOffMicArray();
// TRUE when the array was on; it is switched off when the microphone is not
// the record source.
BOOL VoipSyncMicArrayWithRecordSource();


// The record side. Each entry may be replaced (a test); the defaults are the
// application's CMixerSupport (the wave mixer before Vista, the capture
// endpoints from Vista on). An entry left null turns its path off.
struct VoipRecordSide {
  // bSet 0 reads the microphone volume (0..100) into *volume, 1 writes it.
  BOOL (*SetXMicVolume)(BOOL set, int* volume);
  // The number of record lines.
  int (*GetRecordLineCount)();
  // bSet 0 reads each line's monitor state into states[0..count), 1 writes
  // them; returns the record line count.
  int (*SetXRecordLineStates)(BOOL set, int* states, int count);
  // TRUE when the microphone is the record source.
  BOOL (*IsMicEchoSourceReady)();
  // Makes the microphone the record source.
  BOOL (*MakeMicTheRecordSource)();
};
VoipRecordSide& VoipRecordSideFunctions();
// Puts the default entries back.
void ResetVoipRecordSide();
