// The DSP control sets the main setting page shows right of the function
// list, one at a time for the list's current function: CCtrlSet2x for the two
// upmixers (mode buttons, centre-width and dimension sliders), CCtrlSetDolbyRoom
// for the two virtualizers (rooms or modes with their picture) and
// CCtrlSetShifter for the speaker shifter (reset, volume and rotation buttons).
// They are plain objects: their controls are child windows of the page and
// they paint into the page's memory DC when the page paints.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include "app/shell/skin/my_slider.h"
#include "app/shell/skin/skin_button.h"

// Control ids of the sets.
enum CtrlSetControlId {
  IDC_DSP_2X_SLIDER_WIDTH = 2450,
  IDC_DSP_2X_SLIDER_DIMENSION = 2451,
  IDC_DSP_2X_BTN_RESET = 2452,
  IDC_DSP_2X_BTN_MUSIC = 2453,
  IDC_DSP_2X_BTN_MOVIE = 2454,
  IDC_DSP_SHIFTER_BTN_RESET = 2460,
  IDC_DSP_SHIFTER_BTN_PLUS = 2461,
  IDC_DSP_SHIFTER_BTN_MINUS = 2462,
  IDC_DSP_SHIFTER_BTN_ROTATE_LEFT = 2463,
  IDC_DSP_SHIFTER_BTN_ROTATE_RIGHT = 2464,
  IDC_DSP_SHIFTER_BTN_FREE_HAND = 2465,
  IDC_DSP_SHIFTER_BTN_PLAIN = 2466,
  IDC_DSP_DH_ROOM_1 = 2481,
  IDC_DSP_DH_ROOM_2 = 2482,
  IDC_DSP_DH_ROOM_3 = 2483,
  IDC_DSP_DVS_MODE_1 = 2486,
  IDC_DSP_DVS_MODE_2 = 2487,
};

// What the upmix set asks of the page that hosts it (the main setting page
// implements it and hands itself over with CCtrlSet2x::SetHost).
class CCtrlSetHost {
 public:
  virtual ~CCtrlSetHost() = default;
  // The shifter room redrawn for a new mode (full: its speakers too).
  virtual void RefreshShifter(BOOL full) = 0;
  // The room overlays redrawn for new upmix positions.
  virtual void ResetShifter() = 0;
};

// Gets (set FALSE) or sets a value with validation: a read outside the table
// is logged and replaced by the first value. Both return the driver call's result.
BOOL GetSetDolbyHeadphoneRoom(int* value, BOOL set);      // rooms 1, 2, 3
BOOL GetSetDolbyVirtualSpeakerMode(int* value, BOOL set);  // modes 5, 6

// The 2x set's images from the skin folder's "DSP\2xFunc\".
class CSldDspSkin {
 public:
  CSldDspSkin() = default;
  virtual ~CSldDspSkin();
  CSldDspSkin(const CSldDspSkin&) = delete;
  CSldDspSkin& operator=(const CSldDspSkin&) = delete;

  // Releases what it holds, then loads every image.
  void Load();
  void Free();

  Gdiplus::Bitmap* m_pTrackH = nullptr;
  Gdiplus::Bitmap* m_pTrackBackH = nullptr;
  Gdiplus::Bitmap* m_pThumbOverH = nullptr;
  Gdiplus::Bitmap* m_pThumbH = nullptr;
  Gdiplus::Bitmap* m_pTrackV = nullptr;
  Gdiplus::Bitmap* m_pTrackBackV = nullptr;
  Gdiplus::Bitmap* m_pThumbOverV = nullptr;
  Gdiplus::Bitmap* m_pThumbV = nullptr;
  Gdiplus::Bitmap* m_pIcons[4] = {};
};

// The upmix set for Pro Logic IIx (2416) and DTS NEO:PC (2417).
class CCtrlSet2x {
 public:
  static constexpr int kWidthMax = 7;

  CCtrlSet2x() = default;
  virtual ~CCtrlSet2x() = default;
  CCtrlSet2x(const CCtrlSet2x&) = delete;
  CCtrlSet2x& operator=(const CCtrlSet2x&) = delete;

  // `rect` in page coordinates; the controls are children of `parent`, whose
  // memory DC `dc` gives their background.
  void Create(const RECT& rect, CWnd* parent, CDC* dc);
  void SetHost(CCtrlSetHost* host) { m_pHost = host; }
  void SetFunction(BOOL show, int id);
  void Refresh();
  // 2452 reset, 2453 Music, 2454 Movie; FALSE for other ids or a refused write.
  BOOL OnCommand(UINT id);
  // Non-zero when the driver's positions were written.
  BOOL OnSliderChange(CMySlider* slider);
  void Draw(CDC* dc);
  // Whether the point lies in the set's rectangle (nothing changes).
  BOOL OnLButtonDown(CPoint point) const;

