// The default skin's drawing. Dark bodies where the application writes
// light text (main window, pages, buttons), light bodies where it writes
// black text (the status panel's content, the dialogs' content). State
// colours: normal slate, hover lighter with a bright rim, pressed dark with
// an orange rim, disabled flat grey, active orange.
#include "tools/default-skin/skin_painter.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace skin {

namespace {

// Colour channels as fractions from 0 to 1, the form cairo's source and gradient calls take.
struct Rgb {
  double r, g, b;
};

// Splits a 0xRRGGBB literal into its three bytes and scales each by 1/255; for example
// Hex(0xFF8000) gives {1.0, about 0.502, 0.0}. Bits above the low 24 are masked away.
constexpr Rgb Hex(unsigned v) { return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0}; }

// The shared palette: body, border and strip colours for the dark surfaces, two text colours for
// them, the accent orange, and the paper and ink pair for light content areas.
const Rgb kBody = Hex(0x1E232A);
const Rgb kBodyLight = Hex(0x2A313A);
const Rgb kBorder = Hex(0x5A6672);
const Rgb kStrip = Hex(0x323A45);
const Rgb kText = Hex(0xE6E6E6);
const Rgb kDimText = Hex(0x8A9099);
const Rgb kOrange = Hex(0xE4822F);
const Rgb kPaper = Hex(0xD8DCE0);
const Rgb kInk = Hex(0x1A1D21);

// Maps each tone to its accent colour for rims, glyphs, tracks and frames. The neutral tone falls
// out of the switch to a pale fallback, and orange reuses the palette's accent so the two stay
// identical.
Rgb ToneColour(Tone tone) {
  switch (tone) {
    case Tone::kBlack: return Hex(0x0E1013);
    case Tone::kBrown: return Hex(0x7A5A3A);
    case Tone::kGreen: return Hex(0x3FA34D);
    case Tone::kBlue: return Hex(0x3C8DDE);
    case Tone::kRed: return Hex(0xD9443C);
    case Tone::kOrange: return kOrange;
    case Tone::kGrey: return Hex(0x6B7078);
    case Tone::kNeutral: break;
  }
  return Hex(0xB8C2CC);
}

// Page and picture grounds: dark, tinted by the tone.
Rgb GroundColour(Tone tone) {
  // Tones without an entry here, neutral and grey among them, take the default ground.
  switch (tone) {
    case Tone::kBlack: return Hex(0x15181C);
    case Tone::kBrown: return Hex(0x2E241C);
    case Tone::kGreen: return Hex(0x1B2A21);
    case Tone::kBlue: return Hex(0x1C3350);
    case Tone::kRed: return Hex(0x45221F);
    case Tone::kOrange: return Hex(0x8A4A1E);
    default: break;
  }
  return Hex(0x262B33);
}

// Linear blend: t = 0 returns a, t = 1 returns b, t = 0.5 the midpoint. Lighter and Darker blend
// toward white and black, so Lighter(c, 0.15) moves each channel 15% of the way to 1.
Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Rgb Lighter(Rgb c, double t) { return Mix(c, {1, 1, 1}, t); }
Rgb Darker(Rgb c, double t) { return Mix(c, {0, 0, 0}, t); }

// Sets a flat source colour; alpha defaults to opaque.
void Set(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Adds a closed rounded rectangle as a new sub-path, so several can share one path, as the
// headphone cups and the mask's corner cut do. The radius is clamped to half the shorter side: w =
// 20, h = 6, r = 4 gives r = 3, a pill with fully round ends. The arcs run top-right,
// bottom-right, bottom-left, top-left, clockwise on screen since cairo's y axis points down.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A vertical gradient from a lighter top to a darker bottom.
void FillGradient(cairo_t* cr, Rgb c, double y0, double y1) {
  // The top is 10% toward white and the bottom 12% toward black. The path is preserved so callers
  // can stroke a rim along it; otherwise they must clear it with cairo_new_path before starting
  // another shape. The pattern can be released once set, because the source keeps its own
  // reference.
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  const Rgb top = Lighter(c, 0.10), bottom = Darker(c, 0.12);
  cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, p);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(p);
}

// Centred text, shrunk until it fits the box less `margin` on each side.
void CentredText(cairo_t* cr, const std::string& text, double x, double y, double w, double h, Rgb colour,
                 bool bold = true, double maxSize = 13, double margin = 2) {
  // An empty label draws nothing and leaves the source colour untouched.
  if (text.empty()) return;
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  // The start size is capped at 60% of the box height: a 24-pixel box with maxSize 13 starts at
  // min(13, 14.4) = 13. Each pass measures the ink and drops half a point until it fits w - 2 *
  // margin; at 6 points it stops shrinking, so very long text can run past the box.
  double size = std::min(maxSize, h * 0.6);
  cairo_text_extents_t ext;
  for (;;) {
    cairo_set_font_size(cr, size);
    cairo_text_extents(cr, text.c_str(), &ext);
    if (ext.width <= w - 2 * margin || size <= 6) break;
    size -= 0.5;
  }
  Set(cr, colour);
  // Centres the ink box rather than the advance box: subtracting the bearings puts the glyphs'
  // visible extent in the middle, and rounding to whole pixels keeps the baseline crisp. y is the
  // box's top, which lets callers move text down by passing an offset there.
  cairo_move_to(cr, std::round(x + (w - ext.width) / 2 - ext.x_bearing),
                std::round(y + (h - ext.height) / 2 - ext.y_bearing));
  cairo_show_text(cr, text.c_str());
}

