// The link when the machine runs in this process: requests go straight to the
// process's machine session in the calling thread, and memory the kernel maps
// for the process appears at its own address in this address space.
#include <atomic>
#include <cstring>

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
  Status CreateEvent(bool manualReset, bool initialState, int signalFd, uint64_t* handle, uint32_t flags) override {
    return m_Session.CreateEvent(manualReset, initialState, signalFd, handle, flags);
  }
  Status StartIo(const IoRequest& r, IoDone done, uint64_t* request, uint32_t* returned) override {
    *request = m_NextRequest.fetch_add(1) + 1;
    *returned = 0;
    if ((r.In == nullptr && r.InLength != 0) || (r.Out == nullptr && r.OutLength != 0)) {
      return static_cast<Status>(0xC000000D);  // STATUS_INVALID_PARAMETER
    }
    const auto* in = static_cast<const uint8_t*>(r.In);
    std::vector<uint8_t> input(in, in + r.InLength);
    // The driver sees copies, as over the socket; its answer lands in Out as the request ends.
    const uint32_t method = r.Code & 3;
    const bool carry = r.Kind == IoKind::DeviceControl && (method == 1 || method == 3);
    auto* out = static_cast<uint8_t*>(r.Out);
    std::vector<uint8_t> answer;
    const Status status = m_Session.StartIo(
        *request, r.Kind, r.File, r.Code, std::move(input), r.OutLength, carry ? out : nullptr, r.Offset, &answer,
        returned, [out, done](Status s, uint32_t n, std::vector<uint8_t>&& bytes) {
          if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
          done(s, n);
        });
    if (!answer.empty()) std::memcpy(out, answer.data(), answer.size());
    return status;
  }
  Status CancelIo(uint64_t request) override { return m_Session.CancelIo(request); }
  Status CloseHandle(uint64_t handle) override { return m_Session.CloseHandle(handle); }
  Status QuerySystemTime(int64_t* systemTime) override { return m_Session.QuerySystemTime(systemTime); }
  ProcessInfo Process() const override { return m_Session.Process(); }
  void* ReferenceEvent(uint64_t handle) override { return m_Session.ReferenceEvent(handle); }

 private:
  MachineSession m_Session;
  std::atomic<uint64_t> m_NextRequest{0};
};

}  // namespace

std::unique_ptr<Link> OpenInProcess(ProcessInfo process) { return std::make_unique<InProcessLink>(process); }

}  // namespace hostlink
