// The skin toolkit's own files, relative to the skin folder (which ends in
// a backslash). The windows that use the toolkit name their own files.
#pragma once

namespace toolkit_skin {

// The default button look: normal, pressed, disabled, hover, active.
inline constexpr const char* kButtonSet1[] = {"Common\\Btn1_Normal.png", "Common\\Btn1_Down.png",
                                              "Common\\Btn1_Disable.png", "Common\\Btn1_Over.png",
                                              "Common\\Btn1_Power.png"};
// Button sets 3 and 7: normal, pressed, hover.
inline constexpr const char* kButtonSet3[] = {"Common\\Btn3_Normal.png", "Common\\Btn3_Click.png",
                                              "Common\\Btn3_Over.png"};
inline constexpr const char* kButtonSet7[] = {"Common\\Btn7_Normal.png", "Common\\Btn7_Click.png",
                                              "Common\\Btn7_Over.png"};
// The message dialog's background and its close button (normal, pressed,
// hover, icon).
inline constexpr const char kMessageDialogBackground[] = "Common\\Dialog.jpg";
inline constexpr const char* kDialogCloseButton[] = {"Common\\Btn5_Normal.png", "Common\\Btn5_Down.png",
                                                     "Common\\Btn5_Over.png", "Common\\IconClose_Normal.png"};
// The balance slider under the volume wheel: track and thumb.
inline constexpr const char* kBalanceSlider[] = {"Mixer\\Slider\\master_balance.png",
                                                 "Mixer\\Slider\\master_balance_thumb.png"};
// The drawn sliders: a folder by style (0 vertical, 1 horizontal, 2 plain)
// holding background, fill and thumb.
inline constexpr const char* kGraphicSliderFolders[] = {"DSP\\Shifter\\vert\\", "DSP\\Shifter\\",
                                                        "DSP\\Shifter\\circle\\"};
inline constexpr const char* kGraphicSliderImages[] = {"slidebar_dB_1.png", "slidebar_dB_2.png", "Thumb.png"};

}  // namespace toolkit_skin
