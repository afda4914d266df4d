#include "app/panels/setting_container.h"

#include <gdiplus.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/panels/vista_mixer_devices.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/system_helpers.h"

namespace {

constexpr char kSection[] = "CUSTOMER";
constexpr char kIndexKey[] = "SETTING_INDEX";
constexpr int kMixerTab = 1, kEffectTab = 2;
constexpr int kButtonsPerRow = 5;
constexpr int kButtonGap = 8;

const std::string& SettingsFile() { return CAppSettings::GetInstance()->SettingsFile(); }

void WriteIndex(int index) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", index);
  WritePrivateProfileStringA(kSection, kIndexKey, text, SettingsFile().c_str());
}

}  // namespace

CSettingContainer::CSettingContainer(std::span<const CSettingTab> tabs) : m_rows(tabs) {
  for (const CSettingTab& row : m_rows) m_tabs.push_back(new CTabItem(row.index));
}

const CSettingTab* CSettingContainer::Row(int index) const {
  for (const CSettingTab& row : m_rows) {
    if (row.index == index) return &row;
  }
  return nullptr;
}

CSettingContainer::~CSettingContainer() {
  for (CTabItem* tab : m_tabs) {
    if (tab->m_pPage != nullptr) {
      tab->m_pPage->DestroyWindow();
      delete tab->m_pPage;
    }
    if (tab->m_pButton != nullptr) {
      tab->m_pButton->DestroyWindow();
      delete tab->m_pButton;
    }
    delete tab;
  }
  m_tabs.clear();
  if (m_pParent != nullptr) WriteIndex(m_nCurrent);
  FreeDC(m_pBlackDC, m_pBlackBitmap, m_pBlackOld);
  FreeDC(m_pBrownDC, m_pBrownBitmap, m_pBrownOld);
  FreeDC(m_pGreenDC, m_pGreenBitmap, m_pGreenOld);
}

void CSettingContainer::FreeDC(CDC*& dc, CBitmap*& bitmap, CBitmap*& old) {
  if (dc != nullptr) {
    if (old != nullptr) dc->SelectObject(old);
    dc->DeleteDC();
    delete dc;
  }
  delete bitmap;
  dc = nullptr, bitmap = nullptr, old = nullptr;
}

void CSettingContainer::Create(CWnd* parent, int left, int top, int right, int bottom, CDC* buttonBackground,
                               CDC* background) {
  m_pParent = parent;
  m_nLeft = left, m_nTop = top, m_nRight = right, m_nBottom = bottom;
  m_pButtonBackground = buttonBackground;
  BuildBackgrounds(background);
  CreateButtons();
  char saved[32] = {};
  GetPrivateProfileStringA(kSection, kIndexKey, "", saved, sizeof saved, SettingsFile().c_str());
  const int index = saved[0] == '\0' ? 0 : std::atoi(saved);
  CreatePage(kMixerTab);
  CreatePage(kEffectTab);
  SelectTab(index);
}

void CSettingContainer::BuildBackgrounds(CDC* background) {
  const int width = m_nRight - m_nLeft, height = m_nBottom - m_nTop;
  const std::string& skin = CAppSettings::GetInstance()->SkinFolder();
  struct {
    CDC** dc;
    CBitmap** bitmap;
    CBitmap** old;
    const char* image;
  } pages[] = {{&m_pBlackDC, &m_pBlackBitmap, &m_pBlackOld, "subPanel_Black.png"},
               {&m_pBrownDC, &m_pBrownBitmap, &m_pBrownOld, "subPanel_Brown.png"},
               {&m_pGreenDC, &m_pGreenBitmap, &m_pGreenOld, "subPanel_Green.png"}};
  for (auto& page : pages) {
    *page.bitmap = new CBitmap;
    (*page.bitmap)->CreateCompatibleBitmap(background, width, height);
    *page.dc = new CDC;
    (*page.dc)->CreateCompatibleDC(background);
    *page.old = (*page.dc)->SelectObject(*page.bitmap);
    if (background != nullptr) (*page.dc)->BitBlt(0, 0, width, height, background, m_nLeft, m_nTop, SRCCOPY);
    Gdiplus::Bitmap image(AnsiToWide(skin + page.image).data());
    if (image.GetLastStatus() == Gdiplus::Ok) {
      Gdiplus::Graphics graphics((*page.dc)->GetSafeHdc());
      graphics.DrawImage(&image, 0, 0, static_cast<INT>(image.GetWidth()), static_cast<INT>(image.GetHeight()));
    }
  }
}

