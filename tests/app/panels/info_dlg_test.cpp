// The information box: its text rules as tables (version compare, engine-name
// clean-up, web link, logo column), then the box run modally on the machine's
// device, showing what the SDK and the driver report, opening only web
// addresses, and ending an open DSP information dialog before itself.
#include "app/panels/info_dlg.h"

#include <gtest/gtest.h>
#include <w32sim/processes.h>
#include <w32sim/screen.h>

#include <algorithm>
#include <functional>
#include <map>

#include "app/device/dsp_func_sdk.h"
#include "app/pages/dsp_info/dsp_info_dlg.h"
#include "app/panels/info_texts.h"
#include "app/resources/resource.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/common/system_helpers.h"
#include "tests/app/panels/panels_fixture.h"
#include "tests/sdk/core/device_sound.h"
#include "tests/support/test_artifacts.h"

namespace {

TEST(InfoTextsTest, HookLibraryRowShowsTheHigherVersion) {
  const struct {
    const char *first, *second, *shown;
  } cases[] = {
      {"1.2.0.05", "1.3.0.01", "1.3.0.01"}, {"1.3.0.01", "1.2.0.05", "1.3.0.01"},
      {"1.2.0.05", "1.2.0.05", "1.2.0.05"}, {"2.11.0.15", "2.9.0.99", "2.11.0.15"},
      {"1.2", "1.2.0.01", "1.2.0.01"},      {"1.2.0.01", "1.2", "1.2.0.01"},
      {"1.2.0", "1.2", "1.2"},              {"1..3", "1.0.2", "1..3"},
  };
  // The streamed pair names the failing row, since the loop shares one EXPECT.
  for (const auto& c : cases) {
    EXPECT_EQ(HigherVersionText(c.first, c.second), c.shown) << c.first << " vs " << c.second;
  }
  // Equal values: the second file's own text, even when spelled differently.
  const std::string first = "1.2.0.5", second = "1.2.0.05";
  // Comparing addresses proves a reference to one of the arguments comes back rather than a new
  // string. The parts 5 and 05 are equal as numbers, so the tie goes to the second argument.
  EXPECT_EQ(&HigherVersionText(first, second), &second);
}

// The cut runs from the first letter of the prefix's occurrence up to the next blank. The blank
// itself stays, so "A3D2.0" between two blanks leaves both. A match inside a word cuts from the
// match on: "XA3D Y" becomes "X Y". An empty text stays empty. An empty prefix leaves the text as
// it was.
TEST(InfoTextsTest, EngineNameLosesTheWordsOfThePrefixes) {
  const struct {
    const char *text, *prefix, *result;
  } cases[] = {
      {"DS3D A3D2.0 EAX2.0", "A3D", "DS3D  EAX2.0"},  // both blanks around the word stay
      {"Vexaro3D DS3D CRL3D2", "CRL3D", "Vexaro3D DS3D "},
      {"Vexaro3D DS3D", "A3D", "Vexaro3D DS3D"},
      {"A3D2.0", "A3D", ""},
      {"XA3D Y", "A3D", "X Y"},  // the occurrence starts the cut, not the word
      {"", "A3D", ""},
      {"DS3D", "", "DS3D"},
  };
  // The text is copied because the function edits its argument in place.
  for (const auto& c : cases) {
    std::string text = c.text;
    RemoveWordStartingWith(text, c.prefix);
    EXPECT_EQ(text, c.result) << c.text << " - " << c.prefix;
  }
}

TEST(InfoTextsTest, WebLinkShowsTheAddressAndOpensOnlyWebAddresses) {
  const struct {
    const char *configured, *shown, *opened;
  } cases[] = {
      {"http://www.orvane.com", "www.orvane.com", "http://www.orvane.com"},
      {"www.orvane.com/support?x=1", "www.orvane.com/support?x=1", "http://www.orvane.com/support?x=1"},
      {"see http://www.orvane.com", "www.orvane.com", "http://www.orvane.com"},
      // Kept as a secure address rather than "http://https://...".
      {"https://www.orvane.com/", "https://www.orvane.com/", "https://www.orvane.com/"},
      // Never a program, a file or a shell command.
      {"C:\\Windows\\system32\\calc.exe", "C:\\Windows\\system32\\calc.exe", ""},
      {"\\\\server\\share\\x.exe", "\\\\server\\share\\x.exe", ""},
      {"www.orvane.com\" -evil", "www.orvane.com\" -evil", ""},
      {"www.orvane.com evil", "www.orvane.com evil", ""},
      {"", "", ""},
      {"/etc/passwd", "/etc/passwd", ""},
  };
  for (const auto& c : cases) {
    const std::string shown = WebLinkText(c.configured);
    EXPECT_EQ(shown, c.shown) << c.configured;
    // The target is fed the shown label rather than the configured text, which is the chain the
    // box itself runs.
    EXPECT_EQ(WebLinkTarget(shown), c.opened) << c.configured;
  }
}

// The logo column is 108 wide from x = 6. Narrower logos are centred: 90 gives 6 + (108 - 90) / 2
// = 15, 60 gives 30 and 0 gives 60. A width of 107 gives 6 + 1 / 2 = 6 by integer division. Logos
// as wide as the column or wider stay at 6.
TEST(InfoTextsTest, LogosAreCentredInTheirColumnUnlessWider) {
  const struct {
    int width, left;
  } cases[] = {{120, 6}, {108, 6}, {60, 30}, {90, 15}, {107, 6}, {0, 60}};
  for (const auto& c : cases) EXPECT_EQ(LogoLeft(c.width), c.left) << c.width;
}

// Runs its steps once it is up and keeps what it showed.
class ScriptedInfoDlg : public CInfoDlg {
 public:
  // No parent window is given, so the box is created unowned.
  ScriptedInfoDlg() : CInfoDlg(nullptr) {}
  // Messages with their wParam, posted to the box at the end of OnInitDialog, so they run in order
  // once the modal loop starts.
  std::vector<std::pair<UINT, WPARAM>> steps;
  // Control id mapped to the text it held right after initialisation.
  std::map<int, std::string> shown;
  std::vector<CRect> logos;
  std::vector<std::string> logoFiles, logoNames;
  // WM_NCHITTEST answers for a point on the bare body and for one on the DSP button.
  LRESULT hitOnBody = 0, hitOnButton = 0;
  CRect frame, asio;
  std::string linkText, title;
  CRect dspInfo, close, link, client;
  // When set, this replaces the DSP information dialog the box makes; when empty, the box's own
  // maker is used.
  std::function<CDialog*()> dspInfoDialog;
  bool placeHidden = false;
  // Filled when a kCapture step arrives: the box as drawn on the screen.
  w32sim::WindowImage picture;
  CRect product, window;
  // A message in the WM_APP range, so only this override acts on it and the base class never sees
  // it.
  static constexpr UINT kCapture = WM_APP + 7;

