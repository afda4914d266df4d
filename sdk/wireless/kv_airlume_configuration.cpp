// The configuration object's methods: getters copy a whole field, setters
// check their argument against the field before they copy, and a refusal
// leaves the field as it was with the reason as the last-error text.
#include "sdk/wireless/kv_airlume_configuration.h"

#include <cstring>

#include "sdk/wireless/drovel.h"
#include "sdk/wireless/security_words.h"
#include "sdk/wireless/user_data_record.h"
#include "sdk/wireless/zevr_base_protocol.h"

namespace kvwireless {
namespace {

constexpr char kLengthError[] = "Length Error !";
constexpr char kParameterError[] = "Parameter Error !";

HRESULT Refuse(const char* reason) {
  SetLastErrorText(reason);
  return E_FAIL;
}

// A text fits a field when it and its terminator do.
template <size_t N>
HRESULT SetText(char (&field)[N], const char* text) {
  if (text == nullptr) return Refuse(kParameterError);  // its length would be read through null
  const size_t length = strnlen(text, N);
  if (length >= N) return Refuse(kLengthError);
  UserDataLock lock;
  std::memcpy(field, text, length + 1);
  return S_OK;
}

template <size_t N>
HRESULT GetText(const char (&field)[N], char* out) {
  if (out == nullptr) return E_FAIL;
  UserDataLock lock;
  std::memcpy(out, field, N);
  return S_OK;
}

HRESULT GetWord(const int32_t& field, int* out) {
  if (out == nullptr) return E_FAIL;
  UserDataLock lock;
  *out = field;
  return S_OK;
}

HRESULT SetWord(int32_t& field, int value, bool valid) {
  if (!valid) return Refuse(kParameterError);
  UserDataLock lock;
  field = value;
  return S_OK;
}

bool IsSettableAuthentication(int value) {
  return value == kAuthOpen || value == kAuthWpaPsk || value == kAuthWpa2Psk || value == kAuthWpaPskWpa2Psk ||
         value == kAuthAuto;
}

}  // namespace

// Configuration and streaming never run together: the engine stops while the
// base protocol talks to the device.
CKvAirlumeConfiguration::CKvAirlumeConfiguration(CKvAirlumeConfiguration** backPointer, CDrovel* engine)
    : m_ppInstanceSlot(backPointer), m_pDrovel(engine) {
  // The instance that made this object may have outlived its connection.
  if (!kvsdk::WirelessEngineLive(m_pDrovel)) m_pDrovel = nullptr;
  if (m_pDrovel == nullptr) return;
  m_pDrovel->Stop();
  ZevrBaseProtocol::Initialize(&UserData());
}

CKvAirlumeConfiguration::~CKvAirlumeConfiguration() {
  // The process-wide record, secrets included, outlives the object: the next
  // one starts from what this one set.
  ZevrBaseProtocol::Stop(&UserData());
  if (m_pDrovel != nullptr && kvsdk::WirelessEngineLive(m_pDrovel) && m_pDrovel->Initialize(nullptr, nullptr) != 0)
    m_pDrovel->ClearStopped();
  if (m_ppInstanceSlot != nullptr && *m_ppInstanceSlot == this) *m_ppInstanceSlot = nullptr;
}

HRESULT CKvAirlumeConfiguration::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualIID(riid, IID_IKvAirlumeConfiguration)) return E_NOINTERFACE;
  *object = static_cast<IKvAirlumeConfiguration*>(this);
  AddRef();
  return S_OK;
}

