// ReadProcessMemory for the calling process: a read that may meet memory that
// is not there fails instead of faulting (the kernel copies it).
#include <sys/uio.h>
#include <unistd.h>
#include <memoryapi.h>
#include <windows.h>

BOOL ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* read) {
  if (read != nullptr) *read = 0;
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (buffer == nullptr && size != 0) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  SIZE_T done = 0;
  while (done < size) {
    iovec local{static_cast<char*>(buffer) + done, size - done};
    iovec remote{const_cast<char*>(static_cast<const char*>(address)) + done, size - done};
    const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n <= 0) break;
    done += static_cast<SIZE_T>(n);
  }
  if (read != nullptr) *read = done;
  if (done < size) {
    SetLastError(ERROR_PARTIAL_COPY);
    return FALSE;
  }
  return TRUE;
}
