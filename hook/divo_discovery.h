// DIVO device discovery and admission: a DirectSound device's interface
// path through DirectSound's own device enumeration, the driver's DIVO
// device on that path, and the driver's word (hook policy and hook switch)
// on whether this process is served. Also the process-wide list of the
// DirectSound wrappers made here.
#pragma once
#include <dsound.h>

#include "divo/divo_interfaces.h"

class myDirectSound;

extern DivoDeviceParams DivoParams;

// Fills the enumeration's result path (empty when nothing matched). Returns it.
const char* FindDirectSoundDevicePath(bool render, const GUID* deviceGuid, const WCHAR* module);
// Each returns a device the caller owns, or null (not admitted).
IDivoDevice* GetDivoDeviceFromSymbolicData(DivoDeviceParams* params);
// The admission on an opened device: the device back, or null (released).
IDivoDevice* AdmitDivoDevice(IDivoDevice* device);
IDivoDevice* GetDivoDeviceForGuid(bool render, const GUID* deviceGuid);
// A capture device by its endpoint id, matched as DirectSound's module text.
IDivoDevice* GetDivoDeviceForEndpoint(const WCHAR* endpointId);
IDivoDevice* GetDivoDeviceForWave(UINT deviceIndex, bool waveOut);
bool IsDigitalOut(const GUID& endpoint);
// Wraps `device` (the reference passes to the wrapper) and pushes the
// wrapper on the list.
HRESULT HookDirectSound(IDivoDevice* device, IDirectSound8** out, const GUID* deviceGuid);

void AddDirectSoundToList(myDirectSound* ds);
void RemoveDirectSoundFromList(myDirectSound* ds);
// Process detach: every listed wrapper's buffers stopped, the list emptied.
void EmptyDirectSoundList();
// Calls `fn` for every listed wrapper, under the wrapper lock.
void ForEachDirectSound(void (*fn)(myDirectSound* ds, void* context), void* context);
