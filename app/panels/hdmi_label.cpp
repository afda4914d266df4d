// The HDMI label and the HDMI checks with their notices.
#include "app/panels/hdmi_label.h"

#include <string>

#include "app/device/driver_instance2.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/skin/message_dlg.h"
#include "app/shell/skin/notice_dlg.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

namespace {

constexpr int kAttachedNotice = 5, kToHdmiNotice = 6, kToAnalogNotice = 7;


}  // namespace

CHDMILabel::CHDMILabel() = default;

CHDMILabel::~CHDMILabel() { delete m_pImage; }

BOOL CHDMILabel::Create(CWnd* owner, const RECT& rect) {
  m_pOwner = owner;
  m_nLeft = rect.left, m_nTop = rect.top, m_nRight = rect.right, m_nBottom = rect.bottom;
  if (!GetHDMIOutput(nullptr)) return FALSE;
  delete m_pImage;
  m_pImage = LoadSkinImage("HDMI\\HDMI.png");
  return TRUE;
}

BOOL CHDMILabel::GetHDMIOutput(int* value) {
  // A failed read leaves the last value in place.
  int read = m_nHDMIOutput;
  m_bAvailable = Device()->KVSUP_W_GetHDMICtrlEnable(&read);
  if (m_bAvailable) m_nHDMIOutput = read;
  if (value != nullptr) *value = m_nHDMIOutput;
  return m_bAvailable;
}

BOOL CHDMILabel::SetHDMIOutput(int value) {
  if (!Device()->KVSUP_W_SetHDMICtrlEnable(value)) return FALSE;
  m_nHDMIOutput = value;
  return TRUE;
}

BOOL CHDMILabel::IsAvailable() {
  if (!m_bAvailable) GetHDMIOutput(nullptr);
  return m_bAvailable;
}

BOOL CHDMILabel::Draw(Gdiplus::Graphics* graphics) {
  if (graphics == nullptr || !IsAvailable() || m_pImage == nullptr) return FALSE;
  const int width = static_cast<int>(m_pImage->GetWidth());
  const int height = static_cast<int>(m_pImage->GetHeight());
  const int x = m_nLeft + (m_nRight - m_nLeft - width) / 2;
  graphics->DrawImage(m_pImage, x, m_nTop, width, height);
  return TRUE;
}

BOOL CHDMILabel::IsAudioModeSupport8Ch() {
  int channels = 0;
  if (!Device()->KVSUP_W_GetMaxAnalogChannels(&channels)) channels = 0;
  KvLogLine("CHDMILabel::IsAudioModeSupport8Ch, GetMaxAnalogChannels(%d) \n", channels);
  return channels == 8;
}

int CheckHDMIAttached(BOOL showNotice) {
  int attached = 0;
  if (!Device()->KVSUP_W_IsHDMIAttached(&attached)) attached = 0;
  if (attached != 0 || !showNotice) return attached;
  ShowHDMIAttachedNotice();
  return 0;
}

void ShowHDMIAttachedNotice() {
  if (!CNoticeDlg::IsShowHdmiAttachedNotice()) return;
  CNoticeDlg notice(kAttachedNotice, nullptr);
  notice.SetNoticeType(CMessageDlg::kOk);
  notice.DoModal();
}

int CheckHDMIStreaming(BOOL toHdmi) {
  KvLogLine("begin CheckHDMIStreaming\n");
  int streaming = 0;
  if (!Device()->KVSUP_W_IsHDMIStreaming(&streaming)) streaming = 0;
  if (streaming != 0) ShowHDMIStreamingWarning(toHdmi);
  streaming = 0;
  if (!Device()->KVSUP_W_IsHDMIStreaming(&streaming)) streaming = 0;
  return streaming;
}

void ShowHDMIStreamingWarning(BOOL toHdmi) {
  KvLogLine("begin ShowHDMIStreamingWarning\n");
  {
    CNoticeDlg notice(toHdmi ? kToHdmiNotice : kToAnalogNotice, nullptr);
    notice.SetNoticeType(CMessageDlg::kOk);
    notice.DoModal();
    KvLogLine("domodal ShowHDMIStreamingWarning\n");
  }
  KvLogLine("end ShowHDMIStreamingWarning\n");
}
