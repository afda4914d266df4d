// CActivityDetector: far-end activity of the echo reference, per sample. A
// fast and a slow envelope and a floor that follows the slow one's minima;
// the reference is active while the fast envelope clearly tops the floor.
#pragma once
#include <wdm.h>

class CActivityDetector {
 public:
  CActivityDetector(ULONG internalRate, float fullScale);
  // 1 while the reference is active, else 0.
  LONG Update(float x);
  LONG IsActive() const { return m_Active; }

 private:
  float m_Rf;
  float m_Rs;
  float m_Rn;
  float m_On;
  float m_Off;
  float m_Offset;
  float m_Fast;
  float m_Slow;
  float m_Floor;
  LONG m_Active;
};
