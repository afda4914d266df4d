// A trace of the KS property requests that reach the driver: the driver's
// device-control dispatch is wrapped while a RequestTrace lives, and every
// IOCTL_KS_PROPERTY is recorded with its header, the record as sent and as
// answered, and its status.
#pragma once
#include <ks.h>
#include <wdm.h>

#include <cstdint>
#include <vector>

namespace sdktest {

struct TracedRequest {
  GUID set;
  ULONG id;
  ULONG flags;
  std::vector<uint8_t> sent;      // the record before the driver saw it
  std::vector<uint8_t> answered;  // after
  NTSTATUS status;

  bool IsGet() const { return flags == KSPROPERTY_TYPE_GET; }
  bool IsSet() const { return flags == KSPROPERTY_TYPE_SET; }
  uint32_t SentWord(size_t offset) const;
};

class RequestTrace {
 public:
  explicit RequestTrace(PDRIVER_OBJECT driver);
  ~RequestTrace();
  std::vector<TracedRequest> Take();
  // Only the requests of one property set (others, e.g. DirectSound's, left out).
  std::vector<TracedRequest> Take(const GUID& set);

  // Items the device does not serve, answered here in the driver's place:
  // a GET of the right size reads the stored record, a SET stores it.
  void StandIn(ULONG id, std::vector<uint8_t> record);
  // A stand-in that answers GETs and refuses every SET.
  void StandInReadOnly(ULONG id, std::vector<uint8_t> record);
  // A stand-in of a selector item: a SET with bit 31 of its first word only
  // selects (the stored record stays), any other SET stores.
  void StandInSelected(ULONG id, std::vector<uint8_t> record);
  // A stand-in that takes every SET without storing it: a GET always reads
  // `record`, whatever a SET selected before it.
  void StandInFixed(ULONG id, std::vector<uint8_t> record);
  // The stored record of a stand-in item.
  std::vector<uint8_t> StoodIn(ULONG id);
  // Requests of `id` (of `flags` only, when not 0) wait at the driver's door
  // until ReleaseHeld, as on a driver slow to answer.
  void Hold(ULONG id, ULONG flags = 0);
  void ReleaseHeld();
  // Requests of another family's set reach the driver as its own set's
  // (traced under the set they were sent on).
  void ServeSetAs(const GUID& family, const GUID& driverSet);

 private:
  PDRIVER_OBJECT driver_;
};

}  // namespace sdktest
