#pragma once
// The compiler's and the machine's own operations that the readings use where the standard
// library has none: 128-bit products and quotients of 64-bit numbers, and prefetching. Each has a
// portable fallback, taken without the compiler's support or when ZUN_NAVINDEX_PORTABLE_INTRINSICS
// is defined (so that the fallbacks can be built and tested anywhere). Leading zeros and bit
// widths come from <bit>.
#include <cstdint>

#if defined(__SIZEOF_INT128__) && !defined(ZUN_NAVINDEX_PORTABLE_INTRINSICS)
#define ZUN_NAVINDEX_HAS_INT128 1
#endif
#if defined(__has_builtin) && !defined(ZUN_NAVINDEX_PORTABLE_INTRINSICS)
#if __has_builtin(__builtin_prefetch)
#define ZUN_NAVINDEX_HAS_PREFETCH 1
#endif
#endif

namespace zun_navindex {

// An unsigned 128-bit number in two 64-bit halves.
struct Wide {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};

#if defined(ZUN_NAVINDEX_HAS_INT128)
__extension__ using NativeWide = unsigned __int128;

constexpr Wide FromNative(NativeWide value) noexcept {
  return {static_cast<std::uint64_t>(value >> 64), static_cast<std::uint64_t>(value)};
}
constexpr NativeWide ToNative(Wide value) noexcept {
  return (static_cast<NativeWide>(value.high) << 64) | value.low;
}
#endif

// a * b + c, which always fits 128 bits.
constexpr Wide MultiplyAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c) noexcept {
#if defined(ZUN_NAVINDEX_HAS_INT128)
  return FromNative(static_cast<NativeWide>(a) * b + c);
#else
  // In 32-bit halves: no partial sum below overflows 64 bits.
  constexpr std::uint64_t kHalf = 0xFFFFFFFFu;
  const std::uint64_t lowLow = (a & kHalf) * (b & kHalf);
  const std::uint64_t highLow = (a >> 32) * (b & kHalf);
  const std::uint64_t lowHigh = (a & kHalf) * (b >> 32);
  const std::uint64_t highHigh = (a >> 32) * (b >> 32);
  const std::uint64_t middle = (lowLow >> 32) + (highLow & kHalf) + (lowHigh & kHalf);
  Wide product{highHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32),
               (middle << 32) | (lowLow & kHalf)};
  product.low += c;
  if (product.low < c) ++product.high;
  return product;
#endif
}

// value * 2^shift for 0 <= shift < 128, when it fits 128 bits.
constexpr Wide ShiftLeft(std::uint64_t value, int shift) noexcept {
#if defined(ZUN_NAVINDEX_HAS_INT128)
  return FromNative(static_cast<NativeWide>(value) << shift);
#else
  if (shift == 0) return {0, value};
  if (shift >= 64) return {value << (shift - 64), 0};
  return {value >> (64 - shift), value << shift};
#endif
}

// numerator / divisor and its remainder when the quotient fits 64 bits (numerator.high <
// divisor). Bit by bit without the compiler's support (also where constants are computed).
constexpr void DivideBitwise(Wide numerator, std::uint64_t divisor, std::uint64_t& quotient,
                             std::uint64_t& remainder) noexcept {
  std::uint64_t rest = numerator.high;
  std::uint64_t bits = 0;
  for (int bit = 63; bit >= 0; --bit) {
    // rest < divisor before the shift: with the bit shifted out it is at least the divisor.
    const bool carry = (rest >> 63) != 0;
    rest = (rest << 1) | ((numerator.low >> bit) & 1);
    if (carry || rest >= divisor) {
      rest -= divisor;
      bits |= std::uint64_t{1} << bit;
    }
  }
  quotient = bits;
  remainder = rest;
}

// The same in one machine division on x86-64: the compiler's general 128-bit division is a
// library call that cannot know that the quotient fits.
inline void Divide(Wide numerator, std::uint64_t divisor, std::uint64_t& quotient,
                   std::uint64_t& remainder) noexcept {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZUN_NAVINDEX_PORTABLE_INTRINSICS)
  __asm__("divq %[divisor]"
          : "=a"(quotient), "=d"(remainder)
          : [divisor] "rm"(divisor), "a"(numerator.low), "d"(numerator.high)
          : "cc");
#elif defined(ZUN_NAVINDEX_HAS_INT128)
  const NativeWide native = ToNative(numerator);
  quotient = static_cast<std::uint64_t>(native / divisor);
  remainder = static_cast<std::uint64_t>(native % divisor);
#else
  DivideBitwise(numerator, divisor, quotient, remainder);
#endif
}

// Starts loading the line that holds address, for a read soon after; nothing where the compiler
// cannot ask for it. Never faults, whatever the address. The empty volatile statement gives it an
// effect: the compiler counts a prefetch as none, and drops a call it did not inline to a function
// that only prefetches.
inline void Prefetch(const void* address) noexcept {
#if defined(ZUN_NAVINDEX_HAS_PREFETCH)
  __builtin_prefetch(address);
  asm volatile("" : : "r"(address));
#else
  static_cast<void>(address);
#endif
}

}  // namespace zun_navindex
