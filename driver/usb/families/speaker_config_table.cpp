// The R307-generation speaker configuration lookup.
#include "driver/usb/families/speaker_config_table.h"

NTSTATUS WriteSpeakerConfig(IChipRegisterWriter* Chip, const SpeakerConfigRow* Rows, ULONG Count, PVOID Record,
                            bool MuteFront) {
  if (Record == nullptr) return STATUS_INVALID_PARAMETER;
  // The record's first four bytes are read as the configuration code.
  const ULONG config = *static_cast<const ULONG*>(Record);
  for (ULONG i = 0; i < Count; ++i) {
    // The first row with the code decides, and later rows with the same code are never reached.
    // With Count 0, nothing matches and the call fails.
    if (Rows[i].Code != config) continue;
    return Chip->WriteChipRegister(2, MuteFront ? Rows[i].FrontMutedValue : Rows[i].Value, 0xFFF8);
  }
  return STATUS_UNSUCCESSFUL;
}
