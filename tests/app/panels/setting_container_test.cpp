// The setting container on a scripted device: the tab buttons a feature set
// gets and where they sit, the pages made on first selection with their
// backgrounds, the select / fall back / remember trace. The tabs are the
// application's table with each page maker recording instead.
#include "app/panels/setting_container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <utility>

#include "app/pages/setting_tabs.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/common/system_helpers.h"
#include "tests/app/panels/panels_fixture.h"

namespace {

// The parent window's client size, which also sizes the background bitmap.
constexpr int kClientWidth = 480, kClientHeight = 420;
const CRect kPageRect(20, 150, 470, 400);  // wider and higher than the skin's page images
// A colour the skin does not use, so a pixel of it in a page's background must come from the main
// window.
constexpr COLORREF kMainBackground = RGB(1, 2, 3);

// A page that records what the container does with it.
class RecordingPage : public CBaseWnd {
 public:
  // The trace pointer is shared with the fixture, so every page writes into one ordered trace.
  RecordingPage(int tab, std::vector<std::string>* trace, bool fail) : tab_(tab), trace_(trace), fail_(fail) {}
  void RefreshState() override { trace_->push_back("refresh " + std::to_string(tab_)); }
  // Records each creation attempt and keeps the CREATESTRUCT. Returning FALSE makes creation of
  // the page window fail, which drives the retry path.
  BOOL PreCreateWindow(CREATESTRUCT& create) override {
    trace_->push_back("create " + std::to_string(tab_) + (fail_ ? " fails" : ""));
    created = create;
    return fail_ ? FALSE : TRUE;
  }
  // The second background DC passed to the page maker, kept for checking.
  CDC* second = nullptr;
  CREATESTRUCT created = {};

 private:
  int tab_;
  std::vector<std::string>* trace_;
  bool fail_;
};

class SettingContainerTest : public paneltest::ScriptedPanelTest {
 protected:
  void SetUp() override {
    ScriptedPanelTest::SetUp();
    // Created without WS_VISIBLE, so child windows report not visible until the parent is shown.
    ASSERT_TRUE(parent_.CreateEx(0, AfxRegisterWndClass(0), "main", WS_POPUP, 0, 0, kClientWidth, kClientHeight,
                                 nullptr, 0));
    CDC* screen = parent_.GetDC();
    background_.CreateCompatibleDC(screen);
    bitmap_.CreateCompatibleBitmap(screen, kClientWidth, kClientHeight);
    parent_.ReleaseDC(screen);
    // The old bitmap is kept so it can be selected back before the DC and bitmap are deleted.
    old_ = background_.SelectObject(&bitmap_);
    background_.FillSolidRect(0, 0, kClientWidth, kClientHeight, kMainBackground);
  }
  void TearDown() override {
    // The bitmap is deselected before it is deleted, because GDI will not delete a bitmap still
    // selected into a DC.
    background_.SelectObject(old_);
    background_.DeleteDC();
    bitmap_.DeleteObject();
    parent_.DestroyWindow();
    ScriptedPanelTest::TearDown();
  }

