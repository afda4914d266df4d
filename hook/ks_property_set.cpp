// Forwarded property requests (types 304 and 305) and the EAX support rule.
#include "hook/ks_property_set.h"

#include <cstring>

#include "hook/divo_control.h"
#include "hook/hook_log.h"
#include "hook/hook_requests.h"
#include "hook/hook_settings.h"

namespace {

// Ties a property-set id to the EAX version whose support rule applies to it.
struct EaxSet {
  GUID Id;
  EaxGroup Group;
};

// The published EAX property-set ids. EAX 5.0 FX slots 1 to 3 are not
// reported: games that ask for them fall back to what the driver serves.
const EaxSet kEaxSets[] = {
    {{0xA8FA6882, 0xB476, 0x11D3, {0xBD, 0xB9, 0x00, 0xC0, 0xF0, 0x2D, 0xDF, 0x87}}, EaxGroup::kEax30},
    {{0xA8FA6881, 0xB476, 0x11D3, {0xBD, 0xB9, 0x00, 0xC0, 0xF0, 0x2D, 0xDF, 0x87}}, EaxGroup::kEax30},
    {{0x1D4870AD, 0x0DEF, 0x43C0, {0xA4, 0x0C, 0x52, 0x36, 0x32, 0x29, 0x63, 0x42}}, EaxGroup::kEax40},
    {{0xC4D79F1E, 0xF1AC, 0x436B, {0xA8, 0x1D, 0xA7, 0x38, 0xE7, 0x04, 0x54, 0x69}}, EaxGroup::kEax40},
    {{0x08C00E96, 0x74BE, 0x4491, {0x93, 0xAA, 0xE8, 0xAD, 0x35, 0xA4, 0x91, 0x17}}, EaxGroup::kEax40},
    {{0x1D433B88, 0xF0F6, 0x4637, {0x91, 0x9F, 0x60, 0xE7, 0xE0, 0x6B, 0x5E, 0xDD}}, EaxGroup::kEax40},
    {{0xEFFF08EA, 0xC7D8, 0x44AB, {0x93, 0xAD, 0x6D, 0xBD, 0x5F, 0x91, 0x00, 0x64}}, EaxGroup::kEax40},
    {{0x1B86B823, 0x22DF, 0x4EAE, {0x8B, 0x3C, 0x12, 0x78, 0xCE, 0x54, 0x42, 0x27}}, EaxGroup::kEax40},
    {{0x91F9590F, 0xC388, 0x407A, {0x84, 0xB0, 0x1B, 0xAE, 0x0E, 0xF7, 0x1A, 0xBC}}, EaxGroup::kEax50},
    {{0x5EDF82F0, 0x24A7, 0x4F38, {0x8E, 0x64, 0x2F, 0x09, 0xCA, 0x05, 0xDE, 0xE1}}, EaxGroup::kEax50},
    {{0x57E13437, 0xB932, 0x4AB2, {0xB8, 0xBD, 0x52, 0x66, 0xC1, 0xA8, 0x87, 0xEE}}, EaxGroup::kEax50},
};

// Both support bits: the answer reported whenever a rule forces support.
constexpr ULONG kFullSupport = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;

// 12 bytes of header, 16 of set id, 4 of property id and 4 of length make 36, then 220 data bytes,
// filling the 256 the assertion checks.
struct PropertyRequest {
  ULONG Type;
  ULONG Subtype;
  ULONG BodySize;
  GUID Set;
  ULONG Id;
  ULONG DataLength;  // the support answer of a type 305
  BYTE Data[hookreq::kKsPropertyMaxData];
};
static_assert(sizeof(PropertyRequest) == hookreq::kKsPropertyRequestBytes, "the property request buffer is 256 bytes");

// The stream needs its DMA object before the driver is asked; it keeps the
// one it got, as a connection gets only one in its life and the buffer must
// still be able to play afterwards.
HRESULT Forward(CDivoControl* control, PropertyRequest* request) {
  // BodySize counts everything after the three header fields, so 12 is added back: a Get with 8
  // data bytes has BodySize 32 and sends 44 bytes.
  return control->Request(request, request->BodySize + 12);
}

}  // namespace

// A linear search over the eleven entries; any set not listed yields kNone.
EaxGroup EaxGroupOf(REFGUID set) {
  for (const EaxSet& known : kEaxSets) {
    if (known.Id == set) return known.Group;
  }
  return EaxGroup::kNone;
}

ULONG EaxSupportFor(REFGUID set, ULONG support) {
  const HookSettingsRecord& s = HookSettings;
  const EaxGroup group = EaxGroupOf(set);
  // A process on the no-EAX-5 list keeps the driver's answer for EAX 5.0 sets unless EAX 5.0 is
  // translated, and only that case is logged.
  if (s.FakeEAX50Support && group == EaxGroup::kEax50) {
    if (IsListedProcess(NoEax5ProcessList, 1, s.ModuleName) && !s.TranslateEAX50) {
      HookLog("[KSP] No EAX5!!!\n");
    } else {
      support = kFullSupport;
    }
  }
  // The 3D benchmark with fake EAX 5.0 also gets 4.0 and 3.0 forced: if the driver answers 0 for
  // an EAX 4.0 set and FakeEAX40Support is false, IsRightMark3D plus FakeEAX50Support still yields
  // GET|SET.
  const bool benchmark = s.FakeEAX50Support && s.IsRightMark3D;
  if ((s.FakeEAX40Support || benchmark) && group == EaxGroup::kEax40) support = kFullSupport;
  if ((s.FakeEAX30Support || benchmark) && group == EaxGroup::kEax30) support = kFullSupport;
  return support;
}

