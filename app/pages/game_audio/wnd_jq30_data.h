// CWndJq30Data: the game-audio values of the application: three switches
// (master, 3D SoundBooster, 3D SoundRadar) and the value index of each of
// the four items. They live for the process and go to no device, file or
// registry.
#pragma once
#include <afxwin.h>

class CWndJq30Data {
 public:
  enum { kSwitchCount = 3, kItemCount = 4 };
  enum Switch { kMaster = 0, kBooster = 1, kRadar = 2 };
  enum Item { kAttenuation = 0, kDistance = 1, kAngle = 2, kGain = 3 };

  virtual ~CWndJq30Data();
  CWndJq30Data(const CWndJq30Data&) = delete;
  CWndJq30Data& operator=(const CWndJq30Data&) = delete;

  // Made on first use, deleted at process exit.
  static CWndJq30Data* GetInstance();

  // 0 for an index outside 0..2; a set outside it changes nothing.
  int GetSwitch(int index) const;
  void SetSwitch(int index, int value);

  // The item of a code, -1 for an unknown code.
  int ItemIndex(int code) const;
  BOOL GetRange(int code, int* min, int* max) const;
  // The slider's range keeps the value in bounds; it is stored as given.
  BOOL GetValue(int code, int* value) const;
  BOOL SetValue(int code, int value);
  void ResetValues();

  // The item's text for a value index; empty for an unknown code or an
  // index outside the item's range.
  static CString FormatValue(int code, int index);
  // "+3".."+12" for Gain indexes 0..3, empty otherwise.
  static CString FormatGainLabel(int index);
  // The radar sector in degrees for Angle indexes 0..4, 0 otherwise.
  static int SectorAngle(int index);

 private:
  CWndJq30Data();

  int m_nSwitch[kSwitchCount];
  int m_nItemCode[kItemCount];
  int m_nMaxIndex[kItemCount];
  int m_nValue[kItemCount];
};