  // A capture step forces a synchronous repaint of the box and all its children before grabbing
  // the pixels, so the picture is fully drawn. It also writes a PNG to the artifact directory and
  // records the product static's and the window's rectangles at that moment.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != kCapture) return CInfoDlg::WindowProc(message, wParam, lParam);
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    w32sim::CaptureWindow(m_hWnd, &picture);
    w32sim::SaveWindowPng(m_hWnd, (ktest::ArtifactDirectory() / "about_box.png").string());
    product = RectOf(IDC_INFO_PRODUCT);
    GetWindowRect(&window);
    return 0;
  }

  // The base initialisation runs first so the texts, logos and layout are in place before they are
  // read.
  BOOL OnInitDialog() override {
    const BOOL result = CInfoDlg::OnInitDialog();
    for (int id : {IDC_INFO_3D_ENGINE, IDC_INFO_DRIVER, IDC_INFO_CONTROLLER, IDC_INFO_DIRECTX, IDC_INFO_HOOK,
                   IDC_INFO_ASIO, IDC_INFO_PRODUCT, IDC_INFO_3D_ENGINE_LABEL, IDC_INFO_DRIVER_LABEL,
                   IDC_INFO_CONTROLLER_LABEL, IDC_INFO_DIRECTX_LABEL, IDC_INFO_HOOK_LABEL, IDC_INFO_ASIO_LABEL}) {
      CString text;
      GetDlgItemText(id, text);
      shown[id] = static_cast<LPCSTR>(text);
    }
    CString text;
    GetWindowText(text);
    title = static_cast<LPCSTR>(text);
    linkText = static_cast<LPCSTR>(GetWebLinkText());
    logos = LogoPlaces();
    for (CLogo* logo : Logos()) {
      logoFiles.push_back(logo->m_pImage != nullptr ? "loaded" : "missing");
      logoNames.push_back(logo->m_strFile);
    }
    dspInfo = RectOf(IDC_INFO_DSP_INFO);
    frame = RectOf(IDC_INFO_FRAME);
    asio = RectOf(IDC_INFO_ASIO);
    // WM_NCHITTEST takes screen coordinates, so both points are converted from client coordinates
    // before the messages are sent.
    CPoint body(10, 10), button = dspInfo.CenterPoint();
    ClientToScreen(&body);
    ClientToScreen(&button);
    hitOnBody = SendMessage(WM_NCHITTEST, 0, MAKELPARAM(body.x, body.y));
    // The hit test goes to the button window itself, not to the box.
    hitOnButton = GetDlgItem(IDC_INFO_DSP_INFO)->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(button.x, button.y));
    close = RectOf(IDC_INFO_CLOSE);
    link = RectOf(IDC_INFO_WEB_LINK);
    GetClientRect(&client);
    placeHidden = !GetDlgItem(IDC_INFO_URL_PLACE)->IsWindowVisible();
    // The steps are posted only after everything is read, so a close step cannot end the box
    // before its state is recorded.
    for (const auto& [message, wParam] : steps) PostMessage(message, wParam, 0);
    return result;
  }
  // Returns the control's rectangle in the box's client coordinates.
  CRect RectOf(int id) {
    CRect r;
    GetDlgItem(id)->GetWindowRect(&r);
    ScreenToClient(&r);
    return r;
  }

 protected:
  // The hook through which the box gets the dialog it shows for the DSP information button.
  CDialog* NewDspInfoDialog() override { return dspInfoDialog ? dspInfoDialog() : CInfoDlg::NewDspInfoDialog(); }
};

