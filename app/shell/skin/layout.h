// CLayout: the place of the setting container's pages in the main window
// (left, top, right, bottom in client pixels), one for the process.
#pragma once

class CLayout {
 public:
  static CLayout* GetInstance();
  virtual ~CLayout() = default;

  int m_nLeft = 27;
  int m_nTop = 54;
  int m_nRight = 466;
  int m_nBottom = 251;

 private:
  CLayout() = default;
};
