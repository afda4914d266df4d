// MFC's collection templates: CArray (contiguous, grows as MFC's does on
// SetAtGrow), CList (positions are node pointers), CMap (ordered here, so
// iteration is the same on every run) and CTypedPtrArray over a pointer array.
#pragma once
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "afx.h"

// Elements live in a std::vector, so GetData's pointer holds only until the array grows or
// shrinks; every index goes through at(), which throws std::out_of_range, and a negative index
// becomes a huge size_t and throws too.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
 public:
  INT_PTR GetSize() const { return static_cast<INT_PTR>(m_items.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  BOOL IsEmpty() const { return m_items.empty(); }
  INT_PTR GetUpperBound() const { return GetSize() - 1; }
  // Negative sizes become zero and the grow-by argument is ignored; new elements are
  // value-initialised, so pointers start null and numbers zero.
  void SetSize(INT_PTR newSize, INT_PTR = -1) { m_items.resize(static_cast<size_t>(std::max<INT_PTR>(newSize, 0))); }
  void RemoveAll() { m_items.clear(); }
  void FreeExtra() { m_items.shrink_to_fit(); }
  const TYPE& GetAt(INT_PTR i) const { return m_items.at(static_cast<size_t>(i)); }
  TYPE& ElementAt(INT_PTR i) { return m_items.at(static_cast<size_t>(i)); }
  void SetAt(INT_PTR i, ARG_TYPE v) { m_items.at(static_cast<size_t>(i)) = v; }
  const TYPE& operator[](INT_PTR i) const { return GetAt(i); }
  TYPE& operator[](INT_PTR i) { return ElementAt(i); }
  const TYPE* GetData() const { return m_items.data(); }
  TYPE* GetData() { return m_items.data(); }
  // On a size-2 array, SetAtGrow(5, v) resizes to 6, leaves 2 to 4 value-initialised and stores v
  // at 5.
  void SetAtGrow(INT_PTR i, ARG_TYPE v) {
    if (i >= GetSize()) SetSize(i + 1);
    SetAt(i, v);
  }
  INT_PTR Add(ARG_TYPE v) {
    m_items.push_back(v);
    return GetSize() - 1;
  }
  INT_PTR Append(const CArray& other) {
    const INT_PTR first = GetSize();
    m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
    return first;
  }
  void Copy(const CArray& other) { m_items = other.m_items; }
  // An index past the end pads with value-initialised elements first, so InsertAt(5, v, 2) on 3
  // elements gives 7, with v at 5 and 6.
  void InsertAt(INT_PTR i, ARG_TYPE v, INT_PTR count = 1) {
    if (i > GetSize()) SetSize(i);
    m_items.insert(m_items.begin() + i, static_cast<size_t>(count), v);
  }
  void RemoveAt(INT_PTR i, INT_PTR count = 1) {
    // Ranges that do not fit are ignored whole: with 3 elements, RemoveAt(2, 2) asks for 4 and
    // removes nothing.
    if (i < 0 || count < 0 || i + count > GetSize()) return;
    m_items.erase(m_items.begin() + i, m_items.begin() + i + count);
  }

 private:
  std::vector<TYPE> m_items;
};

// Each value sits in a heap node the list owns; copying is deleted so two lists never free the
// same nodes, and the destructor frees them all.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CList : public CObject {
  struct Node {
    Node* next;
    Node* prev;
    TYPE data;
  };
  // A POSITION is the node's address and null marks the end, so a position stays usable until its
  // own node is removed.
  static POSITION Pos(Node* n) { return reinterpret_cast<POSITION>(n); }
  static Node* At(POSITION p) { return reinterpret_cast<Node*>(p); }

 public:
  CList() = default;
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;
  ~CList() override { RemoveAll(); }
  INT_PTR GetCount() const { return m_count; }
  INT_PTR GetSize() const { return m_count; }
  BOOL IsEmpty() const { return m_count == 0; }
  // GetHead and GetTail read through the end pointer, so the list must not be empty.
  TYPE& GetHead() { return m_head->data; }
  TYPE& GetTail() { return m_tail->data; }
  POSITION AddHead(ARG_TYPE v) { return InsertBefore(Pos(m_head), v); }
  POSITION AddTail(ARG_TYPE v) { return InsertAfter(Pos(m_tail), v); }
  TYPE RemoveHead() {
    TYPE v = m_head->data;
    RemoveAt(Pos(m_head));
    return v;
  }
  TYPE RemoveTail() {
    TYPE v = m_tail->data;
    RemoveAt(Pos(m_tail));
    return v;
  }
  void RemoveAll() {
    while (m_head != nullptr) RemoveAt(Pos(m_head));
  }
  POSITION GetHeadPosition() const { return Pos(m_head); }
  POSITION GetTailPosition() const { return Pos(m_tail); }
  // Returns the element at p and moves p to the next node, null after the tail, which is what ends
  // a head-to-tail walk.
  TYPE& GetNext(POSITION& p) {
    Node* n = At(p);
    p = Pos(n->next);
    return n->data;
  }
  TYPE& GetPrev(POSITION& p) {
    Node* n = At(p);
    p = Pos(n->prev);
    return n->data;
  }
  TYPE& GetAt(POSITION p) { return At(p)->data; }
  void SetAt(POSITION p, ARG_TYPE v) { At(p)->data = v; }
  POSITION InsertBefore(POSITION p, ARG_TYPE v) {
    Node* before = At(p);
    // A null position links the node after the tail; AddHead on an empty list takes this path, and
    // the node becomes the only one.
    Node* n = new Node{before, before != nullptr ? before->prev : m_tail, v};
    if (before == nullptr) n->next = nullptr;
    Link(n);
    return Pos(n);
  }
  POSITION InsertAfter(POSITION p, ARG_TYPE v) {
    Node* after = At(p);
    // AddTail on an empty list passes a null position, which gives a node with no neighbours that
    // Link makes both head and tail.
    Node* n = new Node{after != nullptr ? after->next : nullptr, after, v};
    Link(n);
    return Pos(n);
  }
  // The neighbours, or head and tail at an end, are joined past the node; p is dead afterwards, so
  // take the next position with GetNext before removing.
  void RemoveAt(POSITION p) {
    Node* n = At(p);
    (n->prev != nullptr ? n->prev->next : m_head) = n->next;
    (n->next != nullptr ? n->next->prev : m_tail) = n->prev;
    delete n;
    --m_count;
  }
  POSITION Find(ARG_TYPE v, POSITION after = nullptr) const {
    for (Node* n = after != nullptr ? At(after)->next : m_head; n != nullptr; n = n->next) {
      if (n->data == v) return Pos(n);
    }
    return nullptr;
  }
  POSITION FindIndex(INT_PTR index) const {
    Node* n = m_head;
    for (INT_PTR i = 0; n != nullptr && i < index; ++i) n = n->next;
    // Walks index nodes from the head; an index past the end lands on null, as does any negative
    // one.
    return index < 0 ? nullptr : Pos(n);
  }

 private:
  // The caller sets n's own prev and next first; this points the neighbours at n, or head and tail
  // where a neighbour is missing.
  void Link(Node* n) {
    (n->prev != nullptr ? n->prev->next : m_head) = n;
    (n->next != nullptr ? n->next->prev : m_tail) = n;
    ++m_count;
  }
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
  INT_PTR m_count = 0;
};