// The DSP information dialog standing in for the real one: tells its owner
// to close the pop-ups (as tray Exit does) once it is up.
class ClosingChild : public CDialog {
 public:
  // The dialog records into the shared vector so the test can see the order in which it ended, was
  // deleted and the box ended.
  explicit ClosingChild(HWND info, std::vector<std::string>* order) : CDialog(IDD_DSP_INFO, nullptr), info_(info), order_(order) {}
  // This line shows the box deleting the dialog it was handed after that dialog ends.
  ~ClosingChild() override { order_->push_back("child deleted"); }
  // While this dialog is modal on top of the box, both a pop-up close and a close command are
  // queued for the box. The recorded order shows whether the box lets this dialog end first.
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    ::PostMessageA(info_, WM_POPUP_CLOSE, 0, 0);
    ::PostMessageA(info_, WM_COMMAND, IDC_INFO_CLOSE, 0);
    return TRUE;
  }
  // Records the result code; 2 is IDCANCEL.
  INT_PTR DoModal() override {
    const INT_PTR result = CDialog::DoModal();
    order_->push_back("child ended " + std::to_string(result));
    return result;
  }

 private:
  HWND info_;
  std::vector<std::string>* order_;
};

// Adds version-stamped files and a driver version in the registry on top of the panel fixture, and
// removes both afterwards.
class InfoDlgTest : public paneltest::PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    // Clears the recorded shell launches so each test sees only its own ShellExecute calls.
    w32sim::ClearLaunchRequests();
  }
  void TearDown() override {
    w32sim::ClearLaunchRequests();
    // Unregisters every module this test added, so the hook files do not carry over into the next
    // test.
    for (const std::string& path : modules_) w32sim::UnregisterModule(path);
    PanelTest::TearDown();
  }
  // Registers a simulated file with version a.b.c.d; the box shows 1, 3, 0, 1 as 1.3.0.01.
  void AddVersionedFile(const std::string& path, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    w32sim::ModuleDefinition module;
    module.path = path;
    w32sim::FileVersion version;
    version.major = a, version.minor = b, version.build = c, version.revision = d;
    module.version = version;
    w32sim::RegisterModule(module);
    modules_.push_back(path);
  }
  // The version the driver's installation leaves under the device's class key.
  static void WriteInstalledDriverVersion(const std::string& version) {
    // ASSERT_EQ works here only because the function returns void.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "System\\CurrentControlSet\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}\\0000",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating null, as REG_SZ data must include it.
    RegSetValueExA(key, "DriverVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                   static_cast<DWORD>(version.size() + 1));
    RegCloseKey(key);
  }
  // A 32-bit process on 64-bit Windows (WOW64) finds the system's 32-bit libraries in syswow64.
  static std::string HookFolder() { return IsWow64() ? "C:\\Windows\\syswow64\\" : "C:\\Windows\\system\\"; }
  std::vector<std::string> modules_;
};

