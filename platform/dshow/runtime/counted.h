// The enumerator over a list taken when the enumerator was made, for the run time's lists.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "platform/com/counted.h"

// An IEnumXxx over a snapshot of items. Derived is constructed from (items, position) and hands
// out one item as an Element with a reference of the caller's through
// `static Element* HandOut(const Item&)`, null when it cannot.
template <class Derived, class Interface, class Element, class Item>
class SnapshotEnumerator : public Counted<Interface> {
 public:
  explicit SnapshotEnumerator(std::vector<Item> items, std::size_t position = 0)
      : items_(std::move(items)), position_(position) {}

  STDMETHODIMP Next(ULONG count, Element** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG n = 0;
    while (n < count && position_ < items_.size()) {
      Element* element = Derived::HandOut(items_[position_]);
      if (!element) break;
      out[n++] = element;
      ++position_;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    position_ = std::min(items_.size(), position_ + count);
    return position_ < items_.size() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(Interface** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) Derived(items_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<Item> items_;
  std::size_t position_;
};
