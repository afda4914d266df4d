// The HDMI output tab of the main setting page.
#include "app/panels/hdmi_tab.h"

#include <string>

#include "app/device/driver_instance2.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/skin/skin_drawing.h"

namespace {

// Where the images sit and the tooltips answer, in the parent's client area.
const CRect kHdmiTool(0, 20, 50, 83);
const CRect kAnalogTool(0, 114, 50, 177);

void DrawAt(Gdiplus::Graphics& graphics, Gdiplus::Bitmap* image, int x, int y) {
  if (image == nullptr) return;
  graphics.DrawImage(image, x, y, static_cast<int>(image->GetWidth()), static_cast<int>(image->GetHeight()));
}

// The switch as the device reports it; `current` when it does not answer.
int ReadSwitch(int current) {
  int value = current;
  if (!CDriverInstance2::GetInstance()->KVSUP_W_GetHDMICtrlEnable(&value)) value = current;
  return value;
}

}  // namespace

CHDMITab::CHDMITab() = default;

CHDMITab::~CHDMITab() {
  FreeImages();
  if (m_toolTip.m_hWnd != nullptr) m_toolTip.DestroyWindow();
}

void CHDMITab::FreeImages() {
  for (Gdiplus::Bitmap** image : {&m_pTabHdmiOn, &m_pTabHdmiOff, &m_pHdmiOn, &m_pHdmiOff, &m_pRcaOn, &m_pRcaOff}) {
    delete *image;
    *image = nullptr;
  }
}

void CHDMITab::Create(CWnd* parent, int left, int top, int right, int bottom) {
  m_pParent = parent;
  m_nLeft = left, m_nTop = top, m_nRight = right, m_nBottom = bottom;
  FreeImages();
  m_pTabHdmiOn = LoadSkinImage("HDMI\\subPanel_tab1.png");
  m_pTabHdmiOff = LoadSkinImage("HDMI\\subPanel_tab2.png");
  m_pHdmiOn = LoadSkinImage("HDMI\\HDMI_On.png");
  m_pHdmiOff = LoadSkinImage("HDMI\\HDMI_Off.png");
  m_pRcaOn = LoadSkinImage("HDMI\\RCA_On.png");
  m_pRcaOff = LoadSkinImage("HDMI\\RCA_Off.png");

  m_rcHdmiClick.SetRect(left + 3, top + 2, left + 43, top + 92);
  m_rcAnalogClick.SetRect(left + 3, top + 105, left + 43, top + 195);
  m_rcHdmiTool = kHdmiTool;
  m_rcAnalogTool = kAnalogTool;

  CAppSettings* settings = CAppSettings::GetInstance();
  const std::string hdmiText = settings->GetLangString("IDS_HDMI_TITLE_HDMI");
  const std::string analogText = settings->GetLangString("IDS_HDMI_TITLE_RCA");
  if (m_toolTip.m_hWnd == nullptr && parent != nullptr && parent->m_hWnd != nullptr && m_toolTip.Create(parent, 0)) {
    m_toolTip.AddTool(parent, hdmiText.c_str(), &m_rcHdmiTool, kHdmiToolId);
    m_toolTip.AddTool(parent, analogText.c_str(), &m_rcAnalogTool, kAnalogToolId);
    m_toolTip.Activate(TRUE);
  }
  m_nHDMIOutput = ReadSwitch(m_nHDMIOutput);
}

void CHDMITab::Draw(CDC* dc) {
  if (dc == nullptr || dc->m_hDC == nullptr) return;
  Gdiplus::Graphics graphics(dc->m_hDC);
  const bool on = m_nHDMIOutput != 0;
  DrawAt(graphics, on ? m_pTabHdmiOn : m_pTabHdmiOff, 0, 0);
  DrawAt(graphics, on ? m_pHdmiOn : m_pHdmiOff, m_rcHdmiTool.left, m_rcHdmiTool.top);
  DrawAt(graphics, on ? m_pRcaOff : m_pRcaOn, m_rcAnalogTool.left, m_rcAnalogTool.top);
}

void CHDMITab::Refresh() {
  m_nHDMIOutput = ReadSwitch(m_nHDMIOutput);
  if (m_pParent != nullptr && m_pParent->m_hWnd != nullptr) {
    const CRect rect = GetRect();
    m_pParent->InvalidateRect(&rect, FALSE);
  }
}

BOOL CHDMITab::OnLButtonDown(UINT flags, int x, int y) {
  RelayEvent(WM_LBUTTONDOWN, flags, MAKELPARAM(x, y));
  const CPoint point(x, y);
  int wanted;
  if (m_rcAnalogClick.PtInRect(point)) {
    wanted = 0;
  } else if (m_rcHdmiClick.PtInRect(point)) {
    wanted = 1;
  } else {
    return FALSE;
  }
  if ((m_nHDMIOutput != 0 ? 1 : 0) == wanted) return TRUE;
  if (IHdmiOutputSelection* selection = Selection()) {
    if (wanted == 1) {
      selection->SelectHdmiOutput();
    } else {
      selection->SelectAnalogOutput();
    }
  }
  return TRUE;
}

void CHDMITab::OnMouseMove(UINT flags, int x, int y) { RelayEvent(WM_MOUSEMOVE, flags, MAKELPARAM(x, y)); }

void CHDMITab::RelayEvent(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_toolTip.m_hWnd == nullptr || m_pParent == nullptr) return;
  MSG msg{};
  msg.hwnd = m_pParent->m_hWnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = 0;
  msg.pt.x = static_cast<short>(LOWORD(lParam));
  msg.pt.y = static_cast<short>(HIWORD(lParam));
  m_toolTip.RelayEvent(&msg);
}

IHdmiOutputSelection* CHDMITab::Selection() const {
  if (m_pSelection != nullptr) return m_pSelection;
  return dynamic_cast<IHdmiOutputSelection*>(AfxGetMainWnd());
}
