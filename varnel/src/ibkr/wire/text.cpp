// TWS's \uXXXX escapes of non-ASCII text (server version 153 on).
#include <cstdint>

#include "varnel/ibkr/wire/fields.hpp"
#include "varnel/utf8.hpp"

namespace varnel::ibkr::wire {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" at text[i], or -1.
long escape_at(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int h = hex_value(text[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool is_high_surrogate(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string decode_unicode_escapes(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    long unit = escape_at(text, i);
    if (unit < 0) {
      out += text[i++];
      continue;
    }
    i += 6;
    if (is_high_surrogate(unit)) {
      long low = escape_at(text, i);
      if (is_low_surrogate(low)) {
        i += 6;
        append_utf8(out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
      } else {
        append_utf8(out, kReplacementCharacter);
      }
    } else if (is_low_surrogate(unit) || unit == 0) {
      // No name or message holds a NUL, and a text with one could not go back onto the wire.
      append_utf8(out, kReplacementCharacter);
    } else {
      append_utf8(out, static_cast<char32_t>(unit));
    }
  }
  return out;
}

std::string encode_unicode_escapes(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  auto escape = [&](char32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = utf8_sequence(text, i, cp);
    if (len == 0) {  // not UTF-8: a Latin-1 byte
      cp = static_cast<unsigned char>(text[i]);
      len = 1;
    }
    i += len;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      escape(cp);
    } else {
      cp -= 0x10000;
      escape(0xD800 + (cp >> 10));
      escape(0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

}  // namespace varnel::ibkr::wire
