// CObjectList: a small singly linked list of items, written for the
// notification-event list. Items leave the list through a removal callback.
#pragma once
#include <unknwn.h>
#include <wdm.h>

// Flags of a list.
#define OBJECT_LIST_LOCK_MUTEX 0x1  // take the list's mutex around each operation
#define OBJECT_LIST_COM_ITEMS 0x2   // items are COM objects: referenced on insertion, released on removal

#define OBJECT_LIST_TAG 'LjbO'  // "ObjL": the node tag a new list starts with

typedef void (*POBJECT_LIST_REMOVAL)(PVOID Item, PVOID Context);
typedef BOOLEAN (*POBJECT_LIST_MATCH)(PVOID Item, PVOID Context);
typedef void (*POBJECT_LIST_VISIT)(PVOID Item, PVOID Context);

class CObjectList {
 public:
  // A new empty list in non-paged pool under `ListTag`; *Owner is set to it
  // and cleared when the list is destroyed. Null when out of memory.
  static CObjectList* Create(CObjectList** Owner, ULONG ListTag, ULONG Flags, PKMUTEX Mutex);

  void SetNodeTag(ULONG Tag) { m_NodeTag = Tag; }
  void SetRemovalCallback(POBJECT_LIST_REMOVAL Callback, PVOID Context) {
    m_RemovalCallback = Callback;
    m_RemovalContext = Context;
  }

  // Appends at the end; STATUS_INSUFFICIENT_RESOURCES when no node can be had.
  NTSTATUS Append(PVOID Item);
  // Unlinks the first item that matches and hands it to the removal callback.
  BOOLEAN RemoveFirst(POBJECT_LIST_MATCH Match, PVOID Context);
  void ForEach(POBJECT_LIST_VISIT Visit, PVOID Context);
  // Every item through the removal callback in list order, every node freed,
  // then the list itself; the owner's pointer is cleared.
  void Destroy();

 private:
  struct Node {
    PVOID Item;
    Node* Next;
  };
  void Lock();
  void Unlock();
  void Remove(PVOID Item);

  Node* m_Head;
  PKMUTEX m_Mutex;
  ULONG m_NodeTag;
  ULONG m_ListTag;
  ULONG m_Flags;
  CObjectList** m_Owner;
  POBJECT_LIST_REMOVAL m_RemovalCallback;
  PVOID m_RemovalContext;
};
