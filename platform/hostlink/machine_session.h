// The machine's side of one user-mode process: its kernel process record,
// the files it opened, and the requests it sends, each run in its context.
// Both ways of running (in-process, over the socket) serve programs with it.
#pragma once
#include <hostlink/hostlink.h>
#include <ksim/process.h>
#include <wdm.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace hostlink {

class MachineSession {
 public:
  // `cancel`: a notification event of the caller's that ends the session's
  // pending requests when set (null: the session's own, set by Cancel).
  MachineSession(ProcessInfo process, std::shared_ptr<ksim::UserAddressSpace> space, PKEVENT cancel = nullptr);
  ~MachineSession();
  MachineSession(const MachineSession&) = delete;
  MachineSession& operator=(const MachineSession&) = delete;

  Status Open(const std::u16string& path, uint32_t desiredAccess, uint64_t* file);
  Status DeviceControl(uint64_t file, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                       uint32_t* returned);
  Status Close(uint64_t file);
  Status CreateEvent(bool manualReset, bool initialState, int signalFd, uint64_t* handle);
  Status CloseHandle(uint64_t handle);
  // The event object behind one of the process's handles, referenced; null when it is none.
  void* ReferenceEvent(uint64_t handle);
  Status QuerySystemTime(int64_t* systemTime);
  // The program hung up or the host stops: requests the driver left pending
  // are cancelled, and every later wait of the session ends at once.
  void Cancel() { KeSetEvent(m_Cancel, IO_NO_INCREMENT, FALSE); }
  // The process ends: its files are cleaned up and closed, its handles
  // dropped, and the kernel checks that nothing is left mapped in it.
  void Exit();
  ProcessInfo Process() const { return m_Info; }

 private:
  struct OpenFile {
    PDEVICE_OBJECT Device;  // referenced
    PFILE_OBJECT File;
    std::vector<WCHAR> Name;  // the file object's name buffer
  };
  bool Find(uint64_t file, OpenFile* out);
  void CloseFile(OpenFile& open);

  ProcessInfo m_Info;
  KEVENT m_OwnCancel;
  PKEVENT m_Cancel;
  PEPROCESS m_Process;
  std::mutex m_Mutex;  // guards the file table, not the requests
  std::map<uint64_t, OpenFile> m_Files;
  uint64_t m_NextFile = 4;
  bool m_Exited = false;
};

// Maps shared memory into this process (the in-process way).
class LocalAddressSpace : public ksim::UserAddressSpace {
 public:
  uint64_t Map(int fd, uint64_t offset, uint64_t length, bool below4GB) override;
  void Unmap(uint64_t address, uint64_t length) override;
};

}  // namespace hostlink
