// The parameter-file layout: fields in declaration order, each present from
// the file version that introduced it; out-of-range modes load as defaults.
#include "app/device/device_parameters.h"

#include <cstdio>
#include <cstdlib>

// Registers the class for MFC serialization with schema 1. The parameter file carries its own
// layout version as the first value that Serialize writes, separate from this schema number.
IMPLEMENT_SERIAL(CDeviceParameters, CObject, 1)

namespace {

// Transfers a whole array one element after another in index order, so an array field takes N
// consecutive values in the archive. N comes from the declaration; for example, m_eq_nBands takes
// 10 ints.
template <typename T, size_t N>
void Both(CArchive& ar, T (&values)[N]) {
  for (T& v : values) {
    if (ar.IsStoring()) {
      ar << v;
    } else {
      ar >> v;
    }
  }
}

// Picks the direction from the archive's mode on each call. It serves any type CArchive can
// stream, including the CString fields.
template <typename T>
void Both(CArchive& ar, T& value) {
  if (ar.IsStoring()) {
    ar << value;
  } else {
    ar >> value;
  }
}

}  // namespace

void CDeviceParameters::Serialize(CArchive& ar) {
  // When storing, 15 is written. When loading, the value read from the file replaces it and
  // decides which version-gated fields are read. Fields a file's version lacks are not read and
  // keep whatever the object already held, which is zero on a freshly built object.
  int version = kFileVersion;
  Both(ar, version);
  // A file newer than this code is read with the version-15 layout, so anything it appends after
  // m_strReserved stays unread.
  if (version > kFileVersion) version = kFileVersion;
  // Range corrections apply only when loading; storing writes the fields exactly as they are.
  const bool loading = ar.IsLoading() != FALSE;

  // The order of these calls is the file layout. Moving a line would make existing files load into
  // the wrong fields.
  Both(ar, m_strDevId);
  Both(ar, m_dwSpeakerConfig);
  Both(ar, m_dwSpdifMode);
  Both(ar, m_shift_bEnableState);
  Both(ar, m_shift_fListenerX);
  Both(ar, m_shift_fListenerY);
  Both(ar, m_shift_fListenerZ);
  // Positions are interleaved per speaker (X, Y, Z of speaker 0, then speaker 1, up to 7), giving
  // 24 floats. The three arrays are not written one after another.
  for (int i = 0; i < 8; ++i) {
    Both(ar, m_shift_fSpeakerX[i]);
    Both(ar, m_shift_fSpeakerY[i]);
    Both(ar, m_shift_fSpeakerZ[i]);
  }
  Both(ar, m_env_bEnable);
  Both(ar, m_env_nMode);
  Both(ar, m_env_iSize);
  // Any negative size loads as 1; for example, -5 becomes 1. Non-negative values are kept
  // unchecked.
  if (loading && m_env_iSize < 0) m_env_iSize = 1;
  Both(ar, m_eq_bEnable);
  Both(ar, m_eq_nMode);
  // A version-13 file skips these 10 band values here, as well as the four microphone fields and
  // the version-14 tail, but still reads the version-11 and version-12 fields.
  if (version >= 14) Both(ar, m_eq_nBands);
  Both(ar, m_karaoke_bEnable);
  Both(ar, m_karaoke_dwReserved);
  if (version >= 15) {
    Both(ar, m_mic_bEffectState);
    Both(ar, m_mic_nEffectType);
    Both(ar, m_mic_nEffectLevel);
    Both(ar, m_mic_nMagicVoice);
  }
  Both(ar, m_dh_bEnable);
  Both(ar, m_dh_RoomType);
  // A room type outside 1..3 loads as 3; for example, 0 becomes 3.
  if (loading && (m_dh_RoomType < 1 || m_dh_RoomType > 3)) m_dh_RoomType = 3;
  if (version >= 11) {
    Both(ar, m_kernhp_bEnable);
    Both(ar, m_kernhp_nMode);
    // A headphone mode outside 0..2 loads as 0.
    if (loading && (m_kernhp_nMode < 0 || m_kernhp_nMode > 2)) m_kernhp_nMode = 0;
  }
  Both(ar, m_dts_bEnable);
  Both(ar, m_dts_dwMode);
  Both(ar, m_dts_fCenterGain);
  Both(ar, m_dts_dwParam);
  Both(ar, m_prologic_bEnable);
  Both(ar, m_prologic_dwMode);
  Both(ar, m_prologic_dwWidth);
  Both(ar, m_prologic_dwDimension);
  Both(ar, m_prologic_dwPanorama);
  Both(ar, m_virtualspeaker_bEnable);
  Both(ar, m_virtualspeaker_dwMode);
  if (loading) {
    // After the cast to unsigned, a negative mode such as -1 becomes a very large value and fails
    // the range test, so only 4..6 survive and anything else becomes 5.
    const unsigned mode = static_cast<unsigned>(m_virtualspeaker_dwMode);
    if (mode < 4 || mode > 6) m_virtualspeaker_dwMode = 5;
  }
  if (version >= 11) {
    Both(ar, m_kernvs_bEnable);
    Both(ar, m_kernvs_dwMode);
    // The same unsigned cast lets one comparison reject negatives too: only 0..2 survive and
    // anything else becomes 0.
    if (loading && static_cast<unsigned>(m_kernvs_dwMode) > 2) m_kernvs_dwMode = 0;
  }
  Both(ar, m_flexbass_bEnable);
  Both(ar, m_dwReserved1);
  Both(ar, m_dwReserved2);
  // Loudness is 8 ints, present from version 12.
  if (version >= 12) Both(ar, m_spk_nLoudness);
  Both(ar, m_dwReserved3);
  if (version >= 14) {
    Both(ar, m_dwReserved4);
    Both(ar, m_strReserved);
  }
}

