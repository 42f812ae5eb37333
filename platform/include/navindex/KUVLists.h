#pragma once
// Value lists of the platform: positions count from 1.
#include <vector>

#include "navindex/KUVAssert.h"
#include "navindex/KUVText.h"

// Thread safety: that of a standard container: const use may overlap on any threads, a change
// excludes every other use of that list; distinct lists are independent (the scratch value of a
// position out of range is per thread).
template <class T>
class KUVListVal {
public:
  KUVListVal() = default;

  int Size() const noexcept { return static_cast<int>(items_.size()); }

  // Position 1 is the first element. A position outside 1..Size() is a programming error: it is
  // reported to the assertion hook and yields a scratch value, so that it never reads or writes
  // outside the list.
  T& operator[](int position) {
    if (position < 1 || position > Size()) return OutOfRange();
    return items_[static_cast<std::size_t>(position - 1)];
  }
  const T& operator[](int position) const {
    if (position < 1 || position > Size()) return OutOfRange();
    return items_[static_cast<std::size_t>(position - 1)];
  }

  void Append(const T& value) { items_.push_back(value); }
  void Append(T&& value) { items_.push_back(std::move(value)); }
  void RemoveAll() noexcept { items_.clear(); }
  void Reserve(int count) { items_.reserve(static_cast<std::size_t>(count < 0 ? 0 : count)); }

  auto begin() noexcept { return items_.begin(); }
  auto end() noexcept { return items_.end(); }
  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }

  friend bool operator==(const KUVListVal&, const KUVListVal&) = default;

private:
  static T& OutOfRange() {
    __OmyAssertionFailed(__FILE__, __LINE__, "list position out of range");
    thread_local T scratch{};
    scratch = T{};
    return scratch;
  }

  std::vector<T> items_;
};

using KUVListValKUVUnicodeString = KUVListVal<KUVUnicodeString>;
using KUVListValKUVString = KUVListVal<KUVString>;

// A list of untyped pointers, positions from 1; it owns nothing.
using KUVRawCollPV = KUVListVal<void*>;

// A list of objects of the object model, positions from 1; it holds no references.
class KUVBaseUnknown;
using KUVListPtrKUVBaseUnknown = KUVListVal<KUVBaseUnknown*>;
