// CRenderStream: the engine's render output stage. This header carries the
// operations through which the engine and its feature interfaces reach the
// stream; the stream itself (set-up, effect chain, output write) is built
// with the render path, and until then the engine never creates one.
#pragma once
#include <wdm.h>
#include <winerror.h>

class CRenderStream {
 public:
  // Switches the FFT virtualizer (created on first use); 1 on success, 0 when
  // it cannot be created (no coefficient records, no memory).
  int EnableFftVirtualizer(LONG on);
  // Switches the delay-line headphone virtualizer; 1 or 0 as above.
  int EnableHeadphoneV2(LONG on);
  void SetVirtualizerRoom(LONG key);
  void SetSmartMode(LONG mode);
  // Geometry of one internal speaker slot for the speaker layout panner.
  void SetSpeakerPosition(ULONG slot, FLOAT azimuth, FLOAT elevation, FLOAT gain);
  void SetChannelMap(const LONG channelMap[8]);
  // Output peak levels in the output order of the channel count.
  HRESULT GetOutputLevels(SHORT* levels, ULONG count);
};