// Draws bold text with its baseline at `baseline` and its start at x, with no fitting or centring.
void LeftText(cairo_t* cr, const std::string& text, double x, double baseline, double size, Rgb colour) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  Set(cr, colour);
  cairo_move_to(cr, x, baseline);
  cairo_show_text(cr, text.c_str());
}

// The colours of one button state: body fill, one-pixel rim, label, plus a vertical offset applied
// to the label.
struct Face {
  Rgb fill, rim, text;
  double shift;  // pressed content moves down by a pixel
};

// The base body is a fixed slate, or for a coloured tone a blend 35% of the way to that tone's
// accent, so tinted buttons stay dark. Over lightens that by 15% with a pale rim; down darkens it
// by 35% with orange rim and label and the one-pixel shift; disabled ignores the tone entirely;
// normal falls through to the base with a mid rim and light text.
Face ButtonFace(State state, Tone tone) {
  const Rgb tint = tone == Tone::kNeutral ? Hex(0x3A4350) : Mix(Hex(0x3A4350), ToneColour(tone), 0.35);
  switch (state) {
    case State::kOver: return {Lighter(tint, 0.15), Hex(0xA9BACB), {1, 1, 1}, 0};
    case State::kDown: return {Darker(tint, 0.35), kOrange, kOrange, 1};
    // Light and flat: the buttons write a disabled label in dark grey.
    case State::kDisabled: return {Hex(0x8A9099), Hex(0x6B7078), Hex(0x3F4348), 0};
    case State::kActive: {
      // The neutral face stays dark under an orange rim: the buttons write
      // an active label in light cyan, teal or orange.
      if (tone == Tone::kNeutral) return {Darker(tint, 0.2), kOrange, kOrange, 0};
      // An active coloured button is filled with its accent and labelled in ink; green and brown
      // take orange instead of their own colour. The rim is the fill lightened by 40%.
      const Rgb on = tone == Tone::kGreen || tone == Tone::kBrown ? kOrange : ToneColour(tone);
      return {on, Lighter(on, 0.4), kInk, 0};
    }
    case State::kNormal: break;
  }
  return {tint, Hex(0x65717E), kText, 0};
}

// Disabled wins over everything, then any non-neutral tone gives its accent whatever the state;
// only neutral glyphs change with hover, press and activation.
Rgb GlyphColour(const SkinImage& image) {
  if (image.state == State::kDisabled) return Hex(0x6B7078);
  if (image.tone != Tone::kNeutral) return ToneColour(image.tone);
  switch (image.state) {
    case State::kOver: return {1, 1, 1};
    case State::kDown:
    case State::kActive: return kOrange;
    default: break;
  }
  return Hex(0xD0D6DC);
}

// The rectangle sits half a pixel in and one pixel smaller so the one-pixel rim lands on whole
// pixels. The corner radius is 4, or a quarter of the height on short buttons: a 12-pixel button
// gets 3.
void PaintButton(cairo_t* cr, const SkinImage& im) {
  const Face face = ButtonFace(im.state, im.tone);
  const double r = std::min(4.0, im.height / 4.0);
  RoundedRect(cr, 0.5, 0.5, im.width - 1, im.height - 1, r);
  FillGradient(cr, face.fill, 0, im.height);
  Set(cr, face.rim);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // The label keeps clear of the rim: 1 pixel of rim and 3 of face each side.
  CentredText(cr, im.text, 0, face.shift, im.width, im.height, face.text, true, 13, 4);
}

// Fills a triangle whose tip is s from (cx, cy) along `angle`, with its back edge 0.6 s behind the
// centre and 1.6 s tall. Angle 0 points right and pi/2 points down, since y grows downward. Save
// and restore keep the translation and rotation from reaching later drawing.
void Arrow(cairo_t* cr, double cx, double cy, double s, double angle) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, angle);
  cairo_move_to(cr, s, 0);
  cairo_line_to(cr, -s * 0.6, -s * 0.8);
  cairo_line_to(cr, -s * 0.6, s * 0.8);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Fills a speaker in an s-by-s box at (x, y): a block on the left 0.3 s tall, widening into a cone
