// CWndSpkTest: the speaker test page. The speakers of the current speaker
// mode are shown as pictures; a click plays that speaker's clip in its own
// channel, and the cycle plays every offered speaker in turn. The clip goes
// into the driver's DIVO ring from Vista on, through DirectSound before.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include <memory>

#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/skin_button.h"

class CWavePlayerDIVO;
class CWavePlayerDx;

enum SpkTestCommand : UINT { IDC_SPKTEST_START_CYCLE = 8011, IDC_SPKTEST_STOP_CYCLE = 8012 };

class CWndSpkTest : public CBaseWnd {
  DECLARE_DYNAMIC(CWndSpkTest)

 public:
  static constexpr int kSpeakerIds = 10;
  // The ids: L, R, Ls, Rs, Lb, Rb, Center, Sub, headphone left and right.
  enum SpeakerId { kLeft, kRight, kSideLeft, kSideRight, kBackLeft, kBackRight, kCenter, kSub, kHpLeft, kHpRight };

  CWndSpkTest();
  ~CWndSpkTest() override;

  // The slot an id plays, -1 for no id.
  static int SlotOf(int id);
  // Whether an id is offered in a speaker mode (1 headphones, 2, 4, 6, 8).
  static bool OfferedIn(int id, int mode);
  // The speaker mode of an S/PDIF output mode and speaker configuration code.
  static int ModeOf(int spdifMode, int configuration);
  // An id's hit rectangle in the client area.
  static CRect HitRect(int id);

  BOOL PlayChannel(int id);
  void SelectSpeaker(int id);
  int NextSpeaker(int id) const;
  void RefreshState() override;

  int GetMode() const { return m_nMode; }
  int GetChannelCount() const;
  bool IsOffered(int id) const { return id >= 0 && id < kSpeakerIds && m_bOffered[id]; }
  int GetCurrent() const { return m_nCurrent; }
  bool IsCycleRunning() const { return m_bCycle; }
  bool UsesDivoPlayer() const { return m_pDivo != nullptr; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnDestroy();
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);
  afx_msg void OnStartCycle();
  afx_msg void OnStopCycle();
  afx_msg LRESULT OnWavePlayDone(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  int HitTest(CPoint point) const;
  void StopPlayer();
  void EndCycle();
  void Redraw();
  void Draw(CDC* dc);

  int m_nMode = 2;
  bool m_bOffered[kSpeakerIds] = {};
  int m_nCurrent = -1;
  bool m_bCycle = false;
  std::unique_ptr<CWavePlayerDIVO> m_pDivo;
  std::unique_ptr<CWavePlayerDx> m_pDx;
  Gdiplus::Bitmap* m_pScene = nullptr;
  Gdiplus::Bitmap* m_pHpScene = nullptr;
  Gdiplus::Bitmap* m_pHpTop = nullptr;
  Gdiplus::Bitmap* m_pNormal[kSpeakerIds] = {};
  Gdiplus::Bitmap* m_pClick[kSpeakerIds] = {};
  CxSkinButton m_btnStart, m_btnStop;
};
