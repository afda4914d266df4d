// The default skin's file table. Sizes follow the windows' layouts: the main
// window takes the size of "main.jpg", masks match their backgrounds, page
// backgrounds the setting container's page (439 x 233: the main setting
// page's views reach 228 pixels down), the room pictures
// the room views (158 x 157), button faces the buttons they are drawn on
// (faces are three-sliced or stretched, so one face serves several sizes).
// Names that differ only in case are one file on Windows ("Checkbox_Normal"
// and "CheckBox_Normal", "BtnHIFI_Click" and "BtnHifi_Click"): each is listed
// once here.
#include "tools/default-skin/skin_files.h"

#include <cctype>

namespace skin {

namespace {

using L = Look;
using S = State;
using T = Tone;

const std::vector<SkinImage> kImages = {
    // Main window, its mask and the setting container's page backgrounds.
    {"main.jpg", 600, 356, L::kMainWindow},
    {"Mask.bmp", 600, 356, L::kMask},
    {"subPanel_Black.png", 439, 233, L::kPage, S::kNormal, T::kBlack},
    {"subPanel_Brown.png", 439, 233, L::kPage, S::kNormal, T::kBrown},
    {"subPanel_Green.png", 439, 233, L::kPage, S::kNormal, T::kGreen},

    // Shared button faces: default (1), presets (3), close (5), menu (6),
    // small (7), volume (8), list (11), mixer tabs (15 playback, 16 record).
    {"Common\\Btn1_Normal.png", 70, 24, L::kButton, S::kNormal},
    {"Common\\Btn1_Down.png", 70, 24, L::kButton, S::kDown},
    {"Common\\Btn1_Disable.png", 70, 24, L::kButton, S::kDisabled},
    {"Common\\Btn1_Over.png", 70, 24, L::kButton, S::kOver},
    {"Common\\Btn1_Power.png", 70, 24, L::kButton, S::kActive},
    {"Common\\Btn3_Normal.png", 50, 16, L::kButton, S::kNormal},
    {"Common\\Btn3_Click.png", 50, 16, L::kButton, S::kDown},
    {"Common\\Btn3_Over.png", 50, 16, L::kButton, S::kOver},
    {"Common\\Btn5_Normal.png", 27, 27, L::kButton, S::kNormal},
    {"Common\\Btn5_Down.png", 27, 27, L::kButton, S::kDown},
    {"Common\\Btn5_Over.png", 27, 27, L::kButton, S::kOver},
    {"Common\\Btn6_Normal.png", 27, 27, L::kButton, S::kNormal},
    {"Common\\Btn6_Down.png", 27, 27, L::kButton, S::kDown},
    {"Common\\Btn6_Over.png", 27, 27, L::kButton, S::kOver},
    {"Common\\Btn7_Normal.png", 40, 24, L::kButton, S::kNormal},
    {"Common\\Btn7_Click.png", 40, 24, L::kButton, S::kDown},
    {"Common\\Btn7_Over.png", 40, 24, L::kButton, S::kOver},
    {"Common\\Btn8_Normal.png", 15, 16, L::kButton, S::kNormal},
    {"Common\\Btn8_Click.png", 15, 16, L::kButton, S::kDown},
    {"Common\\Btn8_Over.png", 15, 16, L::kButton, S::kOver},
    {"Common\\Btn8_Icon_Plus.png", 11, 11, L::kGlyph, S::kNormal, T::kNeutral, "plus"},
    {"Common\\Btn8_Icon_Minus.png", 11, 11, L::kGlyph, S::kNormal, T::kNeutral, "minus"},
    {"Common\\Btn11_Normal.png", 23, 22, L::kButton, S::kNormal},
    {"Common\\Btn11_Click.png", 23, 22, L::kButton, S::kDown},
    {"Common\\Btn11_Over.png", 23, 22, L::kButton, S::kOver},
    {"Common\\Btn15_Normal.png", 70, 28, L::kButton, S::kNormal, T::kGreen},
    {"Common\\Btn15_Click.png", 70, 28, L::kButton, S::kActive, T::kGreen},
    {"Common\\Btn15_Over.png", 70, 28, L::kButton, S::kOver, T::kGreen},
    {"Common\\Btn16_Normal.png", 70, 28, L::kButton, S::kNormal, T::kBrown},
    {"Common\\Btn16_Click.png", 70, 28, L::kButton, S::kActive, T::kBrown},
    {"Common\\Btn16_Over.png", 70, 28, L::kButton, S::kOver, T::kBrown},

    // Icons laid over the faces.
    {"Common\\IconClose_Normal.png", 13, 13, L::kGlyph, S::kNormal, T::kNeutral, "close"},
    {"Common\\IconMinimize_Normal.png", 13, 13, L::kGlyph, S::kNormal, T::kNeutral, "minimize"},
    {"Common\\IconInfo_Normal.png", 13, 13, L::kGlyph, S::kNormal, T::kNeutral, "info"},
    {"Common\\IconInfo_Click.png", 13, 13, L::kGlyph, S::kDown, T::kNeutral, "info"},
    {"Common\\IconInfo_Over.png", 13, 13, L::kGlyph, S::kOver, T::kNeutral, "info"},
    {"Common\\BtnMenuArrow_Down.png", 13, 13, L::kGlyph, S::kNormal, T::kNeutral, "arrow-down"},
    {"Common\\BtnMenuArrow_Up.png", 13, 13, L::kGlyph, S::kNormal, T::kNeutral, "arrow-up"},
    {"Common\\icon_Notice.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "notice"},
    {"Common\\speaker.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "speaker"},
    {"Common\\Icon_custom.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "custom"},
    {"Common\\SPDIF_Menu.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "menu"},

    // Message and notice dialogs (338 x 248: kind 3 puts its buttons at x 49, 133, 217).
    {"Common\\Dialog.jpg", 338, 248, L::kWindow, S::kNormal, T::kNeutral},
    {"Common\\Dialog2.jpg", 338, 248, L::kWindow, S::kNormal, T::kBlue},
    {"Common\\Dialog3.jpg", 338, 248, L::kWindow, S::kNormal, T::kOrange},

    // Check boxes and radio buttons of the pages.
    {"Common\\CheckBox_Normal.png", 18, 18, L::kCheck, S::kNormal},
    {"Common\\CheckBox_Checked.png", 18, 18, L::kCheck, S::kActive},
    {"Common\\RadioBtn_Normal.png", 18, 18, L::kRadio, S::kNormal},
    {"Common\\RadioBtn_Checked.png", 18, 18, L::kRadio, S::kActive},
    {"Common\\Checkbox_big_0.png", 22, 22, L::kCheck, S::kNormal},
    {"Common\\Checkbox_big_1.png", 22, 22, L::kCheck, S::kActive},

    // Main window: wheel thumbs (normal, muted, smart volume) and its buttons.
    {"Common\\btnWheel_gray.png", 16, 16, L::kThumb, S::kNormal, T::kGrey},
    {"Common\\btnWheel_mute.png", 16, 16, L::kThumb, S::kNormal, T::kRed},
    {"Common\\btnWheel_blue.png", 16, 16, L::kThumb, S::kNormal, T::kBlue},
    {"Common\\BtnSVM_Normal.png", 46, 26, L::kButton, S::kNormal, T::kNeutral, "SMART"},
    {"Common\\BtnSVM_Click.png", 46, 26, L::kButton, S::kActive, T::kNeutral, "SMART"},
    {"Common\\BtnSVM_Over.png", 46, 26, L::kButton, S::kOver, T::kNeutral, "SMART"},
    {"Common\\BtnMute_Normal.png", 46, 26, L::kButton, S::kNormal, T::kNeutral, "MUTE"},
    {"Common\\BtnMute_Click.png", 46, 26, L::kButton, S::kActive, T::kRed, "MUTE"},
    {"Common\\BtnMute_Over.png", 46, 26, L::kButton, S::kOver, T::kNeutral, "MUTE"},
    {"Common\\BtnMovie_Normal.png", 28, 28, L::kButton, S::kNormal, T::kNeutral, "MOV"},
    {"Common\\BtnMovie_Click.png", 28, 28, L::kButton, S::kActive, T::kNeutral, "MOV"},
    {"Common\\BtnMovie_Over.png", 28, 28, L::kButton, S::kOver, T::kNeutral, "MOV"},
    {"Common\\BtnMusic_Normal.png", 28, 28, L::kButton, S::kNormal, T::kNeutral, "MUS"},
    {"Common\\BtnMusic_Click.png", 28, 28, L::kButton, S::kActive, T::kNeutral, "MUS"},
    {"Common\\BtnMusic_Over.png", 28, 28, L::kButton, S::kOver, T::kNeutral, "MUS"},
    {"Common\\BtnGame_Normal.png", 28, 28, L::kButton, S::kNormal, T::kNeutral, "GAM"},
    {"Common\\BtnGame_Click.png", 28, 28, L::kButton, S::kActive, T::kNeutral, "GAM"},
    {"Common\\BtnGame_Over.png", 28, 28, L::kButton, S::kOver, T::kNeutral, "GAM"},
    {"Common\\BtnHIFI_Normal.png", 28, 28, L::kButton, S::kNormal, T::kNeutral, "HiFi"},
    {"Common\\BtnHIFI_Click.png", 28, 28, L::kButton, S::kActive, T::kNeutral, "HiFi"},
    {"Common\\BtnHIFI_Over.png", 28, 28, L::kButton, S::kOver, T::kNeutral, "HiFi"},
    {"Common\\BtnJq_Normal.png", 28, 28, L::kButton, S::kNormal, T::kNeutral, "JQ"},
    {"Common\\BtnJq_Click.png", 28, 28, L::kButton, S::kActive, T::kNeutral, "JQ"},
    {"Common\\BtnJq_Over.png", 28, 28, L::kButton, S::kOver, T::kNeutral, "JQ"},
    {"Common\\SVN.png", 30, 14, L::kLabel, S::kActive, T::kOrange, "SMART"},

    // Status panel: body, mask, device name plates (left of the panel's
    // buttons, which start 100 pixels from its right), volume sticks, logo.
    // The panel lies behind the main window, 7 left of its left edge: wider
    // than the main window (600) by more than that and the three top
    // buttons (100), its buttons and open arrow stay in sight beside it,
    // shut or open.
    {"Status\\USB\\StatusPanel.jpg", 720, 290, L::kStatusPanel},
    {"Status\\StatusPanel_Mask.bmp", 720, 290, L::kMask},
    {"Status\\Logo_db.png", 100, 18, L::kLabel, S::kNormal, T::kNeutral, "Audio Center"},
    {"Status\\VolumeStick_2.png", 12, 96, L::kMeterStick, S::kActive},
    {"Status\\USB\\VolumeStick_1.png", 12, 96, L::kMeterStick, S::kNormal},
    {"Status\\USB\\SmartVol_Line.png", 24, 10, L::kGlyph, S::kActive, T::kOrange, "line"},
    {"Status\\USB\\Tresk.png", 296, 44, L::kLabel, S::kNormal, T::kNeutral, "Pelion Tresk"},
    {"Status\\USB\\Quendal.png", 296, 44, L::kLabel, S::kNormal, T::kNeutral, "Quendal"},
    {"Status\\USB\\common.png", 296, 44, L::kLabel, S::kNormal, T::kNeutral, "Pelion Marlo"},
    {"Convertor\\Blue_screen.jpg", 397, 197, L::kPicture, S::kNormal, T::kBlue},

    // HDMI label, output tab backgrounds and its two click areas.
    {"HDMI\\HDMI.png", 82, 20, L::kLabel, S::kNormal, T::kNeutral, "HDMI"},
    {"HDMI\\subPanel_tab1.png", 50, 197, L::kPage, S::kNormal, T::kBlack},
    {"HDMI\\subPanel_tab2.png", 50, 197, L::kPage, S::kNormal, T::kBlack},
    {"HDMI\\HDMI_On.png", 50, 63, L::kButton, S::kActive, T::kNeutral, "HDMI"},
    {"HDMI\\HDMI_Off.png", 50, 63, L::kButton, S::kNormal, T::kNeutral, "HDMI"},
    {"HDMI\\RCA_On.png", 50, 63, L::kButton, S::kActive, T::kNeutral, "RCA"},
    {"HDMI\\RCA_Off.png", 50, 63, L::kButton, S::kNormal, T::kNeutral, "RCA"},

    // Information dialogs: body (the notice's OK sits at 200, 370) and logos.
    {"Info\\InfoPanel.jpg", 480, 420, L::kWindow, S::kNormal, T::kNeutral},
    {"Info\\Pelion.png", 90, 40, L::kLabel, S::kNormal, T::kNeutral, "Pelion"},
    {"Info\\Vexaro3D.png", 90, 40, L::kLabel, S::kNormal, T::kNeutral, "Vexaro 3D"},
    {"Info\\MagicVoice.png", 90, 40, L::kLabel, S::kNormal, T::kNeutral, "MagicVoice"},
    {"Info\\DB_Live.png", 90, 40, L::kLabel, S::kNormal, T::kNeutral, "DB Live"},
    {"Info\\DB_VS.png", 90, 40, L::kLabel, S::kNormal, T::kNeutral, "DB VS"},
    {"Info\\DB_Headphone.png", 90, 40, L::kLabel, S::kNormal, T::kNeutral, "DB Headphone"},
    {"Info\\DB_PLIIx.png", 90, 40, L::kLabel, S::kNormal, T::kNeutral, "DB PLIIx"},

    // Mixer page: per-line buttons, column panel, lamps, tracks and thumbs.
    {"Mixer\\Mute.png", 13, 12, L::kGlyph, S::kNormal, T::kRed, "muted"},
    {"Mixer\\UnMute.png", 13, 12, L::kGlyph, S::kNormal, T::kNeutral, "speaker"},
    {"Mixer\\BtnRec_Off.png", 13, 12, L::kGlyph, S::kNormal, T::kGrey, "rec"},
    {"Mixer\\BtnRec_On.png", 13, 12, L::kGlyph, S::kActive, T::kRed, "rec"},
    {"Mixer\\Monitor_off.png", 25, 15, L::kButton, S::kNormal, T::kNeutral, "MON"},
    {"Mixer\\Monitor_on.png", 25, 15, L::kButton, S::kActive, T::kNeutral, "MON"},
    {"Mixer\\Advance_Normal.png", 10, 15, L::kButton, S::kNormal, T::kNeutral, "+"},
    {"Mixer\\Advance_Click.png", 10, 15, L::kButton, S::kDown, T::kNeutral, "+"},
    {"Mixer\\Slider\\SliderPanel.png", 36, 150, L::kPage, S::kNormal, T::kNeutral},
    {"Mixer\\Slider\\SliderLED_Black.png", 8, 4, L::kThumb, S::kNormal, T::kBlack},
    {"Mixer\\Slider\\SliderLED_Green.png", 8, 4, L::kThumb, S::kNormal, T::kGreen},
    {"Mixer\\Slider\\SliderLED_Red.png", 8, 4, L::kThumb, S::kNormal, T::kRed},
    {"Mixer\\Slider\\SliderTrack_H_Normal.png", 21, 3, L::kTrack, S::kNormal, T::kBlack},
    {"Mixer\\Slider\\ThumbBtn_H.png", 6, 8, L::kThumb, S::kNormal, T::kNeutral},
    {"Mixer\\Slider\\ThumbBtn_H_gray.png", 6, 8, L::kThumb, S::kDisabled, T::kGrey},
    {"Mixer\\Slider\\SliderTrack_V_Black.png", 3, 66, L::kTrack, S::kNormal, T::kBlack},
    {"Mixer\\Slider\\SliderTrack_V_Green.png", 3, 66, L::kTrack, S::kNormal, T::kGreen},
    {"Mixer\\Slider\\SliderTrack_V_Red.png", 3, 66, L::kTrack, S::kNormal, T::kRed},
    {"Mixer\\Slider\\ThumbBtn_V_Green.png", 11, 6, L::kThumb, S::kNormal, T::kGreen},
    {"Mixer\\Slider\\ThumbBtn_V_Red.png", 11, 6, L::kThumb, S::kNormal, T::kRed},
    {"Mixer\\Slider\\ThumbBtn_V_Gray.png", 11, 6, L::kThumb, S::kDisabled, T::kGrey},
    // The balance set under the wheel: 40 wide, its slider 8 high.
    {"Mixer\\Slider\\master_balance.png", 40, 4, L::kTrack, S::kNormal, T::kBlack},
    {"Mixer\\Slider\\master_balance_thumb.png", 8, 8, L::kThumb, S::kNormal, T::kNeutral},

    // Record option dialogs of skin families 1 and 2; the front-panel warning.
    {"DrasilUI\\checkbox_off.png", 14, 14, L::kCheck, S::kNormal},
    {"DrasilUI\\checkbox_on.png", 14, 14, L::kCheck, S::kActive},
    {"Braex\\checkbox_off.png", 14, 14, L::kCheck, S::kNormal},
    {"Braex\\checkbox_on.png", 14, 14, L::kCheck, S::kActive},
    {"Braex\\Btn1_Normal.png", 70, 24, L::kButton, S::kNormal, T::kOrange},
    {"Braex\\Btn1_Down.png", 70, 24, L::kButton, S::kDown, T::kOrange},
    {"Braex\\Btn1_Over.png", 70, 24, L::kButton, S::kOver, T::kOrange},

    // DSP function list rows: one every 16 pixels, from x 20 in a list window
    // 210 wide, so the backgrounds are 16 high and end inside the window, and
    // a box 3 pixels down stays inside its row.
    {"DSP\\List\\Icon_Plus.png", 12, 12, L::kGlyph, S::kNormal, T::kNeutral, "plus"},
    {"DSP\\List\\RadioBtn_Normal.png", 12, 12, L::kRadio, S::kNormal},
    {"DSP\\List\\RadioBtn_Checked.png", 12, 12, L::kRadio, S::kActive},
    {"DSP\\List\\Checkbox_Normal.png", 12, 12, L::kCheck, S::kNormal},
    {"DSP\\List\\CheckBox_Checked.png", 12, 12, L::kCheck, S::kActive},
    {"DSP\\List\\Checkbox_big_0.png", 22, 22, L::kCheck, S::kNormal},
    {"DSP\\List\\Checkbox_big_1.png", 22, 22, L::kCheck, S::kActive},
    {"DSP\\List\\Title_sub1.png", 180, 16, L::kButton, S::kNormal},
    {"DSP\\List\\Title_sub2.png", 188, 16, L::kRowFace, S::kOver},
    {"DSP\\List\\Arrow_Small.png", 8, 8, L::kGlyph, S::kNormal, T::kNeutral, "arrow-right"},
    {"DSP\\List\\Arrow_Large.png", 12, 12, L::kGlyph, S::kNormal, T::kNeutral, "arrow-right"},
    {"DSP\\List\\Icon_info.png", 14, 14, L::kGlyph, S::kNormal, T::kNeutral, "info"},

    // Speaker shifter and upmix rooms: the room background sets the view size
    // (158 x 157, room area inset 16); the sound-field colours are twice the
    // shape's height so the dimension can slide them by a whole shape.
    {"DSP\\Shifter\\ShifteBG.png", 158, 157, L::kPicture, S::kNormal, T::kNeutral},
    {"DSP\\Shifter\\ShifteBG_blue.png", 158, 157, L::kPicture, S::kNormal, T::kBlue},
    {"DSP\\Shifter\\ShifteBG_red.png", 158, 157, L::kPicture, S::kNormal, T::kRed},
    {"DSP\\Shifter\\ProLIIx_mask.png", 158, 157, L::kFrame, S::kNormal, T::kBlue},
    {"DSP\\Shifter\\DTS-NEO_Mask.png", 158, 157, L::kFrame, S::kNormal, T::kRed},
    {"DSP\\Shifter\\mask.png", 100, 100, L::kFieldShape},
    {"DSP\\Shifter\\fliter_blue.png", 100, 200, L::kFieldColours, S::kNormal, T::kBlue},
    {"DSP\\Shifter\\fliter_red.png", 100, 200, L::kFieldColours, S::kNormal, T::kRed},
    // The volume panel's drawn sliders: horizontal cells 38 x 16.
    {"DSP\\Shifter\\slidebar_dB_1.png", 34, 6, L::kTrack, S::kNormal, T::kBlack},
    {"DSP\\Shifter\\slidebar_dB_2.png", 34, 6, L::kTrack, S::kNormal, T::kOrange},
    {"DSP\\Shifter\\Thumb.png", 6, 10, L::kThumb},
    {"DSP\\Shifter\\vert\\slidebar_dB_1.png", 6, 60, L::kTrack, S::kNormal, T::kBlack},
    {"DSP\\Shifter\\vert\\slidebar_dB_2.png", 6, 60, L::kTrack, S::kNormal, T::kOrange},
    {"DSP\\Shifter\\vert\\Thumb.png", 10, 6, L::kThumb},
    {"DSP\\Shifter\\circle\\slidebar_dB_1.png", 40, 40, L::kTrack, S::kNormal, T::kBlack},
    {"DSP\\Shifter\\circle\\slidebar_dB_2.png", 40, 40, L::kTrack, S::kNormal, T::kOrange},
    {"DSP\\Shifter\\circle\\Thumb.png", 8, 8, L::kThumb},
    {"DSP\\Shifter\\Icon_Vol.png", 15, 15, L::kGlyph, S::kNormal, T::kNeutral, "speaker"},
    {"DSP\\Shifter\\Btn8_Icon_Plus.png", 11, 11, L::kGlyph, S::kNormal, T::kNeutral, "plus"},
    {"DSP\\Shifter\\Btn8_Icon_Minus.png", 11, 11, L::kGlyph, S::kNormal, T::kNeutral, "minus"},
    {"DSP\\Shifter\\Icon_RotateLeft.png", 17, 17, L::kGlyph, S::kNormal, T::kNeutral, "rotate-left"},
    {"DSP\\Shifter\\Icon_RotateRight.png", 17, 17, L::kGlyph, S::kNormal, T::kNeutral, "rotate-right"},
    {"DSP\\Shifter\\Icon_RotateAuto.png", 17, 17, L::kGlyph, S::kNormal, T::kNeutral, "rotate-auto"},
    {"DSP\\Shifter\\Icon_RotateFree.png", 17, 17, L::kGlyph, S::kNormal, T::kNeutral, "rotate-free"},
    {"DSP\\Shifter\\speaker\\Head_1.png", 26, 26, L::kGlyph, S::kNormal, T::kNeutral, "head"},
#define KESTREL_SKIN_SPEAKER(name)                                                                 \
  {"DSP\\Shifter\\speaker\\speaker_" name "_normal.png", 22, 22, L::kSpeaker, S::kNormal, T::kNeutral, name}, \
      {"DSP\\Shifter\\speaker\\speaker_" name "_disable.png", 22, 22, L::kSpeaker, S::kDisabled, T::kNeutral, name}, \
      {"DSP\\Shifter\\speaker\\speaker_" name "_base.png", 22, 22, L::kMarker, S::kNormal, T::kNeutral, name}
    KESTREL_SKIN_SPEAKER("L"), KESTREL_SKIN_SPEAKER("R"), KESTREL_SKIN_SPEAKER("C"), KESTREL_SKIN_SPEAKER("Sub"),
    KESTREL_SKIN_SPEAKER("Ls"), KESTREL_SKIN_SPEAKER("Rs"), KESTREL_SKIN_SPEAKER("Lb"), KESTREL_SKIN_SPEAKER("Rb"),
#undef KESTREL_SKIN_SPEAKER

    // Upmix (2x) control set.
    // Track lengths fit the set's slider places: 72 across, 60 down.
    {"DSP\\2xFunc\\sliderTrack_H.png", 72, 4, L::kTrack, S::kNormal, T::kBlack},
    {"DSP\\2xFunc\\SliderThumbBtn_H_Normal.png", 10, 14, L::kThumb},
    {"DSP\\2xFunc\\SliderThumbBtn_H_Over.png", 10, 14, L::kThumb, S::kOver},
    {"DSP\\2xFunc\\sliderTrack_V.png", 4, 60, L::kTrack, S::kNormal, T::kBlack},
    {"DSP\\2xFunc\\SliderThumbBtn_V_Normal.png", 14, 10, L::kThumb},
    {"DSP\\2xFunc\\SliderThumbBtn_V_Over.png", 14, 10, L::kThumb, S::kOver},
    {"DSP\\2xFunc\\Icon_01.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "1"},
    {"DSP\\2xFunc\\Icon_02.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "2"},
    {"DSP\\2xFunc\\Icon_03.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "3"},
    {"DSP\\2xFunc\\Icon_04.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "4"},
    {"DSP\\2xFunc\\Music.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "music"},
    {"DSP\\2xFunc\\Movie.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "movie"},

    // Headphone rooms and virtual-speaker modes: pictures fill the 158 x 157
    // picture rectangle, the mode buttons the 38 x 15 room-button places.
    {"DSP\\DH\\DH1.png", 158, 157, L::kPicture, S::kNormal, T::kBlue, "Room 1"},
    {"DSP\\DH\\DH2.png", 158, 157, L::kPicture, S::kNormal, T::kBlue, "Room 2"},
    {"DSP\\DH\\DH3.png", 158, 157, L::kPicture, S::kNormal, T::kBlue, "Room 3"},
    {"DSP\\DH\\DVS_1.png", 158, 157, L::kPicture, S::kNormal, T::kGreen, "Wide"},
    {"DSP\\DH\\DVS_2.png", 158, 157, L::kPicture, S::kNormal, T::kGreen, "Reference"},
    {"DSP\\DH\\Icon_DVS1_normal.png", 38, 15, L::kButton, S::kNormal, T::kNeutral, "VS 1"},
    {"DSP\\DH\\Icon_DVS1_checked.png", 38, 15, L::kButton, S::kActive, T::kNeutral, "VS 1"},
    {"DSP\\DH\\Icon_DVS2_normal.png", 38, 15, L::kButton, S::kNormal, T::kNeutral, "VS 2"},
    {"DSP\\DH\\Icon_DVS2_checked.png", 38, 15, L::kButton, S::kActive, T::kNeutral, "VS 2"},

    // Speaker test page (200 x 200).
    {"DSP\\SpeakerTest\\SpeakerTest_scene.png", 200, 200, L::kPicture, S::kNormal, T::kNeutral},
    {"DSP\\SpeakerTest\\SPKTest_HP.png", 200, 200, L::kPicture, S::kNormal, T::kNeutral, "Headphones"},
    {"DSP\\SpeakerTest\\HP_top_Normal.png", 60, 24, L::kLabel, S::kNormal, T::kNeutral, "HP"},
#define KESTREL_SKIN_TEST_SPEAKER(file, name)                                                            \
  {"DSP\\SpeakerTest\\" file "_Normal.png", 32, 32, L::kSpeaker, S::kNormal, T::kNeutral, name}, \
      {"DSP\\SpeakerTest\\" file "_Click.png", 32, 32, L::kSpeaker, S::kActive, T::kNeutral, name}
    KESTREL_SKIN_TEST_SPEAKER("L", "L"), KESTREL_SKIN_TEST_SPEAKER("R", "R"),
    KESTREL_SKIN_TEST_SPEAKER("Ls", "Ls"), KESTREL_SKIN_TEST_SPEAKER("Rs", "Rs"),
    KESTREL_SKIN_TEST_SPEAKER("Lb", "Lb"), KESTREL_SKIN_TEST_SPEAKER("Rb", "Rb"),
    KESTREL_SKIN_TEST_SPEAKER("Center", "C"), KESTREL_SKIN_TEST_SPEAKER("Sub", "Sub"),
    KESTREL_SKIN_TEST_SPEAKER("HP_Left", "L"), KESTREL_SKIN_TEST_SPEAKER("HP_Right", "R"),
#undef KESTREL_SKIN_TEST_SPEAKER
    {"DSP\\SpeakerTest\\Icon_2_normal.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "play"},
    {"DSP\\SpeakerTest\\Icon_2_checked.png", 16, 16, L::kGlyph, S::kActive, T::kNeutral, "play"},
    {"DSP\\SpeakerTest\\Icon_3_normal.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "stop"},
    {"DSP\\SpeakerTest\\Icon_3_checked.png", 16, 16, L::kGlyph, S::kActive, T::kNeutral, "stop"},

    // Equalizer and environment pages: the band sliders fill the 80-px band height.
    {"SoundEffect\\SliderTrack_Black.png", 4, 80, L::kTrack, S::kNormal, T::kBlack},
    {"SoundEffect\\SliderTrack_Blue.png", 4, 80, L::kTrack, S::kNormal, T::kBlue},
    {"SoundEffect\\Thumb.png", 14, 8, L::kThumb},
    {"SoundEffect\\Env1.png", 24, 18, L::kGlyph, S::kNormal, T::kNeutral, "room-1"},
    {"SoundEffect\\Env2.png", 24, 18, L::kGlyph, S::kNormal, T::kNeutral, "room-2"},
    {"SoundEffect\\Env3.png", 24, 18, L::kGlyph, S::kNormal, T::kNeutral, "room-3"},
    {"SoundEffect\\Env4.png", 24, 18, L::kGlyph, S::kNormal, T::kNeutral, "room-4"},
    {"SoundEffect\\Env1_click.png", 24, 18, L::kGlyph, S::kActive, T::kNeutral, "room-1"},
    {"SoundEffect\\Env2_click.png", 24, 18, L::kGlyph, S::kActive, T::kNeutral, "room-2"},
    {"SoundEffect\\Env3_click.png", 24, 18, L::kGlyph, S::kActive, T::kNeutral, "room-3"},
    {"SoundEffect\\Env4_click.png", 24, 18, L::kGlyph, S::kActive, T::kNeutral, "room-4"},
    {"SoundEffect\\EnvSize_1.bmp", 80, 80, L::kPicture, S::kNormal, T::kNeutral, "Small"},
    {"SoundEffect\\EnvSize_2.bmp", 80, 80, L::kPicture, S::kNormal, T::kNeutral, "Medium"},
    {"SoundEffect\\EnvSize_3.bmp", 80, 80, L::kPicture, S::kNormal, T::kNeutral, "Large"},

    // Karaoke page (its sliders also serve the VoIP and game pages).
    {"Karaoke\\ScrollBar.png", 120, 6, L::kTrack, S::kNormal, T::kBlack},
    {"Karaoke\\ColorBar.png", 120, 6, L::kTrack, S::kNormal, T::kOrange},
    {"Karaoke\\Thumb.png", 10, 14, L::kThumb},
    {"Karaoke\\IconMonster_Normal.png", 20, 20, L::kGlyph, S::kNormal, T::kNeutral, "letter-M"},
    {"Karaoke\\IconMonster_Click.png", 20, 20, L::kGlyph, S::kActive, T::kNeutral, "letter-M"},
    {"Karaoke\\IconCartoon_Normal.png", 20, 20, L::kGlyph, S::kNormal, T::kNeutral, "letter-C"},
    {"Karaoke\\IconCartoon_Click.png", 20, 20, L::kGlyph, S::kActive, T::kNeutral, "letter-C"},
    {"Karaoke\\IconMale_Normal.png", 20, 20, L::kGlyph, S::kNormal, T::kNeutral, "letter-\xE2\x99\x82"},
    {"Karaoke\\IconMale_Click.png", 20, 20, L::kGlyph, S::kActive, T::kNeutral, "letter-\xE2\x99\x82"},
    {"Karaoke\\IconFemale_Normal.png", 20, 20, L::kGlyph, S::kNormal, T::kNeutral, "letter-\xE2\x99\x80"},
    {"Karaoke\\IconFemale_Click.png", 20, 20, L::kGlyph, S::kActive, T::kNeutral, "letter-\xE2\x99\x80"},

    // Flexible bass page: the scene fills its rectangle (160, 70)-(404, 187).
    {"bass\\FlexBass_BG.png", 244, 117, L::kPicture, S::kNormal, T::kNeutral},
    {"bass\\SceneMask.png", 244, 117, L::kSceneCover},
    {"bass\\headphone.png", 24, 24, L::kGlyph, S::kNormal, T::kNeutral, "headphones"},
    {"bass\\Headphone_Large.png", 40, 40, L::kGlyph, S::kNormal, T::kNeutral, "headphones"},
    {"bass\\L_Small.png", 20, 20, L::kSpeaker, S::kNormal, T::kNeutral, "L"},
    {"bass\\L_Large.png", 32, 32, L::kSpeaker, S::kNormal, T::kNeutral, "L"},
    {"bass\\R_Small.png", 20, 20, L::kSpeaker, S::kNormal, T::kNeutral, "R"},
    {"bass\\R_Large.png", 32, 32, L::kSpeaker, S::kNormal, T::kNeutral, "R"},
    {"bass\\LS_Small.png", 20, 20, L::kSpeaker, S::kNormal, T::kNeutral, "LS"},
    {"bass\\LS_Large.png", 32, 32, L::kSpeaker, S::kNormal, T::kNeutral, "LS"},
    {"bass\\RS_Small.png", 20, 20, L::kSpeaker, S::kNormal, T::kNeutral, "RS"},
    {"bass\\RS_Large.png", 32, 32, L::kSpeaker, S::kNormal, T::kNeutral, "RS"},
    {"bass\\LB_Small.png", 20, 20, L::kSpeaker, S::kNormal, T::kNeutral, "LB"},
    {"bass\\LB_Large.png", 32, 32, L::kSpeaker, S::kNormal, T::kNeutral, "LB"},
    {"bass\\RB_Small.png", 20, 20, L::kSpeaker, S::kNormal, T::kNeutral, "RB"},
    {"bass\\RB_Large.png", 32, 32, L::kSpeaker, S::kNormal, T::kNeutral, "RB"},
    {"bass\\Center_Small.png", 20, 20, L::kSpeaker, S::kNormal, T::kNeutral, "C"},
    {"bass\\Center_Large.png", 32, 32, L::kSpeaker, S::kNormal, T::kNeutral, "C"},
    {"bass\\Subwoofer.png", 24, 24, L::kSpeaker, S::kActive, T::kNeutral, "Sub"},
    {"bass\\ScrollBar.png", 244, 6, L::kTrack, S::kNormal, T::kBlack},
    {"bass\\ColorBar.png", 244, 6, L::kTrack, S::kNormal, T::kOrange},
    {"bass\\Thumb.png", 10, 14, L::kThumb},

    // VoIP page: layers drawn at one point, the first opaque, the others over it.
    {"Voip\\Voip_bg.png", 240, 170, L::kPicture, S::kNormal, T::kNeutral},
    {"Voip\\AEC_bg.png", 240, 170, L::kGlyph, S::kNormal, T::kGrey, "aec"},
    {"Voip\\MicArray.png", 240, 170, L::kGlyph, S::kActive, T::kOrange, "mic-array"},
    {"Voip\\Voip_Env.png", 240, 170, L::kGlyph, S::kNormal, T::kNeutral, "talker"},
    {"Voip\\AEC_On.png", 240, 170, L::kGlyph, S::kActive, T::kOrange, "aec"},

    // Game audio page and its demonstration view.
    {"Jq30\\DemoBG.png", 200, 150, L::kPicture, S::kNormal, T::kNeutral},
    {"Jq30\\Icon_2_normal.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "play"},
    {"Jq30\\Icon_2_checked.png", 16, 16, L::kGlyph, S::kActive, T::kNeutral, "play"},
    {"Jq30\\Icon_3_normal.png", 16, 16, L::kGlyph, S::kNormal, T::kNeutral, "stop"},
    {"Jq30\\Icon_3_checked.png", 16, 16, L::kGlyph, S::kActive, T::kNeutral, "stop"},
    {"Jq30\\Checkbox_Normal.png", 18, 18, L::kCheck, S::kNormal},
    {"Jq30\\Checkbox_Checked.png", 18, 18, L::kCheck, S::kActive},

    // Vocal effects page buttons (Add, Remove, App List: 50 x 16).
    {"Cadrelle\\btn1.png", 50, 16, L::kButton, S::kNormal, T::kBlue},
    {"Cadrelle\\btn2.png", 50, 16, L::kButton, S::kActive, T::kBlue},
};

// Status panel places: the expand distance and owner offset of the panel,
// then where its texts, stick and meter go: up to eight DSP modes 12 pixels
// apart above the EQ line, the two output lines, the two rows of
// application modes, the meter right of them all.
const std::vector<SkinText> kTexts = {
    {"Position.ini", "[POS]\r\nSTATUS_PANEL_EXPAND_Y=253\r\nSTATUS_PANEL_OFFSET=7,11\r\n"},
    {"Status\\Position.ini",
     "[POS]\r\nVOLUME_POS=83,90\r\nDSP_MODE_POS=120,90\r\nEQ_EFFECT_POS=120,190\r\nOUTPUT_DEVICE_POS=120,206\r\n"
     "APP_MODE_POS=120,236\r\nSPECTRUM_POS=290,67,460,235\r\n"},
};

}  // namespace

const std::vector<SkinImage>& DefaultSkinImages() { return kImages; }
const std::vector<SkinText>& DefaultSkinTexts() { return kTexts; }

std::string ImageKind(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "png" || ext == "jpg" || ext == "bmp" ? ext : "";
}

}  // namespace skin
