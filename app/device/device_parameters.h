// CDeviceParameters: one saved DSP state of the device, its parameter-file
// form (version 15, the archive layout) and an INI export of a subset.
#pragma once
#include <afx.h>

// The fields are public and are read and written directly by Serialize and the INI routines.
// CObject derivation with DECLARE_SERIAL lets CArchive store and create the object.
class CDeviceParameters : public CObject {
  DECLARE_SERIAL(CDeviceParameters)

 public:
  // Written at the start of every stored file, and used as the cap on the version read back.
  // Serialize gates its later fields on versions 11, 12, 14 and 15.
  static constexpr int kFileVersion = 15;

  CDeviceParameters() = default;
  ~CDeviceParameters() override = default;

  // Throws CArchiveException when a load runs past the data.
  void Serialize(CArchive& ar) override;
  void ExportIni(const CString& path) const;
  void ImportIni(const CString& path);

  // The first value after the version in the file.
  CString m_strDevId;
  int m_dwSpeakerConfig = 0;
  int m_dwSpdifMode = 0;
  int m_shift_bEnableState = 0;
  float m_shift_fListenerX = 0, m_shift_fListenerY = 0, m_shift_fListenerZ = 0;
  // One slot per speaker, 8 in all; Serialize interleaves the three arrays per speaker.
  float m_shift_fSpeakerX[8] = {}, m_shift_fSpeakerY[8] = {}, m_shift_fSpeakerZ[8] = {};
  int m_env_bEnable = 0, m_env_nMode = 0, m_env_iSize = 0;
  int m_eq_bEnable = 0, m_eq_nMode = 0;
  // Band gains, present in files from version 14.
  int m_eq_nBands[10] = {};
  int m_karaoke_bEnable = 0;
  int m_karaoke_dwReserved[4] = {};
  int m_mic_bEffectState = 0, m_mic_nEffectType = 0, m_mic_nEffectLevel = 0, m_mic_nMagicVoice = 0;
  int m_dh_bEnable = 0, m_dh_RoomType = 0;
  int m_kernhp_bEnable = 0, m_kernhp_nMode = 0;
  int m_dts_bEnable = 0, m_dts_dwMode = 0;
  float m_dts_fCenterGain = 0;
  int m_dts_dwParam = 0;
  int m_prologic_bEnable = 0, m_prologic_dwMode = 0;
  int m_prologic_dwWidth = 0, m_prologic_dwDimension = 0, m_prologic_dwPanorama = 0;
  int m_virtualspeaker_bEnable = 0, m_virtualspeaker_dwMode = 0;
  int m_kernvs_bEnable = 0, m_kernvs_dwMode = 0;
  int m_flexbass_bEnable = 0;
  int m_dwReserved1 = 0;
  // The two reserved arrays, 8 and 9 ints, are stored whole like any other array field.
  int m_dwReserved2[8] = {};
  int m_dwReserved3[9] = {};
  int m_spk_nLoudness[8] = {};
  int m_dwReserved4 = 0;
  CString m_strReserved;
};