// that spans 0.1 s to 0.9 s vertically at x + 0.55 s. The fill consumes the path.
void SpeakerShape(cairo_t* cr, double x, double y, double s) {
  cairo_move_to(cr, x, y + s * 0.35);
  cairo_line_to(cr, x + s * 0.25, y + s * 0.35);
  cairo_line_to(cr, x + s * 0.55, y + s * 0.1);
  cairo_line_to(cr, x + s * 0.55, y + s * 0.9);
  cairo_line_to(cr, x + s * 0.25, y + s * 0.65);
  cairo_line_to(cr, x, y + s * 0.65);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// Chooses a drawing by the image's text; texts matching no branch fall to the ringed-text case at
// the end. Sizes scale with s, the shorter side, so a glyph stays round in a non-square box. The
// default line width is s / 8 but never below 1.5: s = 16 gives 2, s = 10 gives 1.5. Several
// branches set their own width.
void PaintGlyph(cairo_t* cr, const SkinImage& im) {
  const double w = im.width, h = im.height, s = std::min(w, h);
  const double cx = w / 2, cy = h / 2;
  const std::string g = im.text;
  Set(cr, GlyphColour(im));
  cairo_set_line_width(cr, std::max(1.5, s / 8));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  if (g == "close") {
    const double d = s * 0.3;
    cairo_move_to(cr, cx - d, cy - d);
    cairo_line_to(cr, cx + d, cy + d);
    cairo_move_to(cr, cx + d, cy - d);
    cairo_line_to(cr, cx - d, cy + d);
    cairo_stroke(cr);
  } else if (g == "minimize" || g == "minus") {
    // Minimize sits low, at 72% of the height; minus is centred.
    const double y = g == "minimize" ? h * 0.72 : cy;
    cairo_move_to(cr, w * 0.2, y);
    cairo_line_to(cr, w * 0.8, y);
    cairo_stroke(cr);
  } else if (g == "plus") {
    cairo_move_to(cr, w * 0.2, cy);
    cairo_line_to(cr, w * 0.8, cy);
    cairo_move_to(cr, cx, h * 0.2);
    cairo_line_to(cr, cx, h * 0.8);
    cairo_stroke(cr);
  } else if (g == "info") {
    cairo_set_line_width(cr, 1.2);
    cairo_arc(cr, cx, cy, s / 2 - 1, 0, 2 * M_PI);
    cairo_stroke(cr);
    // The letter's box is moved half a pixel down, and its size may reach 80% of s.
    CentredText(cr, "i", 0, 0.5, w, h, GlyphColour(im), true, s * 0.8);
  } else if (g == "arrow-down" || g == "arrow-up" || g == "arrow-right") {
    // Down and up are quarter turns of the right-pointing arrow; the remaining name, arrow-right,
    // keeps angle 0.
    const double angle = g == "arrow-down" ? M_PI / 2 : g == "arrow-up" ? -M_PI / 2 : 0;
    Arrow(cr, cx, cy, s * 0.35, angle);
  } else if (g == "notice") {
    // The triangle spans the whole box less a pixel of margin; the "!" is drawn in ink over the
    // filled triangle, its box shifted 2 pixels down toward the wider base.
    cairo_move_to(cr, cx, 1);
    cairo_line_to(cr, w - 1, h - 1);
    cairo_line_to(cr, 1, h - 1);
    cairo_close_path(cr);
    cairo_fill(cr);
    CentredText(cr, "!", 0, 2, w, h - 1, kInk, true, s * 0.7);
  } else if (g == "speaker" || g == "muted") {
    // The speaker's box is s - 1 wide starting at x = 1. The sound wave is an arc of radius 0.3 s
    // centred at 0.55 s, spanning 45 degrees either side of horizontal; the muted form crosses an
    // X to the right of the cone instead.
    SpeakerShape(cr, 1, 0, s - 1);
    cairo_set_line_width(cr, 1.2);
    if (g == "speaker") {
      cairo_arc(cr, s * 0.55, cy, s * 0.3, -M_PI / 4, M_PI / 4);
      cairo_stroke(cr);
    } else {
      cairo_move_to(cr, s * 0.7, h * 0.3);
      cairo_line_to(cr, w - 1, h * 0.7);
      cairo_move_to(cr, w - 1, h * 0.3);
      cairo_line_to(cr, s * 0.7, h * 0.7);
      cairo_stroke(cr);
    }
  } else if (g == "custom") {
    cairo_set_line_width(cr, 1.5);
    for (int i = 0; i < 8; ++i) {
      const double a = i * M_PI / 4;
      cairo_move_to(cr, cx + std::cos(a) * s * 0.25, cy + std::sin(a) * s * 0.25);
      cairo_line_to(cr, cx + std::cos(a) * s * 0.45, cy + std::sin(a) * s * 0.45);
    }
    cairo_stroke(cr);
    cairo_arc(cr, cx, cy, s * 0.25, 0, 2 * M_PI);
    cairo_stroke(cr);
  } else if (g == "menu") {
    cairo_set_line_width(cr, 1.6);
    for (double y : {0.3, 0.5, 0.7}) {
      cairo_move_to(cr, w * 0.2, h * y);
      cairo_line_to(cr, w * 0.8, h * y);
    }
    cairo_stroke(cr);
  } else if (g.rfind("rotate-", 0) == 0) {
    cairo_set_line_width(cr, 1.6);
    const double r = s * 0.32;
    if (g == "rotate-free") {
      // Four spokes at 0, 90, 180 and 270 degrees, each ending in an arrow pointing outward along
      // its own angle.
      for (int i = 0; i < 4; ++i) {
        const double a = i * M_PI / 2;
        cairo_move_to(cr, cx, cy);
        cairo_line_to(cr, cx + std::cos(a) * r, cy + std::sin(a) * r);
        cairo_stroke(cr);
        Arrow(cr, cx + std::cos(a) * r, cy + std::sin(a) * r, s * 0.14, a);
      }
    } else {
      const bool right = g != "rotate-left";
      // For rotate-auto the arc starts 0.5 radians past straight up and runs almost all the way
      // round, stopping 0.2 radians short of its start; the other forms use the top arc from -0.85
      // pi to -0.15 pi. The arc's centre sits a pixel low.
      const double from = g == "rotate-auto" ? -M_PI / 2 + 0.5 : -M_PI * 0.9, to = -M_PI / 2 + 2 * M_PI - 0.2;
      const double a0 = g == "rotate-auto" ? from : -M_PI * 0.85, a1 = g == "rotate-auto" ? to : -M_PI * 0.15;
      cairo_arc(cr, cx, cy + 1, r, a0, a1);
      cairo_stroke(cr);
      // The arrow sits at the arc's end in the turning direction. Adding a quarter turn to the
      // radial angle gives the tangent, so the head points along the arc: clockwise for right and
      // auto, counter-clockwise for left.
      const double end = right ? a1 : a0;
      Arrow(cr, cx + std::cos(end) * r, cy + 1 + std::sin(end) * r, s * 0.18, end + (right ? M_PI / 2 : -M_PI / 2));
    }
  } else if (g == "head") {
    // A filled disc with a triangle pointing up from its top; the triangle is orange whatever the
    // glyph's own colour.
    cairo_arc(cr, cx, cy + 1, s * 0.36, 0, 2 * M_PI);
    cairo_fill(cr);
    Set(cr, kOrange);
    cairo_move_to(cr, cx - s * 0.12, cy - s * 0.3);
    cairo_line_to(cr, cx, cy - s * 0.48);
    cairo_line_to(cr, cx + s * 0.12, cy - s * 0.3);
    cairo_close_path(cr);
    cairo_fill(cr);
  } else if (g == "line") {
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 1, cy);
    cairo_line_to(cr, w - 1, cy);
    cairo_stroke(cr);
  } else if (g == "rec") {
    // The record circle is filled only in the active state and outlined otherwise.
    cairo_arc(cr, cx, cy, s * 0.35, 0, 2 * M_PI);
    if (im.state == State::kActive) {
      cairo_fill(cr);
    } else {
      cairo_set_line_width(cr, 1.2);
      cairo_stroke(cr);
    }
  } else if (g == "play") {
    Arrow(cr, cx, cy, s * 0.35, 0);
  } else if (g == "stop") {
    cairo_rectangle(cr, w * 0.28, h * 0.28, w * 0.44, h * 0.44);
    cairo_fill(cr);
  } else if (g == "music") {
    // Drawn in the regular weight, with the size allowed up to the full s.
    CentredText(cr, "\xE2\x99\xAA", 0, 0, w, h, GlyphColour(im), false, s);
  } else if (g == "movie") {
    cairo_rectangle(cr, 1.5, h * 0.2, w - 3, h * 0.6);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    Arrow(cr, cx, cy, s * 0.2, 0);
  } else if (g.rfind("room-", 0) == 0) {
    cairo_set_line_width(cr, 1.2);
    cairo_move_to(cr, 2, h * 0.45);
    cairo_line_to(cr, cx, 1.5);
    cairo_line_to(cr, w - 2, h * 0.45);
    cairo_move_to(cr, 4, h * 0.4);
    cairo_line_to(cr, 4, h - 1.5);
    cairo_line_to(cr, w - 4, h - 1.5);
    cairo_line_to(cr, w - 4, h * 0.4);
    cairo_stroke(cr);
    CentredText(cr, g.substr(5), 0, h * 0.38, w, h * 0.62, GlyphColour(im), true, 9);
  } else if (g.rfind("letter-", 0) == 0) {
    cairo_set_line_width(cr, 1.2);
    cairo_arc(cr, cx, cy, s / 2 - 1, 0, 2 * M_PI);
    cairo_stroke(cr);
    CentredText(cr, g.substr(7), 0, 0, w, h, GlyphColour(im), true, s * 0.6);
  } else if (g == "headphones") {
    cairo_set_line_width(cr, std::max(1.5, s / 12));
    cairo_arc(cr, cx, cy + s * 0.05, s * 0.36, M_PI, 2 * M_PI);
    cairo_stroke(cr);
    // The two cups share one path and one fill, which RoundedRect's separate sub-paths allow.
    RoundedRect(cr, cx - s * 0.44, cy, s * 0.18, s * 0.34, 2);
    RoundedRect(cr, cx + s * 0.26, cy, s * 0.18, s * 0.34, 2);
    cairo_fill(cr);
  } else if (g == "aec") {
    // These three pictures use fixed pixel positions and sizes rather than s, so they do not scale
    // with the box; the badge here sits 8 pixels from the left and 30 above the bottom edge.
    RoundedRect(cr, 8, h - 30, 48, 22, 4);
    cairo_fill(cr);
    CentredText(cr, "AEC", 8, h - 30, 48, 22, kInk);
  } else if (g == "mic-array") {
    for (int i = -1; i <= 1; ++i) {
      cairo_arc(cr, cx + i * 22, 18, 6, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  } else if (g == "talker") {
    // The talker's head and body sit around x = 60, and three arcs of radius 12, 24 and 36,
    // centred at x = 80, spread to its right.
    cairo_arc(cr, 60, cy - 18, 12, 0, 2 * M_PI);
    cairo_fill(cr);
    RoundedRect(cr, 44, cy - 2, 32, 40, 10);
    cairo_fill(cr);
    cairo_set_line_width(cr, 2);
    for (int i = 1; i <= 3; ++i) {
      cairo_arc(cr, 80, cy - 10, 12.0 * i, -M_PI / 4, M_PI / 4);
      cairo_stroke(cr);
    }
  } else {
    // Digits and short texts in a ring.
    cairo_set_line_width(cr, 1.2);
    cairo_arc(cr, cx, cy, s / 2 - 1, 0, 2 * M_PI);
    cairo_stroke(cr);
    CentredText(cr, g, 0, 0, w, h, GlyphColour(im), true, s * 0.6);
  }
}

// `on` is true only for the active state; every other state draws the same empty well.
void PaintCheck(cairo_t* cr, const SkinImage& im, bool radio) {
  const double w = im.width, h = im.height;
  const bool on = im.state == State::kActive;
  if (radio) {
    // The circle's radius is a pixel less than half the shorter side so the 1.2-pixel rim stays
    // inside the surface; the box is inset 1.5 pixels for the same reason.
    cairo_arc(cr, w / 2, h / 2, std::min(w, h) / 2 - 1, 0, 2 * M_PI);
  } else {
    RoundedRect(cr, 1.5, 1.5, w - 3, h - 3, 3);
  }
  Set(cr, Hex(0x2A313A));
  cairo_fill_preserve(cr);
  Set(cr, on ? kOrange : Hex(0x8A96A3));
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);
  // Off ends here with the well and its grey rim.
  if (!on) return;
  Set(cr, kOrange);
  if (radio) {
    // The radio dot's radius is a quarter of the shorter side, half that of the ring.
    cairo_arc(cr, w / 2, h / 2, std::min(w, h) / 4, 0, 2 * M_PI);
    cairo_fill(cr);
  } else {
    cairo_set_line_width(cr, std::max(1.8, w / 8));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The tick runs from the left middle down to the lower point and up to the top right; its
    // width is w / 8 but at least 1.8, so w = 16 gives 2.
    cairo_move_to(cr, w * 0.25, h * 0.52);
    cairo_line_to(cr, w * 0.43, h * 0.72);
    cairo_line_to(cr, w * 0.76, h * 0.28);
    cairo_stroke(cr);
  }
}

// Paints a slider's groove in the tone's accent colour, so the neutral tone gets the pale
// fallback.
void PaintTrack(cairo_t* cr, const SkinImage& im) {
  const double w = im.width, h = im.height;
  const Rgb c = im.tone == Tone::kBlack ? Hex(0x0E1013) : ToneColour(im.tone);
  if (w == h) {  // the round style: a ring
    // The ring's width is w / 8 and its radius is chosen so its outer edge sits half a pixel in:
    // for w = 16 the width is 2 and the radius 8 - 1 - 0.5 = 6.5, reaching out to 7.5.
    cairo_set_line_width(cr, w / 8);
    cairo_arc(cr, w / 2, h / 2, w / 2 - w / 16 - 0.5, 0, 2 * M_PI);
    Set(cr, c);
    cairo_stroke(cr);
    return;
  }
  // The corner radius is half the short side, rounding the ends fully. Only the black tone gets a
  // rim, and only when the groove is at least 3 pixels thick.
  RoundedRect(cr, 0, 0, w, h, std::min(w, h) / 2);
  Set(cr, c);
  cairo_fill_preserve(cr);
  if (im.tone == Tone::kBlack && std::min(w, h) >= 3) {
    Set(cr, Hex(0x4A525C));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  // Clears the preserved path when no rim was stroked, so it cannot join whatever is drawn next.
  cairo_new_path(cr);
}

// The handle is pale when neutral, else its tone's accent, and 30% lighter on hover; its rim is
// the same colour 45% darker. Square boxes give a disc, others a rounded rectangle with a third of
// the short side as radius.
void PaintThumb(cairo_t* cr, const SkinImage& im) {
  const double w = im.width, h = im.height;
  Rgb c = im.tone == Tone::kNeutral ? Hex(0xC9D1D9) : ToneColour(im.tone);
  if (im.state == State::kOver) c = Lighter(c, 0.3);
  if (w == h) {
    cairo_arc(cr, w / 2, h / 2, w / 2 - 0.5, 0, 2 * M_PI);
  } else {
    RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, std::min(w, h) / 3);
  }
  Set(cr, c);
  cairo_fill_preserve(cr);
  Set(cr, Darker(c, 0.45));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void PaintPage(cairo_t* cr, const SkinImage& im) {
  cairo_rectangle(cr, 0, 0, im.width, im.height);
  FillGradient(cr, GroundColour(im.tone), 0, im.height);
  cairo_new_path(cr);
  cairo_rectangle(cr, 0.5, 0.5, im.width - 1, im.height - 1);
  Set(cr, Lighter(GroundColour(im.tone), 0.18));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void PaintPicture(cairo_t* cr, const SkinImage& im) {
  const double w = im.width, h = im.height;
  const Rgb ground = GroundColour(im.tone);
  cairo_rectangle(cr, 0, 0, w, h);
  FillGradient(cr, ground, 0, h);
  cairo_new_path(cr);
  // A floor grid gives rooms and scenes some depth without drawing anything
  // the application draws itself.
  Set(cr, Lighter(ground, 0.12));
  cairo_set_line_width(cr, 1);
  // Grid lines are a step apart, at least 8 pixels or an eighth of the shorter side: a 320 by 240
  // picture gets a 30-pixel grid. Each line sits at a whole pixel plus a half so the one-pixel
  // stroke covers exactly one column or row.
  const double step = std::max(8.0, std::min(w, h) / 8);
  for (double x = step; x < w; x += step) {
    cairo_move_to(cr, std::floor(x) + 0.5, 0);
    cairo_line_to(cr, std::floor(x) + 0.5, h);
  }
  for (double y = step; y < h; y += step) {
    cairo_move_to(cr, 0, std::floor(y) + 0.5);
    cairo_line_to(cr, w, std::floor(y) + 0.5);
  }
  cairo_stroke(cr);
  // The frame, 30% lighter than the ground, reuses the one-pixel width set for the grid.
  cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
  Set(cr, Lighter(ground, 0.3));
  cairo_stroke(cr);
  // The caption goes over the grid, capped at 16 points.
  CentredText(cr, im.text, 0, 0, w, h, kText, true, 16);
}

// A dark, 85% opaque plate, or the tone's ground when active, with a rim and text in the tone's
// accent, or the border colour and light text when neutral. The radius is 6, or a third of the
// height on low labels.
void PaintLabel(cairo_t* cr, const SkinImage& im) {
  RoundedRect(cr, 0.5, 0.5, im.width - 1, im.height - 1, std::min(6.0, im.height / 3.0));
  Set(cr, im.state == State::kActive ? GroundColour(im.tone) : Hex(0x14181D), 0.85);
  cairo_fill_preserve(cr);
  Set(cr, im.tone == Tone::kNeutral ? kBorder : ToneColour(im.tone));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // The text box is inset two pixels each side, inside the rim.
  CentredText(cr, im.text, 2, 0, im.width - 4, im.height, im.tone == Tone::kNeutral ? kText : ToneColour(im.tone),
              true, 18);
}

// A 3-pixel line centred 1.5 pixels in covers exactly the outer three pixels; the inside stays
// transparent.
void PaintFrame(cairo_t* cr, const SkinImage& im) {
  cairo_rectangle(cr, 1.5, 1.5, im.width - 3, im.height - 3);
  Set(cr, ToneColour(im.tone));
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
}

// A soft white disc as wide as the shorter side: near-opaque at the centre, 60% at 80% of the
// radius, fading to fully transparent at the edge.
void PaintFieldShape(cairo_t* cr, const SkinImage& im) {
  const double cx = im.width / 2.0, cy = im.height / 2.0, r = std::min(cx, cy);
  cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, 0, cx, cy, r);
  cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 0.95);
  cairo_pattern_add_color_stop_rgba(p, 0.8, 1, 1, 1, 0.6);
  cairo_pattern_add_color_stop_rgba(p, 1, 1, 1, 1, 0);
  cairo_set_source(cr, p);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

// Paints the whole surface, not a path, with the tone's accent from 60% darker at the top to 35%
// lighter at the bottom.
void PaintFieldColours(cairo_t* cr, const SkinImage& im) {
  const Rgb c = ToneColour(im.tone);
  const Rgb top = Darker(c, 0.6), bottom = Lighter(c, 0.35);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, im.height);
  cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, p);
  cairo_paint(cr);
  cairo_pattern_destroy(p);
}

