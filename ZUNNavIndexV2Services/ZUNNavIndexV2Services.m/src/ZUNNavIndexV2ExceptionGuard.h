#pragma once
// The guard of the library's exported operations: what an operation throws (an allocation that
// fails, a host callback that throws) never leaves the library, it becomes the operation's failure
// result. Every public operation of ZUNNavIndexV2QueryServices runs its body through one of the
// forms below; the forms differ only in the results they give.
#include <new>

#include "navindex/KUVResult.h"

namespace zun_navindex {

// Runs operation and gives its result; when it throws, outOfMemory for std::bad_alloc and
// otherwise for anything else.
template <class Result, class Operation>
Result Guarded(Result outOfMemory, Result otherwise, Operation&& operation) noexcept {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return outOfMemory;
  } catch (...) {
    return otherwise;
  }
}

// A query (its entity or null): null.
template <class Operation>
auto GuardedQuery(Operation&& operation) noexcept -> decltype(operation()) {
  return Guarded<decltype(operation())>(nullptr, nullptr, operation);
}

// An HRESULT operation: E_OUTOFMEMORY for std::bad_alloc, E_UNEXPECTED for anything else (the
// operations' own failures are E_FAIL and E_INVALIDARG: a thrown exception stays told apart).
template <class Operation>
HRESULT GuardedResult(Operation&& operation) noexcept {
  return Guarded<HRESULT>(E_OUTOFMEMORY, E_UNEXPECTED, operation);
}

// A yes-or-no operation (unsigned char): 0.
template <class Operation>
unsigned char GuardedFlag(Operation&& operation) noexcept {
  return Guarded<unsigned char>(0, 0, operation);
}

// An operation without result: the exception is dropped.
template <class Operation>
void GuardedAction(Operation&& operation) noexcept {
  Guarded<bool>(false, false, [&operation] {
    operation();
    return true;
  });
}

}  // namespace zun_navindex
