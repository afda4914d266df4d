// Controls of our fake of the maker's endpoint library "Quorle.dll": its
// place in the machine's module table, and what a test needs to steer it
// (events it reports, converter endpoints, record units).
#pragma once
#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace quorle {

constexpr char kLibraryName[] = "Quorle.dll";
constexpr char kLibraryPath[] = "C:\\Windows\\system32\\Quorle.dll";
constexpr UINT kCallbackMessage = 0x3D39;

// Registers the library with every entry point but those named in `without`.
void RegisterQuorleModule(const std::set<std::string>& without = {});
void UnregisterQuorleModule();
// Forgets handles, callbacks and settings (the library's state between tests).
void ResetQuorle();

// Posts the callback message for an endpoint added with VistaAddAudioCallback
// (or, for a null endpoint, unconditionally) to the registered window. False
// when nothing was posted.
bool RaiseEndpointEvent(UINT code, const GUID* endpoint);
// Marks an endpoint as a converter endpoint.
void SetConverterEndpoint(const GUID& endpoint, bool converter);
// The record units of a capture endpoint.
void SetEndpointUnits(const GUID& endpoint, const std::vector<std::string>& names);
// Handles handed out and not yet closed.
size_t OpenEndpointHandles();

}  // namespace quorle
