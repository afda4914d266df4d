// What the application knows about the product and the user: the product
// title, program and per-user folders, the per-user settings INI made from its
// template, the skin folder and text colours, and the language texts.
#pragma once
#include <windows.h>

#include <map>
#include <string>

class CAppSettings {
 public:
  static constexpr DWORD kDefaultTextColor = 0xC0C0C0;
  static constexpr DWORD kDefaultActiveTextColor = 0xFFFFFF;
  static constexpr DWORD kDefaultDisabledTextColor = 0x808080;

  // The process's settings (the application object holds them).
  static CAppSettings* GetInstance();

  std::string GetProductTitle() const;
  // The title of a product code's program (a copy that has none of its own
  // asks for the device's).
  std::string GetProductTitle(int productCode) const;
  // Program file, program folder, settings template and default skin folder.
  void InitModulePaths();
  std::string GetAppDataFolder() const;
  void InitUserSettingsFile();
  void LoadSkinSettings();

  // The language code for the system locale; stores its index.
  std::string GetResourceString();
  // Fills the text table from the language file of `index` (-1: the locale's).
  BOOL LoadResourceStrings(int index);
  std::string GetLangString(const std::string& key) const;
  // Empties the text table (the application's exit).
  void ReleaseResourceStrings();

  // Makes the skin's font usable by this process when `flag` is set.
  void InstallSkinFont(int flag);

  const std::string& ProgramFolder() const { return programFolder_; }
  const std::string& SettingsFolder() const { return settingsFolder_; }
  const std::string& SettingsFile() const { return settingsFile_; }
  const std::string& SettingsTemplate() const { return settingsTemplate_; }
  const std::string& SkinFolder() const { return skinFolder_; }
  const std::string& HelpFolder() const { return helpFolder_; }
  const std::string& LanguageFile() const { return languageFile_; }
  const std::string& SkinTextFolder() const { return skinTextFolder_; }
  int LanguageIndex() const { return languageIndex_; }
  DWORD TextColor() const { return textColor_; }
  DWORD ActiveTextColor() const { return activeTextColor_; }
  DWORD DisabledTextColor() const { return disabledTextColor_; }

  // The UI font, the skin's scale factors and the screen's vertical pixels
  // per inch: point fonts are made at size x 96 / resolution so that text
  // keeps its pixel size at any DPI; images are sized by the factors.
  const std::string& FontFace() const { return fontFace_; }
  int FontSize() const { return fontSize_; }
  double ScaleX() const { return scaleX_; }
  double ScaleY() const { return scaleY_; }
  void SetScaleFactors(double x, double y) { scaleX_ = x, scaleY_ = y; }
  int ScreenResolution() const { return screenResolution_; }
  void SetScreenResolution(int dotsPerInch) { screenResolution_ = dotsPerInch; }
  // Set by the main window while the device's converter runs (device
  // notifications 257 on, 258 off); the status panel shows its screen then.
  int ConverterFlag() const { return converterFlag_; }
  void SetConverterFlag(int on) { converterFlag_ = on; }
  // The system's primary language id as found at start (4: Chinese).
  unsigned PrimaryLanguage() const { return primaryLanguage_; }

 private:
  static constexpr int kNoLanguage = -1;
  void SetLanguagePaths(const std::string& code);

  std::string programFile_, programFolder_, appDataFolder_;
  std::string settingsFolder_, settingsFile_, settingsTemplate_;
  std::string defaultSkinFolder_, skinFolder_, helpFolder_;
  std::string languageFile_, skinTextFolder_;
  int languageIndex_ = kNoLanguage;
  unsigned primaryLanguage_ = 0;
  DWORD textColor_ = kDefaultTextColor;
  DWORD activeTextColor_ = kDefaultActiveTextColor;
  DWORD disabledTextColor_ = kDefaultDisabledTextColor;
  std::string fontFace_ = "Tahoma";
  int fontSize_ = 90;  // tenths of a point
  double scaleX_ = 1.0, scaleY_ = 1.0;
  int screenResolution_ = 96;
  int converterFlag_ = 0;
  bool hasStrings_ = false;
  std::map<std::string, std::string> strings_;
};

// Driver INI flags: [Marlo_ver] For_Quendal (0) and [driver] VerFromInf (1).
int ReadForQuendal();
int ReadVerFromInf();
