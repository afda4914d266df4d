// CMyAsioBuffer: the in-memory PCM source the DIVO feeder reads, behind the
// COM-style IAsioBuffer; reads run on from the data's start past its end.
#pragma once
#include <windows.h>
#include <objbase.h>

struct IAsioBuffer : IUnknown {
  // Bytes copied into dst from `position` (0 when nothing can be read).
  virtual DWORD STDMETHODCALLTYPE Read(void* dst, DWORD size, DWORD position) = 0;
};

class CMyAsioBuffer : public IAsioBuffer {
 public:
  CMyAsioBuffer() = default;
  virtual ~CMyAsioBuffer();
  CMyAsioBuffer(const CMyAsioBuffer&) = delete;
  CMyAsioBuffer& operator=(const CMyAsioBuffer&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  DWORD STDMETHODCALLTYPE Read(void* dst, DWORD size, DWORD position) override;

  // Size 0 means 32768; a new size reallocates and fills with silence.
  BOOL SetSize(DWORD size, DWORD bitsPerSample);
  // The span from `position`, split where it wraps; nothing past the end.
  BOOL Lock(DWORD position, DWORD size, void** first, DWORD* firstBytes, void** second, DWORD* secondBytes);
  BYTE* Data() { return m_Data; }
  DWORD Size() const { return m_Size; }

 private:
  BYTE* m_Data = nullptr;
  DWORD m_Size = 0;
  LONG m_Refs = 1;
};
