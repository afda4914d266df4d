// The status panel's application and DSP modes: the two lists, the output
// state the panel shows, and the application-mode switching with its
// parameter files (the device's normal state is saved on entering a mode
// from none and loaded back on leaving it). The panel owns one and forwards
// its listener slots here; what it does around a change (repaint, the
// setting container's page refresh, the equaliser's preset name) comes in
// through CStatusPanelHooks.
#pragma once
#include <afx.h>

#include <functional>
#include <string>
#include <vector>

#include "app/panels/dsp_mode.h"

struct CStatusPanelHooks {
  std::function<void()> repaint;
  // The main window's setting container refreshes its current page.
  std::function<void()> refreshCurrentPage;
  // The equaliser's current preset name.
  std::function<std::string()> currentEqName;
};

class CStatusPanelModes {
 public:
  static constexpr int kDspModeCount = 8;
  static constexpr int kAppModeCount = 4;
  static constexpr int kNoSpdifText = 9;

  // (x, y): the application-mode position of the panel's layout.
  CStatusPanelModes(CStatusPanelHooks hooks, int x, int y);
  ~CStatusPanelModes();
  CStatusPanelModes(const CStatusPanelModes&) = delete;
  CStatusPanelModes& operator=(const CStatusPanelModes&) = delete;

  static int MapSpdifMode(int mode);

  void BuildDspModes();
  // Builds the entries at the application-mode position (x, y).
  void SetAppModePosition(int x, int y) { x_ = x, y_ = y; }
  void BuildAppModes();
  // Deletes every entry of both lists (the panel's window ends).
  void ReleaseModes();
  // Re-reads the output state and the DSP modes.
  void RefreshPanel();
  void RefreshEqText();

  void SelectAppMode(int index, BOOL reapply);
  void WriteAppMode(int index);
  void SaveNormalState();
  void LoadNormalState();
  void ApplyAppMode(BOOL save);

  // The panel's listener slots.
  void OnSpdifChange(int mode);
  void OnDspText(int id, const std::string& text);
  void OnEqText(int id, const std::string& text);

  // The mode file for a mode and speaker configuration; empty when none.
  static std::string AppModeFile(int mode, int speakerConfig);

  int CurrentAppMode() const { return m_nCurAppMode; }
  const CDSPMode& DspMode(int id) const { return *m_dspModes[id]; }
  const CAppMode& AppMode(int id) const { return *m_appModes[id]; }
  // The panel measures an entry's text rectangle on its first paint.
  CAppMode& AppMode(int id) { return *m_appModes[id]; }
  // The names the panel lists: the DSP modes both available and on.
  std::vector<std::string> ActiveDspModeNames() const;

  int m_bSpdifOn = 0;
  int m_nSpdifTextIndex = kNoSpdifText;
  int m_bAnalogTextActive = 1;
  int m_nOutputKind = 1;
  int m_nDefaultSpdifTextIndex = kNoSpdifText;
  std::string m_strEqText;

 private:
  void ApplyPrologic2XRule(CDSPMode* prologic);
  void MarkAppMode(int index, int selected);
  void Repaint();

  CStatusPanelHooks hooks_;
  int x_, y_;
  std::vector<CDSPMode*> m_dspModes;
  std::vector<CAppMode*> m_appModes;
  int m_nCurAppMode = -1;
  int m_nEnabledDefault = 1;
};
