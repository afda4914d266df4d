// The capture endpoint table, filled once per instance from the endpoint
// library. Endpoints beyond the table's 30 slots are not kept (their handles
// are given back), so no count from the library can overrun it.
#include "app/device/vista_karaoake_func.h"

#include <afx.h>

#include <cctype>
#include <cstring>
#include <string>

#include "app/device/dsp_func_sdk.h"
#include "app/device/tarnel_func.h"
#include "app/shell/common/kv_log.h"

namespace {

// Builds a single shared table of capture endpoints from the endpoint library on the first
// GetInstance call, which stores the object in g_instance. The constructor asks for the count and
// each handle, records each endpoint's GUID, and marks a microphone (form factor
// kFormFactorMicrophone) and a Stereo Mix (kFormFactorUnknown plus a matching name). Later calls
// only read that table. Handle getters go through HandleAt, which checks indexes against the
// stored count. The default-device checks compare the library's default capture GUID with the
// stored ones. ReleaseInstance closes each kept handle through the destructor, and the next
// GetInstance builds the table again.
CVistaKaraoakeFunc* g_instance = nullptr;

constexpr DWORD kFormFactorMicrophone = 4;
constexpr DWORD kFormFactorUnknown = 10;

// The default capture endpoint's GUID.
bool DefaultCaptureGuid(GUID* guid) {
  DWORD handle = 0;
  // A failed call or a zero handle means there is no default capture endpoint, and both callers
  // then report FALSE.
  if (!CTarnelFunc::s_VistaGetDefaultAudioDeviceHandle(&handle, 0) || handle == 0) return false;
  *guid = GUID{};
  CTarnelFunc::s_VistaQueryAudioDeviceInfo(handle, 0x20, guid);
  // Only the GUID is kept, so the temporary handle is given back at once.
  CTarnelFunc::s_VistaCloseAudioDeviceHandle(&handle);
  return true;
}

}  // namespace

// Upper-cases a copy byte by byte, going through unsigned char so bytes above 127 are valid input
// to toupper, then searches for the substring. A null name reads as empty and gives false; "my
// stereo mix 2" gives true.
bool CVistaKaraoakeFunc::IsStereoMixName(const char* name) {
  std::string upper = name != nullptr ? name : "";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("STEREO MIX") != std::string::npos;
}

// Creates the object on the first call and hands out the same pointer until ReleaseInstance clears
// it.
CVistaKaraoakeFunc* CVistaKaraoakeFunc::GetInstance() {
  if (g_instance == nullptr) g_instance = new CVistaKaraoakeFunc();
  return g_instance;
}

void CVistaKaraoakeFunc::ReleaseInstance() {
  delete g_instance;
  g_instance = nullptr;
}

CVistaKaraoakeFunc::CVistaKaraoakeFunc() {
  CString hardwareId;
  CDSPFuncSDK::GetHardwareId(hardwareId);
  int count = 0;
  // Flow 0 asks for capture endpoints, filtered by the hardware id the SDK reports.
  CTarnelFunc::s_VistaGetNumberAudioDevices(0, &count, hardwareId);
  // A negative count from the library is treated as zero endpoints.
  m_nCount = count < 0 ? 0 : count;
  for (int i = 0; i < m_nCount; ++i) {
    DWORD handle = 0;
    // A failed or zero handle is skipped and its slot stays empty. Later endpoints keep their own
    // positions, so slot i always matches library index i.
    if (!CTarnelFunc::s_VistaGetAudioDeviceHandleByIndex(&handle, 0, i, hardwareId) || handle == 0) continue;
    // Indexes from kSlots up are opened only to be closed again. With a count of 33, indexes 30 to
    // 32 are closed here and the count is cut to 30 after the loop.
    if (i >= kSlots) {
      CTarnelFunc::s_VistaCloseAudioDeviceHandle(&handle);
      continue;
    }
    m_hEndpoints[i] = handle;
    CTarnelFunc::s_VistaQueryAudioDeviceInfo(handle, 0x20, &m_guidEndpoints[i]);
    DWORD formFactor = 0;
    CTarnelFunc::s_VistaQueryAudioDeviceInfo(handle, 1, &formFactor);
    // If several endpoints match, the last one seen becomes the microphone; the same holds for
    // Stereo Mix.
    if (formFactor == kFormFactorMicrophone) {
      m_nMicIndex = i;
      m_guidMic = m_guidEndpoints[i];
    } else if (formFactor == kFormFactorUnknown) {
      char name[256] = {};
      CTarnelFunc::s_VistaQueryAudioDeviceInfo(handle, 0x12, name);
      // Forcing the last byte to zero keeps the name search inside the buffer even when the
      // library fills all 256 bytes.
      name[255] = '\0';
      if (IsStereoMixName(name)) {
        m_nStereoMixIndex = i;
        m_guidStereoMix = m_guidEndpoints[i];
      }
    }
  }
  // The count is cut only after the loop, because the loop must still visit the surplus indexes to
  // close their handles.
  if (m_nCount > kSlots) m_nCount = kSlots;
}

