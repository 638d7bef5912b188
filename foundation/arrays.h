// The program's growable arrays. One contiguous block of slots, grown in fixed steps to the
// count asked for (multiples of 4 up to 4, of 16 up to 1024, then of 256), never shrunk while
// elements remain, every slot past the last element kept zero, elements moved as raw bytes.
// Derived arrays own their elements through the copy and remove hooks.
#ifndef QV_FOUNDATION_ARRAYS_H
#define QV_FOUNDATION_ARRAYS_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "foundation/calltrace.h"
#include "foundation/memory.h"
#include "foundation/types.h"

// Arrays that are members of objects placed in a memory pool take their small blocks from
// that pool while a build keeps it open (PoolFillScope, mempool.h): a chunk of a structure
// view then costs no allocator call per group. Such a block is never freed or resized in
// place; it goes with the pool.
void* arrayBlockFromOpenPool(const void* array, u64 bytes);
bool arrayBlockInLivePool(const void* block);
// The array now holds a heap block: the pool holding the array (if any) cannot be given
// back whole.
void arrayBlockOnHeap(const void* array);
const size_t kPooledArrayMaxSlots = 8192;

template <class T, class CT = T const>
class VirtualArray {
 public:
  VirtualArray() : count(0), capacity(0), storage(nullptr) {}
  virtual ~VirtualArray() { clear(); }

  // The value stored for a new element, made from the caller's element.
  virtual T copyElement(const CT& e) = 0;
  // Called while the element at index is still in place, before it leaves.
  virtual void beforeRemove(size_t index) { (void)index; }
  // Called once the element has left the array.
  virtual void afterRemove() {}

  void reserve(size_t n) { grow(n); }
  // Gives back the room past the count, which a generous reserve left unused (a block in a
  // pool stays as it is).
  void trim() {
    if (capacity == count || count == 0 || isCrashing() || arrayBlockInLivePool(storage)) return;
    storage = (T*)reallocateMemory(storage, (u64)count * sizeof(T));
    capacity = count;
  }

  // The accessors and the growth are inlined into every loop over an array: kept out of
  // the call trace.
  QV_NO_TRACE void add(const CT& e) {
    // The copy is made before the block may move, so an element of this very array is safe.
    T value = copyElement(e);
    grow(count + 1);
    store(count, value);
    count++;
  }

  void addArray(const CT* items, size_t n) {
    if (n == 0) return;
    uintptr_t at = (uintptr_t)items;
    if (storage && at >= (uintptr_t)storage && at < (uintptr_t)(storage + capacity)) {
      // Items from this array's own block: copy through a stable snapshot of the pointers.
      BasicSnapshot snap(items, n);
      grow(addCount(count, n));
      for (size_t i = 0; i < n; i++) appendCopy(snap.items[i]);
      return;
    }
    grow(addCount(count, n));
    for (size_t i = 0; i < n; i++) appendCopy(items[i]);
  }

  void addAll(const VirtualArray& other) { addRange(other, 0, other.count); }

  void addRange(const VirtualArray& other, size_t first, size_t n) {
    if (first >= other.count || n == 0) return;
    if (n > other.count - first) n = other.count - first;
    addArray((const CT*)(other.storage + first), n);
  }

  void insert(const CT& e, size_t index) {
    T value = copyElement(e);
    if (index < count) {
      grow(count + 1);
      memmove((void*)(storage + index + 1), (void*)(storage + index), (count - index) * sizeof(T));
      memset((void*)(storage + index), 0, sizeof(T));
      count++;
      store(index, value);
    } else {
      grow(addCount(index, 1));
      count = index + 1;
      store(index, value);
    }
  }

  void set(const CT& e, size_t index) {
    T value = copyElement(e);
    if (index < count) {
      beforeRemove(index);
      store(index, value);
      afterRemove();
    } else {
      grow(addCount(index, 1));
      store(index, value);
      count = index + 1;
    }
  }