// The SDK's answers are read first through the same wrapper, so the expectations follow the
// simulated device rather than fixed texts.
TEST_F(InfoDlgTest, ShowsTheVersionsTheSdkAndDriverReport) {
  // What the device answers, read through the wrapper the box uses.
  char engine[260] = {}, info[260] = {}, directX[260] = {};
  ASSERT_TRUE(CDriverInstance2::GetInstance()->KVSUP_W_Get3DAudioEngineName(engine));
  ASSERT_TRUE(CDriverInstance2::GetInstance()->KVSUP_W_GetInfoString1(info));
  ASSERT_TRUE(CDriverInstance2::GetInstance()->KVSUP_W_GetDirectXVersion(directX));
  AddVersionedFile(HookFolder() + "Grapnel.dll", 1, 2, 0, 5);
  AddVersionedFile(HookFolder() + "GrapnelTwo.dll", 1, 3, 0, 1);
  WriteInstalledDriverVersion("8.0.9.3001");

  ScriptedInfoDlg dialog;
  dialog.steps = {{WM_COMMAND, IDC_INFO_CLOSE}};
  // The close button ends the box with IDCANCEL.
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);

  EXPECT_EQ(std::string(engine), "Vexaro3D DS3D") << "the SDK's answer on this machine";
  EXPECT_EQ(dialog.shown[IDC_INFO_3D_ENGINE], "Vexaro3D DS3D");
  EXPECT_EQ(dialog.shown[IDC_INFO_DRIVER], "8.0.9.3001") << "no driver INI: VerFromInf 1, the installed driver's version";
  // On Windows 7 alone the DirectX row shows a fixed text instead of the SDK's answer.
  const bool windows7 = IsOsWindows7OrLater() && !IsOsWindows8OrLater();
  EXPECT_EQ(dialog.shown[IDC_INFO_DIRECTX], windows7 ? std::string("DirectX 11") : std::string(directX));
  EXPECT_EQ(dialog.shown[IDC_INFO_CONTROLLER], "Pelion Audio Processing Unit");
  EXPECT_EQ(dialog.shown[IDC_INFO_HOOK], "1.3.0.01");
  EXPECT_EQ(dialog.shown[IDC_INFO_ASIO], "N/A");
  // The product line is the prefix, the product title, and the program's version in parentheses.
  EXPECT_EQ(dialog.shown[IDC_INFO_PRODUCT], "ORVANE " + CAppSettings::GetInstance()->GetProductTitle() + " (0.2.3.27)");
  EXPECT_EQ(dialog.title, "Information");
  EXPECT_EQ(dialog.shown[IDC_INFO_3D_ENGINE_LABEL], "3D audio engine :");
  EXPECT_EQ(dialog.shown[IDC_INFO_DRIVER_LABEL], "Audio driver version :");
  EXPECT_EQ(dialog.shown[IDC_INFO_CONTROLLER_LABEL], "Audio controller :");
  EXPECT_EQ(dialog.shown[IDC_INFO_DIRECTX_LABEL], "DirectX version :");
  EXPECT_EQ(dialog.shown[IDC_INFO_HOOK_LABEL], "JQ :");
  EXPECT_EQ(dialog.shown[IDC_INFO_ASIO_LABEL], "ASIO :");
}

// The box as a user sees it: drawn over its whole window, the title in white
// in its band at the top, the product line's text inside its static.
TEST_F(InfoDlgTest, TheBoxIsDrawnWithItsTitleAndProductLine) {
  // The capture runs first, then the box closes.
  ScriptedInfoDlg dialog;
  dialog.steps = {{ScriptedInfoDlg::kCapture, 0}, {WM_COMMAND, IDC_INFO_CLOSE}};
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  const w32sim::WindowImage& image = dialog.picture;
  // The picture covers the whole window rectangle, not just the client area.
  ASSERT_EQ(image.width, dialog.window.Width());
  ASSERT_EQ(image.height, dialog.window.Height());
  // Counts the pixels in r that satisfy the predicate, with r clipped to the image so rectangles
  // past the edge are safe.
  auto count = [&](CRect r, auto&& wanted) {
    int n = 0;
    for (int y = std::max<long>(0, r.top); y < std::min<long>(image.height, r.bottom); ++y)
      for (int x = std::max<long>(0, r.left); x < std::min<long>(image.width, r.right); ++x) n += wanted(image.At(x, y));
    return n;
  };
  // The top byte is alpha, so any pixel not fully opaque means something was left undrawn.
  EXPECT_EQ(count(CRect(0, 0, image.width, image.height), [](uint32_t p) { return (p >> 24) != 0xFF; }), 0)
      << "every pixel drawn";
  // The title band lies roughly within x 20 to 200 and y 3 to 24 of the window; pure white is
  // opaque 0xFFFFFFFF.
  EXPECT_GT(count(CRect(20, 3, 200, 24), [](uint32_t p) { return p == 0xFFFFFFFFu; }), 10) << "white title";
  // Dark means all three channels are below 80.
  auto dark = [](uint32_t p) { return ((p >> 16) & 0xFF) < 80 && ((p >> 8) & 0xFF) < 80 && (p & 0xFF) < 80; };
  EXPECT_GT(count(dialog.product, dark), 10) << "the product line's text inside its static";
}

