// The DirectX version text: DxDiag's answer first, else the versions of the
// system folder's DirectX files (later rows win), else what DirectDraw's
// objects and the DirectX libraries offer, else "N/A".
#include <gtest/gtest.h>
#include <w32sim/directx.h>
#include <w32sim/modules.h>

#include <ddraw.h>

#include <string>
#include <vector>

#include "sdk/core/directx_version.h"
#include "tests/support/win32_fixture.h"

namespace {

// These are the system-folder files the tests replace. TearDown unregisters them all before the
// system's own DirectX files are registered again.
const char* const kFiles[] = {"ddraw.dll", "d3d8.dll",    "d3d9.dll",    "dinput.dll",  "dplayx.dll",
                              "dpnet.dll", "mpg2splt.ax", "d3drg8x.dll", "dpnhpast.dll"};

// Exported as DirectInputCreateA, so dinput.dll has that entry in the probe cases. It only returns
// E_NOTIMPL.
HRESULT WINAPI DirectInputCreateStub(HINSTANCE, DWORD, void**, IUnknown*) { return E_NOTIMPL; }

std::string SystemPath(const char* file) { return std::string("C:\\Windows\\system32\\") + file; }

class DirectXVersionTest : public ktest::Win32Test {
 protected:
  // Resets the DirectX level and re-registers the system's DirectX files, so each test starts from
  // the Windows 7 answers.
  void TearDown() override {
    for (const char* file : kFiles) w32sim::UnregisterModule(SystemPath(file));
    w32sim::SetDirectXLevel(w32sim::DirectXVersion{});
    w32sim::RegisterDirectXFiles();
    ktest::Win32Test::TearDown();
  }
  // Only these files, with these versions, in the system folder.
  void UseFiles(const std::vector<std::pair<const char*, w32sim::FileVersion>>& files) {
    // Unregistering all the files first means an empty list leaves no DirectX file in the system
    // folder.
    for (const char* file : kFiles) w32sim::UnregisterModule(SystemPath(file));
    for (const auto& [file, version] : files) {
      w32sim::ModuleDefinition module;
      module.path = SystemPath(file);
      module.version = version;
      w32sim::RegisterModule(module);
    }
  }
  static std::string Text() {
    // The zeroed buffer reads as an empty string if nothing is written.
    char text[64] = {};
    kvsdk::GetDirectXVersionText(text);
    return text;
  }
};

TEST_F(DirectXVersionTest, DxDiagAnswersFirst) {
  EXPECT_EQ(Text(), "DirectX 9.0c") << "Windows 7's answer";
  w32sim::SetDxDiagDirectXVersion(w32sim::DirectXVersion{11, 1, 0});
  EXPECT_EQ(Text(), "DirectX 11.1") << "a blank letter is no letter";
  UseFiles({});
  w32sim::SetDxDiagDirectXVersion(w32sim::DirectXVersion{9, 0, 'b'});
  EXPECT_EQ(Text(), "DirectX 9.0b") << "DxDiag's answer needs no files";
}

TEST_F(DirectXVersionTest, FileVersionsWhenDxDiagHasNoAnswer) {
  // With nullopt DxDiag has no answer, so the file versions decide.
  w32sim::SetDxDiagDirectXVersion(std::nullopt);
  EXPECT_EQ(Text(), "DirectX 9.0") << "Windows 7's files: d3d9.dll is there";

  auto V = [](uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    w32sim::FileVersion version;
    version.major = a, version.minor = b, version.build = c, version.revision = d;
    return version;
  };
  struct Case {
    std::vector<std::pair<const char*, w32sim::FileVersion>> files;
    const char* text;
  };
  const Case cases[] = {
      {{}, "N/A"},
      {{{"ddraw.dll", V(4, 2, 0, 94)}}, "N/A"},
      {{{"ddraw.dll", V(4, 2, 0, 95)}}, "DirectX 1.0"},
      {{{"ddraw.dll", V(4, 4, 0, 68)}, {"d3drg8x.dll", V(4, 4, 0, 70)}}, "DirectX 3.0a"},
      {{{"ddraw.dll", V(4, 6, 0, 436)}, {"dplayx.dll", V(4, 6, 3, 517)}}, "DirectX 6.1"},
      {{{"ddraw.dll", V(4, 7, 0, 700)}, {"dinput.dll", V(4, 7, 0, 716)}}, "DirectX 7.0a"},
      // A later row wins over an earlier one with a letter.
      {{{"ddraw.dll", V(4, 8, 0, 400)}, {"d3drg8x.dll", V(4, 4, 0, 70)}}, "DirectX 8.0"},
      // Major version 5 is held to the second threshold.
      {{{"ddraw.dll", V(5, 1, 2258, 400)}}, "DirectX 8.0"},
      {{{"ddraw.dll", V(5, 1, 2258, 399)}}, "DirectX 7.0"},
      {{{"ddraw.dll", V(4, 8, 0, 400)}, {"d3d8.dll", V(5, 1, 2600, 880)}}, "DirectX 8.0"},
      {{{"d3d8.dll", V(5, 1, 2600, 901)}}, "DirectX 8.1a"},
      {{{"d3d8.dll", V(4, 8, 1, 901)}, {"mpg2splt.ax", V(6, 3, 1, 885)}}, "DirectX 8.1b"},
      {{{"dpnet.dll", V(5, 2, 3677, 133)}}, "N/A"},
      {{{"dpnet.dll", V(5, 2, 3677, 134)}}, "DirectX 8.2"},
      {{{"ddraw.dll", V(4, 2, 0, 95)}, {"d3d9.dll", V(1, 0, 0, 0)}}, "DirectX 9.0"},
  };
  for (const Case& c : cases) {
    UseFiles(c.files);
    // The message names the first file, so a failing row can be told apart.
    EXPECT_EQ(Text(), c.text) << "first file " << (c.files.empty() ? "none" : c.files[0].first);
  }
}

// Neither DxDiag nor the files' versions answer: DirectDraw's objects and the
// other DirectX libraries are asked, on DirectDraw at the machine's level.
TEST_F(DirectXVersionTest, ObjectProbeWhenNoVersionCanBeRead) {
  w32sim::SetDxDiagDirectXVersion(std::nullopt);
  ASSERT_EQ(Text(), "DirectX 9.0") << "Windows 7's files, in place before the test changes them";
  struct Case {
    w32sim::DirectXVersion level;
    std::vector<const char*> libraries;  // besides ddraw.dll, none with a readable version
    const char* text;
  };
  const std::vector<const char*> all = {"dinput.dll", "d3d8.dll", "dpnhpast.dll", "d3d9.dll"};
  // The level alone does not decide the text. Level 0 gives N/A even with every library, and 6.1
  // reports 6.0. 9.0c gives 9.0 with all four libraries but only 8.1 without d3d9.dll.
  const Case cases[] = {
      {{0, 0, 0}, all, "N/A"},
      {{1, 0, 0}, all, "DirectX 1.0"},
      {{2, 0, 0}, {}, "DirectX 2.0"},
      {{3, 0, 0}, {"dinput.dll"}, "DirectX 3.0"},
      {{5, 0, 0}, {"dinput.dll"}, "DirectX 5.0"},
      {{6, 1, 0}, {"dinput.dll"}, "DirectX 6.0"},
      {{7, 0, 0}, {"dinput.dll"}, "DirectX 7.0"},
      {{8, 0, 0}, {"dinput.dll", "d3d8.dll"}, "DirectX 8.0"},
      {{8, 1, 0}, {"dinput.dll", "d3d8.dll", "dpnhpast.dll"}, "DirectX 8.1"},
      {{9, 0, 'c'}, all, "DirectX 9.0"},
      {{9, 0, 'c'}, {"dinput.dll", "d3d8.dll", "dpnhpast.dll"}, "DirectX 8.1"},
  };
  for (const Case& c : cases) {
    UseFiles({});
    w32sim::SetDirectXLevel(c.level);
    // Registers ddraw.dll at the level just set, with no readable version, so the probe has to ask
    // its objects.
    w32sim::RegisterDirectDrawModule(std::nullopt);
    for (const char* file : c.libraries) {
      w32sim::ModuleDefinition module;
      module.path = SystemPath(file);
      // Only dinput.dll gets an export. The other libraries are registered with no exports at all.
      if (std::string(file) == "dinput.dll") module.exports = {{"DirectInputCreateA", w32sim::Export(&DirectInputCreateStub)}};
      w32sim::RegisterModule(module);
    }
    EXPECT_EQ(Text(), c.text) << "level " << c.level.major << "." << c.level.minor;
    // A load count of 0 shows the probe freed every ddraw.dll it loaded.
    EXPECT_EQ(w32sim::ModuleLoadCount(SystemPath("ddraw.dll")), 0) << "every library is freed again";
  }
  // No ddraw.dll at all.
  UseFiles({{"dinput.dll", {}}});
  EXPECT_EQ(Text(), "N/A");
}

// The stand-in's own answers, as the probe relies on them.
TEST_F(DirectXVersionTest, DirectDrawAnswersForItsLevel) {
  ASSERT_EQ(Text(), "DirectX 9.0c") << "the system's modules in place before the test changes them";
  struct Case {
    unsigned major, minor;
    bool object, second, surface3, surface4, createEx;
  };
  // Each level turns on one more answer. Level 1 creates the object, 2 adds IDirectDraw2, 5 adds
  // Surface3, 6 adds Surface4 and 7 exports DirectDrawCreateEx. Level 0 cannot create the object.
  const Case cases[] = {
      {0, 0, false, false, false, false, false}, {1, 0, true, false, false, false, false},
      {2, 0, true, true, false, false, false},   {5, 0, true, true, true, false, false},
      {6, 0, true, true, true, true, false},     {7, 0, true, true, true, true, true},
      {9, 0, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    const std::string level = std::to_string(c.major) + "." + std::to_string(c.minor);
    w32sim::SetDirectXLevel(w32sim::DirectXVersion{c.major, c.minor, 0});
    w32sim::RegisterDirectDrawModule(std::nullopt);
    HMODULE ddraw = LoadLibraryA("ddraw.dll");
    ASSERT_NE(ddraw, nullptr);
    EXPECT_EQ(GetProcAddress(ddraw, "DirectDrawCreateEx") != nullptr, c.createEx) << level;
    auto create = reinterpret_cast<LPDIRECTDRAWCREATE>(GetProcAddress(ddraw, "DirectDrawCreate"));
    ASSERT_NE(create, nullptr);
    IDirectDraw* object = nullptr;
    const HRESULT made = create(nullptr, &object, nullptr);
    EXPECT_EQ(SUCCEEDED(made), c.object) << level;
    if (object != nullptr) {
      IUnknown* asked = nullptr;
      EXPECT_EQ(SUCCEEDED(object->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&asked))), c.second);
      if (asked != nullptr) asked->Release();
      DDSURFACEDESC description = {sizeof(DDSURFACEDESC), DDSD_CAPS, {DDSCAPS_PRIMARYSURFACE}};
      IDirectDrawSurface* primary = nullptr;
      // CreateSurface fails until SetCooperativeLevel is called, so the cooperative level has to
      // be set before a surface can be made.
      EXPECT_EQ(object->CreateSurface(&description, &primary, nullptr), DDERR_NOCOOPERATIVELEVELSET) << level;
      ASSERT_EQ(object->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
      // A dwSize of 4 is rejected with DDERR_INVALIDPARAMS before any surface is made.
      description.dwSize = 4;
      EXPECT_EQ(object->CreateSurface(&description, &primary, nullptr), DDERR_INVALIDPARAMS) << "a short record";
      description.dwSize = sizeof description;
      ASSERT_EQ(object->CreateSurface(&description, &primary, nullptr), DD_OK) << level;
      asked = nullptr;
      EXPECT_EQ(SUCCEEDED(primary->QueryInterface(IID_IDirectDrawSurface3, reinterpret_cast<void**>(&asked))),
                c.surface3)
          << level;
      if (asked != nullptr) asked->Release();
      asked = nullptr;
      EXPECT_EQ(SUCCEEDED(primary->QueryInterface(IID_IDirectDrawSurface4, reinterpret_cast<void**>(&asked))),
                c.surface4)
          << level;
      if (asked != nullptr) asked->Release();
      // Both objects must drop to zero references, so nothing carries over into the next case.
      EXPECT_EQ(primary->Release(), 0u);
      EXPECT_EQ(object->Release(), 0u);
    }
    FreeLibrary(ddraw);
  }
}

}  // namespace
