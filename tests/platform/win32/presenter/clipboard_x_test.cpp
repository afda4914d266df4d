// The machine's clipboard as the X display's CLIPBOARD selection, on a
// private Xvfb where another X client (the test's own) owns it in turn: its
// UTF-8 text pastes into the program's clipboard read through the ANSI code
// page, text the program copies is read by that client converted, and an
// owner that never answers, answers another type, too much or in pieces
// leaves the read empty within its bound, the program still answering.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/platform/win32/presenter/presenter_fixture.h"
#include "tests/platform/win32/presenter/x_selection_client.h"

namespace {

using ktest::XSelectionClient;

class ClipboardXTest : public ktest::PresenterTest {
 protected:
  void SetUp() override {
    PresenterTest::SetUp();
    if (IsSkipped()) return;
    other_ = std::make_unique<XSelectionClient>(server_->display());
    ASSERT_TRUE(other_->ok());
  }
  void TearDown() override {
    other_.reset();
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
    PresenterTest::TearDown();
  }

  // The program's paste: its ANSI text, or "<none>".
  static std::string Paste(HWND window) {
    if (!OpenClipboard(window)) return "<not open>";
    HANDLE block = GetClipboardData(CF_TEXT);
    std::string text = block != nullptr ? static_cast<const char*>(GlobalLock(block)) : "<none>";
    if (block != nullptr) GlobalUnlock(block);
    CloseClipboard();
    return text;
  }
  static bool Copy(HWND window, const char* text) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, std::strlen(text) + 1);
    std::memcpy(GlobalLock(block), text, std::strlen(text) + 1);
    GlobalUnlock(block);
    const bool copied = OpenClipboard(window) && EmptyClipboard() && SetClipboardData(CF_TEXT, block) != nullptr;
    if (!copied) GlobalFree(block);
    return CloseClipboard() && copied;
  }

  std::unique_ptr<XSelectionClient> other_;
};

TEST_F(ClipboardXTest, TextGoesBothWaysWithAnotherXClient) {
  HWND window = MakeWindow("copier");
  // Copied in the other client as UTF-8, pasted here as ANSI text.
  ASSERT_TRUE(other_->Own(XSelectionClient::Answer::Text, "caf\xC3\xA9 name"));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_EQ(Paste(window), "caf\xE9 name");
  EXPECT_EQ(GetClipboardOwner(), nullptr) << "no window of the machine owns it";

  // Copied here, read there as UTF-8, Latin-1 and the targets offered.
  ASSERT_TRUE(Copy(window, "na\xEFve \x80"));
  EXPECT_TRUE(other_->Owned());
  EXPECT_FALSE(other_->OwnedByUs()) << "the program claimed it as its copy returned";
  std::string type, bytes;
  ASSERT_TRUE(other_->Read("UTF8_STRING", &type, &bytes));
  EXPECT_EQ(type, "UTF8_STRING");
  EXPECT_EQ(bytes, "na\xC3\xAFve \xE2\x82\xAC");
  ASSERT_TRUE(other_->Read("STRING", &type, &bytes));
  EXPECT_EQ(type, "STRING");
  EXPECT_EQ(bytes, "na\xEFve ?") << "the euro sign is no Latin-1 letter";
  ASSERT_TRUE(other_->Read("TARGETS", &type, &bytes));
  EXPECT_EQ(type, "ATOM");
  EXPECT_EQ(bytes, "TARGETS\nUTF8_STRING\nSTRING\nTEXT\n");
  EXPECT_FALSE(other_->Read("image/png", &type, &bytes)) << "no other type is offered";
  // Its own claim reads the machine's clipboard, not a round trip through X.
  EXPECT_EQ(Paste(window), "na\xEFve \x80");

  // Another copy there takes it back.
  ASSERT_TRUE(other_->Own(XSelectionClient::Answer::Text, "\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(Paste(window), "\xE9t\xE9");
  DestroyWindow(window);
}

TEST_F(ClipboardXTest, AnOwnerThatMisbehavesLeavesTheReadEmpty) {
  HWND window = MakeWindow("reader");
  struct Case {
    const char* what;
    XSelectionClient::Answer answer;
  };
  const Case cases[] = {
      {"never answers", XSelectionClient::Answer::Never},
      {"answers another type", XSelectionClient::Answer::WrongType},
      {"answers more than the bound", XSelectionClient::Answer::TooBig},
      {"answers in INCR pieces", XSelectionClient::Answer::Pieces},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Copy(window, "kept"));
    ASSERT_TRUE(other_->Own(c.answer, "unused"));
    // The read ends by its own bound (an owner that never answers would
    // otherwise hold it for ever) and finds no text.
    EXPECT_EQ(Paste(window), "<none>");
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_GE(other_->Served(), 1) << "the owner was asked";
    // The presenter still serves its windows.
    EXPECT_TRUE(w32sim::PresenterSync(20000));
  }
  // A well-behaved owner after them is read again.
  ASSERT_TRUE(other_->Own(XSelectionClient::Answer::Text, "fine"));
  EXPECT_EQ(Paste(window), "fine");
  DestroyWindow(window);
}

}  // namespace
