// CMixerSupport: the record side of the device for the windows that have no
// mixer page of their own: the record lines (capture endpoints from Vista
// on) with their monitor switches, the microphone's volume, the record
// source (microphone or Stereo Mix), and the monitors across a logoff.
// Before Vista it works on the wave mixer, from Vista on on the endpoint
// library; the running system decides on every call.
#pragma once
#include <windows.h>
#include <mmsystem.h>

#include <string>

class CMixerSupport {
 public:
  static constexpr int kMaxLines = 30;

  // The process's instance, made and filled on first use.
  static CMixerSupport* GetInstance();
  // Drops the instance (the process's exit; tests).
  static void ReleaseInstance();
  virtual ~CMixerSupport();

  int GetRecordLineCount() const;
  // TRUE when any record line's monitor reads on.
  BOOL GetRecordMonitorState();
  // Reads (bSet 0) or writes (1) every record line's monitor state; the array
  // holds GetRecordLineCount() entries. Returns that count.
  int SetXRecordLineStates(BOOL bSet, int* states);
  // Before Vista: the microphone as the record source.
  BOOL SetXRecordSourceMic(BOOL bSet, BOOL* isMic);
  // The microphone's volume, 0..100.
  BOOL SetXMicVolume(BOOL bSet, int* volume);
  // Before Vista: the record line index of the record source.
  BOOL GetRecordSourceIndex(int* index);
  BOOL SetRecordSourceIndex(int index);
  BOOL SetXSavedRecordSource(int* index, BOOL bSet);
  BOOL IsStereoMixSelected();
  // Vista and later: the monitors into [PowerSuspend] of the settings file
  // (and off), and back from it.
  void Vista_Suspend_writeToIni_RecMonitorStatus();
  void Vista_Suspend_readIni_RecMonitorStatus();

  int MicIndex() const { return m_nMicIndex; }
  int StereoMixIndex() const { return m_nStereoMixIndex; }
  BOOL HasMonitor(int index) const { return index >= 0 && index < kMaxLines && m_bMonitor[index]; }
  const std::string& DisplayName(int index) const { return m_strDisplay[index]; }

 private:
  CMixerSupport() = default;
  BOOL OpenMixer(HWND callback);
  BOOL CreateMixerControlRecord();
  BOOL EnumVistaRecord();
  // Endpoints the table holds (the library's count, at most 30).
  int EndpointSlots() const;

  HMIXER m_hMixer = nullptr;
  int m_nRecordLineCount = 0;
  DWORD m_dwLineId[kMaxLines] = {};
  DWORD m_dwLineType[kMaxLines] = {};
  std::string m_strShort[kMaxLines];
  std::string m_strDisplay[kMaxLines];
  int m_nEndpointCount = 0;
  DWORD m_hEndpoint[kMaxLines] = {};
  DWORD m_dwFormFactor[kMaxLines] = {};
  GUID m_guidEndpoint[kMaxLines] = {};
  BOOL m_bMonitor[kMaxLines] = {};
  int m_nMonitorState[kMaxLines] = {};
  int m_nMicIndex = -1;
  int m_nStereoMixIndex = -1;
  int m_nSavedRecordSource = -1;
};

// TRUE when the microphone is the record source: the default capture
// endpoint from Vista on, the wave mixer's selection before.
BOOL IsMicEchoSourceReady();
// Makes the microphone the record source, the same way.
BOOL MakeMicTheRecordSource();
