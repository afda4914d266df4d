// MFC's foundation as our programs use it: CObject with run-time classes,
// exceptions thrown as pointers (TRY/CATCH), CString, CFile and CMemFile, and
// CArchive with MFC's archive byte layout (the parameter files depend on it).
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "afxstr.h"

#ifndef ASSERT
// Diagnostics are switched off: ASSERT, ASSERT_VALID and TRACE expand to nothing, so their
// arguments are never evaluated. ASSERT is defined here only when no earlier header has defined
// it.
#define ASSERT(f) ((void)0)
#endif
// Unlike ASSERT, VERIFY still evaluates its expression exactly once, so a call wrapped in it keeps
// its side effects and only the check is dropped.
#define VERIFY(f) ((void)(f))
#define ASSERT_VALID(p) ((void)0)
#define TRACE(...) ((void)0)
#define afx_msg
#define AFXAPI
#define AFX_CDECL

// An opaque position handle: a pointer to an incomplete struct, so it can be stored, compared and
// passed around but never dereferenced.
typedef struct __POSITION* POSITION;
typedef LONG_PTR INT_PTR_COUNT;

class CArchive;
class CObject;

// ---- Run-time classes -----------------------------------------------------------------------
struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  int m_nObjectSize;
  // The value 0xFFFF marks a class as not serializable, which is what IsSerializable tests;
  // IMPLEMENT_DYNAMIC and IMPLEMENT_DYNCREATE always store it.
  UINT m_wSchema;
  // Null for classes made with IMPLEMENT_DYNAMIC, in which case CreateObject returns nullptr
  // instead of calling through.
  CObject* (*m_pfnCreateObject)();
  // A function rather than a stored pointer, so the base class's record (its own function-local
  // static) is fetched only when this is called.
  CRuntimeClass* (*m_pfnGetBaseClass)();
  CObject* CreateObject() const { return m_pfnCreateObject != nullptr ? m_pfnCreateObject() : nullptr; }
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

// Calls GetThisClass, so it yields the address of that class's single static CRuntimeClass.
#define RUNTIME_CLASS(class_name) (class_name::GetThisClass())
// Opens with "public:", so members written after the macro stay public until another access label.
// The "override" means the class must derive from CObject, which declares the virtual
// GetRuntimeClass.
#define DECLARE_DYNAMIC(class_name)                     \
 public:                                                \
  static CRuntimeClass* GetThisClass();                 \
  CRuntimeClass* GetRuntimeClass() const override;
#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();
// Adds nothing beyond DECLARE_DYNCREATE; the schema is given only to IMPLEMENT_SERIAL.
#define DECLARE_SERIAL(class_name) DECLARE_DYNCREATE(class_name)
// Builds one record per class as a function-local static on the first call, taking the name from
// the macro argument and the size from sizeof. The lambda captures nothing, so it converts to the
// plain function pointer m_pfnGetBaseClass.
#define AFX_IMPLEMENT_RUNTIME(class_name, base_class, schema, create)                                        \
  CRuntimeClass* class_name::GetThisClass() {                                                                \
    static CRuntimeClass runtime{#class_name, static_cast<int>(sizeof(class_name)), schema, create,          \
                                 []() -> CRuntimeClass* { return RUNTIME_CLASS(base_class); }};             \
    return &runtime;                                                                                         \
  }                                                                                                          \
  CRuntimeClass* class_name::GetRuntimeClass() const { return class_name::GetThisClass(); }
// Schema 0xFFFF and no factory: the class reports its type but cannot be created from its record
// or be serialized.
#define IMPLEMENT_DYNAMIC(class_name, base_class) AFX_IMPLEMENT_RUNTIME(class_name, base_class, 0xFFFF, nullptr)
#define IMPLEMENT_DYNCREATE(class_name, base_class)                                        \
  CObject* class_name::CreateObject() { return new class_name; }                           \
  AFX_IMPLEMENT_RUNTIME(class_name, base_class, 0xFFFF, &class_name::CreateObject)
// For example, IMPLEMENT_SERIAL(X, CObject, 1) stores schema 1, so IsSerializable is TRUE and
// CreateObject returns a new X.
#define IMPLEMENT_SERIAL(class_name, base_class, schema)                                   \
  CObject* class_name::CreateObject() { return new class_name; }                           \
  AFX_IMPLEMENT_RUNTIME(class_name, base_class, schema, &class_name::CreateObject)

class CObject {
 public:
  virtual ~CObject() = default;
  // Declared directly rather than through DECLARE_DYNAMIC, because that macro marks
  // GetRuntimeClass "override" and CObject has no base to override.
  static CRuntimeClass* GetThisClass();
  virtual CRuntimeClass* GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass* runtimeClass) const;
  BOOL IsSerializable() const { return GetRuntimeClass()->m_wSchema != 0xFFFF; }
  virtual void Serialize(CArchive&) {}
  virtual void AssertValid() const {}

 protected:
  // The protected constructors and assignment make CObject usable only as a base class.
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

