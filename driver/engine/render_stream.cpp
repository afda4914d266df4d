// CRenderStream operations the engine calls. The stream is built with the
// render path; no engine creates one before that, so these answer "not
// built" (failure, no effect) and are never reached in a working driver.
#include "driver/engine/render_stream.h"

#include <winerror.h>

#include "driver/engine/framework_log.h"

int CRenderStream::EnableFftVirtualizer(LONG) {
  FrameworkLog("CRenderStream::EnableFftVirtualizer: not built yet");
  return 0;
}

int CRenderStream::EnableHeadphoneV2(LONG) {
  FrameworkLog("CRenderStream::EnableHeadphoneV2: not built yet");
  return 0;
}

void CRenderStream::SetVirtualizerRoom(LONG) {}

void CRenderStream::SetSmartMode(LONG) {}

void CRenderStream::SetSpeakerPosition(ULONG, FLOAT, FLOAT, FLOAT) {}

void CRenderStream::SetChannelMap(const LONG*) {}

HRESULT CRenderStream::GetOutputLevels(SHORT*, ULONG) { return E_NOTIMPL; }
