// The machine's side of one user-mode process: its kernel process record,
// the files it opened, and the requests it sends, each run in its context.
// Both ways of running (in-process, over the socket) serve programs with it.
#pragma once
#include <hostlink/hostlink.h>
#include <ksim/process.h>
#include <wdm.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

  // A request started without waiting for it (reads, writes, device control;
  // see Link::StartIo). `tag` names it in the session (the caller picks it,
  // unique among the session's pending requests); `in` is the device-control
  // input or the bytes written; `outLength` the device-control output or read
  // length, `carried` the output buffer's contents for a driver that reads
  // them (or null). Ended at once: its status, with *answer the bytes it
  // returned (data only for reads and device control) and *returned their
  // count. Left pending: STATUS_PENDING, and `done` runs once as it ends, in
  // the thread that ends it (a driver's, a canceller's).
  using IoDone = std::function<void(Status status, uint32_t returned, std::vector<uint8_t>&& answer)>;
  Status StartIo(uint64_t tag, IoKind kind, uint64_t file, uint32_t code, std::vector<uint8_t> in, uint32_t outLength,
                 const uint8_t* carried, uint64_t offset, std::vector<uint8_t>* answer, uint32_t* returned,
                 IoDone done);
  // Asks the driver to cancel the pending request (its cancel routine runs);
  // STATUS_NOT_FOUND when no such request is pending. The request still ends through `done`.
  Status CancelIo(uint64_t tag);
  // Requests left pending and not ended yet, and the output bytes they hold.
  size_t PendingIo();
  size_t PendingIoBytes();

  Status CreateEvent(bool manualReset, bool initialState, int signalFd, uint64_t* handle, uint32_t flags = 0);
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
  struct Pending;
  bool Find(uint64_t file, OpenFile* out);
  void CloseFile(uint64_t id, OpenFile& open);
  static NTSTATUS OnIoCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context);
  void FinishIo(Pending* request);
  // Cancels the pending requests on a file (0: every file) and waits until they have ended.
  void CancelAndDrain(uint64_t file);

  ProcessInfo m_Info;
  KEVENT m_OwnCancel;
  PKEVENT m_Cancel;
  PEPROCESS m_Process;
  std::mutex m_Mutex;  // guards the file table, not the requests
  std::map<uint64_t, OpenFile> m_Files;
  uint64_t m_NextFile = 4;
  bool m_Exited = false;
  std::mutex m_IoMutex;  // guards m_Pending and each request's state
  std::condition_variable m_IoEnded;
  std::map<uint64_t, Pending*> m_Pending;
  size_t m_PendingBytes = 0;
  bool m_IoClosed = false;            // the process ended: no more requests
  std::set<uint64_t> m_ClosingFiles;  // files closing: no more requests on them
};

// Maps shared memory into this process (the in-process way).
class LocalAddressSpace : public ksim::UserAddressSpace {
 public:
  uint64_t Map(int fd, uint64_t offset, uint64_t length, bool below4GB) override;
  void Unmap(uint64_t address, uint64_t length) override;
};

}  // namespace hostlink
