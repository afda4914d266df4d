// Looks the name up in the SDK's feature table; an unknown name gives GUID_NULL.
#include "app/device/sdk_feature_iid.h"

#include <cstring>

#include "sdk/core/feature_iids.h"

const GUID& SdkFeatureIid(const char* name) {
  for (const kvsdk::FeatureRow& row : kvsdk::kFeatureTable) {
    if (std::strcmp(row.name, name) == 0) return row.iid;
  }
  return GUID_NULL;
}
