// An open file of the user-mode world: a kernel file handle on an NT path.
#pragma once
#include "base/nt_files.h"
#include "base/user_objects.h"

namespace w32::detail {

struct FileObject : UserObject {
  FileObject() : UserObject(ObjectKind::File) {}
  ~FileObject() override {
    if (kernelHandle != nullptr) ZwClose(kernelHandle);
  }
  HANDLE kernelHandle = nullptr;
};

}  // namespace w32::detail
