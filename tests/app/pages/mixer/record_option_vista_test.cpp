// The endpoint record option dialog (Vista and later): a box per unit the
// endpoint library reports (never "Monitoring"), spaced by the unit count,
// at most the ten its tables hold; "No items!" without units; clicks written
// to the library; the library's unit-state event re-reading the boxes; and
// the page's options button opening it for its endpoint.
#include <functional>

#include "app/device/dev_event_instance.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/tarnel_func.h"
#include "app/device/vista_karaoake_func.h"
#include "outside/quorle_control.h"
#include "tests/app/pages/mixer/record_option_fixture.h"

namespace mixerpagetest {
namespace {

// The boxes as "id@top+" (ticked) or "id@top-".
std::string Boxes(CMixerPropertyVistaUnit& dialog) {
  std::string text;
  for (DWORD i = 0; i < CMixerPropertyVistaUnit::kMaxUnits; ++i) {
    CButton* box = dialog.Box(i);
    if (box == nullptr) continue;
    if (!text.empty()) text += " ";
    CRect r;
    box->GetWindowRect(&r);
    dialog.ScreenToClient(&r);
    text += std::to_string(box->GetDlgCtrlID()) + "@" + std::to_string(r.top) +
            (box->GetCheck() == BST_CHECKED ? "+" : "-");
  }
  return text;
}

class RecordOptionVistaTest : public RecordOptionTest {
 protected:
  w32sim::WindowsVersion Windows() override { return w32sim::WindowsVersion::Seven; }
  void TearDown() override {
    if (handle_ != 0) CTarnelFunc::s_VistaCloseAudioDeviceHandle(&handle_);
    ClosePage();
    CVistaKaraoakeFunc::ReleaseInstance();
    RecordOptionTest::TearDown();
  }
  // A handle of the library's capture endpoint 0 (the microphone) and its GUID.
  DWORD Microphone() {
    if (handle_ == 0) {
      CString hardwareId;
      CDSPFuncSDK::GetHardwareId(hardwareId);
      EXPECT_TRUE(CTarnelFunc::s_VistaGetAudioDeviceHandleByIndex(&handle_, 0, 0, hardwareId));
      EXPECT_TRUE(CTarnelFunc::s_VistaQueryAudioDeviceInfo(handle_, 0x20, &guid_));
    }
    return handle_;
  }
  void SetUnits(const std::vector<std::string>& names) {
    Microphone();
    quorle::SetEndpointUnits(guid_, names);
  }
  static int Unit(DWORD handle, int index) {
    int state = -1;
    CTarnelFunc::s_VistaSetUnitEnable(handle, 1, 0, index, &state);
    return state;
  }
  static void SetUnit(DWORD handle, int index, int state) {
    EXPECT_TRUE(CTarnelFunc::s_VistaSetUnitEnable(handle, 1, 1, index, &state));
  }
  // Runs the dialog on `endpoint`; `act` runs inside and must end it.
  INT_PTR Run(DWORD endpoint, std::function<void(CMixerPropertyVistaUnit&)> act) {
    CMixerPropertyVistaUnit dialog(&parent);
    dialog.m_hEndpoint = endpoint;
    dialog.m_dwFormFactor = 4;
    OnNextModal([&](CWnd&) { act(dialog); });
    const INT_PTR answer = dialog.DoModal();
    EXPECT_TRUE(actor.ran) << "the dialog ran its loop";
    return answer;
  }

