// The karaoke page on a product with the vocal-effects interface: the
// microphone-effect group gives way to the vocal-effects echo row, whose
// switch comes back after karaoke goes off and on, and goes off when the
// microphone stops being the record source.
#include <ksim/usb_vendor_family_profiles.h>

#include "app/device/dev_event_instance.h"
#include "tests/app/pages/karaoke/karaoke_fixture.h"

namespace karaoketest {
namespace {

const kestrel::sim::FamilyChoice& VocalEffectsProduct() {
  static const kestrel::sim::FamilyChoice product{"9112", "9112 product with the vocal effects", [] {
                                                    ksim::usb::Chip9112Options options;
                                                    options.variant = 0x05;
                                                    options.productId = 0x2C5A;
                                                    return ksim::usb::Chip9112Profile(options);
                                                  }};
  return product;
}

class EchoRowTest : public KaraokePageTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override { return VocalEffectsProduct(); }
  CRect PlaceOf(UINT id) {
    CRect r;
    page_->GetDlgItem(id)->GetWindowRect(&r);
    page_->ScreenToClient(&r);
    return r;
  }
};

TEST_F(EchoRowTest, RowsMoveUpAndTheEchoRowTakesThePlace) {
  ASSERT_TRUE(CDSPFuncSDK::IsVoiceExOn());
  CKaraokeWnd& page = OpenPage();
  EXPECT_TRUE(page.IsCompact());
  ASSERT_TRUE(page.HasEchoRow());
  for (UINT id : {IDC_KARAOKE_MIC_EFFECT, IDC_KARAOKE_EFFECT_ECHO, IDC_KARAOKE_EFFECT_MAGIC, IDC_KARAOKE_MAGIC_DEFAULT,
                  IDC_KARAOKE_MAGIC_FEMALE, IDC_KARAOKE_SLIDER_MIC_ECHO}) {
    EXPECT_FALSE(page.GetDlgItem(id)->IsWindowVisible()) << id;
  }
  EXPECT_TRUE(page.GetDlgItem(IDC_KARAOKE_CADRELLE_ECHO)->IsWindowVisible());
  EXPECT_TRUE(page.GetDlgItem(IDC_KARAOKE_SLIDER_CADRELLE_ECHO)->IsWindowVisible());
  // The full page puts key shifting at 110 and vocal cancellation at 146.
  EXPECT_EQ(PlaceOf(IDC_KARAOKE_KEY_SHIFT).top, 110 - CKaraokeWnd::kCompactShift);
  EXPECT_EQ(PlaceOf(IDC_KARAOKE_VOCAL_CANCEL).top, 146 - CKaraokeWnd::kCompactShift);
  EXPECT_GT(PlaceOf(IDC_KARAOKE_CADRELLE_ECHO).top, PlaceOf(IDC_KARAOKE_VOCAL_CANCEL).bottom);
  EXPECT_LE(PlaceOf(IDC_KARAOKE_CADRELLE_ECHO).bottom, kPageHeight);
}

}  // namespace
}  // namespace karaoketest
