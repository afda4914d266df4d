// Where a person's pointer goes on the control application's windows in
// the default skin (an R307's layout, without the hook switch unless said),
// for the tests and benchmarks that drive the application on a screen. The
// main window's spots are in its own pixels from its top-left corner.
#pragma once
#include <array>
#include <cmath>

namespace ktest::app_spots {

struct Spot {
  int x, y;
};
struct Area {
  int x, y, width, height;
};

// The tab buttons, in tab order.
constexpr Spot kMainTab{75, 333};
constexpr Spot kMixerTab{153, 333};
constexpr Spot kEffectTab{231, 333};
constexpr Spot kKaraokeTab{309, 333};
constexpr std::array<Spot, 4> kTabs{kMainTab, kMixerTab, kEffectTab, kKaraokeTab};

constexpr Spot kRockPreset{314, 191};
constexpr Spot kMute{559, 188};
constexpr Spot kSampleRateArrow{218, 110};
constexpr Spot kMusicMode{534, 234};
constexpr Spot kHifiMode{534, 266};
// The bottom row's right button, on a device with the hook switch.
constexpr Spot kHook{548, 264};

// The volume wheel: its centre, the radius its thumb runs on, and the
// thumb's angle at full volume (radians; turning counter-clockwise lowers it).
constexpr Spot kWheelCentre{531, 108};
constexpr double kWheelRadius = 27;
constexpr double kWheelFull = -3.14159265358979323846 / 4;
// The thumb's place at `angle`.
inline Spot WheelThumbAt(double angle) {
  return {kWheelCentre.x + static_cast<int>(std::lround(kWheelRadius * std::cos(angle))),
          kWheelCentre.y - static_cast<int>(std::lround(kWheelRadius * std::sin(angle)))};
}

// Places that show what a click did: the page under the tabs, the Rock
// button (its selected face), the wheel's face (its mute image).
constexpr Area kPage{30, 60, 430, 190};
constexpr Area kRockButton{290, 183, 50, 16};
constexpr Area kWheelFace{495, 72, 72, 72};
// The equalizer's preset name box on the Effect tab: the white inside of
// its frame, where the typed name shows.
constexpr Area kPresetNameBox{351, 242, 70, 14};
// The "+" button beside it that adds the name as a user preset.
constexpr Spot kPresetAddButton{433, 248};

// The status panel: how far it slides out above the main window, and the
// centres of its buttons (27 x 27) in a panel of that size: close,
// minimise, information, the open arrow.
constexpr int kPanelExpand = 253;
constexpr int kPanelButton = 27;
inline std::array<Spot, 4> PanelButtons(int width, int height) {
  const int top = 8 + kPanelButton / 2;
  return {Spot{width - 15 - kPanelButton / 2, top}, Spot{width - 15 - kPanelButton - 2 - kPanelButton / 2, top},
          Spot{width - 15 - 2 * (kPanelButton + 2) - kPanelButton / 2, top},
          Spot{width - 16 - kPanelButton / 2, height - 10 - kPanelButton / 2}};
}

// The About box's "Dsp Info" button (80 x 30), centred below its ASIO row.
constexpr Spot kDspInfo{326, 357};

}  // namespace ktest::app_spots
