// CMixerSkin: the image set of the mixer page: the per-line button image
// paths and the column panel, lamp, track and thumb images, all under the
// skin folder. A file that does not open leaves its image null.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

class CMixerSkin {
 public:
  CMixerSkin() = default;
  virtual ~CMixerSkin();
  CMixerSkin(const CMixerSkin&) = delete;
  CMixerSkin& operator=(const CMixerSkin&) = delete;

  // The eight button paths under "Mixer\".
  void LoadButtonImages();
  // Every image under "Mixer\Slider\" (and the speaker picture).
  void LoadSliderImages();
  // Frees every loaded image; its pointer becomes null.
  void ReleaseImages();

  CString m_strMuteNormal, m_strMuteChecked;
  CString m_strSelectNormal, m_strSelectChecked;
  CString m_strMonitorNormal, m_strMonitorChecked;
  CString m_strOptionsNormal, m_strOptionsPressed;

  Gdiplus::Bitmap* m_pPanel = nullptr;
  Gdiplus::Bitmap* m_pLampBlack = nullptr;
  Gdiplus::Bitmap* m_pLampGreen = nullptr;
  Gdiplus::Bitmap* m_pLampRed = nullptr;
  Gdiplus::Bitmap* m_pBalanceTrack = nullptr;
  Gdiplus::Bitmap* m_pBalanceThumb = nullptr;
  Gdiplus::Bitmap* m_pBalanceThumbGrey = nullptr;
  Gdiplus::Bitmap* m_pPlaybackTrack = nullptr;
  Gdiplus::Bitmap* m_pPlaybackTrail = nullptr;
  Gdiplus::Bitmap* m_pPlaybackThumb = nullptr;
  Gdiplus::Bitmap* m_pRecordTrack = nullptr;
  Gdiplus::Bitmap* m_pRecordTrail = nullptr;
  Gdiplus::Bitmap* m_pRecordThumb = nullptr;
  Gdiplus::Bitmap* m_pRecordThumbGrey = nullptr;
  Gdiplus::Bitmap* m_pSpeaker = nullptr;

  // Every image slot, in order (for release and tests).
  static constexpr int kImageCount = 15;
  Gdiplus::Bitmap** ImageSlot(int index);
};