  // Only the named features answer.
  void Features(std::set<std::string> present) {
    for (const char* feature : {"Karaoke", "FlexBass", "AEC", "MicArray", "VoiceEx"}) {
      if (present.count(feature)) {
        device().failing.erase(std::string("Get") + feature);
      } else {
        device().failing.insert(std::string("Get") + feature);
      }
    }
  }
  // The application's tabs with recording pages (tabs in `failing` cannot be made).
  std::span<const CSettingTab> Tabs() {
    // The page makers are plain function pointers with no context, so they reach the fixture
    // through this static.
    s_test = this;
    // The copy keeps the real ids, texts and layout of the application's tabs; only the page
    // makers are replaced.
    std::copy(SettingTabs().begin(), SettingTabs().end(), tabs_.begin());
    // One Recording instantiation per tab index, from 0 to kTabCount - 1.
    MakeRecording(std::make_index_sequence<CSettingContainer::kTabCount>());
    // The span points into tabs_, so the fixture must outlive any container built from it.
    return tabs_;
  }
  void Create(CSettingContainer& container, std::set<int> failing = {}) {
    // Set before Create, because the makers read it when the container makes pages during Create.
    failing_ = std::move(failing);
    // The same background DC is passed for both backgrounds the container takes.
    container.Create(&parent_, kPageRect.left, kPageRect.top, kPageRect.right, kPageRect.bottom, &background_,
                     &background_);
  }
  struct Button {
    UINT id;
    std::string text;
    CRect rect;
    // Needed so EXPECT_EQ can compare whole vectors of buttons.
    bool operator==(const Button& o) const { return id == o.id && text == o.text && rect == o.rect; }
  };
  std::vector<Button> Buttons() {
    std::vector<Button> out;
    // The tab buttons use ids 1010 and up, so tab n is id 1010 + n; absent ids are skipped.
    for (UINT id = 1010; id <= 1018; ++id) {
      CWnd* button = parent_.GetDlgItem(static_cast<int>(id));
      if (button == nullptr) continue;
      CString text;
      button->GetWindowText(text);
      CRect rect;
      button->GetWindowRect(&rect);
      parent_.ScreenToClient(&rect);
      out.push_back({id, static_cast<LPCSTR>(text), rect});
    }
    return out;
  }
  static bool Checked(CSettingContainer& c, int tab) { return c.FindTab(tab)->m_pButton->IsActive() != FALSE; }
  // Checks the WS_VISIBLE style rather than IsWindowVisible, since the hidden parent makes every
  // child report not visible.
  static bool Shown(CSettingContainer& c, int tab) {
    return c.GetPage(tab) != nullptr && (c.GetPage(tab)->GetStyle() & WS_VISIBLE) != 0;
  }
  static std::string SavedIndex() {
    char text[16] = {};
    GetPrivateProfileStringA("CUSTOMER", "SETTING_INDEX", "<none>", text, sizeof text, apptest::SettingsFile().c_str());
    return text;
  }
  // Returns the trace and leaves it empty, so each check sees only new entries.
  std::vector<std::string> TakeTrace() { return std::exchange(trace_, {}); }

  CWnd parent_;
  CDC background_;
  CBitmap bitmap_;
  CBitmap* old_ = nullptr;
  std::vector<std::string> trace_;
  std::set<int> failing_;
  std::array<CSettingTab, CSettingContainer::kTabCount> tabs_ = {};
  static inline SettingContainerTest* s_test = nullptr;

