// Runs an outside program (ffmpeg, the main job) without a shell: each
// argument reaches the program as it is, so a path with spaces or quotes
// stays one argument and nothing in it is read as a command.
#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace ktest {

// argv[0] is looked up on PATH. Standard output and standard error go to the
// named files (empty: discarded); standard input comes from `stdinPath`
// (empty: nothing); `environment` entries ("NAME=VALUE") are added to ours.
// Returns the exit code, or -1 when the program could not be started or did
// not exit by itself.
int RunProgram(const std::vector<std::string>& argv, const std::string& stdoutPath = {},
               const std::string& stderrPath = {}, const std::string& stdinPath = {},
               const std::vector<std::string>& environment = {});

// The absolute path of a program built with the tests, given relative to the
// folder of the running test program (the build names the programs the tests
// start that way, so no test's compile line names the folder of the build
// and a clone anywhere is served from the compiler cache).
std::string ProgramBesideTests(const std::string& relativePath);

// The processes other than this one whose command line or environment names
// `text` and, where given, `also` in the same one of the two (a program's
// temporary folder, say). A process that ends while it is looked at is left
// out, not an error.
std::vector<int> ProcessesNaming(const std::string& text, const std::string& also = {});

// Waits on the processes' own descriptors until every one of them has ended
// (one already gone counts as ended); false when `hostLimit` of host time
// passed first, which only a hung program reaches.
bool AwaitProcessesEnd(const std::vector<int>& pids, std::chrono::milliseconds hostLimit);

// What stays of a folder that should be gone or empty, for a failure's
// message: each entry under it with its kind, size (a small file's text) and
// age, and each process that still names it (its state, parent, group,
// command line and, for a program of the machine, which copy). Empty when
// nothing is in the folder and no process names it.
std::string WhatIsLeftIn(const std::string& folder);

}  // namespace ktest
