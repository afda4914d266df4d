// CWndSoundEffect: the ten-band graphic equalizer page of the effect tab.
// Twelve built-in presets, one user-define setting the band sliders edit and
// any number of named user presets kept in [KVI_EQ] of "kvicnfu.ini". A
// control changes a value, the page writes it through CDriverInstance2 and
// tells the other listeners (id 11) what the equalizer now shows.
//
// The host makes it as a child (id kWindowId) after setting m_pBackgroundDC
// to its off-screen DC and calling InitSkin with the page's rectangle in that
// DC: the page copies its background from there.
#pragma once
#include <afxtempl.h>
#include <afxwin.h>
#include <gdiplus.h>

#include <array>
#include <vector>

#include "app/device/eq_data.h"
#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/flat_combo_box.h"
#include "app/shell/skin/my_slider.h"
#include "app/shell/skin/skin_button.h"

// The display name of a device EQ mode ("USER DEFINE" for any other mode).
CString GetBuiltInEqName(int mode);
CString GetUserDefineName();

class CWndSoundEffect : public CBaseWnd {
  DECLARE_DYNAMIC(CWndSoundEffect)

 public:
  static constexpr UINT kWindowId = 10003;
  static constexpr int kBands = 10;
  static constexpr int kBuiltInPresets = 12;
  static constexpr int kUserDefineButton = 12;  // position of "UserDef" among the preset buttons
  static constexpr int kNotifyId = 11;          // the equalizer's id in the listener notices
  // Control ids.
  static constexpr UINT kAddButtonId = 1070;
  static constexpr UINT kDeleteButtonId = 1071;
  static constexpr UINT kFirstBandSliderId = 2010;
  static constexpr UINT kNameBoxId = 2030;
  static constexpr UINT kComboId = 2031;
  static constexpr UINT kFirstPresetButtonId = 7020;
  // Preset messages: each presses one built-in preset.
  static constexpr UINT kFirstPresetMessage = 0xD59;
  static constexpr UINT kLastPresetMessage = 0xD69;
  // Band values are 16.16 dB; the sliders edit whole dB in this range.
  static constexpr int kUnit = 65536;
  static constexpr int kMinDb = -20, kMaxDb = 20;
  // The longest preset name the INI gives back.
  static constexpr int kMaxNameChars = 259;

  CWndSoundEffect();
  ~CWndSoundEffect() override;

  // Page preset index (0..11) <-> device EQ mode; other values pass unchanged.
  static int PresetIndexToMode(int index);
  static int ModeToPresetIndex(int mode);
  // The built-in row of page index 0..11 in 16.16 dB (dB x 65536 truncated).
  static void BuiltInBands(int index, int bands[kBands]);
  static const char* PresetLabel(int button);  // 0..12
  // The page row of the scale's line for `dB`: where the band sliders centre
  // their thumbs for that value.
  int ScaleLineY(int dB) const;
  // Where a scale label is drawn for its line at row `y`, in the font `dc` holds.
  CRect ScaleLabelBox(CDC* dc, const char* label, int y) const;

  // Re-reads mode, bands and on/off from the device.
  void RefreshState() override;
  void OnAppEndSession() override;
  // The display name of the active equalizer (empty when it is off).
  void GetCurrentEqName(CString& name);
  // The application mode goes from `oldMode` to `newMode` (-1 = none). The
  // listener slot of the same name keeps its default.
  using CBaseWnd::OnAppModeChange;
  void OnAppModeChange(int oldMode, int newMode);
  // 2..13 press preset 0..11, 14 presses "UserDef".
  void OnPresetCommand(int command);