// Darkens the whole surface with a 55% black wash, then hatches it with faint white diagonals 10
// pixels apart. Starting x at minus the height lets the first lines, each rising at 45 degrees
// from bottom to top, reach into the lower-left corner.
void PaintSceneCover(cairo_t* cr, const SkinImage& im) {
  cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
  cairo_paint(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.08);
  cairo_set_line_width(cr, 2);
  for (double x = -im.height; x < im.width; x += 10) {
    cairo_move_to(cr, x, im.height);
    cairo_line_to(cr, x + im.height, 0);
  }
  cairo_stroke(cr);
}

// A rounded plate with a dark cone disc and the text below it; plates under 28 pixels on their
// short side drop the cone and let the text take the whole box at up to half of s. Disabled
// darkens the plate and dims the text, active turns the plate orange.
void PaintSpeaker(cairo_t* cr, const SkinImage& im) {
  const double w = im.width, h = im.height, s = std::min(w, h);
  Rgb body = Hex(0x9AA7B4), cone = Hex(0x2A313A), text = kInk;
  if (im.state == State::kDisabled) body = Hex(0x4A4F56), text = Hex(0x8A9099);
  if (im.state == State::kActive) body = kOrange;
  RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, s / 5);
  Set(cr, body);
  cairo_fill_preserve(cr);
  Set(cr, Darker(body, 0.4));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  if (s >= 28) {
    cairo_arc(cr, w / 2, h * 0.36, s * 0.2, 0, 2 * M_PI);
    Set(cr, cone);
    cairo_fill(cr);
    CentredText(cr, im.text, 0, h * 0.58, w, h * 0.4, text, true, 10);
  } else {
    CentredText(cr, im.text, 0, 0, w, h, text, true, s * 0.5);
  }
}

