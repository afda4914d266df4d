// The program OrvaneAudioCenter: its one application object, which the
// framework's WinMain runs, with the program's resources bound to it first
// (what linking the compiled resource script into the program does).
#include "app/resources/app_resources.h"
#include "app/shell/orvane_audio_center_app.h"

namespace {

class COrvaneAudioCenterProgram : public COrvaneAudioCenterApp {
 public:
  BOOL InitApplication() override { return AddAppResources(nullptr); }
};

}  // namespace

COrvaneAudioCenterProgram theApp;
