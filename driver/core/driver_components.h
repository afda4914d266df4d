// The objects start-device creates, reached through their factories: the USB
// adapter object and the miniports of the two audio functions. The defaults
// are the driver's own objects; a factory whose object is not part of the
// driver yet is null, and the start that needs it fails with
// STATUS_NOT_IMPLEMENTED. Tests put their doubles in these places.
#pragma once
#include <portcls.h>

struct DriverComponents {
  // The USB adapter object, constructed without an outer unknown, as its
  // IUnknown with the construction's reference.
  NTSTATUS (*CreateUsbAdapter)(PUNKNOWN* Unknown);
  // Function A's wave miniport (CWaveMiniport), serving "AA_Topology" and "AA_Wave".
  PFNCREATEINSTANCE CreateWaveMiniport;
  // Function B's miniport (CSecondWaveMiniport), serving "AB_Topology" and "AB_Wave".
  PFNCREATEINSTANCE CreateSecondWaveMiniport;
};

extern DriverComponents g_DriverComponents;

// The driver's own USB adapter object (CUsbAudioAdapter, pool tag "PcCr").
NTSTATUS CreateUsbAudioAdapter(PUNKNOWN* Unknown);
