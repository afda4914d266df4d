// CDivoDevice: one open device path of the DIVO channel. It identifies the
// driver's DIVO object, makes the time check, and carries every exchange
// through a pool of 32 request buffers so threads send without a lock.
#pragma once
#include "divo/divo_object.h"
#include "divo/divo_wire.h"

namespace divo {

// One exchange with the driver: the header and payload go out and the answer
// comes back into them.
struct IDivoTransport {
  virtual HRESULT Send(PrivateRequestHeader* header, void* payload) = 0;

 protected:
  ~IDivoTransport() = default;
};

constexpr int kRequestPoolSize = 32;

class CDivoDevice : public DivoObject<IDivoDevice>, public IDivoTransport {
 public:
  // Opens `path`, identifies and time-checks. With an expected identity the
  // answer must carry it and version 1.0; the answered identity and version
  // go to the optional outs. Without any of the three the creation fails.
  static HRESULT Create(const char* path, const GUID* expected, void* context, DIVO_DEVICE_ROUTINE routine,
                        GUID* identity, ULONG* version, CDivoDevice** device);

  HRESULT STDMETHODCALLTYPE AcquireConnection(IDivoConnection** connection, ULONG place) override;
  HRESULT Send(PrivateRequestHeader* header, void* payload) override;
  // The time check with the device's proof key: S_OK when the driver took it.
  HRESULT TimeCheck();

  const char* Path() const { return m_Path; }
  size_t PathLength() const { return m_PathLength; }

 private:
  struct PoolSlot {
    LONG Busy = 0;
    BYTE* Buffer = nullptr;
    ULONG Capacity = 0;
  };

  CDivoDevice();
  ~CDivoDevice() override;
  HRESULT Open(const char* path, void* context, DIVO_DEVICE_ROUTINE routine);
  HRESULT Identify(const GUID* expected, GUID* identity, ULONG* version);
  HRESULT Exchange(PoolSlot& slot, PrivateRequestHeader* header, void* payload);

  HANDLE m_Handle = INVALID_HANDLE_VALUE;
  char* m_Path = nullptr;
  size_t m_PathLength = 0;
  void* m_Context = nullptr;
  DIVO_DEVICE_ROUTINE m_Routine = nullptr;
  PoolSlot m_Pool[kRequestPoolSize];
};

}  // namespace divo
