// The gallery's dialog of controls: an MFC dialog from a template in dialog
// units with each standard control (push, check and radio buttons, an edit,
// statics, a drop-down list, a report list and tooltips), modeless beside
// the skinned window.
#pragma once
#include <windows.h>

namespace gallery {

constexpr WORD kControlsDialog = 200;
// MS Sans Serif 8 in the template: 6 x 13 pixels per 4 x 8 dialog units.
constexpr int kDialogUnitsX = 6, kDialogUnitsY = 13;
constexpr RECT kDialogDlu{0, 0, 220, 150};
enum ControlId : int {
  kPlayButton = 100,
  kMuteCheck,
  kMusicRadio,
  kMovieRadio,
  kNameEdit,
  kNameLabel,
  kModeCombo,
  kProgramList,
  kMessage,
};
// The OK button, in dialog units, and its text.
constexpr RECT kOkDlu{160, 128, 210, 142};
constexpr const char* kOkText = "OK";

// Makes the dialog at (x, y), shown; it frees itself when destroyed.
HWND CreateControlsDialog(int x, int y);

}  // namespace gallery