  template <int Tab>
  static CBaseWnd* Recording(CDC* first, CDC* second) {
    auto* page = new RecordingPage(Tab, &s_test->trace_, s_test->failing_.count(Tab) > 0);
    page->m_pBackgroundDC = first;
    page->second = second;
    return page;
  }
  template <size_t... Tabs>
  void MakeRecording(std::index_sequence<Tabs...>) {
    ((tabs_[Tabs].makePage = Recording<static_cast<int>(Tabs)>), ...);
  }
};

// A single row of buttons sits at y = 420 - 35 = 385. Two rows start at 366, with the second row
// at 392, and lift the page rectangle by 10. Buttons are 24 high with 8-pixel gaps: Main runs 40
// to 110, and Mixer starts at 118. Button 1015's text depends on which of the voice features
// answer.
TEST_F(SettingContainerTest, TabButtonsPerFeatureSet) {
  // The shipped file names the karaoke tab alike before and from Vista.
  const std::string karaoke = "Karaoke";
  const int b = kClientHeight, one = b - 35, two = b - 54, second = two + 26;
  const struct {
    std::set<std::string> features;
    std::vector<Button> buttons;
    bool raised;
  } cases[] = {
      {{},
       {{1010, "Main", {40, one, 110, one + 24}},
        {1011, "Mixer", {118, one, 198, one + 24}},
        {1012, "Effect", {206, one, 266, one + 24}}},
       false},
      {{"Karaoke", "FlexBass"},
       {{1010, "Main", {40, one, 110, one + 24}},
        {1011, "Mixer", {118, one, 198, one + 24}},
        {1012, "Effect", {206, one, 266, one + 24}},
        {1013, karaoke, {274, one, 354, one + 24}},
        {1014, "FlexBass", {362, one, 417, one + 24}}},
       false},
      {{"Karaoke", "FlexBass", "AEC", "MicArray", "VoiceEx"},
       {{1010, "Main", {40, two, 110, two + 24}},
        {1011, "Mixer", {118, two, 198, two + 24}},
        {1012, "Effect", {206, two, 266, two + 24}},
        {1013, karaoke, {274, two, 354, two + 24}},
        {1014, "FlexBass", {362, two, 417, two + 24}},
        {1015, "VOIP", {40, second, 110, second + 24}},
        {1016, "Cadrelle", {118, second, 188, second + 24}}},
       true},
      {{"AEC"},
       {{1010, "Main", {40, one, 110, one + 24}},
        {1011, "Mixer", {118, one, 198, one + 24}},
        {1012, "Effect", {206, one, 266, one + 24}},
        {1015, "AEC", {274, one, 344, one + 24}}},
       false},
      // Six buttons: five in the first row, the sixth starts the second.
      {{"MicArray", "VoiceEx", "Karaoke"},
       {{1010, "Main", {40, two, 110, two + 24}},
        {1011, "Mixer", {118, two, 198, two + 24}},
        {1012, "Effect", {206, two, 266, two + 24}},
        {1013, karaoke, {274, two, 354, two + 24}},
        {1015, "Array Mic", {362, two, 432, two + 24}},
        {1016, "Cadrelle", {40, second, 110, second + 24}}},
       true},
  };
  for (const auto& c : cases) {
    Features(c.features);
    {
      // The inner scope destroys the container before the next case changes the features.
      CSettingContainer container(Tabs());
      Create(container);
      EXPECT_EQ(Buttons(), c.buttons) << c.buttons.size() << " buttons";
      const CRect expected = c.raised ? CRect(kPageRect.left, kPageRect.top - 10, kPageRect.right, kPageRect.bottom - 10)
                                      : kPageRect;
      EXPECT_EQ(container.GetPageRect(), expected);
      ASSERT_NE(container.GetPage(0), nullptr);
      CRect page;
      container.GetPage(0)->GetWindowRect(&page);
      parent_.ScreenToClient(&page);
      EXPECT_EQ(page, expected) << "every page in the (moved) page rectangle";
    }
    // Clears the trace of this case's page creations.
    TakeTrace();
  }
}

TEST_F(SettingContainerTest, ButtonSizeFollowsTheScaleFactors) {
  Features({});
  // The scale factors belong to the settings singleton, so they are reset at the end of the test.
  // Main becomes 70 × 1.25 = 87 wide (truncated) and 24 × 1.5 = 36 high. The 8-pixel gap stays
  // unscaled: 40 + 87 + 8 = 135.
  CAppSettings::GetInstance()->SetScaleFactors(1.25, 1.5);
  {
    CSettingContainer container(Tabs());
    Create(container);
    const auto buttons = Buttons();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[0].rect, CRect(40, kClientHeight - 35, 127, kClientHeight - 35 + 36));  // 87 x 36
    EXPECT_EQ(buttons[1].rect.left, 135);
    EXPECT_EQ(buttons[1].rect.Width(), 97);
  }
  CAppSettings::GetInstance()->SetScaleFactors(1.0, 1.0);
}