  void fill(const CT& e, size_t n, size_t start) {
    size_t end = addCount(start, n);
    if (end == 0) return;
    if (n == 0) {
      grow(end);
      return;
    }
    // One copy of the caller's element taken up front, so that filling over the element
    // itself (or moving the block) cannot change what goes into the later slots.
    T model = copyElement(e);
    const CT& modelRef = model;
    grow(end);
    for (size_t i = start; i < end; i++) {
      T value = i == start ? model : copyElement(modelRef);
      if (i < count) {
        beforeRemove(i);
        store(i, value);
        afterRemove();
      } else {
        store(i, value);
        count = i + 1;
      }
    }
  }

  void remove(size_t index) {
    if (index >= count) return;
    beforeRemove(index);
    memmove((void*)(storage + index), (void*)(storage + index + 1), (count - index - 1) * sizeof(T));
    count--;
    if (count > 0)
      memset((void*)(storage + count), 0, sizeof(T));
    else
      clear();
    afterRemove();
  }

  void clear() {
    if (!isCrashing()) {
      while (count > 0) {
        count--;
        beforeRemove(count);
        afterRemove();
      }
      if (storage && !arrayBlockInLivePool(storage)) free(storage);
    }
    storage = nullptr;
    capacity = 0;
  }

  // Raw move of n elements from first on into dest, in front of dest's position pos. No copy,
  // no hooks: whatever the elements own goes with them.
  void moveElements(size_t first, VirtualArray& dest, size_t pos, size_t n) {
    if (first >= count || n == 0) return;
    if (n > count - first) n = count - first;
    size_t end = first + n;
    if (&dest == this && first <= pos && pos <= end) return;
    if (pos < dest.count) {
      dest.grow(dest.count + n);
      memmove((void*)(dest.storage + pos + n), (void*)(dest.storage + pos), (dest.count - pos) * sizeof(T));
      dest.count += n;
      if (&dest == this && first > pos) {
        first = end;
        end = end + n;
      }
    } else {
      dest.grow(addCount(pos, n));
      dest.count = pos + n;
    }
    memcpy((void*)(dest.storage + pos), (void*)(storage + first), n * sizeof(T));
    memmove((void*)(storage + first), (void*)(storage + end), (count - end) * sizeof(T));
    count -= n;
    if (count > 0)
      memset((void*)(storage + count), 0, n * sizeof(T));
    else
      clear();
  }
  void moveElements(size_t first, VirtualArray& dest, size_t pos) { moveElements(first, dest, pos, 1); }
  void moveWithin(size_t first, size_t pos, size_t n) { moveElements(first, *this, pos, n); }
  void moveWithin(size_t first, size_t pos) { moveElements(first, *this, pos, 1); }

  VirtualArray& operator=(const VirtualArray& other) {
    if (&other == this) return *this;
    clear();
    init(other.count, (const CT*)other.storage);
    return *this;
  }

  QV_NO_TRACE T& operator[](size_t index) { return storage[index]; }
  QV_NO_TRACE const T& operator[](size_t index) const { return storage[index]; }
  QV_NO_TRACE size_t getCount() const { return count; }
  T* getArray() const { return storage; }
  T* getElement(size_t index) const { return storage + index; }

  // The growth rule behind every operation that adds.
  QV_NO_TRACE void grow(size_t n) {
    if (capacity >= n) return;
    size_t step = n <= 4 ? 4 : n <= 1024 ? 16 : 256;
    size_t newCapacity = n + (step - n % step) % step;
    if (newCapacity < n) newCapacity = n;  // rounding wrapped: let the allocator refuse it
    u64 bytes = newCapacity > (size_t)-1 / sizeof(T) ? (u64)-1 : (u64)newCapacity * sizeof(T);
    T* pooled = newCapacity <= kPooledArrayMaxSlots ? (T*)arrayBlockFromOpenPool(this, bytes) : nullptr;
    bool fromPool = storage && arrayBlockInLivePool(storage);
    if (pooled || fromPool) {
      // A pooled block is copied, never handed to the allocator.
      T* fresh = pooled ? pooled : (T*)allocateMemory(bytes);
      if (capacity) memcpy((void*)fresh, (void*)storage, capacity * sizeof(T));
      if (storage && !fromPool) free(storage);
      storage = fresh;
    } else {
      storage = (T*)reallocateMemory(storage, bytes);
    }
    if (!pooled) arrayBlockOnHeap(this);
    memset((void*)(storage + capacity), 0, (newCapacity - capacity) * sizeof(T));
    capacity = newCapacity;
  }