HRESULT KsPropertyGet(CDivoControl* control, REFGUID set, ULONG id, ULONG instanceLength, LPVOID data,
                      ULONG dataLength) {
  char name[64];
  HookLog("[KSP] KsProperty::Get(%s Id=%d (0x%X) InstanceLength=%d DataLength=%d)\n", GuidName(&set, name, sizeof(name)),
          static_cast<int>(id), static_cast<unsigned>(id), static_cast<int>(instanceLength),
          static_cast<int>(dataLength));
  // Tested before the arguments, so a missing connection reports DSERR_CONTROLUNAVAIL even for a
  // bad size.
  if (!control->HasConnection()) return DSERR_CONTROLUNAVAIL;
  // More than 220 data bytes would not fit the request; a null buffer is accepted only with zero
  // length.
  if (dataLength > hookreq::kKsPropertyMaxData || (data == nullptr && dataLength != 0)) return E_INVALIDARG;
  PropertyRequest request{hookreq::kKsProperty, hookreq::kGet, 24 + dataLength, set, id, dataLength, {}};
  // The caller's bytes go out with the Get too, and after success the same number of bytes is
  // copied back over them.
  if (dataLength != 0) std::memcpy(request.Data, data, dataLength);
  const HRESULT hr = Forward(control, &request);
  if (FAILED(hr)) {
    HookLog("[KSP] KsProperty::Get(%s) returns 0x%X\n", GuidName(&set, name, sizeof(name)), static_cast<unsigned>(hr));
    return hr;
  }
  if (hr == S_FALSE) return DSERR_CONTROLUNAVAIL;  // the connection went in between
  // Any success code other than S_FALSE ends here and is reported as S_OK.
  if (dataLength != 0) std::memcpy(data, request.Data, dataLength);
  return S_OK;
}

HRESULT KsPropertySet(CDivoControl* control, REFGUID set, ULONG id, ULONG instanceLength, LPVOID data,
                      ULONG dataLength, const void* object) {
  char name[64];
  HookLog("[KSP] KsProperty::Set(%s Id=%d (0x%X) InstanceLength=%d DataLength=%d)\n", GuidName(&set, name, sizeof(name)),
          static_cast<int>(id), static_cast<unsigned>(id), static_cast<int>(instanceLength),
          static_cast<int>(dataLength));
  if (!control->HasConnection()) return DSERR_CONTROLUNAVAIL;
  if (dataLength > hookreq::kKsPropertyMaxData || (data == nullptr && dataLength != 0)) return E_INVALIDARG;
  PropertyRequest request{hookreq::kKsProperty, hookreq::kSet, 24 + dataLength, set, id, dataLength, {}};
  if (dataLength != 0) std::memcpy(request.Data, data, dataLength);
  HRESULT hr = Forward(control, &request);
  // The S_FALSE mapping comes before the failure test, so a lost connection is logged as well.
  if (hr == S_FALSE) hr = DSERR_CONTROLUNAVAIL;
  if (FAILED(hr)) {
    // The object pointer is printed cut to its low 32 bits on a 64-bit build.
    HookLog("[KSP] KsProperty::Set(%s) returns 0x%X this=0x%X\n", GuidName(&set, name, sizeof(name)),
            static_cast<unsigned>(hr), static_cast<unsigned>(reinterpret_cast<uintptr_t>(object)));
  }
  return hr;
}

HRESULT KsPropertyQuerySupport(CDivoControl* control, REFGUID set, ULONG id, PULONG support) {
  char name[64];
  HookLog("[KSP] KsProperty::QuerySupport(%s, %d (0x%X))\n", GuidName(&set, name, sizeof(name)), static_cast<int>(id),
          static_cast<unsigned>(id));
  // Checked after the entry log, so an invalid call is still logged.
  if (support == nullptr) return E_INVALIDARG;
  if (!control->HasConnection()) return DSERR_CONTROLUNAVAIL;
  // A missing DMA object is only logged; the question is sent anyway.
  if (!control->HasDma()) HookLog("[KSP] Warning... DivoDma = NULL!\n");
  PropertyRequest request{hookreq::kKsPropertySupport, hookreq::kGet, 24, set, id, 0, {}};
  HRESULT hr = Forward(control, &request);
  if (hr == S_FALSE) hr = DSERR_CONTROLUNAVAIL;
  // The driver's answer comes back in the DataLength field; only the get and set bits are kept,
  // and a failed request counts as no support.
  ULONG answer = SUCCEEDED(hr) ? (request.DataLength & kFullSupport) : 0;
  // The EAX rules apply after a failure too, so *support may report full support while the
  // returned HRESULT is a failure.
  answer = EaxSupportFor(set, answer);
  *support = answer;
  HookLog("[KSP] KsProperty::QuerySupport() returning %d (0x%X)\n", static_cast<int>(answer),
          static_cast<unsigned>(answer));
  return hr;
}
