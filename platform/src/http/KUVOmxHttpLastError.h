#pragma once
// The calling thread's last error, which KUVOmxHttpGetLastError gives: set by the client when an
// exchange ends and by the answer budget when it refuses an answer. Each thread has its own.
#include <string>

namespace kuv::http {

// Empties it, as an exchange starts.
void ClearLastError() noexcept;

// Sets it to why. Also taken on the ways out of an exception: when memory is short for the copy,
// the error is left empty rather than throwing again.
void SetLastError(const char* why) noexcept;

// Sets it to why, taken over without a copy.
void SetLastError(std::string&& why) noexcept;

// Takes it, leaving it empty: what a body consumer said of its own failure, for instance.
std::string TakeLastError() noexcept;

}  // namespace kuv::http
