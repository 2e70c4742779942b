// CGenericList<T>: a list of pointers walked by position, as the base classes' users expect.
// The list never owns the objects it points to.
#pragma once

#include <cstddef>
#include <new>

#include "platform/com/wintypes.h"


struct __POSITION;
using POSITION = __POSITION*;

template <class T>
class CGenericList {
 public:
  explicit CGenericList(const char* name = nullptr) : m_pName(name) {}
  ~CGenericList() { RemoveAll(); }
  CGenericList(const CGenericList&) = delete;
  CGenericList& operator=(const CGenericList&) = delete;

  int GetCount() const { return m_count; }

  POSITION GetHeadPosition() const { return Pos(m_head); }
  POSITION GetTailPosition() const { return Pos(m_tail); }

  // The object at pos, and pos moved on to the next one (null after the last).
  T* GetNext(POSITION& pos) const {
    Node* node = NodeOf(pos);
    if (!node) return nullptr;
    pos = Pos(node->next);
    return node->object;
  }
  T* GetPrev(POSITION& pos) const {
    Node* node = NodeOf(pos);
    if (!node) return nullptr;
    pos = Pos(node->prev);
    return node->object;
  }
  T* Get(POSITION pos) const {
    Node* node = NodeOf(pos);
    return node ? node->object : nullptr;
  }
  T* GetHead() const { return m_head ? m_head->object : nullptr; }
  T* GetTail() const { return m_tail ? m_tail->object : nullptr; }

  // Each returns the new entry's position, or null when out of memory.
  POSITION AddTail(T* object) { return InsertAfter(m_tail, object); }
  POSITION AddHead(T* object) { return InsertBefore(m_head, object); }
  POSITION AddAfter(POSITION pos, T* object) { return InsertAfter(NodeOf(pos), object); }
  POSITION AddBefore(POSITION pos, T* object) { return InsertBefore(NodeOf(pos), object); }

  T* RemoveHead() { return Remove(GetHeadPosition()); }
  T* RemoveTail() { return Remove(GetTailPosition()); }
  // The object that was at pos (null for a null position).
  T* Remove(POSITION pos) {
    Node* node = NodeOf(pos);
    if (!node) return nullptr;
    (node->prev ? node->prev->next : m_head) = node->next;
    (node->next ? node->next->prev : m_tail) = node->prev;
    T* object = node->object;
    delete node;
    --m_count;
    return object;
  }
  void RemoveAll() {
    while (m_head) Remove(GetHeadPosition());
  }

  // The position of the first entry that points to object, or null.
  POSITION Find(const T* object) const {
    for (Node* node = m_head; node; node = node->next)
      if (node->object == object) return Pos(node);
    return nullptr;
  }

 private:
  struct Node {
    T* object;
    Node* prev;
    Node* next;
  };

  static POSITION Pos(Node* node) { return reinterpret_cast<POSITION>(node); }
  static Node* NodeOf(POSITION pos) { return reinterpret_cast<Node*>(pos); }

  POSITION InsertAfter(Node* after, T* object) {
    Node* node = new (std::nothrow) Node{object, after, after ? after->next : m_head};
    if (!node) return nullptr;
    (node->next ? node->next->prev : m_tail) = node;
    (after ? after->next : m_head) = node;
    ++m_count;
    return Pos(node);
  }
  POSITION InsertBefore(Node* before, T* object) {
    if (!before) return InsertAfter(m_tail, object);
    return InsertAfter(before->prev, object);
  }

  const char* m_pName;
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
  int m_count = 0;
};
