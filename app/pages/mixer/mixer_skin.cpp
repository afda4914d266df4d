#include "app/pages/mixer/mixer_skin.h"

#include <string>

#include "app/shell/common/app_settings.h"
#include "app/shell/common/gdiplus_text.h"

namespace {

std::string Folder(const char* sub) { return CAppSettings::GetInstance()->SkinFolder() + sub; }

Gdiplus::Bitmap* Load(const std::string& path) { return new Gdiplus::Bitmap(AnsiToWide(path).data()); }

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
  m_pPanel = Load(slider + "SliderPanel.png");
  m_pLampBlack = Load(slider + "SliderLED_Black.png");
  m_pLampGreen = Load(slider + "SliderLED_Green.png");
  m_pLampRed = Load(slider + "SliderLED_Red.png");
  m_pBalanceTrack = Load(slider + "SliderTrack_H_Normal.png");
  m_pBalanceThumb = Load(slider + "ThumbBtn_H.png");
  m_pBalanceThumbGrey = Load(slider + "ThumbBtn_H_gray.png");
  m_pPlaybackTrack = Load(slider + "SliderTrack_V_Black.png");
  m_pPlaybackTrail = Load(slider + "SliderTrack_V_Green.png");
  m_pPlaybackThumb = Load(slider + "ThumbBtn_V_Green.png");
  m_pRecordTrack = Load(slider + "SliderTrack_V_Black.png");
  m_pRecordTrail = Load(slider + "SliderTrack_V_Red.png");
  m_pRecordThumb = Load(slider + "ThumbBtn_V_Red.png");
  m_pRecordThumbGrey = Load(slider + "ThumbBtn_V_Gray.png");
  m_pSpeaker = Load(m_strMuteChecked.GetString());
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
