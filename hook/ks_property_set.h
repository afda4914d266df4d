// The property-set interface of a wrapped buffer: Get, Set and
// QuerySupport forwarded to the driver on the buffer's stream, and the EAX
// 3.0/4.0/5.0 support the hook policy or the settings key may report on top
// of the driver's answer.
#pragma once
#include <dsound.h>

class CDivoControl;

namespace hookreq {
constexpr ULONG kKsProperty = 304;
constexpr ULONG kKsPropertySupport = 305;
// The request buffer is 256 bytes: 12 header, 24 set/id/length, the data.
constexpr ULONG kKsPropertyRequestBytes = 256;
constexpr ULONG kKsPropertyMaxData = kKsPropertyRequestBytes - 36;
}  // namespace hookreq

enum class EaxGroup { kNone, kEax30, kEax40, kEax50 };
EaxGroup EaxGroupOf(REFGUID set);

// Steps after the driver's answer: the support a QuerySupport reports for
// `set` in this process given what the driver answered.
ULONG EaxSupportFor(REFGUID set, ULONG driverSupport);

HRESULT KsPropertyGet(CDivoControl* control, REFGUID set, ULONG id, ULONG instanceLength, LPVOID data,
                      ULONG dataLength);
HRESULT KsPropertySet(CDivoControl* control, REFGUID set, ULONG id, ULONG instanceLength, LPVOID data,
                      ULONG dataLength, const void* object);
HRESULT KsPropertyQuerySupport(CDivoControl* control, REFGUID set, ULONG id, PULONG support);