  // The step behind the copy constructors and assignment: starts from nothing (without
  // freeing) and stores copies of the n items.
  void init(size_t n, const CT* items) {
    count = 0;
    capacity = 0;
    storage = nullptr;
    grow(n);
    for (size_t i = 0; i < n; i++) appendCopy(items[i]);
  }

 protected:
  size_t count;
  size_t capacity;
  T* storage;

 private:
  VirtualArray(const VirtualArray&) = delete;

  // A slot of zero bytes receives a value: copy-constructed in place.
  void store(size_t index, const T& value) { new ((void*)(storage + index)) T(value); }

  void appendCopy(const CT& e) {
    T value = copyElement(e);
    store(count, value);
    count++;
  }

  // index + n, saturated: a sum that wraps must not shrink a request.
  static size_t addCount(size_t index, size_t n) {
    size_t sum = index + n;
    return sum < index ? (size_t)-1 : sum;
  }

  // A private copy of element values for addArray from the array's own block.
  struct BasicSnapshot {
    BasicSnapshot(const CT* from, size_t n) {
      items = (CT*)allocateMemory((u64)n * sizeof(CT));
      memcpy((void*)items, (const void*)from, n * sizeof(CT));
    }
    ~BasicSnapshot() {
      if (!isCrashing()) free((void*)items);
    }
    CT* items;
  };
};

// The ordinary array of values: elements are plain copies made with T's own copy.
template <class T, class CT = T const>
class BasicArray : public VirtualArray<T, CT> {
 public:
  BasicArray() {}
  BasicArray(const BasicArray& other) : VirtualArray<T, CT>() { this->init(other.count, (const CT*)other.storage); }
  explicit BasicArray(const VirtualArray<T, CT>& other) : VirtualArray<T, CT>() {
    this->init(other.getCount(), (const CT*)other.getArray());
  }
  BasicArray(size_t n, const CT* items) : VirtualArray<T, CT>() { this->init(n, items); }
  ~BasicArray() override { this->clear(); }

  BasicArray& operator=(const BasicArray& other) {
    VirtualArray<T, CT>::operator=(other);
    return *this;
  }
  using VirtualArray<T, CT>::operator=;

  T copyElement(const CT& e) override { return T(e); }
};

// An array of pointers that owns the objects: an object is deleted when its pointer leaves.
template <class T>
class DeleteArray : public BasicArray<T*, T* const> {
 public:
  DeleteArray() : removedElement(nullptr) {}
  ~DeleteArray() override { this->clear(); }
  DeleteArray(const DeleteArray&) = delete;
  DeleteArray& operator=(const DeleteArray&) = delete;

  void beforeRemove(size_t index) override {
    removedElement = this->storage[index];
    this->storage[index] = nullptr;
  }
  void afterRemove() override {
    if (removedElement && !isCrashing()) delete removedElement;
    removedElement = nullptr;
  }

 protected:
  T* removedElement;
};

// The index of the first element equal to value, or the count when there is none.
template <class X>
struct ArrayNoDeduce {
  typedef X type;
};
template <class T, class CT>
size_t findIndex(const VirtualArray<T, CT>& array, const typename ArrayNoDeduce<CT>::type& value) {
  size_t n = array.getCount();
  T* items = array.getArray();
  for (size_t i = 0; i < n; i++)
    if (items[i] == value) return i;
  return n;
}

#endif
