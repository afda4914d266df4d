// The monitor copy's SDK probe: each call starts afresh and keeps what it got.
#include "app/device/device_detect.h"

#include "app/device/sdk_tree_walk.h"

CDeviceDetect::~CDeviceDetect() { ReleaseAll(); }

void CDeviceDetect::ReleaseAll() {
  SdkTree tree{m_pIKvDevice, m_pIKvDeviceCategory, m_pIKvDeviceInstance, m_pIKvAudio};
  ReleaseSdkTree(&tree);
  m_pIKvDevice = nullptr;
  m_pIKvDeviceCategory = nullptr;
  m_pIKvDeviceInstance = nullptr;
  m_pIKvAudio = nullptr;
}

BOOL CDeviceDetect::OpenDeviceSdk() {
  ReleaseAll();
  SdkTree tree;
  WalkSdkTree(&tree);
  m_pIKvDevice = tree.device;
  m_pIKvDeviceCategory = tree.category;
  m_pIKvDeviceInstance = tree.instance;
  m_pIKvAudio = tree.audio;
  return m_pIKvAudio != nullptr ? TRUE : FALSE;
}
