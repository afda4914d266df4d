// Panels and their owner move together: the very first WM_MOVE a panel gets
// moves nothing, later moves of the panel (a drag on its body too) move the
// owner by the same amount, and the owner's moves place the panel without
// the panel moving the owner back. Escape in a panel reaches the owner as
// IDCANCEL; a double click on the body is swallowed.
#include "app/shell/skin/active_panel.h"

#include <resource_script.h>

#include <string>
#include <vector>

#include "tests/app/shell/skin/skin_window_fixture.h"

namespace {

enum PanelDialogId : WORD { kOwnerDialog = 7201, kPanelDialog = 7202 };
constexpr int kPanelWidth = 120, kPanelHeight = 80;

std::vector<std::string>* g_events = nullptr;
void Record(const std::string& event) { g_events->push_back(event); }
std::string At(const char* what, int x, int y) { return std::string(what) + " " + std::to_string(x) + "," + std::to_string(y); }

// A panel kept at the right edge of its owner, tops aligned.
class CTestPanel : public CActivePanel {
 public:
  explicit CTestPanel(CWnd* owner) : CActivePanel(kPanelDialog, owner), m_owner(owner) {}
  void FollowOwner(RECT ownerRect) override {
    Record(At("FollowOwner", ownerRect.left, ownerRect.top));
    if (ownerRect.left < -10000) return;
    m_bNoOwnerMove = TRUE;
    SetWindowPos(nullptr, ownerRect.right, ownerRect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_bNoOwnerMove = FALSE;
  }
  void MoveOwner(LPRECT panelRect) override {
    Record(At("MoveOwner", panelRect->left, panelRect->top));
    CRect owner;
    m_owner->GetWindowRect(&owner);
    m_owner->SetWindowPos(nullptr, panelRect->left - owner.Width(), panelRect->top, 0, 0,
                          SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  using CActivePanel::m_hCursor;

 protected:
  afx_msg void OnMove(int x, int y) {
    Record(At("WM_MOVE", x, y));
    CActivePanel::OnMove(x, y);
  }
  DECLARE_MESSAGE_MAP()

 private:
  CWnd* m_owner;
};

BEGIN_MESSAGE_MAP(CTestPanel, CActivePanel)
  ON_WM_MOVE()
END_MESSAGE_MAP()

// The owner tells its panel where it went, and records Escape from it.
class COwner : public CSkinDialog {
 public:
  COwner() : CSkinDialog(kOwnerDialog, nullptr) {}
  CActivePanel* m_panel = nullptr;

 protected:
  void OnCancel() override { Record("owner IDCANCEL"); }
  afx_msg void OnMove(int, int) {
    Default();
    CRect r;
    GetWindowRect(&r);
    if (m_panel != nullptr && ::IsWindow(m_panel->m_hWnd)) m_panel->FollowOwner(r);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(COwner, CSkinDialog)
  ON_WM_MOVE()
END_MESSAGE_MAP()

class ActivePanelTest : public skintest::SkinWindowTest {
 protected:
  static void SetUpTestSuite() {
    rc::AddResourceScript(nullptr, rc::Script{{{kOwnerDialog, 0, 0, 100, 60, WS_POPUP | WS_VISIBLE, 0, "", "MS Sans Serif", 8, {}},
                                               {kPanelDialog, 0, 0, 60, 40, WS_POPUP | WS_VISIBLE, 0, "", "MS Sans Serif", 8, {}}},
                                              {}, {}, {}, {}, {}});
  }
  void SetUp() override {
    SkinWindowTest::SetUp();
    g_events = &events_;
    CActivePanel::s_bFirstMovePending = TRUE;  // as at program start
  }
  void TearDown() override {
    g_events = nullptr;
    SkinWindowTest::TearDown();
  }
  static CRect RectOf(CWnd& w) {
    CRect r;
    w.GetWindowRect(&r);
    return r;
  }
  std::vector<std::string> events_;
};

TEST_F(ActivePanelTest, PanelAndOwnerMoveTogether) {
  COwner owner;
  ASSERT_TRUE(owner.Create(kOwnerDialog));
  owner.SetWindowPos(nullptr, 100, 100, 200, 150, SWP_NOZORDER);
  // The panel's first WM_MOVE (its creation's) moves no owner.
  events_.clear();
  CTestPanel panel(&owner);
  ASSERT_TRUE(panel.Create(kPanelDialog, &owner));
  owner.m_panel = &panel;
  EXPECT_EQ(panel.m_hCursor, ::LoadCursorA(nullptr, IDC_ARROW));
  Pump();
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].rfind("WM_MOVE", 0), 0u);
  EXPECT_EQ(RectOf(owner).TopLeft(), CPoint(100, 100));

  // Every later one does: placing the panel moves the owner to its left.
  events_.clear();
  panel.SetWindowPos(nullptr, 300, 50, kPanelWidth, kPanelHeight, SWP_NOZORDER);
  EXPECT_EQ(events_, (std::vector<std::string>{"WM_MOVE 300,50", "MoveOwner 300,50", "FollowOwner 100,50"}));
  EXPECT_EQ(RectOf(owner).TopLeft(), CPoint(100, 50));

  // The next move of the panel takes the owner along.
  events_.clear();
  panel.SetWindowPos(nullptr, 320, 110, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(events_, (std::vector<std::string>{"WM_MOVE 320,110", "MoveOwner 320,110", "FollowOwner 120,110"}));
  EXPECT_EQ(RectOf(owner), CRect(120, 110, 320, 260));
  EXPECT_EQ(RectOf(panel), CRect(320, 110, 440, 190));

  // A drag on the panel's body: the owner follows step by step.
  events_.clear();
  w32sim::InjectDrag(panel.m_hWnd, {10, 10}, {40, 25}, 1);
  Pump();
  EXPECT_EQ(RectOf(panel).TopLeft(), CPoint(350, 125));
  EXPECT_EQ(RectOf(owner).TopLeft(), CPoint(150, 125));
  EXPECT_EQ(events_.back(), "FollowOwner 150,125");

  // The owner moves: the panel follows and does not move it back.
  events_.clear();
  owner.SetWindowPos(nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(events_, (std::vector<std::string>{"FollowOwner 10,20", "WM_MOVE 210,20"}));
  EXPECT_EQ(RectOf(panel).TopLeft(), CPoint(210, 20));
  EXPECT_EQ(RectOf(owner).TopLeft(), CPoint(10, 20));

  // A minimised owner's rectangle leaves the panel where it is.
  panel.FollowOwner(CRect(-32000, -32000, -31800, -31850));
  EXPECT_EQ(RectOf(panel).TopLeft(), CPoint(210, 20));

  owner.m_panel = nullptr;
  EXPECT_TRUE(panel.DestroyWindow());
  EXPECT_TRUE(owner.DestroyWindow());
}

TEST_F(ActivePanelTest, EscapeReachesTheOwnerAndDoubleClicksAreSwallowed) {
  COwner owner;
  ASSERT_TRUE(owner.Create(kOwnerDialog));
  CTestPanel panel(&owner);
  ASSERT_TRUE(panel.Create(kPanelDialog, &owner));
  panel.SetWindowPos(nullptr, 400, 300, kPanelWidth, kPanelHeight, SWP_NOZORDER);
  Pump();
  events_.clear();

  panel.SetFocus();
  w32sim::InjectKey(panel.m_hWnd, VK_ESCAPE);
  Pump();
  EXPECT_EQ(events_, std::vector<std::string>{"owner IDCANCEL"});
  EXPECT_TRUE(panel.IsWindowVisible());

  MSG doubleClick{panel.m_hWnd, WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(410, 310), 0, {410, 310}};
  EXPECT_TRUE(panel.PreTranslateMessage(&doubleClick));
  MSG click{panel.m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(410, 310), 0, {410, 310}};
  EXPECT_FALSE(panel.PreTranslateMessage(&click));
  panel.PostMessage(WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(410, 310));
  Pump();
  EXPECT_FALSE(::IsZoomed(panel.m_hWnd));
  EXPECT_EQ(RectOf(panel), CRect(400, 300, 400 + kPanelWidth, 300 + kPanelHeight));

  EXPECT_TRUE(panel.DestroyWindow());
  EXPECT_TRUE(owner.DestroyWindow());
}

}  // namespace
