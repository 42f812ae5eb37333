#pragma once
// Result codes: 32-bit values, negative means failure.
#include <cstdint>
#include <string>
#include <string_view>

#include "navindex/KUVPlatformExport.h"

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

constexpr bool SUCCEEDED(HRESULT hr) noexcept {
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) noexcept {
  return hr < 0;
}

// The name of a result code as the headers spell it ("E_OUTOFMEMORY"), or its eight hexadecimal
// digits ("0x80070005") for a code the platform does not know. Any thread.
KUV_PLATFORM_API std::string KUVResultName(HRESULT result);
// A short text of what the code means ("out of memory"), "unknown result code" for one the
// platform does not know. Valid for the process's life. Any thread.
KUV_PLATFORM_API std::string_view KUVResultText(HRESULT result) noexcept;