// As installed on the machine: the class key holds the package's version,
// the driver's own version text.
TEST_F(InfoDlgTest, TheInstalledDriversVersionIsShown) {
  // No class-key version is written here, so the driver row must match the driver's own
  // information string.
  char info[260] = {};
  ASSERT_TRUE(CDriverInstance2::GetInstance()->KVSUP_W_GetInfoString1(info));
  ScriptedInfoDlg dialog;
  dialog.steps = {{WM_COMMAND, IDC_INFO_CLOSE}};
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(dialog.shown[IDC_INFO_DRIVER], std::string(info));
}

// The caption's close button shows its face and its cross.
TEST_F(InfoDlgTest, TheCloseButtonIsDrawn) {
  ScriptedInfoDlg dialog;
  dialog.steps = {{ScriptedInfoDlg::kCapture, 0}, {WM_COMMAND, IDC_INFO_CLOSE}};
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  const w32sim::WindowImage& image = dialog.picture;
  ASSERT_GT(image.width, 0);
  // Drops the alpha byte to compare colour alone.
  auto rgb = [&](int x, int y) { return image.At(x, y) & 0xFFFFFFu; };
  // The sum of the absolute differences of the three channels, from 0 to 765.
  auto distance = [](uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    return d;
  };
  // Reads one pixel of an image in the skin folder, for comparison with what the box drew.
  auto skinPixel = [](const char* file, int x, int y) {
    Gdiplus::Bitmap picture(AnsiToWide(CAppSettings::GetInstance()->SkinFolder() + file).data());
    Gdiplus::Color c;
    picture.GetPixel(x, y, &c);
    return c.GetValue() & 0xFFFFFFu;
  };
  // Client and window coordinates are the same here (no frame).
  const CRect close = dialog.close;
  // A width of 27 matches the layout test, where the close button spans W - 42 to W - 15.
  ASSERT_EQ(close.Width(), 27);
  // A point three pixels into the button should match the same point of the button's face image
  // within 24.
  EXPECT_LT(distance(rgb(close.left + 3, close.top + 13), skinPixel("Common\\Btn5_Normal.png", 3, 13)), 24)
      << "the button's face";
  // The button's centre at (13, 13) should show the cross image's pixel at (6, 6), with a wider
  // tolerance of 40.
  EXPECT_LT(distance(rgb(close.left + 13, close.top + 13), skinPixel("Common\\IconClose_Normal.png", 6, 6)), 40)
      << "the cross in its middle";
}

// The web link is a button without images: the plain button face with the
// address in the link's blue.
TEST_F(InfoDlgTest, TheWebLinkIsBlueTextOnAPlainButtonFace) {
  // The capture runs first, then the box closes.
  ScriptedInfoDlg dialog;
  dialog.steps = {{ScriptedInfoDlg::kCapture, 0}, {WM_COMMAND, IDC_INFO_CLOSE}};
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  const w32sim::WindowImage& image = dialog.picture;
  // The window has no frame, so the picture is exactly as wide as the client area.
  ASSERT_EQ(image.width, dialog.client.Width());
  auto distance = [](uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    return d;
  };
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // A COLORREF keeps red in its lowest byte, so the channels are swapped into the image's 0xRRGGBB
  // order.
  const uint32_t faceRgb = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
  // The link's blue, RGB(34, 34, 255), in the image's channel order.
  const uint32_t blue = (34u << 16) | (34u << 8) | 255u;
  const CRect link = dialog.link;
  ASSERT_FALSE(link.IsRectEmpty());
  int bluePixels = 0, facePixels = 0;
  for (int y = link.top; y < link.bottom; ++y) {
    for (int x = link.left; x < link.right; ++x) {
      const uint32_t shown = image.At(x, y) & 0xFFFFFFu;
      // A tolerance of 60 also counts the anti-aliased edges of the letters as blue.
      bluePixels += distance(shown, blue) < 60 ? 1 : 0;
      facePixels += shown == faceRgb ? 1 : 0;
    }
  }
  EXPECT_GT(bluePixels, 40) << "the address and its underline in the link's blue";
  // The face must cover more than half of the link's area, so the button has no image behind the
  // text.
  EXPECT_GT(facePixels, link.Width() * link.Height() / 2) << "the button face around the text";
}