// A dashed ring, 3 pixels on and 2 off, in 90% opaque grey; the dash is cleared afterwards so
// later strokes draw solid.
void PaintMarker(cairo_t* cr, const SkinImage& im) {
  const double s = std::min(im.width, im.height);
  const double dash[] = {3, 2};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_set_line_width(cr, 1.2);
  cairo_arc(cr, im.width / 2.0, im.height / 2.0, s / 2 - 1, 0, 2 * M_PI);
  Set(cr, Hex(0x8A96A3), 0.9);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}

// Twelve segments share the height: each gets h / 12 with a pixel of gap above and below, so h =
// 120 gives a 10-pixel pitch and 8-pixel bars.
void PaintMeterStick(cairo_t* cr, const SkinImage& im) {
  const double w = im.width, h = im.height;
  const int segments = 12;
  const double pitch = h / segments;
  for (int i = 0; i < segments; ++i) {
    const double y = i * pitch;
    cairo_rectangle(cr, 0, y + 1, w, pitch - 2);
    if (im.state == State::kActive) {
      // Brighter toward the top, as the level rises.
      Set(cr, Mix(Darker(kOrange, 0.3), Lighter(kOrange, 0.2), 1.0 - double(i) / segments));
    } else {
      Set(cr, Hex(0x5E6670));
    }
    cairo_fill(cr);
  }
}

