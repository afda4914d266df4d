// The machine's clipboard as the X display's CLIPBOARD selection, on a
// private Xvfb where another X client (the test's own) owns it in turn: its
// UTF-8 text pastes into the program's clipboard read through the ANSI code
// page, at once or in INCR pieces, up to the bound and leaving the owner free
// for others; text the program copies is read by that client converted, in
// pieces when large, with TIMESTAMP and MULTIPLE answered too; an owner that
// never answers, answers another type or stops part of the way leaves the
// read empty within its bound, the program still answering.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/win32/presenter/presenter_fixture.h"
#include "tests/platform/win32/presenter/x_selection_client.h"

namespace {

using ktest::XSelectionClient;

// The bound of a text taken from another client or given to one.
constexpr size_t kBound = 1 << 20;

// UTF-8 text of `size` bytes counting up ("0000000 0000001 ..."), so a piece
// lost, doubled or out of its order shows; `letter` (as long as the digits
// it takes the place of) at each of `at`.
std::string Counting(size_t size, const std::string& letter = "", const std::vector<size_t>& at = {}) {
  std::string text;
  char group[16];
  for (unsigned n = 0; text.size() < size; ++n) {
    std::snprintf(group, sizeof group, "%07u ", n);
    text += group;
  }
  text.resize(size);
  for (size_t place : at) text.replace(place, letter.size(), letter);
  return text;
}

// The program's ANSI (Windows-1252) text of UTF-8 with no letters but these.
std::string Ansi(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8.compare(i, 2, "\xC3\xA9") == 0) {
      out += '\xE9';
      i += 1;
    } else if (utf8.compare(i, 3, "\xE2\x82\xAC") == 0) {
      out += '\x80';
      i += 2;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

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

  // After owners that misbehaved, a well-behaved one is read again.
  void ExpectAWellBehavedOwnerReadAfter(HWND window) {
    ASSERT_TRUE(other_->Own(XSelectionClient::Answer::Text, "fine"));
    EXPECT_EQ(Paste(window), "fine");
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
  EXPECT_EQ(bytes, "TARGETS\nTIMESTAMP\nMULTIPLE\nUTF8_STRING\nSTRING\nTEXT\n");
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
  ExpectAWellBehavedOwnerReadAfter(window);
  DestroyWindow(window);
}

TEST_F(ClipboardXTest, TextInPiecesIsReadToTheBoundAndTheOwnerLeftFree) {
  HWND window = MakeWindow("reader");
  const std::string accent = "\xC3\xA9", euro = "\xE2\x82\xAC";
  const std::string small = Counting(200 << 10, accent, {5, 70000, (200 << 10) - 2});
  // The bound falls inside a letter: the letter goes with the rest.
  const std::string large = Counting(3 << 20, accent, {kBound - 1});
  const std::string atOnce = Counting(kBound + 4096, euro, {kBound - 2});
  struct Case {
    const char* what;
    XSelectionClient::Answer answer;
    const std::string& text;
    std::string pasted;
    bool ended;  // the owner saw its transfer in pieces to the end
    bool resumed = false;  // the owner went on after the read was given up
  };
  const Case cases[] = {
      {"200 KiB in pieces", XSelectionClient::Answer::Pieces, small, Ansi(small), true},
      {"3 MiB in pieces", XSelectionClient::Answer::Pieces, large, Ansi(large.substr(0, kBound - 1)), true},
      {"more than the bound at once", XSelectionClient::Answer::Text, atOnce, Ansi(atOnce.substr(0, kBound - 2)),
       false},
      // Its read ends by the bound of a piece, the owner having gone on to others.
      {"in pieces that stop part of the way", XSelectionClient::Answer::StopsPartWay, small, "<none>", false},
      // Its later pieces are taken and dropped so it ends, and no later read takes them.
      {"in pieces that stall past the bound", XSelectionClient::Answer::Stalls, small, "<none>", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Copy(window, "kept"));
    ASSERT_TRUE(other_->Own(c.answer, c.text));
    const std::string pasted = Paste(window);
    EXPECT_EQ(pasted.size(), c.pasted.size());
    EXPECT_TRUE(pasted == c.pasted) << "the text differs";
    if (c.resumed) other_->Resume();
    if (c.ended) {
      EXPECT_TRUE(other_->WaitCompleted(1)) << "the owner waits on a transfer we left";
    }
    // The owner serves another reader its whole text afterwards.
    std::string type, bytes;
    ASSERT_TRUE(other_->Read("UTF8_STRING", &type, &bytes)) << "the owner is not free";
    EXPECT_EQ(bytes.size(), c.text.size());
    EXPECT_TRUE(bytes == c.text);
    EXPECT_TRUE(w32sim::PresenterSync(20000));
  }
  ExpectAWellBehavedOwnerReadAfter(window);
  DestroyWindow(window);
}

TEST_F(ClipboardXTest, ReadersGetALargeCopyInPiecesUpToTheBound) {
  HWND window = MakeWindow("copier");
  // Larger than a piece, as large as the machine's clipboard holds: its
  // UTF-8 form is larger than the bound, which falls inside a letter.
  const std::string utf8 = Counting(kBound + 1, "\xC3\xA9", {10, kBound - 1});
  const std::string ansi = Ansi(utf8);
  ASSERT_TRUE(Copy(window, ansi.c_str()));
  const std::string utf8Read = utf8.substr(0, kBound - 1), latin1Read = ansi;

  // One reader stops taking the pieces, one goes away part of the way; two
  // others read theirs side by side meanwhile, each to its end.
  XSelectionClient stuck(server_->display()), second(server_->display());
  ASSERT_TRUE(stuck.ok() && second.ok());
  ASSERT_TRUE(stuck.ReadPartWay("UTF8_STRING")) << "a large text is given in pieces";
  {
    XSelectionClient leaving(server_->display());
    ASSERT_TRUE(leaving.ok());
    ASSERT_TRUE(leaving.ReadPartWay("STRING"));
  }
  std::string type, bytes, secondType, secondBytes;
  bool secondRead = false;
  std::thread beside([&] { secondRead = second.Read("STRING", &secondType, &secondBytes); });
  const bool read = other_->Read("UTF8_STRING", &type, &bytes);
  beside.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(type, "UTF8_STRING");
  EXPECT_EQ(bytes.size(), utf8Read.size());
  EXPECT_TRUE(bytes == utf8Read);
  ASSERT_TRUE(secondRead);
  EXPECT_EQ(secondType, "STRING");
  EXPECT_EQ(secondBytes.size(), latin1Read.size());
  EXPECT_TRUE(secondBytes == latin1Read);

  // Inside MULTIPLE such a text is refused, never given in pieces.
  std::vector<std::string> back;
  ASSERT_TRUE(other_->ReadMultiple({"UTF8_STRING", "KESTREL_TEST_A", "TARGETS", "KESTREL_TEST_B"}, &back));
  EXPECT_EQ(back, (std::vector<std::string>{"UTF8_STRING", "None", "TARGETS", "KESTREL_TEST_B"}));

  // A text of one piece goes at once; the program goes on.
  ASSERT_TRUE(Copy(window, "short"));
  ASSERT_TRUE(other_->Read("UTF8_STRING", &type, &bytes));
  EXPECT_EQ(bytes, "short");
  EXPECT_TRUE(w32sim::PresenterSync(20000));
  DestroyWindow(window);
}

TEST_F(ClipboardXTest, TheOwnerAnswersTimestampAndMultiple) {
  HWND window = MakeWindow("copier");
  ASSERT_TRUE(Copy(window, "caf\xE9"));
  const unsigned long claimed = other_->LastClaimTime();
  ASSERT_NE(claimed, 0u);
  std::string type, bytes;
  ASSERT_TRUE(other_->Read("TIMESTAMP", &type, &bytes));
  EXPECT_EQ(type, "INTEGER");
  EXPECT_EQ(bytes, std::to_string(claimed) + "\n") << "the time it took the selection";

  // Each pair answered into its property; one not offered (and MULTIPLE
  // itself) refused with None in its place.
  std::vector<std::string> back;
  ASSERT_TRUE(other_->ReadMultiple({"UTF8_STRING", "KESTREL_TEST_A", "image/png", "KESTREL_TEST_B", "STRING",
                                    "KESTREL_TEST_C", "TIMESTAMP", "KESTREL_TEST_D", "MULTIPLE", "KESTREL_TEST_E"},
                                   &back));
  EXPECT_EQ(back, (std::vector<std::string>{"UTF8_STRING", "KESTREL_TEST_A", "image/png", "None", "STRING",
                                            "KESTREL_TEST_C", "TIMESTAMP", "KESTREL_TEST_D", "MULTIPLE", "None"}));
  ASSERT_TRUE(other_->TakeProperty("KESTREL_TEST_A", &type, &bytes));
  EXPECT_EQ(type, "UTF8_STRING");
  EXPECT_EQ(bytes, "caf\xC3\xA9");
  EXPECT_FALSE(other_->TakeProperty("KESTREL_TEST_B", &type, &bytes));
  ASSERT_TRUE(other_->TakeProperty("KESTREL_TEST_C", &type, &bytes));
  EXPECT_EQ(type, "STRING");
  EXPECT_EQ(bytes, "caf\xE9");
  ASSERT_TRUE(other_->TakeProperty("KESTREL_TEST_D", &type, &bytes));
  EXPECT_EQ(type, "INTEGER");
  EXPECT_EQ(bytes, std::to_string(claimed) + "\n");
  EXPECT_FALSE(other_->TakeProperty("KESTREL_TEST_E", &type, &bytes));

  // A malformed list is refused whole, answering none of it.
  std::vector<std::string> tooLong;
  for (int i = 0; i < 100; ++i) tooLong.insert(tooLong.end(), {"UTF8_STRING", "KESTREL_TEST_A"});
  struct Malformed {
    const char* what;
    std::vector<std::string> list;
    const char* type;
    int format;
  };
  const Malformed malformed[] = {
      {"odd length", {"UTF8_STRING", "KESTREL_TEST_A", "STRING"}, "ATOM_PAIR", 32},
      {"another type", {"UTF8_STRING", "KESTREL_TEST_A"}, "ATOM", 32},
      {"bytes", {"UTF8_STRING", "KESTREL_TEST_A"}, "ATOM_PAIR", 8},
      {"empty", {}, "ATOM_PAIR", 32},
      {"too long", tooLong, "ATOM_PAIR", 32},
  };
  for (const Malformed& m : malformed) {
    SCOPED_TRACE(m.what);
    EXPECT_FALSE(other_->ReadMultiple(m.list, &back, m.type, m.format));
    EXPECT_FALSE(other_->TakeProperty("KESTREL_TEST_A", &type, &bytes));
  }
  // The owner answers on.
  ASSERT_TRUE(other_->Read("UTF8_STRING", &type, &bytes));
  EXPECT_EQ(bytes, "caf\xC3\xA9");
  DestroyWindow(window);
}

}  // namespace