TEST_F(InfoDlgTest, DriverVersionFromTheDriversInfoStringWhenTheIniSaysSo) {
  // Creating the folder may fail only because it already exists.
  ASSERT_TRUE(CreateDirectoryA("C:\\Windows\\system", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  char ini[MAX_PATH] = {};
  ASSERT_TRUE(GetDriverIniPath(ini));
  // VerFromInf = 0 makes the box take the driver version from the driver's information string.
  WritePrivateProfileStringA("driver", "VerFromInf", "0", ini);
  ASSERT_EQ(ReadVerFromInf(), 0);
  // The class key still holds a different version, which shows it is ignored in this mode.
  WriteInstalledDriverVersion("8.0.9.3001");
  char info[260] = {};
  ASSERT_TRUE(CDriverInstance2::GetInstance()->KVSUP_W_GetInfoString1(info));
  EXPECT_STREQ(info, "8.0.8.2159") << "the driver's own answer";
  // Only one of the two hook libraries is present.
  AddVersionedFile(HookFolder() + "Grapnel.dll", 1, 2, 0, 5);  // the second file missing
  // A version in the settings template's Exe section replaces the program's version in the product
  // line.
  WritePrivateProfileStringA("Exe", "Version", "3.1.4", CAppSettings::GetInstance()->SettingsTemplate().c_str());

  ScriptedInfoDlg dialog;
  dialog.steps = {{WM_COMMAND, IDC_INFO_CLOSE}};
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(dialog.shown[IDC_INFO_DRIVER], "8.0.8.2159");
  EXPECT_EQ(dialog.shown[IDC_INFO_HOOK], "N/A") << "either file missing";
  EXPECT_EQ(dialog.shown[IDC_INFO_PRODUCT], "ORVANE " + CAppSettings::GetInstance()->GetProductTitle() + " (3.1.4)");
}

// No steps run before the close, so all values were recorded during OnInitDialog.
TEST_F(InfoDlgTest, LayoutLogosAndTheButtons) {
  ScriptedInfoDlg dialog;
  dialog.steps = {{WM_COMMAND, IDC_INFO_CLOSE}};
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);

  // The skin's logos are 90 x 40: centred at 6 + (108 - 90) / 2, stacked from 65.
  ASSERT_GE(dialog.logos.size(), 2u) << "Pelion and Vexaro3D always";
  // Logo i spans top 65 + 40i to 105 + 40i; for example, the second logo lies from 105 to 145.
  for (size_t i = 0; i < dialog.logos.size(); ++i) {
    EXPECT_EQ(dialog.logos[i], CRect(15, 65 + 40 * static_cast<int>(i), 105, 105 + 40 * static_cast<int>(i))) << i;
  }
  // Close button at (W - 42, 5) - (W - 15, 32) of the window's width.
  EXPECT_EQ(dialog.close, CRect(dialog.client.Width() - 42, 5, dialog.client.Width() - 15, 32));
  // "Dsp Info" 80 x 30 centred on the frame below the ASIO row.
  EXPECT_EQ(dialog.dspInfo.Size(), CSize(80, 30));
  EXPECT_EQ(dialog.dspInfo.left, dialog.frame.left + (dialog.frame.Width() - 80) / 2);
  // For example, with the ASIO row ending at 200 and the frame at 260, the top is 200 + 3 + (260 -
  // 200 - 30) / 2 = 218.
  EXPECT_EQ(dialog.dspInfo.top, dialog.asio.bottom + 3 + (dialog.frame.bottom - dialog.asio.bottom - 30) / 2);
  // ... inside the frame, below the ASIO row.
  EXPECT_LE(dialog.dspInfo.bottom, dialog.frame.bottom);
  EXPECT_GT(dialog.dspInfo.top, dialog.asio.bottom);
  // HTCAPTION lets a click on the borderless body drag the box.
  EXPECT_EQ(dialog.hitOnBody, HTCAPTION) << "the body drags the box";
  EXPECT_EQ(dialog.hitOnButton, HTCLIENT) << "a button does not";
  EXPECT_EQ(dialog.logoNames[0], "Pelion.png");
  EXPECT_EQ(dialog.logoNames[1], "Vexaro3D.png");
  EXPECT_EQ(dialog.link.Height(), 15);
  // The URL placeholder control is hidden; the link button stands in its place.
  EXPECT_TRUE(dialog.placeHidden);
  // With no website entry written, the link shows the class's own constant unchanged.
  EXPECT_EQ(dialog.linkText, CInfoDlg::kVendorWebSite);
}

TEST_F(InfoDlgTest, AMissingLogoFileLeavesNoGap) {
  // Removing the second logo's file makes its image fail to load.
  ASSERT_TRUE(DeleteFileA("C:\\Program Files\\Orvane\\Skin\\Info\\Vexaro3D.png"));
  ScriptedInfoDlg dialog;
  dialog.steps = {{WM_COMMAND, IDC_INFO_CLOSE}};
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  ASSERT_GE(dialog.logoFiles.size(), 2u);
  // The logo keeps its slot in the list but has no image.
  EXPECT_EQ(dialog.logoFiles[1], "missing");
  ASSERT_GE(dialog.logos.size(), 2u);
  EXPECT_EQ(dialog.logos[0].top, 65);
  // A logo without an image takes no height.
  EXPECT_EQ(dialog.logos[1].Height(), 0);
  if (dialog.logos.size() > 2) {
    // The logo after the missing one takes the place the missing logo would have had.
    EXPECT_EQ(dialog.logos[2].top, 105) << "the next logo right under the first";
  }
}

// The address comes from the Website entry in the settings' WEB section; the shown text and the
// opened target follow the same rules as WebLinkText and WebLinkTarget.
TEST_F(InfoDlgTest, WebLinkOpensTheConfiguredAddressOnlyAsAWebAddress) {
  const struct {
    const char *website, *shown, *opened;
  } cases[] = {
      {"http://support.orvane.com", "support.orvane.com", "http://support.orvane.com"},
      {"support.orvane.com", "support.orvane.com", "http://support.orvane.com"},
      {"https://support.orvane.com", "https://support.orvane.com", "https://support.orvane.com"},
      {"C:\\Windows\\notepad.exe", "C:\\Windows\\notepad.exe", nullptr},
  };
  for (const auto& c : cases) {
    WritePrivateProfileStringA("WEB", "Website", c.website, apptest::SettingsFile().c_str());
    // Cleared for each case, so a launch is counted against its own case only.
    w32sim::ClearLaunchRequests();
    ScriptedInfoDlg dialog;
    // The link is clicked before the close, so the launch happens while the box is up.
    dialog.steps = {{WM_COMMAND, IDC_INFO_WEB_LINK}, {WM_COMMAND, IDC_INFO_CLOSE}};
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.linkText, c.shown);
    const auto launches = w32sim::LaunchRequests();
    // A null target means the link must launch nothing.
    if (c.opened == nullptr) {
      EXPECT_TRUE(launches.empty()) << c.website;
      continue;
    }
    ASSERT_EQ(launches.size(), 1u) << c.website;
    EXPECT_EQ(launches[0].call, "ShellExecute");
    EXPECT_EQ(launches[0].operation, "open");
    EXPECT_EQ(launches[0].file, c.opened);
    // The address is handed to ShellExecute with "open" and SW_SHOWDEFAULT, so the default handler
    // for web addresses opens it.
    EXPECT_EQ(launches[0].show, SW_SHOWDEFAULT);
  }
}

