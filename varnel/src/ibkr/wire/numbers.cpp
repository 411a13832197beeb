// Locale-independent number parsing and formatting of field texts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "internal.hpp"

namespace varnel::ibkr::wire {
namespace {

template <class Int>
Result<Int> parse_integer(std::string_view text) {
  if (text.empty()) return Int{0};
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return Error{"number out of range"};
  if (ec != std::errc{} || end != text.data() + text.size()) return Error{"not an integer"};
  return value;
}

}  // namespace

Result<std::int64_t> parse_long(std::string_view text) { return parse_integer<std::int64_t>(text); }

Result<std::int32_t> parse_int(std::string_view text) { return parse_integer<std::int32_t>(text); }

Result<double> parse_double(std::string_view text) {
  if (text.empty()) return 0.0;
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return Error{"number out of range"};
  if (ec != std::errc{} || end != text.data() + text.size()) return Error{"not a number"};
  return value;
}

Result<Decimal> parse_decimal(std::string_view text) {
  if (text.empty()) return Decimal{};
  // Thousands separators: strip them into a small local copy (sizes are short texts).
  char stripped[64];
  if (text.find(',') != std::string_view::npos) {
    std::size_t n = 0;
    for (char c : text) {
      if (c == ',') continue;
      if (n == sizeof stripped) return Error{"number too long"};
      stripped[n++] = c;
    }
    text = std::string_view(stripped, n);
    if (text.empty()) return Error{"not a number"};
  }
  auto value = parse_double(text);
  if (!value) return Error{value.error()};
  if (is_unset_decimal(value.value())) return Decimal{};
  return Decimal{value.value()};
}

namespace {
// Writes the shortest text that reads back to the same double; integral values get ".0" as Java
// prints them. Returns the length written into buf (at most 32 bytes).
std::size_t format_double_into(char* buf, double value) {
  if (std::isnan(value)) return std::copy_n("NaN", 3, buf) - buf;
  if (std::isinf(value)) {
    return value > 0 ? std::copy_n("Infinity", 8, buf) - buf : std::copy_n("-Infinity", 9, buf) - buf;
  }
  auto result = fmt::format_to_n(buf, 30, "{}", value);
  std::size_t n = result.size;
  if (std::find_if(buf, buf + n, [](char c) { return c == '.' || c == 'e'; }) == buf + n) {
    buf[n++] = '.';
    buf[n++] = '0';
  }
  return n;
}
}  // namespace

std::string format_double(double value) {
  char buf[32];
  return std::string(buf, format_double_into(buf, value));
}

// Used by FrameWriter without a temporary string.
void append_double(std::string& out, double value) {
  char buf[32];
  out.append(buf, format_double_into(buf, value));
}

void append_decimal(std::string& out, double value) {
  if (!std::isfinite(value)) return append_double(out, value);
  char buf[32];
  auto result = fmt::format_to_n(buf, sizeof buf, "{}", value);
  out.append(buf, std::min(result.size, sizeof buf));
}

}  // namespace varnel::ibkr::wire
