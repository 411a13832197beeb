// Reading and writing the NUL-terminated fields of one frame.
#include <charconv>

#include <fmt/format.h>

#include "internal.hpp"
#include "varnel/ibkr/wire/framing.hpp"

namespace varnel::ibkr::wire {
namespace {

// A field text as it may appear in an error message: bounded and printable.
std::string shown(std::string_view text) {
  constexpr std::size_t kMax = 40;
  std::string out;
  for (char c : text.substr(0, kMax)) {
    out += (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) ? '?' : c;
  }
  if (text.size() > kMax) out += "...";
  return out;
}

}  // namespace

void FieldReader::fail(std::string_view name, std::string_view why, std::string_view text) {
  if (error_) return;
  if (text.data() == nullptr) {
    error_ = fmt::format("{}: {} field '{}'", message_, why, name);
  } else {
    error_ = fmt::format("{}: field '{}' {}: '{}'", message_, name, why, shown(text));
  }
}

std::string_view FieldReader::missing(std::string_view name) {
  fail(name, "missing", {});
  return {};
}

std::string FieldReader::display_text(std::string_view name, bool unescape) {
  std::string text;
  display_text(text, name, unescape);
  return text;
}

void FieldReader::repaired_text(std::string& into, std::string_view field, bool unescape) {
  into = to_valid_utf8(field);
  if (unescape) into = decode_unicode_escapes(into);
}

std::int32_t FieldReader::general_int32(std::string_view name) {
  std::string_view t = text(name);
  auto v = parse_int(t);
  if (!v) return fail(name, v.error(), t), 0;
  return v.value();
}

std::int64_t FieldReader::general_int64(std::string_view name) {
  std::string_view t = text(name);
  auto v = parse_long(t);
  if (!v) return fail(name, v.error(), t), 0;
  return v.value();
}

double FieldReader::general_float64(std::string_view name) {
  std::string_view t = text(name);
  auto v = parse_double(t);
  if (!v) return fail(name, v.error(), t), 0.0;
  return v.value();
}

Decimal FieldReader::general_decimal(std::string_view name) {
  std::string_view t = text(name);
  auto v = parse_decimal(t);
  if (!v) return fail(name, v.error(), t), Decimal{};
  return v.value();
}

std::optional<std::int32_t> FieldReader::optional_int32(std::string_view name) {
  std::string_view t = text(name);
  if (t.empty()) return std::nullopt;
  auto v = parse_int(t);
  if (!v) return fail(name, v.error(), t), std::nullopt;
  return v.value();
}

std::optional<double> FieldReader::optional_float64(std::string_view name) {
  std::string_view t = text(name);
  if (t.empty()) return std::nullopt;
  auto v = parse_double(t);
  if (!v) return fail(name, v.error(), t), std::nullopt;
  return v.value();
}

std::optional<bool> FieldReader::optional_boolean(std::string_view name) {
  auto v = optional_int32(name);
  if (!v) return std::nullopt;
  return *v != 0;
}

std::int32_t FieldReader::count(std::string_view name, int fields_per_entry) {
  std::string_view t = text(name);
  auto parsed = parse_int(t);
  if (!parsed) return fail(name, parsed.error(), t), 0;
  std::int32_t n = parsed.value();
  if (error_) return 0;
  if (n < 0) return fail(name, "is a negative count", t), 0;
  // Every field takes at least its NUL byte.
  if (static_cast<std::size_t>(n) * static_cast<std::size_t>(fields_per_entry) > rest_.size()) {
    return fail(name, "is a count larger than the frame can hold", t), 0;
  }
  return n;
}

FrameWriter::FrameWriter(std::string& out) : out_(out), start_(out.size()) {
  out_.append(4, '\0');
}

FrameWriter& FrameWriter::text(std::string_view value, std::string_view name) {
  if (error_) return *this;
  if (value.find('\0') != std::string_view::npos) {
    error_ = fmt::format("refused to send: the {} text contains a NUL byte", name);
    return *this;
  }
  out_.append(value);
  out_ += '\0';
  return *this;
}

FrameWriter& FrameWriter::int64(std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out_.append(buf, end);
  out_ += '\0';
  return *this;
}

FrameWriter& FrameWriter::float64(double value) {
  append_double(out_, value);
  out_ += '\0';
  return *this;
}

FrameWriter& FrameWriter::decimal(const Decimal& value) {
  if (value) append_decimal(out_, *value);
  out_ += '\0';
  return *this;
}

FrameWriter& FrameWriter::boolean(bool value) {
  out_ += value ? '1' : '0';
  out_ += '\0';
  return *this;
}

FrameWriter& FrameWriter::empty() {
  out_ += '\0';
  return *this;
}

Status FrameWriter::finish() {
  std::size_t length = out_.size() - start_ - 4;
  if (!error_ && length > kMaxFrameLength) {
    error_ = fmt::format("refused to send: message of {} bytes exceeds the frame limit", length);
  }
  if (error_) {
    out_.resize(start_);
    return Error{*error_};
  }
  for (int i = 0; i < 4; ++i) {
    out_[start_ + i] = static_cast<char>((length >> (8 * (3 - i))) & 0xFF);
  }
  return ok_status();
}

}  // namespace varnel::ibkr::wire
