#include "app/pages/game_audio/wnd_jq30_data.h"

#include <iterator>
#include <memory>

namespace {

constexpr int kDefaultValues[CWndJq30Data::kItemCount] = {2, 2, 2, 1};
constexpr int kMaxIndexes[CWndJq30Data::kItemCount] = {4, 4, 4, 3};
constexpr int kMaxTexts = 5;
constexpr const char* kValueTexts[CWndJq30Data::kItemCount][kMaxTexts] = {
    {"X1.0", "X0.8", "X0.6", "X0.4", "X0.2"},
    {"X1.0", "X1.2", "X1.5", "X2.0", "X3.0"},
    {"30", "45", "60", "90", "120"},
    {"+3dB", "+6dB", "+9dB", "+12dB", nullptr},
};
constexpr int kSectorAngles[] = {30, 45, 60, 90, 120};
constexpr const char* kGainLabels[] = {"+3", "+6", "+9", "+12"};

std::unique_ptr<CWndJq30Data>& Instance() {
  static std::unique_ptr<CWndJq30Data> instance;
  return instance;
}

}  // namespace

CWndJq30Data::CWndJq30Data() {
  for (int& on : m_nSwitch) on = 1;
  for (int i = 0; i < kItemCount; ++i) {
    m_nItemCode[i] = i;
    m_nMaxIndex[i] = kMaxIndexes[i];
  }
  ResetValues();
}

CWndJq30Data::~CWndJq30Data() = default;

CWndJq30Data* CWndJq30Data::GetInstance() {
  std::unique_ptr<CWndJq30Data>& instance = Instance();
  if (!instance) instance.reset(new CWndJq30Data);
  return instance.get();
}

int CWndJq30Data::GetSwitch(int index) const { return index >= 0 && index < kSwitchCount ? m_nSwitch[index] : 0; }

void CWndJq30Data::SetSwitch(int index, int value) {
  if (index >= 0 && index < kSwitchCount) m_nSwitch[index] = value;
}

int CWndJq30Data::ItemIndex(int code) const {
  for (int i = 0; i < kItemCount; ++i) {
    if (m_nItemCode[i] == code) return i;
  }
  return -1;
}

BOOL CWndJq30Data::GetRange(int code, int* min, int* max) const {
  const int item = ItemIndex(code);
  if (item < 0) return FALSE;
  if (min != nullptr) *min = 0;
  if (max != nullptr) *max = m_nMaxIndex[item];
  return TRUE;
}

BOOL CWndJq30Data::GetValue(int code, int* value) const {
  const int item = ItemIndex(code);
  if (item < 0 || value == nullptr) return FALSE;
  *value = m_nValue[item];
  return TRUE;
}

BOOL CWndJq30Data::SetValue(int code, int value) {
  const int item = ItemIndex(code);
  if (item < 0) return FALSE;
  m_nValue[item] = value;
  return TRUE;
}

void CWndJq30Data::ResetValues() {
  for (int i = 0; i < kItemCount; ++i) m_nValue[i] = kDefaultValues[i];
}

CString CWndJq30Data::FormatValue(int code, int index) {
  const int item = GetInstance()->ItemIndex(code);
  if (item < 0 || index < 0 || index > kMaxIndexes[item]) return "";
  return kValueTexts[item][index];
}

CString CWndJq30Data::FormatGainLabel(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kGainLabels))) return "";
  return kGainLabels[index];
}

int CWndJq30Data::SectorAngle(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kSectorAngles))) return 0;
  return kSectorAngles[index];
}
