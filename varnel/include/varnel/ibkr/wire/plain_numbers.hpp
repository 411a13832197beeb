#pragma once
// The numbers a gateway sends nearly always, plain decimal digits, read straight from a frame's
// bytes in the same pass that finds the end of their field. Each reader gives up (nullptr) on
// anything else: a sign other than a leading '-', an exponent, a comma, a name such as
// "Infinity", too many digits, a field without its NUL. The caller then takes the general path
// (parse_int, parse_long, parse_double, parse_decimal), so what is accepted and the value read
// stay exactly theirs; these only skip the work for the common case.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace varnel::ibkr::wire {

// An integer field at `p`: an optional '-' and up to the digits an Int always holds (9 for 32
// bits, 18 for 64), then the NUL before `end`. An empty field reads as 0, as parse_int has it.
// Returns the byte after the NUL.
template <class Int>
inline const char* read_plain_integer(const char* p, const char* end, Int& out) {
  constexpr std::ptrdiff_t kMaxDigits = std::numeric_limits<Int>::digits10;
  const bool negative = p != end && *p == '-';
  const char* const digits = p + (negative ? 1 : 0);
  const char* const last = end - digits > kMaxDigits ? digits + kMaxDigits : end;
  const char* q = digits;
  std::uint64_t value = 0;
  for (unsigned digit; q != last && (digit = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9; ++q) {
    value = value * 10 + digit;
  }
  if (q == end || *q != '\0' || (negative && q == digits)) return nullptr;
  const auto magnitude = static_cast<Int>(value);
  out = negative ? static_cast<Int>(-magnitude) : magnitude;
  return q + 1;
}

// A double field at `p`: an optional '-', digits, and optionally '.' followed by digits, then the
// NUL before `end`, with at most 19 digits whose value is at most 2^53 and at most 22 of them
// after the point. Such a value is the quotient of two doubles that hold their integers exactly
// (the digits and a power of ten), so one division rounds it correctly, as every exact parser
// does. Empty fields take the general path (a price reads 0, a size "unset").
inline const char* read_plain_double(const char* p, const char* end, double& out) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::ptrdiff_t kMaxDigits = 19;  // always fit in 64 bits
  const bool negative = p != end && *p == '-';
  const char* q = p + (negative ? 1 : 0);
  std::uint64_t mantissa = 0;  // wraps past 19 digits, and is then not used
  auto digits = [&] {
    const char* const first = q;
    for (unsigned digit; q != end && (digit = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9; ++q) {
      mantissa = mantissa * 10 + digit;
    }
    return q - first;
  };
  const std::ptrdiff_t whole = digits();
  std::ptrdiff_t decimals = 0;
  if (q != end && *q == '.') {
    ++q;
    decimals = digits();
    if (decimals == 0) return nullptr;
  }
  if (q == end || *q != '\0' || whole == 0) return nullptr;
  if (whole + decimals > kMaxDigits || decimals > 22 || mantissa > (std::uint64_t{1} << 53)) {
    return nullptr;
  }
  double value = static_cast<double>(mantissa);
  if (decimals > 0) value /= kPowersOfTen[decimals];
  out = negative ? -value : value;
  return q + 1;
}

// The NUL that ends the field at `p`, or nullptr when there is none before `end`. Most fields are
// a few bytes, which a plain loop reads faster than a call to memchr; long texts still get it.
inline const char* find_field_end(const char* p, const char* end) {
  constexpr std::ptrdiff_t kShortField = 16;
  for (const char* const stop = end - p > kShortField ? p + kShortField : end; p != stop; ++p) {
    if (*p == '\0') return p;
  }
  if (p == end) return nullptr;
  return static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
}

}  // namespace varnel::ibkr::wire
