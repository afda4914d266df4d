#include "tools/skin-gallery/gallery_world.h"

#include <windows.h>
#include <dbghelp.h>
#include <gdiplus.h>
#include <ksim/files.h>
#include <w32sim/modules.h>

#include "app/resources/app_resources.h"
#include "app/shell/app_settings.h"
#include "app/shell/skin/skin_button.h"
#include "tools/default-skin/skin_writer.h"
#include "tools/skin-gallery/gallery_dialog.h"

namespace skin_gallery {

namespace {
constexpr char kProgramPath[] = "C:\\Program Files\\Orvane\\OrvaneAudioCenter.exe";
constexpr char16_t kSkinFolderNt[] = u"\\??\\C:\\Program Files\\Orvane\\Skin";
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
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
    *error = "GDI+ did not start";
    return false;
  }
  gdiplusToken_ = token;
  AddAppResources(nullptr);
  AddGalleryResources();
  CAppSettings::GetInstance()->InitModulePaths();
  CAppSettings::GetInstance()->LoadSkinSettings();
  CxSkinButton::LoadDefaultSkins();
  return true;
}

GalleryWorld::~GalleryWorld() {
  CxSkinButton::FreeDefaultSkins();
  if (gdiplusToken_ != 0) Gdiplus::GdiplusShutdown(static_cast<ULONG_PTR>(gdiplusToken_));
  if (stateFolder_) ksim::RemoveTemporaryStateFolder();
}

}  // namespace skin_gallery
