// CSfxRoot: the forwarding object through which the engine's settings
// record owns the SFX virtualization engine. The engine interface creates,
// enables and configures it; the render chain syncs the speaker parameters
// and runs it in place on the block's planes.
//
// The root takes 2 or 6 channels (FL, FR, FC, LFE, SL, SR). The engine works
// on eight planes, so it configures the root through ConfigureEngine (a
// stereo engine format gives a 2-channel root, any wider one a 6-channel
// root) and hands it L, R, C, LFE, Ls + Lb, Rs + Rb.
#pragma once
#include <wdm.h>

#include "driver/effects/sfx/sfx_engine.h"
#include "driver/effects/sfx/sfx_node.h"

class CSfxRoot : public CSfxAllocated {
 public:
  // Creates the engine; on failure the root holds none.
  CSfxRoot();
  ~CSfxRoot();
  CSfxRoot(const CSfxRoot&) = delete;
  CSfxRoot& operator=(const CSfxRoot&) = delete;

  // Root and complete engine in aligned pool; null when either is missing
  // (nothing stays allocated).
  static CSfxRoot* Create();
  static void Destroy(CSfxRoot* root);

  // Accessors; each does nothing or answers its default without an engine.
  LONG IsSpeakerOutput() const;
  void SetEnable(LONG enable);
  void SetSpeakerOutput(LONG speakerOutput);
  LONG GetSpeakerMode() const;
  // Stored; with a room of 0..2 also the convolver's filter family.
  void SetSpeakerMode(LONG mode);
  LONG GetHeadphoneRoom() const;
  // Stored; rooms 0..2 become the convolver's filter family.
  void SetHeadphoneRoom(LONG room);
  // The convolver's variant (speaker mode 3: the empty mode-3 chain's).
  void SetSpeakerParamA(LONG value);
  LONG GetSpeakerParamA() const;
  // The crosstalk preset (speaker modes 0..2).
  void SetSpeakerParamB(LONG value);
  LONG GetSpeakerParamB() const;

  // The handle's operations, forwarded to the engine. The engine's enable
  // operation configures the root on its own thread while the render pass
  // may run it: Configure waits for a running block to end (configuration
  // path only), and a block that meets a Configure in progress does nothing
  // (returns 0) rather than wait.
  ULONG Transform(float* re, float* im, ULONG size);
  ULONG Process(float* const* in, float* const* out, ULONG frames);
  ULONG ProcessInPlace(float* const* planes, ULONG frames);
  // 0 on success; -1 for a channel count other than 2 or 6, or without engine.
  LONG Configure(const SfxFormat* format);
  LONG Commit();
  const SfxFormat* GetOutputFormat() const;
  const SfxFormat* GetInputFormat() const;

  // The root's format for an engine-side format: extensible PCM at its rate
  // and width, 2 channels when the engine format has at most 2, else 6 (the
  // engine's eight planes are read as L, R, C, LFE, Ls + Lb, Rs + Rb).
  static SfxFormat EngineFormat(const SfxFormat& engineFormat);
  LONG ConfigureEngine(const SfxFormat* engineFormat);

  CSfxEngine* Engine() const { return engine; }

 private:
  bool TryLock(KIRQL* irql);
  void Unlock(KIRQL irql);

  CSfxEngine* engine = nullptr;
  // Held by a running block or a running Configure. A block only tries for
  // it (it never waits on the render path); Configure waits for it.
  KSPIN_LOCK lock = 0;
};
