// HID collection files: the per-opener report queue and its overlapped reads.
#include "kernel32/hid_files.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "kernel32/ansi_text.h"
#include "kernel32/status_errors.h"

namespace w32::detail {
namespace {

// Input reports a file keeps while nobody reads (the HID class's default ring).
constexpr size_t kQueuedReports = 32;

// buffer and overlapped belong to the caller and must stay valid until completion. thread is the
// issuing thread, which CancelHidIo matches on.
struct PendingRead {
  uint8_t* buffer;
  DWORD length;
  LPOVERLAPPED overlapped;
  DWORD thread;
};

// Copies at most length bytes of the report, truncating a longer one; with no report the count is
// 0. The status and count are written before the event is set, so a woken waiter reads final
// values.
void Complete(const PendingRead& read, NTSTATUS status, const std::vector<uint8_t>* report) {
  DWORD bytes = 0;
  if (report != nullptr) {
    bytes = static_cast<DWORD>(std::min<size_t>(report->size(), read.length));
    std::memcpy(read.buffer, report->data(), bytes);
  }
  read.overlapped->InternalHigh = bytes;
  read.overlapped->Internal = static_cast<ULONG_PTR>(static_cast<ULONG>(status));
  if (read.overlapped->hEvent != nullptr) SetEvent(read.overlapped->hEvent);
}

// One queue per open file. The collection calls OnInputReport and OnRemoved, and ReadHid calls
// Read. mutex_ guards reports_, pending_ and removed_, and completions run while it is held.
class ReportQueue : public ksim::HidReader {
 public:
  void OnInputReport(const std::vector<uint8_t>& report) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // A waiting read takes the report first, oldest read first, and the report is not queued.
    if (!pending_.empty()) {
      const PendingRead read = pending_.front();
      pending_.pop_front();
      Complete(read, STATUS_SUCCESS, &report);
      return;
    }
    // When 32 reports are queued, the 33rd drops the oldest.
    if (reports_.size() == kQueuedReports) reports_.pop_front();
    reports_.push_back(report);
  }
  void OnRemoved() override {
    std::lock_guard<std::mutex> guard(mutex_);
    removed_ = true;
    // Each waiting read fails with STATUS_DEVICE_NOT_CONNECTED.
    for (const PendingRead& read : pending_) Complete(read, STATUS_DEVICE_NOT_CONNECTED, nullptr);
    pending_.clear();
  }
  // Completes at once from the queue, or leaves the read pending.
  NTSTATUS Read(const PendingRead& read) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Removal is checked before the queue, so reports still queued after removal are never handed
    // out.
    if (removed_) return STATUS_DEVICE_NOT_CONNECTED;
    if (!reports_.empty()) {
      const std::vector<uint8_t> report = std::move(reports_.front());
      reports_.pop_front();
      Complete(read, STATUS_SUCCESS, &report);
      return STATUS_SUCCESS;
    }
    // The read is marked pending and its event reset before queueing. A reused event then cannot
    // wake a waiter before completion.
    read.overlapped->Internal = static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_PENDING));
    read.overlapped->InternalHigh = 0;
    if (read.overlapped->hEvent != nullptr) ResetEvent(read.overlapped->hEvent);
    pending_.push_back(read);
    return STATUS_PENDING;
  }
  // Every pending read (thread 0) or the thread's.
  void Cancel(DWORD thread) {
    std::lock_guard<std::mutex> guard(mutex_);
    // erase returns the next element, so the loop advances without ++it.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (thread != 0 && it->thread != thread) {
        ++it;
        continue;
      }
      Complete(*it, STATUS_CANCELLED, nullptr);
      it = pending_.erase(it);
    }
  }
  void Flush() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only queued reports are dropped; waiting reads keep waiting.
    reports_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<std::vector<uint8_t>> reports_;
  std::deque<PendingRead> pending_;
  bool removed_ = false;
};

// Ties a handle to its collection. The queue is shared because the collection also holds it as a
// reader.
struct HidFile : UserObject {
  HidFile() : UserObject(ObjectKind::HidCollection) {}
  // Ends every thread's reads with STATUS_CANCELLED, then detaches the queue so no more reports
  // arrive.
  ~HidFile() override {
    // Closing the file ends its reads.
    queue->Cancel(0);
    collection->RemoveReader(queue.get());
  }
  std::shared_ptr<ksim::HidCollection> collection;
  std::shared_ptr<ReportQueue> queue = std::make_shared<ReportQueue>();
};

// Null for handles of any other kind.
std::shared_ptr<HidFile> FileOf(HANDLE handle) { return ReferenceHandleAs<HidFile>(handle, ObjectKind::HidCollection); }

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

}  // namespace