// A dialog: light paper ground, a 30-pixel title strip in the strip colour or the tone's ground, a
// one-pixel border, and a slightly darker shelf 8 pixels in from the sides and 6 above the bottom,
// 40 tall.
void PaintWindow(cairo_t* cr, const SkinImage& im) {
  const double w = im.width, h = im.height, strip = 30;
  cairo_rectangle(cr, 0, 0, w, h);
  FillGradient(cr, kPaper, 0, h);
  // Each gradient keeps its path, so the path is cleared before the next shape; otherwise the
  // strip's fill would cover the whole window again.
  cairo_new_path(cr);
  cairo_rectangle(cr, 0, 0, w, strip);
  FillGradient(cr, im.tone == Tone::kNeutral ? kStrip : GroundColour(im.tone), 0, strip);
  cairo_new_path(cr);
  cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
  Set(cr, kBorder);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // The button row's shelf.
  cairo_rectangle(cr, 8, h - 46, w - 16, 40);
  Set(cr, Darker(kPaper, 0.08));
  cairo_fill(cr);
}

void CutCorners(cairo_t* cr, double w, double h) {
  // What the mask cuts: painted black here, white in the mask; both without
  // antialiasing so their edges agree pixel for pixel.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_rectangle(cr, 0, 0, w, h);
  RoundedRect(cr, 0, 0, w, h, kWindowCornerRadius);
  // The even-odd rule fills where the plain rectangle and the rounded one do not overlap, which is
  // only the four corners outside the rounding. Fill rule and antialiasing go back to cairo's
  // defaults afterwards.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_fill(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
}

