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

 private:
  PDRIVER_OBJECT driver_;
};

}  // namespace sdktest
