// A window shown again (restored from minimised, shown after it was hidden)
// comes back whole, every visible child painted as before: the gallery's
// windows read from the X server before and after, pixel for pixel.
#include <afxwin.h>

#include <functional>

#include "tests/platform/win32/presenter/presenter_fixture.h"
#include "tools/gdi-gallery/controls_dialog.h"
#include "tools/gdi-gallery/skinned_window.h"

namespace {

class ShownAgainTest : public ktest::PresenterTest {
 protected:
  static void SetUpTestSuite() { StartServer(640, 480); }
  void TearDown() override {
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    ktest::PresenterTest::TearDown();
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  // The window's pixels on the server once everything asked was painted and shown.
  std::vector<uint32_t> Shown(const char* title, int* width, int* height) {
    Pump();
    EXPECT_TRUE(w32sim::PresenterSync());
    const unsigned long x = input_->FindByTitle(title);
    if (x == 0) return {};
    return x_->Grab(x, width, height);
  }
};

struct GalleryWindow {
  const char* title;
  std::function<HWND()> make;
};
struct ShowAgain {
  const char* name;
  int away, back;
};

TEST_F(ShownAgainTest, TheGallerysWindowsComeBackWhole) {
  const GalleryWindow windows[] = {
      {"Kestrel controls", [] { return gallery::CreateControlsDialog(20, 20); }},
      {gallery::kSkinnedTitle, [] { return gallery::CreateSkinnedWindow(20, 300); }},
  };
  const ShowAgain ways[] = {{"minimised and restored", SW_MINIMIZE, SW_RESTORE},
                            {"hidden and shown", SW_HIDE, SW_SHOW}};
  for (const GalleryWindow& w : windows) {
    for (const ShowAgain& way : ways) {
      SCOPED_TRACE(std::string(w.title) + ", " + way.name);
      HWND window = w.make();
      ASSERT_NE(window, nullptr);
      int width = 0, height = 0;
      const std::vector<uint32_t> before = Shown(w.title, &width, &height);
      ASSERT_FALSE(before.empty()) << "not shown";
      ShowWindow(window, way.away);
      Pump();
      ASSERT_TRUE(w32sim::PresenterSync());
      EXPECT_EQ(input_->FindByTitle(w.title), 0u) << "still on the screen";
      ShowWindow(window, way.back);
      int afterWidth = 0, afterHeight = 0;
      const std::vector<uint32_t> after = Shown(w.title, &afterWidth, &afterHeight);
      ASSERT_EQ(afterWidth, width);
      ASSERT_EQ(afterHeight, height);
      // Where they differ: none, or the box around what came back otherwise.
      RECT differs{width, height, 0, 0};
      size_t count = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const size_t i = static_cast<size_t>(y) * width + x;
          if (before[i] == after[i]) continue;
          ++count;
          differs = {std::min<LONG>(differs.left, x), std::min<LONG>(differs.top, y), std::max<LONG>(differs.right, x + 1),
                     std::max<LONG>(differs.bottom, y + 1)};
        }
      }
      EXPECT_EQ(count, 0u) << "differing pixels within (" << differs.left << ", " << differs.top << ") - ("
                           << differs.right << ", " << differs.bottom << ")";
      DestroyWindow(window);
      Pump();
    }
  }
}

}  // namespace
