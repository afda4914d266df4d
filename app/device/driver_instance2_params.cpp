// CDriverInstance2's device-parameter transfer and parameter files: the
// device read into a record in a fixed order, a record sent back in another,
// and both through version-15 files. Every step runs whatever the previous
// answered; the answer says whether all of them succeeded.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/device/device_parameters.h"
#include "app/device/driver_instance2.h"
#include "app/shell/common/app_settings.h"

namespace {

// Buffer size in bytes given to each CArchive that loads or stores a record.
constexpr int kArchiveBuffer = 4096;
// This has the same value as the constant beside the virtualizer wrappers. WriteDeviceParameters
// stores it in the record's Y values so the record matches what the device is sent.
constexpr float kShifterHeight = 0.05f;
// File name of the snapshot kept in the settings folder.
constexpr char kSnapshotName[] = "kvui_dev_cur_params.dat";

// Reads one value; the field changes only when the read succeeded.
template <typename T, typename Read>
void ReadInto(BOOL* all, T* field, Read read) {
  // The copy starts from the field, so a getter that succeeds without writing keeps the old value.
  // Example: a field of 3 with a failing read stays 3 and all becomes FALSE, while a read of 5
  // stores 5 and leaves all alone.
  T value = *field;
  if (read(&value)) {
    *field = value;
  } else {
    *all = FALSE;
  }
}

bool FileExists(const char* path) {
  WIN32_FIND_DATAA found;
  // Existence is tested with a find-first search; any match counts, and the handle is closed at
  // once.
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

CString SnapshotPath() {
  // The folder ends with its separator; the doubled one names the same file.
  return CString((CAppSettings::GetInstance()->SettingsFolder() + "\\" + kSnapshotName).c_str());
}

}  // namespace

BOOL CDriverInstance2::ReadDeviceParameters(CDeviceParameters* p) {
  // Reads never stop early. Every getter runs after a failure too, and each failure only clears
  // all, so the record can end as a mix of device values and its own prior values.
  BOOL all = TRUE;
  ReadInto(&all, &p->m_dwSpeakerConfig, [&](int* v) { return KVSUP_W_GetSpkData(v); });
  ReadInto(&all, &p->m_dwSpdifMode, [&](int* v) { return KVSUP_W_GetSpdifStatus(v); });
  ReadInto(&all, &p->m_shift_bEnableState, [&](int* v) { return KVSUP_W_GetVSpeakerEnable(v); });
  // These are seeded from the record, so a failed listener read keeps the record's coordinates.
  float x = p->m_shift_fListenerX, y = p->m_shift_fListenerY, z = p->m_shift_fListenerZ;
  if (KVSUP_W_GetVSpeakerListenerPosition(&x, &y, &z)) {
    p->m_shift_fListenerX = x;
    p->m_shift_fListenerY = y;
    p->m_shift_fListenerZ = z;
  } else {
    all = FALSE;
  }
  ReadInto(&all, &p->m_shift_bEnableState, [&](int* v) { return KVSUP_W_GetVSpeakerEnable(v); });
  // Eight speaker positions, indices 0 to 7. Each index can fail on its own without affecting the
  // others.
  for (int i = 0; i < 8; ++i) {
    x = p->m_shift_fSpeakerX[i], y = p->m_shift_fSpeakerY[i], z = p->m_shift_fSpeakerZ[i];
    if (KVSUP_W_GetVSpeakerPosition(i, &x, &y, &z)) {
      p->m_shift_fSpeakerX[i] = x;
      p->m_shift_fSpeakerY[i] = y;
      p->m_shift_fSpeakerZ[i] = z;
    } else {
      all = FALSE;
    }
  }
  ReadInto(&all, &p->m_env_bEnable, [&](int* v) { return KVSUP_W_GetEnvironmentEnable(v); });
  ReadInto(&all, &p->m_env_nMode, [&](int* v) { return KVSUP_W_GetEnvironmentMode(v); });
  ReadInto(&all, &p->m_env_iSize, [&](int* v) { return KVSUP_W_GetEnvironmentSize(v); });
  ReadInto(&all, &p->m_eq_bEnable, [&](int* v) { return KVSUP_W_GetEQEnable(v); });
  ReadInto(&all, &p->m_eq_nMode, [&](int* v) { return KVSUP_W_GetEQMode(v); });
  int bands[10];
  // Ten ints are seeded from the record and copied back whole only when the band read succeeds.
  std::copy(std::begin(p->m_eq_nBands), std::end(p->m_eq_nBands), bands);
  if (KVSUP_W_GetEQBands(bands)) {
    std::copy(std::begin(bands), std::end(bands), p->m_eq_nBands);
  } else {
    all = FALSE;
  }
  ReadInto(&all, &p->m_karaoke_bEnable, [&](int* v) { return KVSUP_W_GetKaraokeEnable(v); });
  // This read also updates the karaoke helper singleton, through the mic-effect getter.
  ReadInto(&all, &p->m_mic_bEffectState, [&](int* v) { return KVSUP_W_GetKaraokeMicEffectState(v); });
  ReadInto(&all, &p->m_mic_nEffectType, [&](int* v) { return KVSUP_W_GetKaraokeMicEffectType(v); });
  ReadInto(&all, &p->m_mic_nEffectLevel, [&](int* v) { return KVSUP_W_GetKaraokeMicEffectLevel(v); });
  ReadInto(&all, &p->m_mic_nMagicVoice, [&](int* v) { return KVSUP_W_GetKaraokeMagicVoice(v); });
  ReadInto(&all, &p->m_dh_bEnable, [&](int* v) { return KVSUP_W_GetDolbyHeadphoneEnable(v); });
  ReadInto(&all, &p->m_dh_RoomType, [&](int* v) { return KVSUP_W_GetDolbyHeadphoneRoomType(v); });
  ReadInto(&all, &p->m_kernhp_bEnable, [&](int* v) { return KVSUP_W_GetKernLibHeadphoneEnable(v); });
  ReadInto(&all, &p->m_kernhp_nMode, [&](int* v) { return KVSUP_W_GetKernLibHeadphoneMode(v); });
  ReadInto(&all, &p->m_dts_bEnable, [&](int* v) { return KVSUP_W_GetNeoPCEnable(v); });
  ReadInto(&all, &p->m_dts_dwMode, [&](int* v) { return KVSUP_W_GetNeoPCMode(v); });
  // This goes through the complement-converting getter, so the record holds the application-side
  // gain.
  ReadInto(&all, &p->m_dts_fCenterGain, [&](float* v) { return KVSUP_W_GetNeoPCCenterGain(v); });
  ReadInto(&all, &p->m_dts_dwParam, [&](int* v) { return KVSUP_W_GetNeoPCParam(v); });
  ReadInto(&all, &p->m_prologic_bEnable, [&](int* v) { return KVSUP_W_GetPrologic2XState(v); });
  ReadInto(&all, &p->m_prologic_dwMode, [&](int* v) { return KVSUP_W_GetPrologic2XMode(v); });
  // These are seeded from the record. Because the getter short-circuits, one failure keeps all
  // three old values here.
  int width = p->m_prologic_dwWidth, dimension = p->m_prologic_dwDimension, panorama = p->m_prologic_dwPanorama;
  if (KVSUP_W_GetPrologic2XData(&width, &dimension, &panorama)) {
    p->m_prologic_dwWidth = width;
    p->m_prologic_dwDimension = dimension;
    p->m_prologic_dwPanorama = panorama;
  } else {
    all = FALSE;
  }
  ReadInto(&all, &p->m_virtualspeaker_bEnable, [&](int* v) { return KVSUP_W_GetDolbyVirtualSpeakerEnable(v); });
  ReadInto(&all, &p->m_virtualspeaker_dwMode, [&](int* v) { return KVSUP_W_GetDolbyVirtualSpeakerMode(v); });
  ReadInto(&all, &p->m_kernvs_bEnable, [&](int* v) { return KVSUP_W_GetKernLibVSpeakerEnable(v); });
  ReadInto(&all, &p->m_kernvs_dwMode, [&](int* v) { return KVSUP_W_GetKernLibVSpeakerMode(v); });
  ReadInto(&all, &p->m_flexbass_bEnable, [&](int* v) { return KVSUP_W_GetFlexBassEnable(v); });
  for (int i = 0; i < 8; ++i) {
    // i is captured by reference, but it is used only within this call, before the loop advances.
    ReadInto(&all, &p->m_spk_nLoudness[i], [&](int* v) { return KVSUP_W_GetSpkLoudness(i, v); });
  }
  return all;
}

BOOL CDriverInstance2::WriteDeviceParameters(CDeviceParameters* p) {
  BOOL all = TRUE;
  // Like the reads, every setter runs whatever the previous one answered. Only the combined result
  // reports a failure.
  auto step = [&all](BOOL ok) {
    if (!ok) all = FALSE;
  };
  step(KVSUP_W_SetVSpeakerEnable(p->m_shift_bEnableState));
  step(KVSUP_W_SetVSpeakerListenerPosition(p->m_shift_fListenerX, p->m_shift_fListenerY, p->m_shift_fListenerZ));
  step(KVSUP_W_SetVSpeakerEnable(p->m_shift_bEnableState));
  // When the shifter is enabled, each speaker's Y in the caller's record is overwritten with
  // kShifterHeight before sending. When it is disabled, no speaker positions are sent.
  if (p->m_shift_bEnableState) {
    for (int i = 0; i < 8; ++i) {
      p->m_shift_fSpeakerY[i] = kShifterHeight;
      step(KVSUP_W_SetVSpeakerPosition(i, p->m_shift_fSpeakerX[i], kShifterHeight, p->m_shift_fSpeakerZ[i]));
    }
  }
  step(KVSUP_W_SetEnvironmentEnable(p->m_env_bEnable));
  step(KVSUP_W_SetEnvironmentMode(p->m_env_nMode));
  step(KVSUP_W_SetEnvironmentSize(p->m_env_iSize));
  step(KVSUP_W_SetEQEnable(p->m_eq_bEnable));
  step(KVSUP_W_SetEQMode(p->m_eq_nMode));
  step(KVSUP_W_SetEQBands(p->m_eq_nBands));
  // This setter also updates the karaoke helper singleton. The mic settings are sent before the
  // karaoke enable itself.
  step(KVSUP_W_SetKaraokeMicEffectState(p->m_mic_bEffectState));
  step(KVSUP_W_SetKaraokeMicEffectType(p->m_mic_nEffectType));
  step(KVSUP_W_SetKaraokeMicEffectLevel(p->m_mic_nEffectLevel));
  step(KVSUP_W_SetKaraokeMagicVoice(p->m_mic_nMagicVoice));
  step(KVSUP_W_SetKaraokeEnable(p->m_karaoke_bEnable));
  // On success this also posts the headphone message to other registered programs.
  step(KVSUP_W_SetDolbyHeadphoneEnable(p->m_dh_bEnable));
  step(KVSUP_W_SetDolbyHeadphoneRoomType(p->m_dh_RoomType));
  step(KVSUP_W_SetKernLibHeadphoneEnable(p->m_kernhp_bEnable));
  step(KVSUP_W_SetKernLibHeadphoneMode(p->m_kernhp_nMode));
  step(KVSUP_W_SetNeoPCEnable(p->m_dts_bEnable));
  step(KVSUP_W_SetNeoPCMode(p->m_dts_dwMode));
  // The record's gain is the application-side value; the setter sends its complement to the SDK.
  step(KVSUP_W_SetNeoPCCenterGain(p->m_dts_fCenterGain));
  step(KVSUP_W_SetNeoPCParam(p->m_dts_dwParam));
  step(KVSUP_W_SetPrologic2XState(p->m_prologic_bEnable));
  step(KVSUP_W_SetPrologic2XMode(p->m_prologic_dwMode));
  step(KVSUP_W_SetPrologic2XData(p->m_prologic_dwWidth, p->m_prologic_dwDimension, p->m_prologic_dwPanorama));
  step(KVSUP_W_SetDolbyVirtualSpeakerEnable(p->m_virtualspeaker_bEnable));
  step(KVSUP_W_SetDolbyVirtualSpeakerMode(p->m_virtualspeaker_dwMode));
  step(KVSUP_W_SetKernLibVSpeakerEnable(p->m_kernvs_bEnable));
  step(KVSUP_W_SetKernLibVSpeakerMode(p->m_kernvs_dwMode));
  return all;
}

BOOL CDriverInstance2::LoadParamsFile(const CString& path) {
  if (!FileExists(path)) return FALSE;
  CFile file;
  // The file is opened with shareDenyNone, so other readers and writers are not blocked.
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone)) return FALSE;
  CDeviceParameters record;
  bool read = false;
  try {
    CArchive ar(&file, CArchive::load, kArchiveBuffer);
    record.Serialize(ar);
    ar.Close();
    read = true;
  } catch (CException* e) {
    // A short or damaged file: nothing reaches the device.
    e->Delete();
  }
  file.Close();
  // The device is touched only after the whole record was read. The write's own result is dropped,
  // so TRUE means the file was read, not that every setting took.
  if (!read) return FALSE;
  WriteDeviceParameters(&record);
  return TRUE;
}

BOOL CDriverInstance2::SaveParamsFile(const CString& path) {
  CFile file;
  // modeCreate truncates an existing file. A serialization that throws leaves it partly written
  // and returns FALSE.
  if (!file.Open(path, CFile::modeCreate | CFile::modeReadWrite)) return FALSE;
  CDeviceParameters record;
  // The read's result is ignored. Fields whose reads failed are stored with whatever the freshly
  // constructed record held.
  ReadDeviceParameters(&record);
  bool written = false;
  try {
    CArchive ar(&file, CArchive::store, kArchiveBuffer);
    record.Serialize(ar);
    ar.Close();
    written = true;
  } catch (CException* e) {
    e->Delete();
  }
  file.Close();
  return written ? TRUE : FALSE;
}

void CDriverInstance2::SaveCurrentParamsOnce() {
  const CString path = SnapshotPath();
  // The snapshot is saved only when absent, so the first one stays and later calls never overwrite
  // it.
  if (!FileExists(path)) SaveParamsFile(path);
}

// The result is ignored, so a missing or damaged snapshot changes nothing on the device.
void CDriverInstance2::LoadCurrentParams() { LoadParamsFile(SnapshotPath()); }
