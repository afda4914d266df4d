// CDivoDma: set-up and query, start and stop, the free-frame arithmetic and
// the copies into and out of the shared ring.
#include "divo/divo_dma.h"

#include <cstring>
#include <new>

namespace divo {
namespace {

// Milliseconds the writer starts ahead of the driver's position.
constexpr ULONG kRenderLeadMs = 0;

}  // namespace

ULONG DivoFreeFrames(ULONG driverPosition, ULONG startOffset, ULONG writePosition, ULONG ringFrames) {
  if (ringFrames == 0) return 0;
  // The driver's word is not trusted to lie inside the ring.
  const ULONG p = static_cast<ULONG>((static_cast<ULONGLONG>(driverPosition) + startOffset) % ringFrames);
  return static_cast<ULONG>((static_cast<ULONGLONG>(p) + (p < writePosition ? ringFrames : 0) - writePosition) %
                            ringFrames);
}

CDivoDma::CDivoDma(CDivoDevice* device, const PrivateRequestHeader& connectionTemplate)
    : DivoObject<IDivoDma>(IID_IDivoDma), m_Device(device), m_Template(connectionTemplate) {
  m_Device->AddRef();
}

CDivoDma::~CDivoDma() { m_Device->Release(); }

HRESULT CDivoDma::Create(CDivoDevice* device, const PrivateRequestHeader& connectionTemplate, ULONG direction,
                         DivoStreamFormat* format, ULONG frames, DIVO_DMA_ROUTINE routine, void* context,
                         CDivoDma** dma) {
  *dma = nullptr;
  auto* object = new (std::nothrow) CDivoDma(device, connectionTemplate);
  if (object == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = object->SetUp(direction, format, frames);
  if (FAILED(hr)) {
    object->Release();  // releases the driver's ring when it was set up
    return hr;
  }
  object->m_Routine = routine;
  object->m_Context = context;
  *dma = object;
  return S_OK;
}

HRESULT CDivoDma::SetUp(ULONG direction, DivoStreamFormat* format, ULONG frames) {
  PrivateRequestHeader header = m_Template;
  header.Command = kCmdDmaSetup;
  header.Kind = kKindSet;
  header.PayloadLength = 28;
  BYTE setup[28];
  const ULONG directionByte = direction & 0xFFu;
  std::memcpy(setup, &directionByte, 4);
  std::memcpy(setup + 4, format, sizeof(*format));
  std::memcpy(setup + 24, &frames, 4);
  if (FAILED(m_Device->Send(&header, setup))) return E_FAIL;
  std::memcpy(&m_Direction, setup, 4);
  std::memcpy(&m_Format, setup + 4, sizeof(m_Format));
  std::memcpy(&m_SetupFrames, setup + 24, 4);
  m_Acquired = true;

  header = m_Template;
  header.Command = kCmdDmaQuery;
  header.Kind = kKindGet;
  header.PayloadLength = 16;
  BYTE query[16] = {};
  if (FAILED(m_Device->Send(&header, query))) return E_FAIL;
  std::memcpy(&m_RingFrames, query, 4);
  // The driver answers a 64-bit address at bytes 8 to 15: taken whole.
  ULONGLONG address = 0;
  std::memcpy(&address, query + 8, sizeof(address));
  m_Ring = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address));
  *format = m_Format;
  if (m_Ring == nullptr) return E_FAIL;

  // A ring of no frames is never taken modulo (a division by zero).
  if (m_Direction != 0 && m_RingFrames != 0) {
    m_StartOffset = static_cast<ULONG>(static_cast<ULONGLONG>(kRenderLeadMs) * m_Format.SampleRate / 1000);
    if (m_StartOffset >= m_RingFrames) m_StartOffset = 0;
  }
  if (m_Format.BlockAlign != 0 && m_RingFrames != 0) {
    m_WritePosition = (RingPosition() + m_StartOffset) % m_RingFrames;
  }
  return S_OK;
}

ULONG CDivoDma::RingStatus() const { return __atomic_load_n(reinterpret_cast<const ULONG*>(m_Ring), __ATOMIC_ACQUIRE); }

ULONG CDivoDma::RingPosition() const {
  return __atomic_load_n(reinterpret_cast<const ULONG*>(m_Ring) + 1, __ATOMIC_ACQUIRE);
}

HRESULT CDivoDma::SendState(ULONG state) {
  PrivateRequestHeader header = m_Template;
  header.Command = kCmdDmaState;
  header.Kind = kKindSet;
  header.PayloadLength = 4;
  ULONG word = state;
  if (FAILED(m_Device->Send(&header, &word))) return E_FAIL;
  m_State = word;
  return S_OK;
}

HRESULT CDivoDma::Start() {
  if (m_State == kDmaRunning) return S_OK;
  if (!m_Acquired) return E_FAIL;
  if (FAILED(SendState(kDmaRunning))) {
    Stop();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CDivoDma::Stop() {
  if (m_State == kDmaStopped) return S_OK;
  const HRESULT hr = SendState(kDmaStopped);
  if (m_Ring != nullptr && m_RingFrames != 0) m_WritePosition = (RingPosition() + m_StartOffset) % m_RingFrames;
  return hr;
}

ULONG CDivoDma::GetFreeFrames() {
  if (!m_Acquired || m_Ring == nullptr || m_RingFrames == 0 || m_Format.BlockAlign == 0) return 0;
  if (m_Routine != nullptr && (RingStatus() & 3u) != 0) m_Routine(m_Context);
  return DivoFreeFrames(RingPosition(), m_StartOffset, m_WritePosition, m_RingFrames);
}

HRESULT CDivoDma::Write(void* data, ULONG frames) {
  if (data == nullptr || frames == 0 || frames >= m_RingFrames || !m_Acquired || m_Format.BlockAlign == 0 ||
      m_Ring == nullptr) {
    return E_FAIL;
  }
  const ULONG align = m_Format.BlockAlign;
  const ULONG end = (m_WritePosition + frames) % m_RingFrames;
  auto copy = [&](ULONG ringFrame, ULONG dataFrame, ULONG count) {
    BYTE* ring = RingData() + static_cast<size_t>(ringFrame) * align;
    BYTE* pcm = static_cast<BYTE*>(data) + static_cast<size_t>(dataFrame) * align;
    if (m_Direction != 0) {
      std::memcpy(ring, pcm, static_cast<size_t>(count) * align);
    } else {
      std::memcpy(pcm, ring, static_cast<size_t>(count) * align);
    }
  };
  if (end < m_WritePosition) {
    const ULONG first = m_RingFrames - m_WritePosition;
    copy(m_WritePosition, 0, first);
    copy(0, first, frames - first);
  } else {
    copy(m_WritePosition, 0, frames);
  }
  m_WritePosition = end;
  return S_OK;
}

void CDivoDma::LastRelease() {
  if (m_State == kDmaRunning) Stop();
  if (!m_Acquired) return;
  PrivateRequestHeader header = m_Template;
  header.Command = kCmdDmaRelease;
  header.Kind = kKindSet;
  header.PayloadLength = 0;
  m_Device->Send(&header, nullptr);
  m_Acquired = false;
}

}  // namespace divo
