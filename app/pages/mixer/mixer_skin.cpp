#include "app/pages/mixer/mixer_skin.h"

#include <string>

#include "app/shell/common/app_settings.h"
#include "app/shell/skin/skin_drawing.h"

namespace {

std::string Folder(const char* sub) { return CAppSettings::GetInstance()->SkinFolder() + sub; }


}  // namespace

CMixerSkin::~CMixerSkin() { ReleaseImages(); }

void CMixerSkin::LoadButtonImages() {
  const CString mixer = Folder("Mixer\\").c_str();
  m_strMuteNormal = mixer + "Mute.png";
  m_strMuteChecked = mixer + "UnMute.png";
  m_strSelectNormal = mixer + "BtnRec_Off.png";
  m_strSelectChecked = mixer + "BtnRec_On.png";
  m_strMonitorNormal = mixer + "Monitor_off.png";
  m_strMonitorChecked = mixer + "Monitor_on.png";
  m_strOptionsNormal = mixer + "Advance_Normal.png";
  m_strOptionsPressed = mixer + "Advance_Click.png";
}

void CMixerSkin::LoadSliderImages() {
  ReleaseImages();
  const std::string slider = Folder("Mixer\\Slider\\");
  m_pPanel = LoadGdiplusBitmap(slider + "SliderPanel.png");
  m_pLampBlack = LoadGdiplusBitmap(slider + "SliderLED_Black.png");
  m_pLampGreen = LoadGdiplusBitmap(slider + "SliderLED_Green.png");
  m_pLampRed = LoadGdiplusBitmap(slider + "SliderLED_Red.png");
  m_pBalanceTrack = LoadGdiplusBitmap(slider + "SliderTrack_H_Normal.png");
  m_pBalanceThumb = LoadGdiplusBitmap(slider + "ThumbBtn_H.png");
  m_pBalanceThumbGrey = LoadGdiplusBitmap(slider + "ThumbBtn_H_gray.png");
  m_pPlaybackTrack = LoadGdiplusBitmap(slider + "SliderTrack_V_Black.png");
  m_pPlaybackTrail = LoadGdiplusBitmap(slider + "SliderTrack_V_Green.png");
  m_pPlaybackThumb = LoadGdiplusBitmap(slider + "ThumbBtn_V_Green.png");
  m_pRecordTrack = LoadGdiplusBitmap(slider + "SliderTrack_V_Black.png");
  m_pRecordTrail = LoadGdiplusBitmap(slider + "SliderTrack_V_Red.png");
  m_pRecordThumb = LoadGdiplusBitmap(slider + "ThumbBtn_V_Red.png");
  m_pRecordThumbGrey = LoadGdiplusBitmap(slider + "ThumbBtn_V_Gray.png");
  m_pSpeaker = LoadGdiplusBitmap(m_strMuteChecked.GetString());
}

Gdiplus::Bitmap** CMixerSkin::ImageSlot(int index) {
  Gdiplus::Bitmap** slots[kImageCount] = {
      &m_pPanel,        &m_pLampBlack,        &m_pLampGreen,     &m_pLampRed,         &m_pBalanceTrack,
      &m_pBalanceThumb, &m_pBalanceThumbGrey, &m_pPlaybackTrack, &m_pPlaybackTrail,   &m_pPlaybackThumb,
      &m_pRecordTrack,  &m_pRecordTrail,      &m_pRecordThumb,   &m_pRecordThumbGrey, &m_pSpeaker};
  return index >= 0 && index < kImageCount ? slots[index] : nullptr;
}

void CMixerSkin::ReleaseImages() {
  for (int i = 0; i < kImageCount; ++i) {
    Gdiplus::Bitmap** slot = ImageSlot(i);
    delete *slot;
    *slot = nullptr;
  }
}