// ---- Exceptions -------------------------------------------------------------------------------
// Thrown as pointers, caught with CATCH and freed with Delete(), as MFC does.
class CException : public CObject {
  DECLARE_DYNAMIC(CException)
 public:
  explicit CException(BOOL autoDelete = TRUE) : m_bAutoDelete(autoDelete) {}
  // Only an exception created with autoDelete TRUE is freed here. With FALSE the object outlives
  // Delete, so a handler can call Delete on every caught exception without knowing how it was
  // allocated.
  void Delete() {
    if (m_bAutoDelete) delete this;
  }
  virtual BOOL GetErrorMessage(LPSTR error, UINT maxError, PUINT helpContext = nullptr) const;

 protected:
  BOOL m_bAutoDelete;
};

class CMemoryException : public CException {
  DECLARE_DYNAMIC(CMemoryException)
};

class CFileException : public CException {
  DECLARE_DYNAMIC(CFileException)
 public:
  enum {
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile
  };
  explicit CFileException(int cause = none, LONG osError = -1, LPCSTR fileName = nullptr)
      : m_cause(cause), m_lOsError(osError), m_strFileName(fileName) {}
  static int OsErrorToException(LONG osError);
  int m_cause;
  LONG m_lOsError;
  CString m_strFileName;
};

class CArchiveException : public CException {
  DECLARE_DYNAMIC(CArchiveException)
 public:
  enum { none, genericException, readOnly, endOfFile, writeOnly, badIndex, badClass, badSchema, bufferFull };
  explicit CArchiveException(int cause = none, LPCSTR fileName = nullptr)
      : m_cause(cause), m_strFileName(fileName) {}
  int m_cause;
  CString m_strFileName;
};

[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowFileException(int cause, LONG osError = -1, LPCSTR fileName = nullptr);
[[noreturn]] void AfxThrowArchiveException(int cause, LPCSTR fileName = nullptr);

#define TRY try
// Each handler catches a pointer and owns the exception, so it should finish with e->Delete().
// END_CATCH and END_CATCH_ALL are empty because the catch braces already close the block.
#define CATCH(class_name, e) catch (class_name * e)
#define AND_CATCH(class_name, e) catch (class_name * e)
#define CATCH_ALL(e) catch (CException * e)
#define AND_CATCH_ALL(e) catch (CException * e)
#define END_CATCH
#define END_CATCH_ALL
// Throws the expression as it is, so it must be a pointer (for example "new CFileException(...)")
// to match CATCH. THROW_LAST rethrows the current exception and is only valid inside a handler.
#define THROW(e) throw e
#define THROW_LAST() throw

// ---- Files ------------------------------------------------------------------------------------
class CFile : public CObject {
  DECLARE_DYNAMIC(CFile)
 public:
  // Combined with |. The low bits choose access, 0x10 to 0x40 choose sharing, and the high bits
  // choose creation and type; for example, modeCreate | modeWrite is 0x1001.
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
  };
  enum SeekPosition { begin = 0x0, current = 0x1, end = 0x2 };
  static const HANDLE hFileNull;

  CFile() = default;
  explicit CFile(HANDLE file) : m_hFile(file) {}
  // Throws CFileException when the file cannot be opened.
  CFile(LPCSTR fileName, UINT openFlags);
  ~CFile() override;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  virtual BOOL Open(LPCSTR fileName, UINT openFlags, CFileException* error = nullptr);
  virtual UINT Read(void* buffer, UINT count);
  // Throws CFileException when not every byte was written.
  virtual void Write(const void* buffer, UINT count);
  virtual ULONGLONG Seek(LONGLONG offset, UINT from);
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  void SeekToBegin() { Seek(0, begin); }
  virtual ULONGLONG GetPosition() const;
  virtual ULONGLONG GetLength() const;
  virtual void SetLength(ULONGLONG length);
  virtual void Flush();
  virtual void Close();
  virtual void Abort();
  CString GetFilePath() const { return m_strFileName; }
  CString GetFileName() const;
  operator HANDLE() const { return m_hFile; }

  // INVALID_HANDLE_VALUE while no file is attached.
  HANDLE m_hFile = INVALID_HANDLE_VALUE;

 protected:
  CString m_strFileName;
};

// A file in memory that grows as it is written (archives in tests and tools).
class CMemFile : public CFile {
  DECLARE_DYNAMIC(CMemFile)
 public:
  CMemFile() = default;
  // Reads (and overwrites) a copy of `data`.
  CMemFile(const BYTE* data, UINT size) : m_data(data, data + size) {}
  UINT Read(void* buffer, UINT count) override;
  void Write(const void* buffer, UINT count) override;
  ULONGLONG Seek(LONGLONG offset, UINT from) override;
  ULONGLONG GetPosition() const override { return m_position; }
  ULONGLONG GetLength() const override { return m_data.size(); }
  void SetLength(ULONGLONG length) override;
  void Flush() override {}
  void Close() override {}
  void Abort() override {}
  // The whole contents regardless of the position. The reference can dangle after a later Write
  // that grows the vector.
  const std::vector<BYTE>& Data() const { return m_data; }