bool IsHidCollectionPath(LPCSTR path) { return path != nullptr && ksim::FindHidCollection(AnsiToWide(path)) != nullptr; }

HANDLE OpenHidCollection(LPCSTR path, DWORD desiredAccess) {
  // A null path is looked up as an empty one. A known but absent device also gives
  // ERROR_FILE_NOT_FOUND.
  std::shared_ptr<ksim::HidCollection> collection = ksim::FindHidCollection(AnsiToWide(path != nullptr ? path : ""));
  if (collection == nullptr || !collection->Present()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<HidFile>();
  file->collection = collection;
  // The reader is registered before the handle exists, so reports queue from this point on.
  collection->AddReader(file->queue);
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::move(file), desiredAccess);
}

bool IsHidHandle(HANDLE handle) {
  std::shared_ptr<UserObject> object = ReferenceHandle(handle);
  return object != nullptr && object->kind == ObjectKind::HidCollection;
}

std::shared_ptr<ksim::HidCollection> HidCollectionOf(HANDLE handle) {
  std::shared_ptr<HidFile> file = FileOf(handle);
  return file != nullptr ? file->collection : nullptr;
}

bool FlushHidInput(HANDLE handle) {
  std::shared_ptr<HidFile> file = FileOf(handle);
  if (file == nullptr) return false;
  file->queue->Flush();
  return true;
}

BOOL ReadHid(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped) {
  std::shared_ptr<HidFile> file = FileOf(handle);
  if (file == nullptr) return FALSE;
  if (read != nullptr) *read = 0;
  // The buffer must hold at least the collection's input report length.
  if (buffer == nullptr || bytes < file->collection->InputReportBytes()) return Fail(ERROR_INVALID_USER_BUFFER);
  OVERLAPPED own = {};
  HANDLE wait = nullptr;
  if (overlapped == nullptr) {
    // A synchronous read waits for its report.
    wait = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    own.hEvent = wait;
  }
  LPOVERLAPPED used = overlapped != nullptr ? overlapped : &own;
  NTSTATUS status = file->queue->Read({static_cast<uint8_t*>(buffer), bytes, used, GetCurrentThreadId()});
  if (status == STATUS_PENDING && wait != nullptr) {
    WaitForSingleObject(wait, INFINITE);
    // Complete stored the final NTSTATUS in own.Internal before setting the event.
    status = static_cast<NTSTATUS>(static_cast<ULONG>(own.Internal));
  }
  if (wait != nullptr) CloseHandle(wait);
  // An overlapped read with nothing queued returns FALSE with ERROR_IO_PENDING and completes later
  // through the caller's OVERLAPPED.
  if (status == STATUS_PENDING) return Fail(ERROR_IO_PENDING);
  if (!NT_SUCCESS(status)) return Fail(Win32ErrorFromStatus(status));
  // The count comes from whichever OVERLAPPED was used, the caller's or own.
  if (read != nullptr) *read = static_cast<DWORD>(used->InternalHigh);
  return TRUE;
}

BOOL WriteHid(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped) {
  std::shared_ptr<HidFile> file = FileOf(handle);
  if (file == nullptr) return FALSE;
  if (written != nullptr) *written = 0;
  // An output report must be exactly the collection's output length.
  if (buffer == nullptr || bytes != file->collection->OutputReportBytes()) return Fail(ERROR_INVALID_USER_BUFFER);
  if (!file->collection->Write(static_cast<const uint8_t*>(buffer), bytes)) {
    // A refused write is ERROR_INVALID_PARAMETER while the device is present and
    // ERROR_DEV_NOT_EXIST once it is gone.
    return Fail(file->collection->Present() ? ERROR_INVALID_PARAMETER : ERROR_DEV_NOT_EXIST);
  }
  // Writes finish at once; the OVERLAPPED is still filled and signalled for callers that wait on
  // it.
  if (overlapped != nullptr) {
    overlapped->Internal = STATUS_SUCCESS;
    overlapped->InternalHigh = bytes;
    if (overlapped->hEvent != nullptr) SetEvent(overlapped->hEvent);
  }
  if (written != nullptr) *written = bytes;
  return TRUE;
}

BOOL CancelHidIo(HANDLE handle) {
  std::shared_ptr<HidFile> file = FileOf(handle);
  if (file == nullptr) return FALSE;
  // Reads issued by other threads stay pending.
  file->queue->Cancel(GetCurrentThreadId());
  return TRUE;
}

}  // namespace w32::detail