void CSettingContainer::CreateButtons() {
  // The buttons of the tabs this device supports, in tab order.
  std::vector<const CSettingTab*> buttons;
  for (const CSettingTab& row : m_rows) {
    if (row.buttonText != nullptr && (row.supported == nullptr || row.supported())) buttons.push_back(&row);
  }
  KvLogLine("Main tab count(%d) \n", static_cast<int>(buttons.size()));
  CAppSettings* settings = CAppSettings::GetInstance();
  const int w = static_cast<int>(70 * settings->ScaleX());
  const int h = static_cast<int>(24 * settings->ScaleY());
  CRect client;
  m_pParent->GetClientRect(&client);
  int left = client.left + 40;
  int top = client.bottom - 35;
  if (buttons.size() > kButtonsPerRow) {
    top = client.bottom - (2 * h + 6);
    m_nTop -= 10;
    m_nBottom -= 10;
  }
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (i == kButtonsPerRow) {
      top += h + 2;
      left = client.left + 40;
    }
    const CSettingTab& b = *buttons[i];
    const CRect rect(left, top, left + w + b.buttonWidthAdjustment, top + h);
    auto* button = new CxSkinButton;
    button->Create(b.buttonText().c_str(), WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, rect, m_pParent,
                   kFirstCommand + static_cast<UINT>(b.index));
    button->SetSkin("", "", "", "", "", "", 1, 0, 0);
    button->UpdateBgDC(m_pButtonBackground, 0, 0);
    FindTab(b.index)->m_pButton = button;
    left = rect.right + kButtonGap;
  }
}

void CSettingContainer::CreatePage(int index) {
  CTabItem* tab = FindTab(index);
  const CSettingTab* row = Row(index);
  if (tab == nullptr || row == nullptr || tab->m_pPage != nullptr) return;
  const bool mixer = index == kMixerTab;
  CBaseWnd* page = mixer ? row->makePage(m_pGreenDC, m_pBrownDC) : row->makePage(m_pBlackDC, nullptr);
  if (page == nullptr) return;
  const DWORD style = mixer ? WS_CHILD | WS_VISIBLE : WS_CHILD;
  if (!page->Create(nullptr, nullptr, style, GetPageRect(), m_pParent, row->pageId, nullptr)) {
    delete page;
    return;
  }
  if (mixer) page->ShowWindow(SW_HIDE);
  tab->m_pPage = page;
}

void CSettingContainer::SelectTab(int index) {
  if (index == m_nCurrent) return;
  CTabItem* tab = FindTab(index);
  if (tab == nullptr) return;
  if (tab->m_pButton == nullptr) {
    SelectTab(0);
    return;
  }
  tab->m_pButton->SetChecked(TRUE);
  CreatePage(index);
  if (tab->m_pPage != nullptr && tab->m_bEnabled) {
    tab->m_pPage->RefreshState();
    tab->m_pPage->ShowWindow(SW_SHOW);
  }
  if (m_nCurrent < kNoTab) {
    CTabItem* previous = FindTab(m_nCurrent);
    if (previous != nullptr) {
      if (previous->m_pButton != nullptr) previous->m_pButton->SetChecked(FALSE);
      if (previous->m_pPage != nullptr) previous->m_pPage->ShowWindow(SW_HIDE);
    }
  }
  m_nCurrent = index;
}

void CSettingContainer::OnCommand(UINT id) {
  KvLogLine("CSettingContainer::OnCommand nID=%d\n", static_cast<int>(id));
  if (id < kFirstCommand || id >= kFirstCommand + kTabCount) return;
  const int index = static_cast<int>(id - kFirstCommand);
  SelectTab(index);
  WriteIndex(index);
}

void CSettingContainer::EnableTabs(BOOL enable) {
  for (CTabItem* tab : m_tabs) {
    if (tab->m_pButton != nullptr && tab->m_bEnabled) tab->m_pButton->EnableWindow(enable);
  }
}

void CSettingContainer::RefreshCurrentPage() {
  CTabItem* tab = FindTab(m_nCurrent);
  if (tab == nullptr || m_nCurrent == kMixerTab || tab->m_pPage == nullptr) return;
  tab->m_pPage->RefreshState();
}

void CSettingContainer::RefreshMixerDevices() {
  if (!IsOsVistaOrLater() || m_nCurrent != kMixerTab) return;
  auto* mixer = dynamic_cast<IVistaMixerDevices*>(GetPage(kMixerTab));
  if (mixer != nullptr) mixer->RefreshVistaDevices();
}

CBaseWnd* CSettingContainer::GetPage(int index) {
  CTabItem* tab = FindTab(index);
  return tab != nullptr ? tab->m_pPage : nullptr;
}

CTabItem* CSettingContainer::FindTab(int index) {
  for (CTabItem* tab : m_tabs) {
    if (tab->m_nIndex == index) return tab;
  }
  return nullptr;
}