  int GetFunction() const { return m_nFunction; }
  BOOL IsShown() const { return m_bShow; }
  BOOL IsMusicMode() const { return m_bMusicMode; }
  int GetDimensionMax() const { return m_nDimMax; }
  CMySlider& WidthSlider() { return m_sldWidth; }
  CMySlider& DimensionSlider() { return m_sldDimension; }
  CxSkinButton& ResetButton() { return m_btnReset; }
  CxSkinButton& MusicButton() { return m_btnMusic; }
  CxSkinButton& MovieButton() { return m_btnMovie; }
  const CRect& IconRect(int i) const { return m_rcIcons[i]; }

 private:
  BOOL IsFunctionOn() const;

  int m_nFunction = 0;
  CxSkinButton m_btnReset;
  CxSkinButton m_btnMusic, m_btnMovie;
  CMySlider m_sldWidth;
  CMySlider m_sldDimension;
  CSldDspSkin m_skin;
  CRect m_rcIcons[4];
  BOOL m_bMusicMode = FALSE;
  CWnd* m_pParent = nullptr;
  CRect m_rcSet{0, 0, 0, 0};
  CDC* m_pDC = nullptr;
  BOOL m_bShow = FALSE;
  int m_nDimMax = 14;
  CCtrlSetHost* m_pHost = nullptr;
};

// The virtualizer set: Dolby Headphone rooms on headphones, Dolby Virtual
// Speaker modes on two speakers.
class CCtrlSetDolbyRoom {
 public:
  enum OutputKind { kHeadphones = 0, kTwoSpeakers = 1, kOther = 2 };

  CCtrlSetDolbyRoom() = default;
  virtual ~CCtrlSetDolbyRoom();
  CCtrlSetDolbyRoom(const CCtrlSetDolbyRoom&) = delete;
  CCtrlSetDolbyRoom& operator=(const CCtrlSetDolbyRoom&) = delete;

  static int GetOutputKind();

  void Create(const RECT& rect, CWnd* parent, CDC* dc);
  void Show(BOOL show);
  void Refresh();
  // 0 when the button already was the current one (or is none of the set's).
  BOOL OnCommand(UINT id);
  void Draw(CDC* dc);

  BOOL IsShown() const { return m_bShow; }
  int GetKind() const { return m_nKind; }
  int GetCurrentValue() const { return m_nCurrent; }
  BOOL IsSwitchOn() const { return m_bSwitchOn; }
  const CRect& PictureRect() const { return m_rcPicture; }
  const CString& Label() const { return m_strLabel; }
  CxSkinButton* Button(UINT id);

 private:
  Gdiplus::Bitmap* Picture(int value);

  CWnd* m_pParent = nullptr;
  CRect m_rcSet{0, 0, 0, 0};
  CDC* m_pDC = nullptr;
  BOOL m_bShow = FALSE;
  CRect m_rcPicture{0, 0, 0, 0};
  CString m_strLabel;
  CxSkinButton m_btnRooms[3];
  CxSkinButton m_btnModes[2];
  Gdiplus::Bitmap* m_pRoomPictures[3] = {};
  Gdiplus::Bitmap* m_pModePictures[2] = {};
  int m_nKind = kOther;
  int m_nCurrent = 0;
  BOOL m_bSwitchOn = FALSE;
};

// The speaker shifter's buttons; the page handles their commands.
class CCtrlSetShifter {
 public:
  CCtrlSetShifter() = default;
  virtual ~CCtrlSetShifter();
  CCtrlSetShifter(const CCtrlSetShifter&) = delete;
  CCtrlSetShifter& operator=(const CCtrlSetShifter&) = delete;

  void Create(const RECT& rect, CWnd* parent, CDC* dc);
  void Show(BOOL show);
  void RefreshEnable();
  void Draw(CDC* dc);

  BOOL IsShown() const { return m_bShow; }
  // 2460 to 2466, or null.
  CxSkinButton* Button(UINT id);
  const CRect& VolumeIconRect() const { return m_rcVolumeIcon; }

 private:
  CWnd* m_pParent = nullptr;
  CRect m_rcSet{0, 0, 0, 0};
  CDC* m_pDC = nullptr;
  BOOL m_bShow = FALSE;
  Gdiplus::Bitmap* m_pVolumeIcon = nullptr;
  CRect m_rcVolumeIcon{0, 0, 0, 0};
  CxSkinButton m_btnReset;
  CxSkinButton m_btns[6];
};