ULONG CKvAirlumeConfiguration::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CKvAirlumeConfiguration::Release() {
  const LONG left = InterlockedDecrement(&m_cRef);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CKvAirlumeConfiguration::Reserved3(int) { return S_OK; }
HRESULT CKvAirlumeConfiguration::Reserved4(int) { return S_OK; }
HRESULT CKvAirlumeConfiguration::Reserved32(int, int) { return S_OK; }
HRESULT CKvAirlumeConfiguration::Reserved33() { return S_OK; }

HRESULT CKvAirlumeConfiguration::SetDeviceName(const char* text) { return SetText(UserData().deviceName, text); }
HRESULT CKvAirlumeConfiguration::GetDeviceName(char* out) { return GetText(UserData().deviceName, out); }
HRESULT CKvAirlumeConfiguration::GetReservedText1(char* out) { return GetText(UserData().reservedText1, out); }
HRESULT CKvAirlumeConfiguration::GetReservedText2(char* out) { return GetText(UserData().reservedText2, out); }
HRESULT CKvAirlumeConfiguration::GetIpAddress(char* out) { return GetText(UserData().ipAddress, out); }
HRESULT CKvAirlumeConfiguration::SetIpAddress(const char* text) { return SetText(UserData().ipAddress, text); }

// Sits where the subnet mask's getter would; it tests its argument as the
// getters test their buffer and copies nothing.
HRESULT CKvAirlumeConfiguration::CheckFlag(int value) { return value != 0 ? S_OK : E_FAIL; }

HRESULT CKvAirlumeConfiguration::SetSubnetMask(const char* text) { return SetText(UserData().subnetMask, text); }
HRESULT CKvAirlumeConfiguration::GetGatewayAddress(char* out) { return GetText(UserData().gatewayAddress, out); }
HRESULT CKvAirlumeConfiguration::SetGatewayAddress(const char* text) {
  return SetText(UserData().gatewayAddress, text);
}
HRESULT CKvAirlumeConfiguration::GetDhcpClient(int* out) { return GetWord(UserData().dhcpClient, out); }
HRESULT CKvAirlumeConfiguration::SetDhcpClient(int value) {
  return SetWord(UserData().dhcpClient, value, value == 0 || value == 1);
}
HRESULT CKvAirlumeConfiguration::GetApMode(int* out) { return GetWord(UserData().apMode, out); }
HRESULT CKvAirlumeConfiguration::SetApMode(int value) {
  return SetWord(UserData().apMode, value, value == 0 || value == 1);
}
HRESULT CKvAirlumeConfiguration::GetSsid(char* out) { return GetText(UserData().ssid, out); }
HRESULT CKvAirlumeConfiguration::SetSsid(const char* text) { return SetText(UserData().ssid, text); }
HRESULT CKvAirlumeConfiguration::GetDnsServer(char* out) { return GetText(UserData().dnsServer, out); }
HRESULT CKvAirlumeConfiguration::SetDnsServer(const char* text) { return SetText(UserData().dnsServer, text); }

// The login is only compared with received user data, so a longer text is
// cut to the field rather than written past it.
HRESULT CKvAirlumeConfiguration::SetLogin(const char* user, const char* password) {
  UserDataLock lock;
  UserDataRecord& r = UserData();
  const char* u = user != nullptr ? user : "";
  const char* p = password != nullptr ? password : "";
  CopyField(r.loginUser, u, strnlen(u, sizeof r.loginUser));
  CopyField(r.loginPassword, p, strnlen(p, sizeof r.loginPassword));
  r.loginMatched = 0;
  return S_OK;
}

HRESULT CKvAirlumeConfiguration::SetUserName(const char* text) {
  HRESULT result = SetText(UserData().userName, text);
  if (SUCCEEDED(result)) {
    UserDataLock lock;
    UserData().userNameChanged = 1;
  }
  return result;
}

HRESULT CKvAirlumeConfiguration::SetUserPassword(const char* text) {
  HRESULT result = SetText(UserData().userPassword, text);
  if (SUCCEEDED(result)) {
    UserDataLock lock;
    UserData().passwordChanged = 1;
  }
  return result;
}

HRESULT CKvAirlumeConfiguration::GetAuthentication(int* out) { return GetWord(UserData().authentication, out); }
HRESULT CKvAirlumeConfiguration::SetAuthentication(int value) {
  return SetWord(UserData().authentication, value, IsSettableAuthentication(value));
}
HRESULT CKvAirlumeConfiguration::GetEncryption(int* out) { return GetWord(UserData().encryption, out); }
HRESULT CKvAirlumeConfiguration::SetEncryption(int value) {
  return SetWord(UserData().encryption, value, value >= kEncNone && value <= kEncTkipAes);
}
HRESULT CKvAirlumeConfiguration::GetNetworkKey(char* out) { return GetText(UserData().networkKey, out); }
HRESULT CKvAirlumeConfiguration::SetNetworkKey(const char* text) { return SetText(UserData().networkKey, text); }

}  // namespace kvwireless
