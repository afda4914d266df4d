// An open file of the user-mode world: a kernel file handle on an NT path.
#pragma once
#include "base/user_objects.h"

namespace w32::detail {

struct FileObject : UserObject {
  FileObject() : UserObject(ObjectKind::File) {}
  ~FileObject() override {
    if (kernelHandle != nullptr) ZwClose(kernelHandle);
  }
  HANDLE kernelHandle = nullptr;
};

// Opens an NT path through ZwCreateFile; the status as the kernel gave it.
NTSTATUS OpenNtFile(const std::u16string& ntPath, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, HANDLE* handle, ULONG_PTR* information = nullptr);

}  // namespace w32::detail
