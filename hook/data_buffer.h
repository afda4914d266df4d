// myDataBuffer: a wrapped sound buffer's memory. The game locks and writes
// it through IDataBuffer; the pump reads it through IDataTransfer.
#pragma once
#include <objbase.h>
#include <windows.h>

// {6F1C3A20-4B7D-4E59-9C1A-2D8E5B7F3A01}, {6F1C3A21-...}: private to the library.
DEFINE_GUID(IID_IDataBuffer, 0x6F1C3A20, 0x4B7D, 0x4E59, 0x9C, 0x1A, 0x2D, 0x8E, 0x5B, 0x7F, 0x3A, 0x01);
DEFINE_GUID(IID_IDataTransfer, 0x6F1C3A21, 0x4B7D, 0x4E59, 0x9C, 0x1A, 0x2D, 0x8E, 0x5B, 0x7F, 0x3A, 0x01);

struct IDataBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* region1, LPDWORD length1,
                                         LPVOID* region2, LPDWORD length2, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock(LPVOID region1, DWORD length1, LPVOID region2, DWORD length2) = 0;
  virtual HRESULT STDMETHODCALLTYPE Allocate(DWORD size, DWORD bitsPerSample) = 0;
};

struct IDataTransfer : IUnknown {
  virtual DWORD STDMETHODCALLTYPE Read(BYTE* destination, DWORD bytes, DWORD position) = 0;
};

class myDataBuffer final : public IDataBuffer, public IDataTransfer {
 public:
  myDataBuffer();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* region1, LPDWORD length1, LPVOID* region2,
                                 LPDWORD length2, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID region1, DWORD length1, LPVOID region2, DWORD length2) override;
  HRESULT STDMETHODCALLTYPE Allocate(DWORD size, DWORD bitsPerSample) override;
  DWORD STDMETHODCALLTYPE Read(BYTE* destination, DWORD bytes, DWORD position) override;

 private:
  ~myDataBuffer();

  LONG m_RefCount = 1;
  DWORD m_Size = 0;
  DWORD m_WriteCursor = 0;
  BYTE* m_Memory = nullptr;
};
