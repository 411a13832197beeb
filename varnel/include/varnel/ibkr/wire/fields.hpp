#pragma once
// Field values of a frame payload: NUL-terminated texts holding numbers, booleans and strings.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "varnel/ibkr/wire/plain_numbers.hpp"
#include "varnel/result.hpp"
#include "varnel/utf8.hpp"  // to_valid_utf8, which display_text applies

namespace varnel::ibkr::wire {

// A Decimal (share sizes): empty and the "unset" sentinels read as no value.
using Decimal = std::optional<double>;

// Locale-independent parsing of one field's text. Empty reads as 0 (or no value for a Decimal).
Result<std::int64_t> parse_long(std::string_view text);
Result<std::int32_t> parse_int(std::string_view text);
Result<double> parse_double(std::string_view text);  // also "Infinity", "-Infinity", "NaN", E exponents
Result<Decimal> parse_decimal(std::string_view text);  // also with ',' separators
// The values TWS sends for a Decimal it leaves unset: 2^31 - 1, 2^63 - 1 and the largest double.
inline bool is_unset_decimal(double v) {
  return v == 2147483647.0 || v == 9223372036854775807.0 || v == std::numeric_limits<double>::max();
}

// Formats a double so that it reads back exactly, the way Java prints it where that is cheap:
// "189.25", "190.0", "Infinity", "-Infinity", "NaN".
std::string format_double(double value);

// Decodes \uXXXX escapes (UTF-16 code units, surrogate pairs included) into UTF-8.
// Malformed escapes are kept as they stand; a lone surrogate or \u0000 becomes U+FFFD.
std::string decode_unicode_escapes(std::string_view text);

// The inverse, as TWS writes texts from server version 153 on: every non-ASCII character becomes
// \uXXXX (two escapes above U+FFFF). Invalid UTF-8 bytes are taken as Latin-1.
std::string encode_unicode_escapes(std::string_view text);


// Reads the fields of one payload in order. The first failure (a missing field, a number that does
// not parse) is kept and every later read returns a default, so a decoder reads its whole layout
// and checks error() once.
class FieldReader {
 public:
  FieldReader(std::string_view payload, std::string_view message_name)
      : rest_(payload), message_(message_name) {}

  // The hot readers are inline: a depth row is ten fields, and a call for each costs as much as
  // reading it. Numbers in their plain form are read in place (plain_numbers.hpp); any other form
  // and every failure take the general path out of line.
  std::string_view text(std::string_view name) {
    const char* const nul = error_ ? nullptr : find_field_end(rest_.data(), rest_.data() + rest_.size());
    if (nul == nullptr) return missing(name);
    const auto length = static_cast<std::size_t>(nul - rest_.data());
    const std::string_view field(rest_.data(), length);
    rest_.remove_prefix(length + 1);
    return field;
  }
  std::string string(std::string_view name) { return std::string(text(name)); }
  std::string display_text(std::string_view name, bool unescape);  // to_valid_utf8, optional \u
  // The same into an existing text, which keeps its memory.
  void display_text(std::string& into, std::string_view name, bool unescape) {
    const std::string_view field = text(name);
    bool plain = true;  // ASCII without a backslash: nothing to repair or unescape
    for (const char c : field) plain &= static_cast<unsigned char>(c) < 0x80 && c != '\\';
    if (plain) {
      into.assign(field);
    } else {
      repaired_text(into, field, unescape);
    }
  }
  std::int32_t int32(std::string_view name) {
    std::int32_t value;
    return plain(value) ? value : general_int32(name);
  }
  std::int64_t int64(std::string_view name) {
    std::int64_t value;
    return plain(value) ? value : general_int64(name);
  }
  double float64(std::string_view name) {
    double value;
    return plain(value) ? value : general_float64(name);
  }
  Decimal decimal(std::string_view name) {
    double value;
    if (!plain(value)) return general_decimal(name);
    return is_unset_decimal(value) ? Decimal{} : Decimal{value};
  }
  bool boolean(std::string_view name) { return int32(name) != 0; }  // any non-zero integer is true
  // Fields a sender may leave empty to mean "unset".
  std::optional<std::int32_t> optional_int32(std::string_view name);
  std::optional<double> optional_float64(std::string_view name);
  std::optional<bool> optional_boolean(std::string_view name);
  // A list count: refused when negative or when the rest of the payload cannot hold that many
  // entries of fields_per_entry fields.
  std::int32_t count(std::string_view name, int fields_per_entry);

  // The message named in later errors, once the payload's id has told which it is.
  void set_message_name(std::string_view name) { message_ = name; }

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }
  bool at_end() const { return rest_.empty(); }
  std::size_t remaining_bytes() const { return rest_.size(); }

  // Wraps a decoded value: the value when every read succeeded, the first error otherwise.
  template <class T, class V>
  Result<T> finish(V&& value) {
    if (error_) return Error{*error_};
    return Result<T>(std::in_place, std::forward<V>(value));
  }

 private:
  void fail(std::string_view name, std::string_view why, std::string_view text);
  std::string_view missing(std::string_view name);
  static void repaired_text(std::string& into, std::string_view field, bool unescape);
  // The number at the start of the rest in its plain form, read and its field consumed; false
  // (nothing consumed) for any other form or after a failure.
  template <class Number>
  bool plain(Number& value) {
    if (error_) return false;
    const char* const end = rest_.data() + rest_.size();
    const char* next;
    if constexpr (std::is_integral_v<Number>) {
      next = read_plain_integer(rest_.data(), end, value);
    } else {
      next = read_plain_double(rest_.data(), end, value);
    }
    if (next == nullptr) return false;
    rest_.remove_prefix(static_cast<std::size_t>(next - rest_.data()));
    return true;
  }
  std::int32_t general_int32(std::string_view name);
  std::int64_t general_int64(std::string_view name);
  double general_float64(std::string_view name);
  Decimal general_decimal(std::string_view name);

  std::string_view rest_;
  std::string_view message_;
  std::optional<std::string> error_;
};

// Appends one frame: the length prefix is patched in by finish(). A text containing NUL would
// split the field and shift every later one, so it is refused and finish() leaves `out` as it was.
class FrameWriter {
 public:
  explicit FrameWriter(std::string& out);

  FrameWriter& text(std::string_view value, std::string_view name = "text");
  FrameWriter& int64(std::int64_t value);
  FrameWriter& float64(double value);
  FrameWriter& decimal(const Decimal& value);
  FrameWriter& boolean(bool value);
  FrameWriter& empty();  // an unset optional field
  template <class T>
  FrameWriter& optional_int(const std::optional<T>& value) {
    return value ? int64(*value) : empty();
  }
  FrameWriter& optional_float(const std::optional<double>& value) {
    return value ? float64(*value) : empty();
  }
  FrameWriter& optional_bool(const std::optional<bool>& value) {
    return value ? boolean(*value) : empty();
  }

  Status finish();

 private:
  std::string& out_;
  std::size_t start_;
  std::optional<std::string> error_;
};

}  // namespace varnel::ibkr::wire
