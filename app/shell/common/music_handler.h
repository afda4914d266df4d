// CMusicHandler: the headphone plug state, kept in the settings INI
// ([CUSTOMER] JACK_HP_PLUGIN) across runs.
#pragma once

class CMusicHandler {
 public:
  static CMusicHandler* GetInstance();
  // Saves and deletes the singleton (the application's exit).
  static void DeleteInstance();

  void Save();
  void SetJackHpPlugin(int plugged) { jackHpPlugin = plugged; }

  int jackHpPlugin = 0;

 private:
  CMusicHandler();
  ~CMusicHandler();
};
