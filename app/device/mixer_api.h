// CMixerApi: stateless functions over winmm's wave mixer that the mixer page,
// its record option dialog and the mixer support share: open the device's
// mixer by name, find destination and source lines, read or write a line's
// volume with balance, its mute, its "Monitoring" switch and the wave-in
// record source. Every function taking a mixer answers FALSE for a null one.
#pragma once
#include <windows.h>
#include <mmsystem.h>

class CMixerApi {
 public:
  // Destination component types the pages use.
  static constexpr DWORD kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  static constexpr DWORD kWaveIn = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  // Balance 0 (full left) .. 100 (full right); a line without two channels has none.
  static constexpr int kNoBalance = -1;

  // The mixer whose product name is `name` (null: the first), else mixer 0;
  // `callback` (may be null) then receives MM_MIXM_LINE_CHANGE/CONTROL_CHANGE.
  static BOOL OpenMixerByName(HMIXER* mixer, HWND callback, const char* name);
  // FALSE for a null slot; else closes a non-null handle and clears the slot.
  static BOOL CloseMixer(HMIXER* mixer);

  // The connection count of the first destination of `destinationType`.
  static BOOL GetLineControlCount(HMIXER mixer, DWORD destinationType, DWORD* count);
  // Short names, line ids and component types of the destination's first n
  // sources (an unreadable source leaves its entries as they were).
  static BOOL GetLineControlInfo(HMIXER mixer, DWORD destinationType, DWORD n, char (*names)[MIXER_SHORT_NAME_CHARS],
                                 DWORD* lineIds, DWORD* componentTypes);
  static BOOL GetSourceLine(HMIXER mixer, DWORD destinationType, DWORD lineId, MIXERLINEA* line);

  // bSet 0 reads into *volume/*balance, 1 writes them.
  static BOOL SetLineVolumeBalance(HMIXER mixer, MIXERLINEA line, BOOL bSet, int* volume, int* balance);
  static BOOL SetLineControlVolume(HMIXER mixer, DWORD destinationType, BOOL bSet, DWORD lineId, int* volume,
                                   int* balance);
  static BOOL SetLineMute(HMIXER mixer, MIXERLINEA line, BOOL bSet, int* mute);
  static BOOL SetPlaybackLineMute(HMIXER mixer, BOOL bSet, DWORD lineId, int* mute);
  // The line's control named "Monitoring" (any case).
  static BOOL SetMonitoring(HMIXER mixer, MIXERLINEA line, BOOL bSet, int* value);
  // TRUE when the line has a control other than mute, volume, multiplexer and "Monitoring".
  static BOOL HasAdvanceControls(HMIXER mixer, MIXERLINEA line);
  // The wave-in multiplexer's selection, by the line id of the selected source.
  static BOOL SetRecordSource(HMIXER mixer, BOOL bSet, DWORD* lineId);

  // The channel values a volume and balance write (two-channel line).
  static void BalanceToChannels(int volume, int balance, DWORD* left, DWORD* right);
  // The volume and balance two channel values read as.
  static void ChannelsToBalance(LONG left, LONG right, int* volume, int* balance);
};