CVistaKaraoakeFunc::~CVistaKaraoakeFunc() {
  for (DWORD& handle : m_hEndpoints) {
    if (handle != 0) CTarnelFunc::s_VistaCloseAudioDeviceHandle(&handle);
    handle = 0;
  }
  m_nCount = 0;
  m_nMicIndex = -1;
  m_nStereoMixIndex = -1;
}

// An index of -1 (nothing found) or any index at or past the count gives 0, which every caller
// treats as no endpoint.
DWORD CVistaKaraoakeFunc::HandleAt(int index) const {
  return index >= 0 && index < m_nCount ? m_hEndpoints[index] : 0;
}

DWORD CVistaKaraoakeFunc::GetMicHandle() const { return HandleAt(m_nMicIndex); }
DWORD CVistaKaraoakeFunc::GetStereoMixHandle() const { return HandleAt(m_nStereoMixIndex); }

// Reads the level with set = FALSE and only logs it. The caller learns whether the read worked,
// not the level itself.
BOOL CVistaKaraoakeFunc::GetMicVolume() {
  const DWORD mic = GetMicHandle();
  if (mic == 0) return FALSE;
  float level = 0;
  if (!CTarnelFunc::s_VistaSetMasterVolumeScalar(mic, FALSE, &level)) return FALSE;
  KvLogLine("VistaSetMasterVolumeScalar(false, %s, %f)\n", "Vista Mic", static_cast<double>(level));
  return TRUE;
}

BOOL CVistaKaraoakeFunc::SetMicDefault() {
  const DWORD mic = GetMicHandle();
  return mic != 0 ? CTarnelFunc::s_VistaSetDefaultAudioDevice(mic) : 0;
}

BOOL CVistaKaraoakeFunc::SetStereoMixDefault() {
  const DWORD mix = GetStereoMixHandle();
  return mix != 0 ? CTarnelFunc::s_VistaSetDefaultAudioDevice(mix) : 0;
}

// Matches the default capture GUID against the kept slots. *index is written only when a slot
// matches.
BOOL CVistaKaraoakeFunc::GetDefaultRecordIndex(int* index) {
  GUID guid;
  if (!DefaultCaptureGuid(&guid)) return FALSE;
  for (int i = 0; i < m_nCount; ++i) {
    if (IsEqualGUID(m_guidEndpoints[i], guid)) {
      *index = i;
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CVistaKaraoakeFunc::IsMainDeviceDefault() {
  if (m_nMicIndex < 0) return FALSE;
  DWORD words[4];
  // Splits the stored microphone GUID into four 32-bit words in memory order, the form
  // IsDefaultAudioDevice takes.
  std::memcpy(words, &m_guidMic, sizeof words);
  return IsDefaultAudioDevice(words[0], words[1], words[2], words[3]);
}

BOOL IsDefaultAudioDevice(DWORD data1, DWORD data23, DWORD data4Low, DWORD data4High) {
  GUID guid;
  if (!DefaultCaptureGuid(&guid)) return FALSE;
  const DWORD words[4] = {data1, data23, data4Low, data4High};
  // Compares raw bytes, so the four words must be laid out exactly as the GUID is in memory:
  // Data1, Data2 and Data3 packed together, then the two halves of Data4.
  return std::memcmp(words, &guid, sizeof words) == 0 ? TRUE : FALSE;
}
