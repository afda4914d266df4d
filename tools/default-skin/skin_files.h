// The default skin's contents as data: every file the application's windows
// load from the skin folder, with its size and how it is drawn. The painter
// and the writer work from this one table.
#pragma once
#include <string>
#include <vector>

namespace skin {

// What a picture shows; the painter draws each the same way wherever it
// appears, so the skin looks of a piece.
enum class Look {
  kMainWindow,    // the main window's body: title strip, page frame, knob
  kStatusPanel,   // the floating status panel's body
  kWindow,        // a dialog's body with a title strip
  kMask,          // BMP: white where the window is cut (rounded corners)
  kPage,          // a page background in its tone
  kButton,        // a button face in its state, label optional
  kRowFace,       // the selected DSP row: a face 5 pixels in from the left and 3 from the right,
                  // over the same box as the row's plain face (drawn 5 pixels to the right)
  kGlyph,         // a small icon on a transparent ground (text names it)
  kCheck,         // a check box, ticked when the state is kActive
  kRadio,         // a radio button, chosen when the state is kActive
  kTrack,         // a slider track (horizontal when wider than high)
  kThumb,         // a slider thumb
  kPicture,       // a framed picture with its text in the middle
  kLabel,         // a name plate (logos, device names)
  kFrame,         // a border on a transparent ground, drawn over a picture
  kFieldShape,    // alpha shape of the upmix sound field
  kFieldColours,  // colours of a sound field, twice its shape's height
  kSceneCover,    // half-dark cover laid over a switched-off scene
  kSpeaker,       // a speaker of a room in its state, with its name
  kMarker,        // a speaker's default place in the room: a dashed ring
  kMeterStick,    // the status panel's volume stick (kActive: filled)
};

enum class State { kNormal, kOver, kDown, kDisabled, kActive };

enum class Tone { kNeutral, kBlack, kBrown, kGreen, kBlue, kRed, kOrange, kGrey };

struct SkinImage {
  const char* path;  // below the skin folder, Windows separators
  int width;
  int height;
  Look look;
  State state = State::kNormal;
  Tone tone = Tone::kNeutral;
  const char* text = "";  // label, glyph name or picture caption
};

struct SkinText {
  const char* path;
  const char* content;
};

// The corner radius the window bodies and their masks share.
constexpr int kWindowCornerRadius = 14;

const std::vector<SkinImage>& DefaultSkinImages();
const std::vector<SkinText>& DefaultSkinTexts();

// "png", "jpg" or "bmp" from the path's end (lower case), else "".
std::string ImageKind(const std::string& path);

}  // namespace skin
