// kestrel-host started as a program of its own (ChildProgram): its lines up
// to "ready", and where it serves the audio wave filter.
#pragma once
#include <cctype>
#include <string>

#include "tests/support/child_program.h"

namespace ktest {

// Reads the host's lines up to "ready"; false when it ended first (*said is
// then its last line). The audio wave filter's path in *wave when asked for.
inline bool WaitUntilHostReady(ChildProgram& host, std::string* said, std::string* wave = nullptr) {
  for (;;) {
    const std::string text = host.Line();
    *said = text;
    if (text.rfind("<ended", 0) == 0) return false;
    if (text.rfind("ready ", 0) == 0) return true;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (wave != nullptr && text.rfind("interface ", 0) == 0 && lower.find("\\aa_wave") != std::string::npos) {
      *wave = text.substr(10);
    }
  }
}

}  // namespace ktest
