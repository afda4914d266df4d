// CVistaKaraoakeFunc: the device's capture endpoints on Vista and later,
// which of them are the microphone and the Stereo Mix, the default record
// device, and the remembered microphone echo state.
#pragma once
#include <windows.h>

class CVistaKaraoakeFunc {
 public:
  static constexpr int kSlots = 30;

  static CVistaKaraoakeFunc* GetInstance();
  static void ReleaseInstance();
  virtual ~CVistaKaraoakeFunc();

  DWORD GetMicHandle() const;
  DWORD GetStereoMixHandle() const;
  BOOL GetMicVolume();
  BOOL SetMicDefault();
  BOOL SetStereoMixDefault();
  BOOL GetDefaultRecordIndex(int* index);
  BOOL IsMainDeviceDefault();
  BOOL IsMicEchoOn() const { return m_bMicEchoOn; }
  BOOL SetMicEchoOn(BOOL on) {
    m_bMicEchoOn = on;
    return TRUE;
  }
  // A name holding "Stereo Mix" in any case.
  static bool IsStereoMixName(const char* name);
  int Count() const { return m_nCount; }
  int MicIndex() const { return m_nMicIndex; }
  int StereoMixIndex() const { return m_nStereoMixIndex; }

 private:
  CVistaKaraoakeFunc();
  DWORD HandleAt(int index) const;

  DWORD m_hEndpoints[kSlots] = {};
  GUID m_guidEndpoints[kSlots] = {};
  int m_nCount = 0;
  int m_nMicIndex = -1;
  GUID m_guidMic = {};
  int m_nStereoMixIndex = -1;
  GUID m_guidStereoMix = {};
  BOOL m_bMicEchoOn = FALSE;
};

// TRUE when the default capture endpoint has this GUID (four 32-bit words).
BOOL IsDefaultAudioDevice(DWORD data1, DWORD data23, DWORD data4Low, DWORD data4High);
