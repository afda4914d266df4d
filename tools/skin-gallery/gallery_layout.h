// Where the skin gallery puts each exhibit: window client coordinates on the
// default skin's main window, inside its page frame. The gallery's test reads
// the same numbers back from the screenshots.
#pragma once
#include <windows.h>

namespace skin_gallery {

// The gallery's own dialog templates and control ids.
enum : UINT {
  kGalleryTemplate = 9300,
  kFirstStateButton = 9310,  // one per ButtonExhibit, in order
  kCheckBoxId = 9320,
  kRadioOnId = 9321,
  kRadioOffId = 9322,
  kHorizontalSliderId = 9330,
  kVerticalSliderId = 9331,
  kRotarySliderId = 9332,
  kComboId = 9340,
};

// The push buttons of the shared default set, one in each look.
enum class ButtonLook { kNormal, kHover, kPressed, kDisabled, kActive };
struct ButtonExhibit {
  ButtonLook look;
  const char* label;
  RECT rect;
};
inline constexpr int kButtonWidth = 70, kButtonHeight = 24;  // the Btn1 images' size
inline constexpr ButtonExhibit kButtons[] = {
    {ButtonLook::kNormal, "Normal", {40, 70, 40 + kButtonWidth, 70 + kButtonHeight}},
    {ButtonLook::kHover, "Hover", {120, 70, 120 + kButtonWidth, 70 + kButtonHeight}},
    {ButtonLook::kPressed, "Pressed", {200, 70, 200 + kButtonWidth, 70 + kButtonHeight}},
    {ButtonLook::kDisabled, "Disabled", {280, 70, 280 + kButtonWidth, 70 + kButtonHeight}},
    {ButtonLook::kActive, "Active", {360, 70, 360 + kButtonWidth, 70 + kButtonHeight}},
};

// A ticked check box and a pair of radio buttons, the first one chosen.
inline constexpr int kCheckSize = 18;
inline constexpr POINT kCheckBoxAt{40, 110}, kRadioOnAt{140, 110}, kRadioOffAt{170, 110};
inline constexpr int kCheckBoxWidth = 90;  // the box and its label

// The sliders: horizontal and vertical on the 2x-function images, and the
// rotary knob with the wheel thumb where the main window has its volume
// wheel (over the skin's knob); each at its position of 0..100.
inline constexpr POINT kHorizontalAt{40, 150}, kVerticalAt{200, 145}, kRotaryAt{495, 72};
inline constexpr int kRotarySize = 72;
inline constexpr int kHorizontalPos = 30, kVerticalPos = 70, kRotaryPos = 50;

// The flat combo box with three presets.
inline constexpr RECT kComboRect{360, 150, 480, 250};

}  // namespace skin_gallery
