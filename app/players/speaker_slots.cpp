// The speaker slot table and the channel-position rule.
#include "app/players/speaker_slots.h"

// In slot order; the clips' ids are not in slot order.
const SpeakerSlot kSpeakerSlotTable[kSpeakerSlots] = {
    {"LEFT", 5068, "FRONTLEFT"}, {"RIGHT", 5069, "FRONTRIGHT"}, {"CENTER", 5072, "CENTER"},
    {"WOOFER", 5073, "BASS"},    {"LS", 5165, "BACKLEFT"},      {"RS", 5166, "BACKRIGHT"},
    {"LB", 5070, "REARLEFT"},    {"RB", 5071, "REARRIGHT"},
};

int SpeakerChannelPosition(int slot, int channels) {
  // Four- and six-channel layouts carry the back pair where the rear pair would be.
  if (channels == 4 && slot >= 6) return slot - 4;
  if (channels == 6 && slot >= 6) return slot - 2;
  return slot;
}
