// File-system records beyond wdm.h's: renaming an open file.
#pragma once
#include "ntddk.h"

// ZwSetInformationFile's FileRenameInformation: FileName is an absolute NT
// path (RootDirectory null); the handle needs DELETE access. A file there is
// replaced only with ReplaceIfExists, never a folder or a file open without
// FILE_SHARE_DELETE (STATUS_ACCESS_DENIED).
typedef struct _FILE_RENAME_INFORMATION {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[1];
} FILE_RENAME_INFORMATION, *PFILE_RENAME_INFORMATION;
static_assert(offsetof(FILE_RENAME_INFORMATION, FileName) == 20, "rename information layout");