// The corners are blackened last, after the rim, so the rim's antialiased edge leaves no pixels in
// the area the mask cuts.
void PaintBody(cairo_t* cr, double w, double h) {
  RoundedRect(cr, 0, 0, w, h, kWindowCornerRadius);
  FillGradient(cr, kBody, 0, h);
  cairo_new_path(cr);
  RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, kWindowCornerRadius);
  Set(cr, kBorder);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  CutCorners(cr, w, h);
}

// The main window's places come from its layout: page area (27, 54)-(466,
// 287), the volume wheel (495, 72)-(567, 144) whose thumb travels 28 pixels
// from its centre, the buttons' column right of the page, the tab row below.
void PaintMainWindow(cairo_t* cr, const SkinImage& im) {
  const double w = im.width, h = im.height;
  PaintBody(cr, w, h);
  cairo_rectangle(cr, 1, 1, w - 2, 40);
  Set(cr, kStrip);
  cairo_fill(cr);
  LeftText(cr, "Audio Center", 22, 27, 15, kText);
  // Half-pixel coordinates put the one-pixel border on whole pixels: it covers columns 26 and 466
  // and rows 53 and 287, so the well's inside matches the page area exactly.
  cairo_rectangle(cr, 26.5, 53.5, 440, 234);
  Set(cr, Hex(0x15181C));
  cairo_fill_preserve(cr);
  Set(cr, kBorder);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // The control column's panel runs from x = 474.5 to 588.5 and stops 11.5 pixels above the
  // bottom, whatever h is.
  RoundedRect(cr, 474.5, 50.5, 114, h - 62, 8);
  Set(cr, kBodyLight);
  cairo_fill_preserve(cr);
  Set(cr, Hex(0x3A434E));
  cairo_stroke(cr);
  // The knob: a face, the thumb's groove and ticks over its 270 degrees.
  const double cx = 531, cy = 108;
  cairo_arc(cr, cx, cy, 36, 0, 2 * M_PI);
  cairo_pattern_t* p = cairo_pattern_create_radial(cx - 10, cy - 12, 4, cx, cy, 36);
  cairo_pattern_add_color_stop_rgb(p, 0, 0.34, 0.38, 0.43);
  cairo_pattern_add_color_stop_rgb(p, 1, 0.12, 0.14, 0.17);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  cairo_arc(cr, cx, cy, 28, 0, 2 * M_PI);
  Set(cr, Hex(0x0E1013));
  cairo_set_line_width(cr, 4);
  cairo_stroke(cr);
  Set(cr, kDimText);
  cairo_set_line_width(cr, 1);
  for (int i = 0; i <= 10; ++i) {
    // Eleven ticks step 27 degrees from 225 down to -45, leaving the gap at the bottom; y is
    // negated because cairo's y grows downward. Each tick runs from radius 33 out to the face's
    // edge at 36.
    const double a = 5 * M_PI / 4 - i * (3 * M_PI / 2) / 10;  // counter-clockwise from +x, y up
    cairo_move_to(cr, cx + 33 * std::cos(a), cy - 33 * std::sin(a));
    cairo_line_to(cr, cx + 36 * std::cos(a), cy - 36 * std::sin(a));
  }
  cairo_stroke(cr);
  // The tab row's shelf.
  cairo_rectangle(cr, 26.5, h - 39.5, 440, 32);
  Set(cr, Hex(0x181C21));
  cairo_fill(cr);
}

