// The machine served on a socket of its own, as kestrel-host serves it, for
// tests that start other programs on it.
#pragma once
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "tests/support/temporary_folder.h"

namespace ktest {

class ServedMachine {
 public:
  ServedMachine() = default;
  ServedMachine(const ServedMachine&) = delete;
  ServedMachine& operator=(const ServedMachine&) = delete;
  ~ServedMachine() { Stop(); }

  // Makes a folder from `pattern` (ending in XXXXXX) and serves the machine
  // on a socket in it; false (with a failure) when either fails.
  bool Serve(const std::string& pattern) {
    folder_ = pattern;
    if (mkdtemp(folder_.data()) == nullptr) {
      ADD_FAILURE() << "no folder for the socket";
      folder_.clear();
      return false;
    }
    socket_ = folder_ + "/machine";
    hostlink::Status status = 0;
    server_ = hostlink::HostServer::Listen(socket_, &status);
    EXPECT_NE(server_, nullptr) << "the machine is not served";
    return server_ != nullptr;
  }
  // Ends every session and removes the folder.
  void Stop() {
    if (server_ != nullptr) server_->Stop();
    server_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    folder_.clear();
  }
  const std::string& Socket() const { return socket_; }
  // Null until served and after Stop.
  hostlink::HostServer* Server() const { return server_.get(); }

 private:
  std::string folder_;
  std::string socket_;
  std::unique_ptr<hostlink::HostServer> server_;
};

}  // namespace ktest
