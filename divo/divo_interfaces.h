// The DIVO client library's public face: the four COM-style interfaces of the
// driver's DIVO channel, the stream format a DMA ring carries and the entry
// the application and the hook library create a device with.
#pragma once
#include <objbase.h>
#include <windows.h>

DEFINE_GUID(IID_IDivoFactory, 0xBA600000, 0xD6C1, 0x492F, 0x9E, 0x36, 0x2B, 0x75, 0x0E, 0x6E, 0xD7, 0x6C);
DEFINE_GUID(IID_IDivoDevice, 0xBA600001, 0xD6C1, 0x492F, 0x9E, 0x36, 0x2B, 0x75, 0x0E, 0x6E, 0xD7, 0x6C);
DEFINE_GUID(IID_IDivoConnection, 0xBA600002, 0xD6C1, 0x492F, 0x9E, 0x36, 0x2B, 0x75, 0x0E, 0x6E, 0xD7, 0x6C);
DEFINE_GUID(IID_IDivoDma, 0xBA600003, 0xD6C1, 0x492F, 0x9E, 0x36, 0x2B, 0x75, 0x0E, 0x6E, 0xD7, 0x6C);
// {BCCE4D70-95CE-4D43-84AF-DC2BE2C31F59}: the factory's class.
DEFINE_GUID(CLSID_DivoFactory, 0xBCCE4D70, 0x95CE, 0x4D43, 0x84, 0xAF, 0xDC, 0x2B, 0xE2, 0xC3, 0x1F, 0x59);

// The format of a DMA ring, as the driver takes it (20 bytes).
struct DivoStreamFormat {
  ULONG Channels;
  ULONG SampleRate;
  ULONG BlockAlign;
  ULONG BitsPerSample;
  ULONG FormatTag;
};
static_assert(sizeof(DivoStreamFormat) == 20, "the ring format is 20 bytes");

// Called by GetFreeFrames when the ring's status word flags an event.
typedef void(CALLBACK* DIVO_DMA_ROUTINE)(void* context);
// Kept with a device, never called by the library.
typedef void(CALLBACK* DIVO_DEVICE_ROUTINE)(void* context);

struct IDivoDma : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Start() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual ULONG STDMETHODCALLTYPE GetBufferFrames() = 0;
  virtual ULONG STDMETHODCALLTYPE GetFreeFrames() = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(void* data, ULONG frames) = 0;
};

struct IDivoConnection : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryProperty(ULONG selector, void* out12) = 0;
  virtual HRESULT STDMETHODCALLTYPE AcquireDma(ULONG direction, DivoStreamFormat* format, ULONG frames,
                                               IDivoDma** dma, DIVO_DMA_ROUTINE routine, void* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendRequest(void* payload, ULONG length) = 0;
};

struct IDivoDevice : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AcquireConnection(IDivoConnection** connection, ULONG place) = 0;
};

struct IDivoFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDeviceCount(const GUID* identity, BOOL refresh, ULONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevicePath(char* buffer, const GUID* identity, ULONG index) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceInfo(void* out16, ULONG index) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDevice(IDivoDevice** device, const GUID* identity, ULONG index,
                                                 void* context, DIVO_DEVICE_ROUTINE routine) = 0;
};

// The parameter block of CreateDIVODevice: the size word covers the whole block.
#define DIVO_PATH_CHARS 512
struct DivoDeviceParams {
  DWORD Size;
  char Path[DIVO_PATH_CHARS];
};
static_assert(sizeof(DivoDeviceParams) == 516, "size word and a 512-byte path");

HRESULT CreateDIVODevice(IDivoDevice** device, const DivoDeviceParams* params);

// Library objects alive in this process (each object counts itself).
LONG DivoLivingObjects();