TEST_F(SettingContainerTest, SelectFallBackAndRemember) {
  Features({"Karaoke"});
  {
    CSettingContainer container(Tabs());
    // 100 means no tab is selected, which is the state before Create.
    EXPECT_EQ(container.GetCurrentIndex(), 100);
    Create(container);
    // Mixer and effect at once (the mixer made visible, then hidden), then the saved tab (none: 0).
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"create 1", "create 2", "create 0", "refresh 0"}));
    EXPECT_EQ(container.GetCurrentIndex(), 0);
    EXPECT_TRUE(Checked(container, 0));
    EXPECT_TRUE(Shown(container, 0));
    EXPECT_FALSE(Shown(container, 1));
    EXPECT_FALSE(Shown(container, 2));
    // The mixer page is created visible and only hidden afterwards.
    EXPECT_EQ(static_cast<RecordingPage*>(container.GetPage(1))->created.style & WS_VISIBLE, WS_VISIBLE);

    // Id 1013 is tab 3; its page is made on first selection, and the choice is saved at once.
    container.OnCommand(1013);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"create 3", "refresh 3"}));
    EXPECT_TRUE(Checked(container, 3));
    EXPECT_FALSE(Checked(container, 0));
    EXPECT_TRUE(Shown(container, 3));
    EXPECT_FALSE(Shown(container, 0));
    EXPECT_EQ(SavedIndex(), "3");

    container.OnCommand(1013);  // the current tab: nothing
    EXPECT_TRUE(TakeTrace().empty());
    EXPECT_TRUE(Checked(container, 3));

    container.OnCommand(1012);  // made at Create: only refreshed
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"refresh 2"}));
    EXPECT_TRUE(Shown(container, 2));
    EXPECT_FALSE(Shown(container, 3));

    // Tab 7 has no button, so the main page is shown, but 7 is still written as the saved index.
    container.OnCommand(1017);  // no button: the main tab instead, the request remembered
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"refresh 0"}));
    EXPECT_EQ(container.GetCurrentIndex(), 0);
    EXPECT_EQ(SavedIndex(), "7");

    container.RefreshCurrentPage();
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"refresh 0"}));
    container.OnCommand(1011);
    TakeTrace();
    container.RefreshCurrentPage();  // never the mixer page
    EXPECT_TRUE(TakeTrace().empty());

    // Enabling and disabling covers only the tabs that have buttons here, 0 to 3.
    container.EnableTabs(FALSE);
    for (int tab : {0, 1, 2, 3}) EXPECT_FALSE(container.FindTab(tab)->m_pButton->IsWindowEnabled()) << tab;
    container.EnableTabs(TRUE);
    for (int tab : {0, 1, 2, 3}) EXPECT_TRUE(container.FindTab(tab)->m_pButton->IsWindowEnabled()) << tab;
  }
  // The container saves its current tab when destroyed, here the mixer.
  EXPECT_EQ(SavedIndex(), "1") << "the current tab at the end";
}

// 3 and 8 name tabs without a button here and fall back to 0. -5, 12 and 100 leave nothing
// selected and store 100. An empty entry reads as 0.
TEST_F(SettingContainerTest, SavedIndexAtStart) {
  Features({});
  const struct {
    const char* saved;
    int selected;
    const char* savedAtEnd;
  } cases[] = {
      {"3", 0, "0"},       // no karaoke: the main page
      {"8", 0, "0"},       // never a button
      {"2", 2, "2"},       //
      {"", 0, "0"},        // empty: 0
      {"100", 100, "100"}, // nothing selected, and 100 kept at the end
      {"-5", 100, "100"},  //
      {"12", 100, "100"},  //
  };
  for (const auto& c : cases) {
    WritePrivateProfileStringA("CUSTOMER", "SETTING_INDEX", c.saved, apptest::SettingsFile().c_str());
    {
      CSettingContainer container(Tabs());
      Create(container);
      EXPECT_EQ(container.GetCurrentIndex(), c.selected) << c.saved;
      if (c.selected == 100) {
        for (int tab : {0, 1, 2}) EXPECT_FALSE(Shown(container, tab)) << c.saved << " tab " << tab;
      }
    }
    EXPECT_EQ(SavedIndex(), c.savedAtEnd) << c.saved;
    TakeTrace();
  }
}

TEST_F(SettingContainerTest, APageThatCannotBeMadeIsTriedAgain) {
  Features({"Karaoke"});
  CSettingContainer container(Tabs());
  // Creation of tab 3's page is made to fail.
  Create(container, {3});
  TakeTrace();
  container.OnCommand(1013);
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"create 3 fails"}));
  EXPECT_EQ(container.GetPage(3), nullptr);
  EXPECT_TRUE(Checked(container, 3)) << "its button stays checked";
  // The old page is hidden even though the new one could not be made.
  EXPECT_FALSE(Shown(container, 0));
  container.OnCommand(1010);
  container.OnCommand(1013);
  // Going back to the main page only refreshes it; tab 3 is tried again on its next selection.
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"refresh 0", "create 3 fails"}));
}

