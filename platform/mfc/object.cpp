// CObject's run-time class chain and the exception classes MFC throws.
#include <afx.h>

#include <cstring>

CRuntimeClass* CObject::GetThisClass() {
  // Built once, on first call, and returned by address, so every caller gets the same pointer;
  // IsDerivedFrom and IsKindOf compare records by that identity.
  static CRuntimeClass runtime{"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF, nullptr, nullptr};
  return &runtime;
}

CRuntimeClass* CObject::GetRuntimeClass() const { return CObject::GetThisClass(); }

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  // Walks from this class up through each base-class getter, and a class with no getter ends the
  // chain. A CFileException record passes through CException and then CObject, as the
  // IMPLEMENT_DYNAMIC lines below link them, so it matches any of the three.
  for (const CRuntimeClass* c = this; c != nullptr; c = c->m_pfnGetBaseClass != nullptr ? c->m_pfnGetBaseClass() : nullptr) {
    if (c == base) return TRUE;
  }
  return FALSE;
}

BOOL CObject::IsKindOf(const CRuntimeClass* runtimeClass) const {
  // The object's own run-time record is tested against the requested one by the chain walk above.
  return GetRuntimeClass()->IsDerivedFrom(runtimeClass);
}

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)

BOOL CException::GetErrorMessage(LPSTR error, UINT maxError, PUINT helpContext) const {
  // Reports no help context and, when there is room, an empty message, and returns FALSE so
  // callers know no text is available.
  if (helpContext != nullptr) *helpContext = 0;
  if (error != nullptr && maxError > 0) error[0] = '\0';
  return FALSE;
}

int CFileException::OsErrorToException(LONG osError) {
  // Windows error codes become cause values: ERROR_PATH_NOT_FOUND and ERROR_INVALID_NAME both give
  // badPath, and any code not listed gives genericException.
  switch (osError) {
    case ERROR_SUCCESS: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return badPath;
    case ERROR_ACCESS_DENIED: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_HANDLE_EOF: return endOfFile;
    default: return genericException;
  }
}

// Exceptions are thrown as heap pointers, so the code that catches them owns them and must release
// them.
void AfxThrowMemoryException() { throw new CMemoryException; }
void AfxThrowFileException(int cause, LONG osError, LPCSTR fileName) {
  throw new CFileException(cause, osError, fileName);
}
void AfxThrowArchiveException(int cause, LPCSTR fileName) { throw new CArchiveException(cause, fileName); }