  // What the page holds, for its host and tests.
  int GetPresetIndex() const { return m_nCurIndex; }
  BOOL IsEqOn() const { return m_bEqOn; }
  BOOL IsUserFlag() const { return m_bUserFlag; }
  const int* GetBands() const { return m_nCurBands; }
  const int* GetUserDefineBands() const { return m_nUserBands; }
  int GetUserPresetCount() const { return static_cast<int>(m_userPresets.GetSize()); }
  const CEqData* GetUserPreset(int i) const { return m_userPresets[i]; }
  const CString& GetIniPath() const { return m_strIniPath; }
  CMySlider& BandSlider(int band) { return m_sliders[band]; }
  CxSkinButton& PresetButton(int button) { return *static_cast<CxSkinButton*>(m_pPresetButtons[button]); }
  CxSkinButton& AddButton() { return m_btnAdd; }
  CxSkinButton& DeleteButton() { return m_btnDelete; }
  CCJFlatComboBox& UserPresetCombo() { return m_comboUser; }
  CEdit& NameBox() { return m_editName; }
  static CRect FirstBandRect() { return CRect(22, 16, 42, 96); }
  static CRect ScaleRect() { return CRect(0, 16, 230, 93); }

  // The page that is up, for the application's name query (null when none).
  static CWndSoundEffect* GetLivePage() { return s_pLivePage; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;

  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnDestroy();
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnAddUserPreset();
  afx_msg void OnDeleteUserPreset();
  afx_msg void OnPresetButtonRange(UINT id);
  DECLARE_MESSAGE_MAP()

 private:
  void CreatePresetButtons();
  void CreateBandControls();
  void CreateBandSlider(int band);
  void InitFromDevice();
  bool ReadDeviceBands();
  void BuildPresetTable();
  void LoadUserPresets();
  void SaveUserPresets();
  void FillUserPresetCombo();
  void FreeComboItems();
  // The combo's entries name their values by a key into m_comboRecords: item
  // data is a plain number any program may set, so it is looked up, never followed.
  int AddComboEntry(const CString& name, const int* values);
  const int* EntryBands(int entry);
  BOOL MatchPreset(int* index, const int* values);
  void ShowBands(const int* values);
  void ShowZeroBands();
  void UpdatePresetButtons(int index, BOOL on);
  void SetPresetButtonsChecked(int index);
  void ApplyBands(const int* values);
  void OnPresetButton(int preset);
  void OnUserDefineButton();
  void SelectUserEntry(int entry);
  void OnBandSliderChange(CMySlider* slider);
  BOOL SetBand(int band, int value);
  void AddUserPreset();
  void DeleteUserPreset();
  CString ComboText(int entry);
  void DrawPage(CDC* dc);
  void Warn(const char* key);
  static BOOL BandsEqual(const int* a, const int* b);
  static BOOL IsAppModeActive();

  CxSkinButton m_btnAdd;
  CxSkinButton m_btnDelete;
  CRect m_rcCombo{0, 0, 0, 0};
  CRect m_rcNameBox{0, 0, 0, 0};
  Gdiplus::Bitmap* m_pTrack = nullptr;
  Gdiplus::Bitmap* m_pTrail = nullptr;
  Gdiplus::Bitmap* m_pThumb = nullptr;
  CObArray m_pPresetButtons;
  CRect m_rcFirstBand = FirstBandRect();
  CRect m_rcScale = ScaleRect();
  CString m_strIniPath;
  BOOL m_bEqOn = FALSE;
  int m_nCurIndex = 0;
  int m_nCurBands[kBands] = {};
  int m_nLastComboSel = -1;
  int m_nUserBands[kBands] = {};
  BOOL m_bSavedSelection = FALSE;
  BOOL m_bSavedUserFlag = FALSE;
  int m_nSavedIndex = 0;
  int m_nPresetBands[kBuiltInPresets][kBands] = {};
  BOOL m_bUserFlag = FALSE;
  CEqDataList m_userPresets;
  struct ComboRecord {
    DWORD_PTR key;
    std::array<int, kBands> bands;
  };
  std::vector<ComboRecord> m_comboRecords;
  DWORD_PTR m_nNextComboKey = 1;

  CMySlider m_sliders[kBands];
  CEdit m_editName;
  CCJFlatComboBox m_comboUser;
  CFont m_pageFont;
  BOOL m_bPageDrawn = FALSE;

  static CWndSoundEffect* s_pLivePage;
};

// The current equalizer name for any part of the application, also while the
// equalizer page is not made.
class CSoundEffectInstance {
 public:
  static CSoundEffectInstance* GetInstance();
  virtual ~CSoundEffectInstance() = default;
  void GetCurrentEqName(CString& name);

 private:
  CSoundEffectInstance() = default;
};
