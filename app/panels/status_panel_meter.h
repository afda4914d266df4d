// CStatusPanelMeter: the status panel's 10-bar level meter. It reads the
// device's ten band levels (16.16 fixed-point dB) and draws each bar as a
// column of 2 dB segments that fade in from the bottom.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include <array>
#include <vector>

class CStatusPanelMeter {
 public:
  static constexpr int kBars = 10;
  static constexpr int kRows = 20;
  static constexpr int kFloorDb = -40;
  static constexpr int kRowDb = 2;
  // Space kept free above the bars (the meter's top edge is its label).
  static constexpr int kTopMargin = 28;

  // One segment of one bar as DrawBars fills it.
  struct Segment {
    int bar, row;
    RECT rect;
    bool lit;
    BYTE alpha;  // of the lit colour; unlit segments use the unlit brush
  };

  CStatusPanelMeter() = default;
  ~CStatusPanelMeter();
  CStatusPanelMeter(const CStatusPanelMeter&) = delete;
  CStatusPanelMeter& operator=(const CStatusPanelMeter&) = delete;

  // Makes the unlit brush and switches the device's level reporting on.
  void Init();
  void Release();
  void SetPlacement(const RECT& rect, CWnd* owner);
  // Reads the device's levels; 1 when a bar changed, 0 otherwise or when
  // the read fails (the bars stay as they were).
  int Update();
  void Draw(CDC* dc);
  void DrawBars(CDC* dc, const int* levels, const RECT& rect);

  // A level as the device reports it (16.16 dB) in whole dB, -40 .. 0.
  static int LevelFromFixed(LONG fixed);
  // The segments DrawBars fills for these levels in this rectangle.
  static std::vector<Segment> Layout(const int* levels, const RECT& rect);

  const std::array<int, kBars>& Levels() const { return m_levels; }
  const RECT& Rect() const { return m_rect; }

 private:
  RECT m_rect{0, 0, 0, 0};
  CWnd* m_pOwner = nullptr;
  Gdiplus::SolidBrush* m_pUnlitBrush = nullptr;
  std::array<int, kBars> m_levels{};
};