// Entries sit in a std::map ordered by KEY's operator<; operator[] inserts a default VALUE for a
// missing key, while Lookup never inserts.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap : public CObject {
  using Items = std::map<KEY, VALUE>;

 public:
  INT_PTR GetCount() const { return static_cast<INT_PTR>(m_items.size()); }
  INT_PTR GetSize() const { return GetCount(); }
  BOOL IsEmpty() const { return m_items.empty(); }
  BOOL Lookup(ARG_KEY key, VALUE& value) const {
    auto it = m_items.find(KEY(key));
    if (it == m_items.end()) return FALSE;
    value = it->second;
    return TRUE;
  }
  VALUE& operator[](ARG_KEY key) { return m_items[KEY(key)]; }
  void SetAt(ARG_KEY key, ARG_VALUE value) { m_items[KEY(key)] = value; }
  BOOL RemoveKey(ARG_KEY key) { return m_items.erase(KEY(key)) > 0; }
  void RemoveAll() { m_items.clear(); }
  // A position is the address of the entry; the next one is found by its key.
  POSITION GetStartPosition() const {
    return m_items.empty() ? nullptr : reinterpret_cast<POSITION>(const_cast<typename Items::value_type*>(&*m_items.begin()));
  }
  void GetNextAssoc(POSITION& p, KEY& key, VALUE& value) const {
    const auto* entry = reinterpret_cast<const typename Items::value_type*>(p);
    key = entry->first;
    value = entry->second;
    // The next entry is the first key above this one; std::map nodes do not move, so erasing the
    // entry just returned leaves p valid.
    auto next = m_items.upper_bound(entry->first);
    p = next == m_items.end() ? nullptr : reinterpret_cast<POSITION>(const_cast<typename Items::value_type*>(&*next));
  }

 private:
  Items m_items;
};

template <class BASE_CLASS, class TYPE>
class CTypedPtrArray : public BASE_CLASS {
 public:
  // BASE_CLASS must hold pointer elements; reads and writes cast between its element type and
  // TYPE.
  TYPE GetAt(INT_PTR i) const { return static_cast<TYPE>(BASE_CLASS::GetAt(i)); }
  TYPE& ElementAt(INT_PTR i) { return reinterpret_cast<TYPE&>(BASE_CLASS::ElementAt(i)); }
  void SetAt(INT_PTR i, TYPE v) { BASE_CLASS::SetAt(i, v); }
  INT_PTR Add(TYPE v) { return BASE_CLASS::Add(v); }
  void InsertAt(INT_PTR i, TYPE v, INT_PTR count = 1) { BASE_CLASS::InsertAt(i, v, count); }
  TYPE operator[](INT_PTR i) const { return GetAt(i); }
  TYPE& operator[](INT_PTR i) { return ElementAt(i); }
};
