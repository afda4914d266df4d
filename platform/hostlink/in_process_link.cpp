// The link when the machine runs in this process: requests go straight to the
// process's machine session in the calling thread, and memory the kernel maps
// for the process appears at its own address in this address space.
#include "machine_session.h"

namespace hostlink {
namespace {

class InProcessLink : public Link {
 public:
  explicit InProcessLink(ProcessInfo process) : m_Session(process, std::make_shared<LocalAddressSpace>()) {}
  Status Open(const std::u16string& path, uint32_t desiredAccess, uint64_t* file) override {
    return m_Session.Open(path, desiredAccess, file);
  }
  Status DeviceControl(uint64_t file, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                       uint32_t* returned) override {
    return m_Session.DeviceControl(file, code, in, inLength, out, outLength, returned);
  }
  Status Close(uint64_t file) override { return m_Session.Close(file); }
  Status CreateEvent(bool manualReset, bool initialState, int signalFd, uint64_t* handle) override {
    return m_Session.CreateEvent(manualReset, initialState, signalFd, handle);
  }
  Status CloseHandle(uint64_t handle) override { return m_Session.CloseHandle(handle); }
  ProcessInfo Process() const override { return m_Session.Process(); }
  void* ReferenceEvent(uint64_t handle) override { return m_Session.ReferenceEvent(handle); }

 private:
  MachineSession m_Session;
};

}  // namespace

std::unique_ptr<Link> OpenInProcess(ProcessInfo process) { return std::make_unique<InProcessLink>(process); }

}  // namespace hostlink