// The DSP button opens the closing child, which then asks the box to close while the child is
// still modal.
TEST_F(InfoDlgTest, PopupCloseEndsTheDspInfoDialogFirst) {
  std::vector<std::string> order;
  ScriptedInfoDlg dialog;
  // dialog.m_hWnd is read when the lambda runs, after the box exists; at the time the lambda is
  // set, it is still null.
  dialog.dspInfoDialog = [&] { return new ClosingChild(dialog.m_hWnd, &order); };
  dialog.steps = {{WM_COMMAND, IDC_INFO_DSP_INFO}};
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  order.push_back("info ended");
  // The child ended with IDCANCEL and was deleted before the box's own DoModal returned.
  EXPECT_EQ(order, (std::vector<std::string>{"child ended 2", "child deleted", "info ended"}));
  // Drains what is still queued, so leftover posted messages do not reach the next test.
  apptest::Pump();
}

// The real DSP information dialog, given keys on the keyboard once it is up;
// when it ends, the box beneath is given its own. A dialog no key reached is
// ended by a timer, read only after the keys, and says so.
std::vector<std::string>* g_keyOrder = nullptr;

// A fallback timer on the box: it runs only if the box's key did not end the box. It ends the box
// itself, so DoModal still returns and the recorded line makes the order check fail.
void CALLBACK BoxTookNoKey(HWND box, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(box, id);
  g_keyOrder->push_back("box took no key");
  ::PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
}

