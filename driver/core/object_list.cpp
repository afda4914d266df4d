// CObjectList: nodes {item, next} in non-paged pool under the list's node tag.
#include "driver/core/object_list.h"

CObjectList* CObjectList::Create(CObjectList** Owner, ULONG ListTag, ULONG Flags, PKMUTEX Mutex) {
  auto* list = static_cast<CObjectList*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(CObjectList), ListTag));
  if (list == nullptr) return nullptr;
  RtlZeroMemory(list, sizeof(*list));
  list->m_Mutex = Mutex;
  list->m_NodeTag = OBJECT_LIST_TAG;
  list->m_ListTag = ListTag;
  list->m_Flags = Flags;
  list->m_Owner = Owner;
  if (Owner != nullptr) *Owner = list;
  return list;
}

void CObjectList::Lock() {
  if ((m_Flags & OBJECT_LIST_LOCK_MUTEX) && m_Mutex != nullptr) {
    KeWaitForSingleObject(m_Mutex, Executive, KernelMode, FALSE, nullptr);
  }
}

void CObjectList::Unlock() {
  if ((m_Flags & OBJECT_LIST_LOCK_MUTEX) && m_Mutex != nullptr) KeReleaseMutex(m_Mutex, FALSE);
}

void CObjectList::Remove(PVOID Item) {
  if (m_RemovalCallback != nullptr) m_RemovalCallback(Item, m_RemovalContext);
  if (m_Flags & OBJECT_LIST_COM_ITEMS) static_cast<PUNKNOWN>(Item)->Release();
}

NTSTATUS CObjectList::Append(PVOID Item) {
  auto* node = static_cast<Node*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Node), m_NodeTag));
  if (node == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  node->Item = Item;
  node->Next = nullptr;
  if (m_Flags & OBJECT_LIST_COM_ITEMS) static_cast<PUNKNOWN>(Item)->AddRef();
  Lock();
  Node** link = &m_Head;
  while (*link != nullptr) link = &(*link)->Next;
  *link = node;
  Unlock();
  return STATUS_SUCCESS;
}

BOOLEAN CObjectList::RemoveFirst(POBJECT_LIST_MATCH Match, PVOID Context) {
  Lock();
  Node* found = nullptr;
  for (Node** link = &m_Head; *link != nullptr; link = &(*link)->Next) {
    if (Match((*link)->Item, Context)) {
      found = *link;
      *link = found->Next;
      break;
    }
  }
  Unlock();
  if (found == nullptr) return FALSE;
  Remove(found->Item);
  ExFreePoolWithTag(found, m_NodeTag);
  return TRUE;
}

void CObjectList::ForEach(POBJECT_LIST_VISIT Visit, PVOID Context) {
  Lock();
  for (Node* node = m_Head; node != nullptr; node = node->Next) Visit(node->Item, Context);
  Unlock();
}

void CObjectList::Destroy() {
  Lock();
  Node* node = m_Head;
  m_Head = nullptr;
  Unlock();
  while (node != nullptr) {
    Node* next = node->Next;
    Remove(node->Item);
    ExFreePoolWithTag(node, m_NodeTag);
    node = next;
  }
  if (m_Owner != nullptr) *m_Owner = nullptr;
  ExFreePoolWithTag(this, m_ListTag);
}
