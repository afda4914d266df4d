#include "tools/skin-gallery/gallery_world.h"

#include <windows.h>
#include <dbghelp.h>
#include <gdiplus.h>
#include <ksim/files.h>
#include <w32sim/modules.h>

#include <fstream>
#include <iterator>

#include "app/resources/app_resources.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/skin/skin_button.h"
#include "tools/default-skin/skin_writer.h"
#include "tools/skin-gallery/gallery_dialog.h"

namespace skin_gallery {

namespace {
constexpr char kProgramPath[] = "C:\\Program Files\\Orvane\\OrvaneAudioCenter.exe";
constexpr char16_t kSkinFolderNt[] = u"\\??\\C:\\Program Files\\Orvane\\Skin";

// Copies a file of the build's program folder into the program folder.
bool InstallProgramFile(const char* name, std::string* error) {
  const std::string from = std::string(ORVANE_BUILD_PROGRAM_FOLDER) + "/" + name;
  std::ifstream in(from, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string to = std::string("C:\\Program Files\\Orvane\\") + name;
  HANDLE file = CreateFileA(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  const bool ok = in.good() && file != INVALID_HANDLE_VALUE &&
                  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!ok) *error = "could not install " + from;
  return ok;
}

}  // namespace

bool GalleryWorld::Prepare(std::string* error) {
  if (ksim::UseTemporaryStateFolder().empty()) {
    *error = "no temporary state folder";
    return false;
  }
  stateFolder_ = true;
  w32sim::ModuleDefinition program;
  program.path = kProgramPath;
  w32sim::SetMainModule(program);
  std::string skinFolder;
  if (!MakeSureDirectoryPathExists("C:\\Program Files\\Orvane\\Skin\\") ||
      ksim::NtPathToHostPath(kSkinFolderNt, &skinFolder) != STATUS_SUCCESS) {
    *error = "no skin folder";
    return false;
  }
  if (!skin::WriteDefaultSkin(skinFolder, error)) return false;
  // The English texts and the per-user settings template the build made.
  if (!InstallProgramFile("OrvaneAudioCenterResEnu.dll", error) || !InstallProgramFile("OrvaneAudioCenter.dll", error)) {
    return false;
  }
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
    *error = "GDI+ did not start";
    return false;
  }
  gdiplusToken_ = token;
  AddAppResources(nullptr);
  AddGalleryResources();
  CAppSettings* settings = CAppSettings::GetInstance();
  settings->InitModulePaths();
  settings->InitUserSettingsFile();
  settings->LoadSkinSettings();
  settings->LoadResourceStrings(0);
  CxSkinButton::LoadDefaultSkins();
  return true;
}

GalleryWorld::~GalleryWorld() {
  CxSkinButton::FreeDefaultSkins();
  if (gdiplusToken_ != 0) Gdiplus::GdiplusShutdown(static_cast<ULONG_PTR>(gdiplusToken_));
  if (stateFolder_) ksim::RemoveTemporaryStateFolder();
}

}  // namespace skin_gallery
