// CDivoConnection: the named and unnamed opens, the property query, typed
// requests, the DMA hand-out and the close at the last release.
#include "divo/divo_connection.h"

#include <cstring>
#include <new>

#include "divo/divo_dma.h"

namespace divo {

CDivoConnection::CDivoConnection(CDivoDevice* device)
    : DivoObject<IDivoConnection>(IID_IDivoConnection), m_Device(device) {
  m_Device->AddRef();
}

CDivoConnection::~CDivoConnection() { m_Device->Release(); }

HRESULT CDivoConnection::Create(CDivoDevice* device, ULONG place, CDivoConnection** connection) {
  *connection = nullptr;
  auto* object = new (std::nothrow) CDivoConnection(device);
  if (object == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = object->OpenOn(place);
  if (FAILED(hr)) {
    object->Release();
    return hr;
  }
  *connection = object;
  return S_OK;
}

HRESULT CDivoConnection::OpenOn(ULONG place) {
  const size_t pathLength = m_Device->PathLength();
  if (pathLength >= 1 && pathLength <= DIVO_PATH_CHARS - 1) {
    PrivateRequestHeader header{place, kCmdOpenNamed, 0, kKindSet, DIVO_PATH_CHARS};
    char path[DIVO_PATH_CHARS] = {};
    std::memcpy(path, m_Device->Path(), pathLength);
    if (SUCCEEDED(m_Device->Send(&header, path))) {
      m_Template = header;
      m_Opened = true;
      return S_OK;
    }
  }
  PrivateRequestHeader header{place, kCmdOpen, 0, kKindSet, 0};
  if (FAILED(m_Device->Send(&header, nullptr))) return E_FAIL;
  m_Template = header;
  m_Opened = true;
  return S_OK;
}

void CDivoConnection::LastRelease() {
  if (m_Template.Handle == 0) return;
  PrivateRequestHeader header = m_Template;
  header.Command = kCmdClose;
  header.Kind = kKindSet;
  header.PayloadLength = 0;
  m_Device->Send(&header, nullptr);
  m_Template.Handle = 0;
}

HRESULT CDivoConnection::QueryProperty(ULONG selector, void* out12) {
  if (!m_Opened) return E_FAIL;
  PrivateRequestHeader header = m_Template;
  header.Command = kCmdConnQuery;
  header.Kind = kKindGet;
  header.PayloadLength = 16;
  ULONG words[4] = {selector & 0xFFu, 0, 0, 0};
  if (FAILED(m_Device->Send(&header, words))) return E_FAIL;
  if (out12 != nullptr) std::memcpy(out12, &words[1], 12);
  return S_OK;
}

HRESULT CDivoConnection::SendRequest(void* payload, ULONG length) {
  if (!m_Opened || payload == nullptr || length == 0) return E_FAIL;
  PrivateRequestHeader header = m_Template;
  header.Command = kCmdRequest;
  header.Kind = kKindSet;
  header.PayloadLength = length;
  return m_Device->Send(&header, payload);
}

HRESULT CDivoConnection::AcquireDma(ULONG direction, DivoStreamFormat* format, ULONG frames, IDivoDma** dma,
                                    DIVO_DMA_ROUTINE routine, void* context) {
  if (!m_Opened || format == nullptr || dma == nullptr) return E_FAIL;
  *dma = nullptr;
  // One ring per connection in its life, even once the first is released.
  if (InterlockedCompareExchange(&m_DmaAcquired, 1, 0) != 0) return E_FAIL;
  CDivoDma* object = nullptr;
  const HRESULT hr = CDivoDma::Create(m_Device, m_Template, direction, format, frames, routine, context, &object);
  if (FAILED(hr)) {
    InterlockedExchange(&m_DmaAcquired, 0);
    return hr;
  }
  *dma = object;
  return S_OK;
}

}  // namespace divo
