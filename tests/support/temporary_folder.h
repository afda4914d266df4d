// A folder of a test's own under the temporary folder: what it reads back
// there no other run at the same time writes.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>

namespace ktest {

// A new folder from `pattern` (ending in XXXXXX), removed with what is in it
// when the object goes: for a machine's socket, also where another program
// (kestrel-host) serves it.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(std::string pattern) : path_(std::move(pattern)) {
    if (mkdtemp(path_.data()) == nullptr) {
      ADD_FAILURE() << "no folder from " << path_;
      path_.clear();
    }
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  // A program that outlived its test may still be emptying the folder: what
  // it took away first is no error (a throwing destructor ends the test program).
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // Empty when the folder could not be made.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ktest
