// CFxListener: construction, voice-default copies and the commit step.
#include "driver/engine/fx_listener.h"

#include "driver/engine/engine_settings.h"
#include "driver/engine/wdm_driver_context.h"

CFxListener::CFxListener(CWdmDriverContext* engine, LONG key)
    : Key(key), Engine(engine), Batch(0), ChangeFlags(0), RolloffScale(1.0f), Focus{0, 0, 0, 0, 0} {
  Link.Flink = Link.Blink = &Link;
  if (engine != nullptr && engine->Settings != nullptr) TakeVoiceDefaults(*engine->Settings);
  AppliedRolloffScale = RolloffScale;
  for (int i = 0; i < 5; ++i) AppliedFocus[i] = Focus[i];
}

void CFxListener::TakeVoiceDefaults(const CEngineSettings& settings) {
  RolloffScale = LoadWord(settings.VoiceGain);
  Focus[0] = LoadWord(settings.VoiceDefault1);
  Focus[1] = LoadWord(settings.VoiceDefault2);
  Focus[2] = LoadWord(settings.VoiceDefault3);
  Focus[3] = LoadWord(settings.VoiceDefault4);
  Focus[4] = LoadWord(settings.VoiceDefault5);
}

void CFxListener::ListenerUpdate(LONG initial) {
  ULONG flags = initial != 0 ? kListenerMarkInitial : 0;
  if (RolloffScale != AppliedRolloffScale) {
    AppliedRolloffScale = RolloffScale;
    flags |= kListenerMarkRolloffScale;
  }
  for (int i = 0; i < 5; ++i) {
    if (Focus[i] != AppliedFocus[i]) {
      AppliedFocus[i] = Focus[i];
      flags |= kListenerMarkFocus;
    }
  }
  ChangeFlags |= flags;
}

void CFxListener::ListenerCommit() {
  if (Batch != 0) return;
  ListenerUpdate(0);
  // The voices bound to this key take the flags when they are re-applied;
  // there are no 3D voices to re-apply until the voice object exists.
  ChangeFlags = 0;
}