class KeyedDspInfo : public CDSPInfoDlg {
 public:
  // The key for this dialog and the key for the box are given separately, so the test can tell
  // which window each key reached.
  KeyedDspInfo(CWnd* box, UINT key, UINT keyForBox) : CDSPInfoDlg(box), box_(box->m_hWnd), key_(key), keyForBox_(keyForBox) {}
  BOOL OnInitDialog() override {
    const BOOL result = CDSPInfoDlg::OnInitDialog();
    // The key is injected before the 10 ms timer starts; if the key ends the dialog, the timer
    // never fires.
    w32sim::InjectScreenKey(m_hWnd, key_);
    SetTimer(1, 10, nullptr);
    return result;
  }
  INT_PTR DoModal() override {
    const INT_PTR result = CDSPInfoDlg::DoModal();
    // Records the result and whether the box was still visible the moment this dialog ended.
    g_keyOrder->push_back("dsp info ended " + std::to_string(result) + (::IsWindowVisible(box_) ? ", box up" : ", box gone"));
    // The box gets its key and its own fallback timer only after this dialog's modal loop has
    // returned.
    w32sim::InjectScreenKey(box_, keyForBox_);
    ::SetTimer(box_, 1, 10, BoxTookNoKey);
    return result;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // Only timer 1 is handled here; every other message goes to the real dialog.
    if (message != WM_TIMER || wParam != 1) return CDSPInfoDlg::WindowProc(message, wParam, lParam);
    KillTimer(1);
    g_keyOrder->push_back("dsp info took no key");
    // Ending with -1 marks in the order that the timer, not the key, closed the dialog.
    EndDialog(-1);
    return 0;
  }

 private:
  HWND box_;
  UINT key_, keyForBox_;
};

// Keys reach the topmost modal dialog only: Esc in "Dsp Info" ends it and
// leaves the box, whose keyboard then comes back to its first button, the
// close button, which Space presses.
TEST_F(InfoDlgTest, EscEndsDspInfoAloneAndSpaceThenPressesTheBoxsCloseButton) {
  // The timer callback is a plain function, so the order vector reaches it through a global.
  std::vector<std::string> order;
  g_keyOrder = &order;
  ScriptedInfoDlg dialog;
  dialog.dspInfoDialog = [&] { return new KeyedDspInfo(&dialog, VK_ESCAPE, VK_SPACE); };
  dialog.steps = {{WM_COMMAND, IDC_INFO_DSP_INFO}};
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  // The single entry shows that Esc ended only the DSP dialog, with IDCANCEL, while the box stayed
  // up. Space then pressed the box's close button, so neither fallback timer fired.
  EXPECT_EQ(order, (std::vector<std::string>{"dsp info ended 2, box up"}));
  g_keyOrder = nullptr;
  apptest::Pump();
}

// The R307B with the virtualizers and decoders installed: their logos join.
class InfoDlgVirtualizersTest : public InfoDlgTest {
 protected:
  // A device family with the virtualizers, so their logos can appear.
  const kestrel::sim::FamilyChoice& Family() override { return sdktest::R307BWithVirtualizers(); }
  // The filter sets are installed before the device is plugged.
  void BeforePlug() override { sdktest::InstallFilterSets(); }
};

// The expected list is built from the SDK's own answers. Each setter is called with FALSE as a
// probe: success means the device has that feature, so its logo must follow in that order.
TEST_F(InfoDlgVirtualizersTest, LogosFollowWhatTheDeviceAnswers) {
  int state = 0;
  std::vector<std::string> expected = {"Pelion.png", "Vexaro3D.png"};
  if (CDSPFuncSDK::IsSpdifModeSupported(16)) expected.push_back("DB_Live.png");
  // This call must succeed on this family, so that logo is always expected.
  ASSERT_TRUE(CDSPFuncSDK::SetXDolbyVirtualSpeakerState(FALSE, &state)) << "this device has the virtualizers";
  expected.push_back("DB_VS.png");
  if (CDSPFuncSDK::SetXDolbyHeadphoneState(FALSE, &state)) expected.push_back("DB_Headphone.png");
  if (CDSPFuncSDK::SetXPrologic2XState(FALSE, &state)) expected.push_back("DB_PLIIx.png");
  ScriptedInfoDlg dialog;
  dialog.steps = {{WM_COMMAND, IDC_INFO_CLOSE}};
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(dialog.logoNames, expected);
  ASSERT_EQ(dialog.logos.size(), expected.size());
  // The last logo sits at 65 + 40(n - 1), with no gaps in between.
  EXPECT_EQ(dialog.logos.back().top, 65 + 40 * static_cast<int>(expected.size() - 1));
}

}  // namespace