  DWORD handle_ = 0;
  GUID guid_ = {};
};

// Boxes 25 px apart above three units, 35 px apart otherwise; "Monitoring"
// (any case) has none but keeps its id; more units than the ten the tables
// hold are left out; a unit's box ticked as the library holds it.
TEST_F(RecordOptionVistaTest, UnitBoxesAndTheirSpacing) {
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("Unit " + std::to_string(i));
  struct Case {
    std::vector<std::string> units;
    int cleared;  // a unit switched off before the dialog, -1 none
    DWORD count;
    const char* boxes;
  } cases[] = {
      {{"AGC", "Noise Suppression", "Monitoring", "Beam Forming", "Echo Cancel"},
       1,
       5,
       "3000@50+ 3001@75- 3003@100+ 3004@125+"},
      {{"AGC", "MONITORING", "Boost"}, -1, 3, "3000@50+ 3002@85+"},
      {twelve, 11, 10,
       "3000@50+ 3001@75+ 3002@100+ 3003@125+ 3004@150+ 3005@175+ 3006@200+ 3007@225+ 3008@250+ 3009@275+"},
  };
  for (const Case& c : cases) {
    SetUnits(c.units);
    if (c.cleared >= 0) SetUnit(Microphone(), c.cleared, 0);
    Run(Microphone(), [&](CMixerPropertyVistaUnit& dialog) {
      EXPECT_EQ(dialog.GetControlCount(), c.count) << c.boxes;
      EXPECT_EQ(Boxes(dialog), c.boxes);
      CButton* first = dialog.Box(0);
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(PlaceOf(first), CRect(30, 50, ClientWidth(dialog) - 20, 70));
      EXPECT_EQ(first->GetStyle() & (BS_MULTILINE | BS_TOP), static_cast<DWORD>(BS_MULTILINE | BS_TOP));
      EXPECT_STREQ(static_cast<LPCSTR>(dialog.GetContent()), "");
      PressClose(dialog);
    });
  }
}

// Without units or without an endpoint: no boxes; without units the dialog
// says so.
TEST_F(RecordOptionVistaTest, NoUnitsOrNoEndpoint) {
  SetUnits({});
  struct Case {
    DWORD endpoint;
    const char* content;
  } cases[] = {{Microphone(), "No items!"}, {0, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.endpoint,
                  [&](CMixerPropertyVistaUnit& dialog) {
                    EXPECT_EQ(dialog.GetControlCount(), 0u);
                    EXPECT_EQ(Boxes(dialog), "");
                    EXPECT_STREQ(static_cast<LPCSTR>(dialog.GetContent()), c.content);
                    PressClose(dialog);
                  }),
              IDCANCEL);
  }
}

// A click writes its unit in the library at once; the library's unit-state
// event (and only it) re-reads every box.
TEST_F(RecordOptionVistaTest, ClicksWriteUnitsAndTheEventReReadsThem) {
  SetUnits({"AGC", "Boost", "Echo Cancel"});
  const DWORD h = Microphone();
  Run(h, [&](CMixerPropertyVistaUnit& dialog) {
    ClickBox(dialog.Box(0));
    EXPECT_EQ(Unit(h, 0), 0);
    EXPECT_EQ(dialog.Box(0)->GetCheck(), BST_UNCHECKED);
    ClickBox(dialog.Box(2));
    ClickBox(dialog.Box(2));
    EXPECT_EQ(Unit(h, 2), 1);

    // Another program changes units: shown only after the library's event.
    SetUnit(h, 1, 0);
    SetUnit(h, 0, 1);
    CDevEventInstance::GetInstance()->NotifyCallbackVistaMixer(0x1001, guid_);
    EXPECT_EQ(Boxes(dialog), "3000@50- 3001@85+ 3002@120+");
    CDevEventInstance::GetInstance()->NotifyCallbackVistaMixer(CMixerPropertyVistaUnit::kUnitStateChanged, guid_);
    EXPECT_EQ(Boxes(dialog), "3000@50+ 3001@85- 3002@120+");
    PressClose(dialog);
  });
  const size_t listeners = CDevEventInstance::GetInstance()->ListenerCount();
  {
    CMixerPropertyVistaUnit dialog(&parent);
    EXPECT_EQ(CDevEventInstance::GetInstance()->ListenerCount(), listeners + 1) << "a listener while it exists";
  }
  EXPECT_EQ(CDevEventInstance::GetInstance()->ListenerCount(), listeners);
}

// The microphone column's options button opens the dialog on its endpoint.
TEST_F(RecordOptionVistaTest, OptionsButtonOfThePageOpensTheEndpointsUnits) {
  SetUnits({"AGC", "Monitoring"});
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  CMixerPage& p = page();
  Command(CMixerPage::kIdRecordTab);
  ASSERT_EQ(p.GetEndpointName(1), "MIC");
  CxSkinButton* options = p.GetButton(CMixerPage::kIdEndpointOptions + 1);
  ASSERT_NE(options, nullptr);
  std::string boxes;
  OnNextModal([&](CWnd& window) {
    auto* dialog = dynamic_cast<CMixerPropertyVistaUnit*>(&window);
    ASSERT_NE(dialog, nullptr);
    boxes = Boxes(*dialog);
    ClickBox(dialog->Box(0));
    PressClose(*dialog);
  });
  Click(options);
  EXPECT_TRUE(actor.ran) << "the options button runs the dialog";
  EXPECT_EQ(boxes, "3000@50+");
  EXPECT_EQ(Unit(Microphone(), 0), 0) << "written through the page's endpoint handle";
}

}  // namespace
}  // namespace mixerpagetest
