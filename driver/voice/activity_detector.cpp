// CActivityDetector: envelope and floor tracking of the far-end reference.
#include "driver/voice/activity_detector.h"

#include <cmath>

CActivityDetector::CActivityDetector(ULONG internalRate, float fullScale)
    : m_Rn(0.999908f),
      m_On(2.0f),
      m_Off(1.414f),
      m_Offset(fullScale * 0.01f),
      m_Fast(0.0f),
      m_Slow(fullScale * 0.1f),
      m_Floor(fullScale * 0.1f),
      m_Active(0) {
  if (internalRate == 16000) {
    m_Rf = 0.999f;
    m_Rs = 0.996101f;
  } else {
    m_Rf = 0.998002f;
    m_Rs = 0.992218f;
  }
}

LONG CActivityDetector::Update(float x) {
  const float a = std::fabs(x);
  m_Fast = a >= m_Fast ? a : (m_Fast - a) * m_Rf + a;
  m_Slow = a >= m_Slow ? a : (m_Slow - a) * m_Rs + a;
  m_Floor = m_Slow < m_Floor ? m_Slow : (m_Floor - m_Slow) * m_Rn + m_Slow;
  if (m_Fast > m_Floor * m_On + m_Offset) {
    m_Active = 1;
  } else if (m_Fast < m_Floor * m_Off + m_Offset) {
    m_Active = 0;
  }
  return m_Active;
}