TEST_F(SettingContainerTest, PagesGetTheirBackgroundsCutFromTheMainWindow) {
  Features({});
  // One marked pixel of the main window's background, inside the page
  // rectangle but beyond the skin's page images.
  const CPoint mark(kPageRect.left + 445, kPageRect.top + 240);
  background_.SetPixel(mark.x, mark.y, RGB(9, 9, 9));
  CSettingContainer container(Tabs());
  Create(container);
  auto* mainPage = static_cast<RecordingPage*>(container.GetPage(0));
  auto* mixerPage = static_cast<RecordingPage*>(container.GetPage(1));
  auto* effectPage = static_cast<RecordingPage*>(container.GetPage(2));
  ASSERT_NE(mainPage->m_pBackgroundDC, nullptr);
  EXPECT_EQ(effectPage->m_pBackgroundDC, mainPage->m_pBackgroundDC) << "black for both";
  EXPECT_EQ(mainPage->second, nullptr);
  ASSERT_NE(mixerPage->second, nullptr);
  EXPECT_NE(mixerPage->m_pBackgroundDC, mixerPage->second) << "green first, brown second";
  EXPECT_NE(mixerPage->m_pBackgroundDC, mainPage->m_pBackgroundDC);

  // Under each skin image its colour; beyond them the main window's pixels.
  const struct {
    CDC* dc;
    const char* image;
  } backgrounds[] = {{mainPage->m_pBackgroundDC, "subPanel_Black.png"},
                     {mixerPage->second, "subPanel_Brown.png"},
                     {mixerPage->m_pBackgroundDC, "subPanel_Green.png"}};
  for (const auto& bg : backgrounds) {
    Gdiplus::Bitmap image(AnsiToWide(CAppSettings::GetInstance()->SkinFolder() + bg.image).data());
    ASSERT_EQ(image.GetLastStatus(), Gdiplus::Ok) << bg.image;
    // The image must be smaller than the mark's offset, so the mark lies beyond the image.
    ASSERT_LT(image.GetWidth(), 445u);
    ASSERT_LT(image.GetHeight(), 240u);
    Gdiplus::Color colour;
    image.GetPixel(10, 10, &colour);
    EXPECT_EQ(bg.dc->GetPixel(10, 10), RGB(colour.GetR(), colour.GetG(), colour.GetB())) << bg.image;
    // Page coordinates are parent coordinates less the page rectangle's origin.
    EXPECT_EQ(bg.dc->GetPixel(mark.x - kPageRect.left, mark.y - kPageRect.top), RGB(9, 9, 9)) << bg.image;
    // (446, 214) lies inside the 450 × 250 page but outside the skin image, so it shows the main
    // colour.
    EXPECT_EQ(bg.dc->GetPixel(446, 214), kMainBackground) << bg.image;
  }
}

// Each tab with a button gets its page, with its id and the container's
// background for it.
TEST_F(SettingContainerTest, EveryTabGetsItsPageWithItsBackground) {
  Features({"Karaoke", "FlexBass", "AEC", "MicArray", "VoiceEx"});
  // The backgrounds are cut before two button rows move the pages up by 10.
  background_.FillSolidRect(kPageRect.left + 444, kPageRect.top, 6, 6, RGB(40, 50, 60));
  // The parent is shown so IsWindowVisible can report true for the pages.
  parent_.ShowWindow(SW_SHOW);
  CSettingContainer container(Tabs());
  container.Create(&parent_, kPageRect.left, kPageRect.top, kPageRect.right, kPageRect.bottom, &background_,
                   &background_);
  // The control id each tab's page gets, indexed by tab.
  const UINT ids[] = {10007, 10006, 10002, 10001, 10005, 10008, 10009};
  for (int tab = 0; tab <= 6; ++tab) {
    container.OnCommand(1010 + static_cast<UINT>(tab));
    CBaseWnd* page = container.GetPage(tab);
    ASSERT_NE(page, nullptr) << tab;
    EXPECT_NE(dynamic_cast<RecordingPage*>(page), nullptr) << tab;
    EXPECT_EQ(static_cast<UINT>(page->GetDlgCtrlID()), ids[tab]) << tab;
    EXPECT_TRUE(page->IsWindowVisible()) << tab;
    // Its background: beyond the skin image, the main window's pixels under
    // the page rectangle.
    ASSERT_NE(page->m_pBackgroundDC, nullptr) << tab;
    EXPECT_EQ(page->m_pBackgroundDC->GetPixel(446, 1), RGB(40, 50, 60)) << tab;
  }
  // Tabs 7 and 8 have no page, as they have no button.
  EXPECT_EQ(container.GetPage(7), nullptr);
  EXPECT_EQ(container.GetPage(8), nullptr);
}

}  // namespace