namespace {

// Pairs an INI section and key with a pointer to an int member, so one loop can read or write any
// listed field through this->*field.
struct IniKey {
  const char* section;
  const char* key;
  int CDeviceParameters::*field;
};

// Holds 16 int fields. Floats, arrays, strings and the remaining ints are not part of the INI
// form.
const IniKey kIniKeys[] = {
    {"Shifter", "m_shift_bEnableState", &CDeviceParameters::m_shift_bEnableState},
    {"Environment", "m_env_bEnable", &CDeviceParameters::m_env_bEnable},
    {"Environment", "m_env_nMode", &CDeviceParameters::m_env_nMode},
    {"Environment", "m_env_iSize", &CDeviceParameters::m_env_iSize},
    {"EQ", "m_eq_bEnable", &CDeviceParameters::m_eq_bEnable},
    {"Karaoke", "m_karaoke_bEnable", &CDeviceParameters::m_karaoke_bEnable},
    {"Dolby_Headphone", "m_dh_bEnable", &CDeviceParameters::m_dh_bEnable},
    {"Dolby_Headphone", "m_dh_RoomType", &CDeviceParameters::m_dh_RoomType},
    {"Dolby Virtual Speaker", "m_virtualspeaker_bEnable", &CDeviceParameters::m_virtualspeaker_bEnable},
    {"Dolby Virtual Speaker", "m_virtualspeaker_dwMode", &CDeviceParameters::m_virtualspeaker_dwMode},
    {"DTS", "m_dts_bEnable", &CDeviceParameters::m_dts_bEnable},
    {"Prologic", "m_prologic_bEnable", &CDeviceParameters::m_prologic_bEnable},
    {"Prologic", "m_prologic_dwMode", &CDeviceParameters::m_prologic_dwMode},
    {"Prologic", "m_prologic_dwWidth", &CDeviceParameters::m_prologic_dwWidth},
    {"Prologic", "m_prologic_dwDimension", &CDeviceParameters::m_prologic_dwDimension},
    {"Prologic", "m_prologic_dwPanorama", &CDeviceParameters::m_prologic_dwPanorama},
};

}  // namespace

// Writes a "Version" key holding "version 15" under its own section, then each table field as
// decimal text. ImportIni does not read that key back.
void CDeviceParameters::ExportIni(const CString& path) const {
  char text[32];
  std::snprintf(text, sizeof text, "version %d", kFileVersion);
  WritePrivateProfileStringA("Pelion APP Mode", "Version", text, path);
  for (const IniKey& k : kIniKeys) {
    // The longest decimal int is 11 characters, which fits the 32-byte buffer.
    std::snprintf(text, sizeof text, "%d", this->*k.field);
    WritePrivateProfileStringA(k.section, k.key, text, path);
  }
}

// Only listed keys that are present change their field; absent keys leave the current value.
// Values go through atoi with none of Serialize's range corrections, so an m_dh_RoomType of 7 in
// the INI stays 7.
void CDeviceParameters::ImportIni(const CString& path) {
  for (const IniKey& k : kIniKeys) {
    // A marker default tells a missing key from an empty one.
    char text[64] = {};
    GetPrivateProfileStringA(k.section, k.key, "\x01", text, sizeof text, path);
    // A key that is present but empty passes this test, and atoi then sets its field to 0. Text
    // that is not numeric also gives 0.
    if (text[0] == '\x01' && text[1] == '\0') continue;
    this->*k.field = std::atoi(text);
  }
}
