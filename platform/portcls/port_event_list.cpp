// KS events on a port's filters: enabling and disabling an event a filter or
// node offers in its automation table, and signalling the enabled events when
// the miniport generates one. Clients name a kernel event by handle; the port
// keeps a reference on the event, not the handle.
#include <pcsim/portcls.h>

#include <cstring>

#include "portcls_internal.h"

namespace pcsim::detail {
namespace {

const PCEVENT_ITEM* FindEventItem(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
  if (table == nullptr || table->Events == nullptr) return nullptr;
  const ULONG stride = table->EventItemSize >= sizeof(PCEVENT_ITEM) ? table->EventItemSize : sizeof(PCEVENT_ITEM);
  for (ULONG i = 0; i < table->EventCount; ++i) {
    auto* item = reinterpret_cast<const PCEVENT_ITEM*>(reinterpret_cast<const UCHAR*>(table->Events) + i * stride);
    if (item->Set != nullptr && IsEqualGUID(*item->Set, set) && item->Id == id) return item;
  }
  return nullptr;
}

const PCNODE_DESCRIPTOR* NodeAt(const PCFILTER_DESCRIPTOR* d, ULONG node) {
  const ULONG stride = d->NodeSize >= sizeof(PCNODE_DESCRIPTOR) ? d->NodeSize : sizeof(PCNODE_DESCRIPTOR);
  return reinterpret_cast<const PCNODE_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(d->Nodes) + node * stride);
}

}  // namespace

// ---- The list -------------------------------------------------------------------------------

CPortEventList::~CPortEventList() {
  for (const Entry& e : m_Entries) ObDereferenceObject(e.Event);
}

void CPortEventList::Add(const Entry& entry) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Entries.push_back(entry);
}

bool CPortEventList::Remove(const CFilter* owner, ULONG notificationType, HANDLE handle) {
  PKEVENT event = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
      if (it->Owner == owner && it->NotificationType == notificationType && it->Handle == handle) {
        event = it->Event;
        m_Entries.erase(it);
        break;
      }
    }
  }
  if (event == nullptr) return false;
  ObDereferenceObject(event);
  return true;
}

void CPortEventList::RemoveOwner(const CFilter* owner) {
  std::vector<PKEVENT> events;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
      if (it->Owner == owner) {
        events.push_back(it->Event);
        it = m_Entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (PKEVENT event : events) ObDereferenceObject(event);
}

void CPortEventList::Generate(const GUID* set, ULONG id, bool nodeEvent, ULONG node) {
  // Signalled outside the lock: a woken client may disable its event at once.
  std::vector<PKEVENT> events;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const Entry& e : m_Entries) {
      if (set != nullptr && !IsEqualGUID(*set, e.Set)) continue;
      if (e.Id != id || (nodeEvent && e.Node != node)) continue;
      ObReferenceObject(e.Event);
      events.push_back(e.Event);
    }
  }
  for (PKEVENT event : events) {
    KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    ObDereferenceObject(event);
  }
}

size_t CPortEventList::Count() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_Entries.size();
}

// ---- Requests on a filter -------------------------------------------------------------------

NTSTATUS CFilter::EnableEvent(PIRP irp, PKSEVENT event, ULONG eventLength, PVOID data, ULONG dataLength) {
  if (event == nullptr || eventLength < sizeof(KSEVENT)) return STATUS_INVALID_PARAMETER;
  const PCFILTER_DESCRIPTOR* d = m_Subdevice->Descriptor();
  if (d == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  KSE_NODE request = {};
  std::memcpy(&request, event, eventLength < sizeof(request) ? eventLength : sizeof(request));
  const ULONG verb = request.Event.Flags & ~KSEVENT_TYPE_TOPOLOGY;
  ULONG node = KSFILTER_NODE;
  const PCAUTOMATION_TABLE* table = d->AutomationTable;
  if (request.Event.Flags & KSEVENT_TYPE_TOPOLOGY) {
    if (eventLength < sizeof(KSE_NODE)) return STATUS_INVALID_PARAMETER;
    node = request.NodeId;
    if (node >= d->NodeCount) return STATUS_INVALID_PARAMETER;
    table = NodeAt(d, node)->AutomationTable;
  }
  const PCEVENT_ITEM* item = FindEventItem(table, request.Event.Set, request.Event.Id);
  if (item == nullptr) return STATUS_NOT_FOUND;
  // Exactly one verb, and one the item lists.
  if (verb == 0 || (verb & (verb - 1)) != 0 || (item->Flags & verb) == 0) return STATUS_INVALID_DEVICE_REQUEST;
  if (verb == KSEVENT_TYPE_BASICSUPPORT) return STATUS_SUCCESS;
  if (verb != KSEVENT_TYPE_ENABLE || item->Handler != nullptr) return STATUS_NOT_IMPLEMENTED;

  if (data == nullptr || dataLength < sizeof(KSEVENTDATA)) return STATUS_BUFFER_TOO_SMALL;
  KSEVENTDATA notification;
  std::memcpy(&notification, data, sizeof(notification));
  if (notification.NotificationType != KSEVENTF_EVENT_HANDLE) return STATUS_INVALID_PARAMETER;
  // The caller's handle, with the right to set the event, as the request's mode sees it.
  const KPROCESSOR_MODE mode = irp != nullptr ? irp->RequestorMode : static_cast<KPROCESSOR_MODE>(UserMode);
  PVOID object = nullptr;
  NTSTATUS status = ObReferenceObjectByHandle(notification.EventHandle.Event, EVENT_MODIFY_STATE, *ExEventObjectType,
                                              mode, &object, nullptr);
  if (!NT_SUCCESS(status)) return status;
  m_Subdevice->Events().Add({this, request.Event.Set, request.Event.Id, node, notification.NotificationType,
                             notification.EventHandle.Event, static_cast<PKEVENT>(object)});
  return STATUS_SUCCESS;
}

NTSTATUS CFilter::DisableEvent(PIRP, PVOID data, ULONG dataLength) {
  if (data == nullptr || dataLength < sizeof(KSEVENTDATA)) return STATUS_BUFFER_TOO_SMALL;
  KSEVENTDATA notification;
  std::memcpy(&notification, data, sizeof(notification));
  return m_Subdevice->Events().Remove(this, notification.NotificationType, notification.EventHandle.Event)
             ? STATUS_SUCCESS
             : STATUS_NOT_FOUND;
}

}  // namespace pcsim::detail
