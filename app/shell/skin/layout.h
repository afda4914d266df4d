// CLayout: the place of the setting container's pages in the main window
// (left, top, right, bottom in client pixels), one for the process. The
// page is as tall as the default skin's page backgrounds: the main setting
// page's views (the shifter's level strip, the speaker test's buttons)
// reach 228 pixels down.
#pragma once

class CLayout {
 public:
  static CLayout* GetInstance();
  virtual ~CLayout() = default;

  int m_nLeft = 27;
  int m_nTop = 54;
  int m_nRight = 466;
  int m_nBottom = 287;

 private:
  CLayout() = default;
};
