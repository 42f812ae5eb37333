#include "KUVOmxHttpLastError.h"

#include <string>
#include <utility>

#include "navindex/KUVOmxHttp.h"

namespace {

thread_local std::string tLastError;

}  // namespace

void kuv::http::ClearLastError() noexcept {
  tLastError.clear();
}

void kuv::http::SetLastError(const char* why) noexcept {
  try {
    tLastError = why;
  } catch (...) {
    tLastError.clear();
  }
}

void kuv::http::SetLastError(std::string&& why) noexcept {
  tLastError = std::move(why);
}

std::string kuv::http::TakeLastError() noexcept {
  return std::exchange(tLastError, std::string());
}

KUVUnicodeString KUVOmxHttpGetLastError() {
  return KUVUnicodeString(tLastError);
}