// The status panel: light content (the panel writes black and orange text)
// on a dark body; the logo link's place (12, 12)-(64, 64) carries a badge.
// The content ground leaves the corner free where the arrow button sits
// (27 square, 16 from the right and 10 from the bottom).
void PaintStatusPanel(cairo_t* cr, const SkinImage& im) {
  const double w = im.width, h = im.height;
  PaintBody(cr, w, h);
  // The badge, centre (38, 38) and radius 24, fills the square from 14 to 62, two pixels inside
  // the logo place, and its text uses that same square.
  cairo_arc(cr, 38, 38, 24, 0, 2 * M_PI);
  Set(cr, kOrange);
  cairo_fill(cr);
  CentredText(cr, "OA", 14, 14, 48, 48, kInk, true, 18);
  // The content outline is built by hand: notchLeft is 5.5 pixels left of the arrow button's left
  // edge at w - 43, and notchTop 5.5 above its top at h - 37. The path runs clockwise from the
  // top-right corner down to the notch, turns in with a concave corner drawn by arc_negative, runs
  // down to the fixed bottom at 267.5 and back round the left side. The notch takes this shape
  // only while notchTop lies above the bottom, that is for h below 310.
  const double left = 66.5, top = 66.5, right = w - 10.5, bottom = 267.5, r = 6;
  const double notchLeft = w - 16 - 27 - 5.5, notchTop = h - 10 - 27 - 5.5;
  cairo_new_path(cr);
  cairo_arc(cr, right - r, top + r, r, -M_PI / 2, 0);
  cairo_arc(cr, right - r, notchTop - r, r, 0, M_PI / 2);
  cairo_arc_negative(cr, notchLeft + r, notchTop + r, r, 3 * M_PI / 2, M_PI);
  cairo_arc(cr, notchLeft - r, bottom - r, r, 0, M_PI / 2);
  cairo_arc(cr, left + r, bottom - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, left + r, top + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  // The gradient spans the content's own top and bottom rather than the window's height.
  FillGradient(cr, kPaper, 66, 268);
  Set(cr, kBorder);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // The stick's place and the meter's place.
  cairo_rectangle(cr, 79.5, 86.5, 19, 103);
  Set(cr, Darker(kPaper, 0.1));
  cairo_fill(cr);
}

}  // namespace

// Save and restore wrap every case, so translations, fill rules, antialias and dash changes made
// by any painter end with this call.
void PaintSkinImage(cairo_t* cr, const SkinImage& im) {
  cairo_save(cr);
  switch (im.look) {
    case Look::kMainWindow: PaintMainWindow(cr, im); break;
    case Look::kStatusPanel: PaintStatusPanel(cr, im); break;
    case Look::kWindow: PaintWindow(cr, im); break;
    // The mask is black everywhere except the four corners outside the rounding, which are filled
    // white using the same even-odd pair and antialias setting as CutCorners.
    case Look::kMask:
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_paint(cr);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      cairo_rectangle(cr, 0, 0, im.width, im.height);
      RoundedRect(cr, 0, 0, im.width, im.height, kWindowCornerRadius);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill(cr);
      break;
    case Look::kPage: PaintPage(cr, im); break;
    case Look::kButton: PaintButton(cr, im); break;
    // A row's face is a button 8 pixels narrower, shifted 5 right, leaving 5 pixels clear on the
    // left and 3 on the right. The copy keeps every other field of the image.
    case Look::kRowFace: {
      SkinImage face = im;
      face.width = im.width - 8;
      cairo_translate(cr, 5, 0);
      PaintButton(cr, face);
      break;
    }
    case Look::kGlyph: PaintGlyph(cr, im); break;
    case Look::kCheck: PaintCheck(cr, im, false); break;
    case Look::kRadio: PaintCheck(cr, im, true); break;
    case Look::kTrack: PaintTrack(cr, im); break;
    case Look::kThumb: PaintThumb(cr, im); break;
    case Look::kPicture: PaintPicture(cr, im); break;
    case Look::kLabel: PaintLabel(cr, im); break;
    case Look::kFrame: PaintFrame(cr, im); break;
    case Look::kFieldShape: PaintFieldShape(cr, im); break;
    case Look::kFieldColours: PaintFieldColours(cr, im); break;
    case Look::kSceneCover: PaintSceneCover(cr, im); break;
    case Look::kSpeaker: PaintSpeaker(cr, im); break;
    case Look::kMarker: PaintMarker(cr, im); break;
    case Look::kMeterStick: PaintMeterStick(cr, im); break;
  }
  cairo_restore(cr);
}

// The rim is s / 16 wide but at least a pixel, so size 32 gives 2; insetting the body by half the
// rim keeps the stroke inside the surface. The body fades from the lighter body colour at the top
// to the darker one at the bottom.
void PaintApplicationIcon(cairo_t* cr, int size) {
  const double s = size, rim = std::max(1.0, s / 16);
  cairo_save(cr);
  RoundedRect(cr, rim / 2, rim / 2, s - rim, s - rim, s * 0.18);
  cairo_pattern_t* body = cairo_pattern_create_linear(0, 0, 0, s);
  cairo_pattern_add_color_stop_rgb(body, 0, kBodyLight.r, kBodyLight.g, kBodyLight.b);
  cairo_pattern_add_color_stop_rgb(body, 1, kBody.r, kBody.g, kBody.b);
  cairo_set_source(cr, body);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(body);
  Set(cr, kOrange);
  cairo_set_line_width(cr, rim);
  cairo_stroke(cr);
  // The speaker, left of centre, and three waves growing from it.
  Set(cr, kText);
  // The speaker fills a box 0.56 s square from (0.16 s, 0.22 s), its cone front near x = 0.47 s,
  // just right of the waves' centre at 0.42 s.
  SpeakerShape(cr, s * 0.16, s * 0.22, s * 0.56);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, std::max(1.0, s / 16));
  const double cx = s * 0.42, cy = s * 0.5;
  // Radii are 0.16, 0.28 and 0.40 of s, each arc spanning 0.8 radians either side of horizontal;
  // opacity falls 1, 0.85, 0.7, and the outermost wave is orange. new_sub_path starts each arc
  // without a line from any current point.
  for (int i = 0; i < 3; ++i) {
    const double r = s * (0.16 + 0.12 * i);
    Set(cr, i == 2 ? kOrange : kText, 1.0 - 0.15 * i);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, -0.8, 0.8);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

}  // namespace skin
