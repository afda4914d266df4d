// Sealed memfds for memory the machine shares with programs.
#include <ksim/shared_memory.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ksim {

int CreateSealedMemory(const char* name, size_t size, bool readOnly) {
  const int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL | (readOnly ? F_SEAL_WRITE : 0);
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fcntl(fd, F_ADD_SEALS, seals) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace ksim
