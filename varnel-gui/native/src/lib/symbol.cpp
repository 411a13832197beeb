// Symbol cleaning: Unicode white space trimmed, simple Unicode upper-case mapping.
#include <clocale>
#include <cstdint>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include <locale.h>

#include "lib/session.hpp"

namespace varnel_gui {
namespace {

// Decodes one UTF-8 sequence; malformed bytes come out as themselves (kept, never dropped).
char32_t next_code_point(std::string_view s, std::size_t& i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFFFFFF;
  }
  char32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 0x2) {
      len = 1;
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  len = n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

char32_t to_upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  // glibc's C.UTF-8 carries the Unicode simple case mapping, independent of the user's locale.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
}

}  // namespace

std::string clean_symbol(std::string_view raw) {
  struct Piece {
    char32_t cp;
    std::size_t at, len;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t len = 1;
    const char32_t cp = next_code_point(raw, i, len);
    pieces.push_back({cp, i, len});
    i += len;
  }
  std::size_t first = 0, last = pieces.size();
  while (first < last && is_white_space(pieces[first].cp)) ++first;
  while (last > first && is_white_space(pieces[last - 1].cp)) --last;
  std::string out;
  for (std::size_t k = first; k < last; ++k) {
    const auto& p = pieces[k];
    if (p.cp == 0xFFFFFFFF) {
      out.append(raw.substr(p.at, p.len));
    } else {
      append_utf8(out, to_upper(p.cp));
    }
  }
  return out;
}

}  // namespace varnel_gui
