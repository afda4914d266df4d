// The DirectX version text: DxDiag's answer first, else the versions of the
// system folder's DirectX files (later rows win), else "N/A".
#include <gtest/gtest.h>
#include <w32sim/directx.h>
#include <w32sim/modules.h>

#include <string>
#include <vector>

#include "sdk/core/directx_version.h"
#include "tests/support/win32_fixture.h"

namespace {

const char* const kFiles[] = {"ddraw.dll",  "d3d8.dll",  "d3d9.dll",    "dinput.dll",
                              "dplayx.dll", "dpnet.dll", "mpg2splt.ax", "d3drg8x.dll"};

std::string SystemPath(const char* file) { return std::string("C:\\Windows\\system32\\") + file; }

class DirectXVersionTest : public ktest::Win32Test {
 protected:
  void TearDown() override {
    for (const char* file : kFiles) w32sim::UnregisterModule(SystemPath(file));
    w32sim::RegisterDirectXFiles();
    ktest::Win32Test::TearDown();
  }
  // Only these files, with these versions, in the system folder.
  void UseFiles(const std::vector<std::pair<const char*, w32sim::FileVersion>>& files) {
    for (const char* file : kFiles) w32sim::UnregisterModule(SystemPath(file));
    for (const auto& [file, version] : files) {
      w32sim::ModuleDefinition module;
      module.path = SystemPath(file);
      module.version = version;
      w32sim::RegisterModule(module);
    }
  }
  static std::string Text() {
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
    EXPECT_EQ(Text(), c.text) << "first file " << (c.files.empty() ? "none" : c.files[0].first);
  }
}

}  // namespace
