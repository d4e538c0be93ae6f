// Record array: a fixed count of items of one type in one zeroed area.  It
// holds the user and channel blocks, the node and user table and the
// language catalogues.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

template <class T>
struct RecordArray {
  std::vector<T> items;
};

// A new array of `count` value-initialised items; nullptr when memory ran out.
template <class T>
std::unique_ptr<RecordArray<T>> ARRAY_new(size_t count) {
  try {
    auto a = std::make_unique<RecordArray<T>>();
    a->items.resize(count);
    return a;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

template <class T>
void ARRAY_free(std::unique_ptr<RecordArray<T>>& array) {
  array.reset();
}

// Address of item `index`, nullptr when the index is not below the count.
template <class T>
T* ARRAY_get(size_t index, RecordArray<T>& array) {
  return index < array.items.size() ? &array.items[index] : nullptr;
}

// Copies an item into slot `index`; 0 when the index is not below the count.
template <class T>
int ARRAY_put(const T& item, size_t index, RecordArray<T>& array) {
  if (index >= array.items.size()) return 0;
  array.items[index] = item;
  return 1;
}