 private:
  std::vector<BYTE> m_data;
  size_t m_position = 0;
};

// ---- Archives ---------------------------------------------------------------------------------
// Values little-endian in their own width; strings as a length prefix (one
// byte below 0xFF, else 0xFF then a WORD below 0xFFFE, else 0xFFFF then a
// DWORD, ...) and the characters, a UTF-16 string marked by 0xFF 0xFFFE before
// its length. Reading past the data, or a length longer than what is left,
// throws CArchiveException::endOfFile.
class CArchive {
 public:
  // Only the load bit (1) is ever tested, so any mode without it stores; for example, store |
  // bNoFlushOnDelete is 2 and IsStoring is TRUE.
  enum Mode { store = 0, load = 1, bNoFlushOnDelete = 2, bNoByteSwap = 4 };
  CArchive(CFile* file, UINT mode, int bufferSize = 4096, void* buffer = nullptr);
  ~CArchive();
  CArchive(const CArchive&) = delete;
  CArchive& operator=(const CArchive&) = delete;

  BOOL IsLoading() const { return (m_nMode & load) != 0; }
  BOOL IsStoring() const { return (m_nMode & load) == 0; }
  CFile* GetFile() const { return m_pFile; }
  UINT Read(void* buffer, UINT count);
  void Write(const void* buffer, UINT count);
  void Flush();
  void Close();
  void Abort();

  void WriteCount(DWORD_PTR count);
  DWORD_PTR ReadCount();
  void WriteString(LPCSTR text);  // a line of text, no terminator
  BOOL ReadString(CString& line);

  // Each value is written as its raw in-memory bytes: 1 for BYTE, char and bool, 2 for WORD and
  // short, 4 for int, UINT and float, 8 for LONGLONG, ULONGLONG and double. On x86 and x64 these
  // bytes are the little-endian layout the archive format expects.
  CArchive& operator<<(BYTE v) { return Put(v); }
  CArchive& operator<<(char v) { return Put(v); }
  // A bool is stored as one byte, 0 or 1, never as sizeof(bool) raw bytes.
  CArchive& operator<<(bool v) { return Put(static_cast<BYTE>(v ? 1 : 0)); }
  CArchive& operator<<(WORD v) { return Put(v); }
  CArchive& operator<<(short v) { return Put(v); }
  CArchive& operator<<(int v) { return Put(v); }
  CArchive& operator<<(UINT v) { return Put(v); }
  CArchive& operator<<(LONGLONG v) { return Put(v); }
  CArchive& operator<<(ULONGLONG v) { return Put(v); }
  CArchive& operator<<(float v) { return Put(v); }
  CArchive& operator<<(double v) { return Put(v); }
  CArchive& operator>>(BYTE& v) { return Get(v); }
  CArchive& operator>>(char& v) { return Get(v); }
  CArchive& operator>>(bool& v) {
    BYTE b = 0;
    Get(b);
    // Any nonzero byte loads as true, not only 1.
    v = b != 0;
    return *this;
  }
  CArchive& operator>>(WORD& v) { return Get(v); }
  CArchive& operator>>(short& v) { return Get(v); }
  CArchive& operator>>(int& v) { return Get(v); }
  CArchive& operator>>(UINT& v) { return Get(v); }
  CArchive& operator>>(LONGLONG& v) { return Get(v); }
  CArchive& operator>>(ULONGLONG& v) { return Get(v); }
  CArchive& operator>>(float& v) { return Get(v); }
  CArchive& operator>>(double& v) { return Get(v); }
  friend CArchive& operator<<(CArchive& ar, const CString& text);
  friend CArchive& operator>>(CArchive& ar, CString& text);

  // A back pointer an object can use while it serializes; it is null unless the caller sets it.
  CObject* m_pDocument = nullptr;

 private:
  template <typename T>
  CArchive& Put(T v) {
    Write(&v, sizeof v);
    return *this;
  }
  template <typename T>
  CArchive& Get(T& v) {
    // A short read throws endOfFile, so operator>> never returns normally with fewer bytes than
    // the type needs.
    if (Read(&v, sizeof v) != sizeof v) AfxThrowArchiveException(CArchiveException::endOfFile);
    return *this;
  }
  void FillBuffer(UINT wanted);
  // Bytes still to read: in the buffer and in the file after it.
  ULONGLONG BytesLeft() const;
  // For example, a narrow length of 300 is written as 0xFF then the WORD 0x012C (bytes 2C 01), and
  // 70000 as 0xFF, 0xFFFF, then a DWORD. A wide string of 10 characters gets 0xFF 0xFFFE first,
  // then the single byte 0x0A.
  void WriteStringLength(ULONGLONG length, bool wide);
  ULONGLONG ReadStringLength(bool& wide);

  CFile* m_pFile;
  UINT m_nMode;
  std::vector<BYTE> m_buffer;
  // In load mode the bytes from m_cur up to m_max are already read from the file but not yet
  // handed out.
  size_t m_cur = 0;  // next byte to read or write
  size_t m_max = 0;  // end of the bytes read into the buffer
  bool m_closed = false;
};
