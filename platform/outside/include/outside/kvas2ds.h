// "KVAS2DS.EXE", the maker's ASIO-to-DirectSound helper, as a small program
// of ours: a hidden window "KVAS2DS_Hidden_Window", the mapping
// "KvAs2DsMapping", and the create, close, stop and start messages. Tests
// register it in a folder and read what it was told.
#pragma once
#include <string>

namespace outside {

constexpr char kKvAs2DsFileName[] = "KVAS2DS.EXE";

struct KvAs2DsSeen {
  int creates = 0, starts = 0, stops = 0, closes = 0;
  bool running = false;
  std::string devicePath;  // of the last start
  std::string secondText;  // the text after the record, when there was one
};

// Registers the program as `folder` + "KVAS2DS.EXE" (folder ends in '\').
void RegisterKvAs2Ds(const std::string& folder);
// A non-empty text makes create (or start) fail with it in the view.
void SetKvAs2DsFailures(const std::string& createText, const std::string& startText);
KvAs2DsSeen KvAs2DsObservations();
void ResetKvAs2Ds();

}  // namespace outside
