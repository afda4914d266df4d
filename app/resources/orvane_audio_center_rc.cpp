// The application's resource script. The application's icon is a picture
// drawn by the default skin's tool; the cursor is a flat image (its look is
// not part of any behaviour); templates are in dialog units.
#include "app/resources/app_resources.h"

#include <iterator>

#include "app/resources/resource.h"
#include "application_icon.h"

namespace {

rc::Script MakeScript() {
  rc::Script script;
  script.dialogs = {
      {IDD_DRIVER_PARAMS_IO, 0, 0, 186, 62, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, "Driver Params I/O",
       "MS Sans Serif", 8,
       {{"Button", "Save To File", IDC_SAVE_TO_FILE, 7, 7, 80, 14, WS_VISIBLE | WS_TABSTOP},
        {"Button", "Read From File", IDC_READ_FROM_FILE, 99, 7, 80, 14, WS_VISIBLE | WS_TABSTOP},
        {"Button", "Restore", IDC_RESTORE, 7, 33, 80, 14, WS_VISIBLE | WS_TABSTOP},
        {"Button", "Exit", IDCANCEL, 99, 33, 80, 14, WS_VISIBLE | WS_TABSTOP}}},
      // No WS_VISIBLE: the dialog is never shown.
      {IDD_ASIO_CONFIG, 0, 0, 186, 40, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, "", "MS Sans Serif", 8,
       {{"Button", "Configure", IDOK, 7, 19, 80, 14, WS_VISIBLE | WS_TABSTOP},
        {"Button", "Close", IDCANCEL, 99, 19, 80, 14, WS_VISIBLE | WS_TABSTOP}}},
      // Borderless and empty: the message dialogs size themselves to their
      // skin and make their own buttons.
      {IDD_MESSAGE, 0, 0, 225, 153, WS_POPUP, 0, "", "MS Sans Serif", 8, {}},
      // The audio input notice: 480 x 419 pixels, its texts and button made by the dialog.
      {IDD_AUDIO_INPUT_NOTICE, 0, 0, 320, 258, WS_POPUP, 0, "", "MS Sans Serif", 8, {}},
      // Empty: the panel sizes and skins itself.
      {IDD_STATUS_PANEL, 0, 0, 10, 10, WS_POPUP, 0, "", "MS Sans Serif", 8, {}},
      // The slider value tip: sized and shown by the slider, never visible at creation.
      {IDD_INTELLI_TIP, 0, 0, 20, 10, WS_POPUP, 0, "", "MS Sans Serif", 8, {}},
      // The information box: borderless, skinned and dragged by its body.
      {IDD_INFO, 0, 0, 369, 300, WS_POPUP, 0, "", "MS Sans Serif", 8,
       {{"Static", "", IDC_INFO_FRAME, 80, 45, 275, 185, WS_VISIBLE | SS_BLACKFRAME},
        {"Static", "", IDC_INFO_3D_ENGINE_LABEL, 80, 61, 90, 8, WS_VISIBLE | SS_RIGHT},
        {"Static", "", IDC_INFO_3D_ENGINE, 175, 58, 161, 14, WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE},
        {"Static", "", IDC_INFO_DRIVER_LABEL, 80, 88, 90, 8, WS_VISIBLE | SS_RIGHT},
        {"Static", "", IDC_INFO_DRIVER, 175, 86, 161, 14, WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE},
        {"Static", "", IDC_INFO_CONTROLLER_LABEL, 80, 115, 90, 8, WS_VISIBLE | SS_RIGHT},
        {"Static", "", IDC_INFO_CONTROLLER, 175, 113, 161, 14, WS_VISIBLE | SS_CENTER},
        {"Static", "", IDC_INFO_DIRECTX_LABEL, 80, 142, 90, 8, WS_VISIBLE | SS_RIGHT},
        {"Static", "", IDC_INFO_DIRECTX, 175, 140, 161, 14, WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE},
        {"Static", "", IDC_INFO_HOOK_LABEL, 80, 169, 90, 8, WS_VISIBLE | SS_RIGHT},
        {"Static", "", IDC_INFO_HOOK, 175, 167, 161, 14, WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE},
        {"Static", "", IDC_INFO_ASIO_LABEL, 80, 196, 90, 8, WS_VISIBLE | SS_RIGHT},
        {"Static", "", IDC_INFO_ASIO, 175, 194, 161, 14, WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE},
        {"Static", "", IDC_INFO_PRODUCT, 137, 243, 229, 11, WS_VISIBLE},
        {"Static", "Sound for every game, film and song.", IDC_INFO_NOTICE, 137, 261, 160, 12, WS_VISIBLE},
        {"Static", "URL:", IDC_INFO_URL_LABEL, 152, 282, 30, 8, WS_VISIBLE | SS_RIGHT},
        {"Static", "", IDC_INFO_URL_PLACE, 186, 282, 100, 14, WS_VISIBLE | SS_RIGHT}}},
      {IDD_DSP_INFO, 0, 0, 192, 200, WS_POPUP, 0, "", "System", 10,
       {{"Static", "", IDC_DSP_INFO_TEXT, 0, 0, 192, 200, 0}}},
      // The main window: borderless and hidden until restored; it sizes
      // itself to its skin and makes its own controls.
      {IDD_ORVANEAUDIOCENTER_DIALOG, 0, 0, 451, 312, WS_POPUP, 0, "", "MS Sans Serif", 8, {}},
      // The monitor copy's window: moved to 1 x 1 and hidden, its button never seen.
      {IDD_USB_MONITOR, 0, 0, 186, 95, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, "USBMonitor2",
       "MS Sans Serif", 8, {{"Button", "OK", IDOK, 129, 7, 50, 14, WS_VISIBLE | WS_TABSTOP}}},
  };
  script.menus = {
      {IDR_TRAY_MENU,
       {{"Tray",
         0,
         0,
         {{"&Restore", ID_TRAY_RESTORE, 0, {}},
          {nullptr, 0, MF_SEPARATOR, {}},
          {"&About...", IDM_ABOUTBOX, 0, {}},
          {"E&xit", ID_TRAY_EXIT, 0, {}}}}}},
  };
  script.icons = {{IDR_MAINFRAME, kApplicationIconSize, kApplicationIconSize, 0xFF1E64B4, {0, 0},
                   std::vector<uint32_t>(std::begin(kApplicationIconArgb), std::end(kApplicationIconArgb))}};
  script.cursors = {{IDC_PAGE_HAND, 32, 32, 0xFF202020, {10, 1}}};
  return script;
}

}  // namespace

const rc::Script& OrvaneAudioCenterScript() {
  static const rc::Script script = MakeScript();
  return script;
}

const rc::Dialog* FindAppDialog(WORD id) {
  for (const rc::Dialog& d : OrvaneAudioCenterScript().dialogs) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

BOOL AddAppResources(HMODULE module) { return rc::AddResourceScript(module, OrvaneAudioCenterScript()) ? TRUE : FALSE; }
