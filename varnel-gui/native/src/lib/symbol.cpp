// Symbol cleaning (Unicode white space trimmed, simple Unicode upper-case mapping) and checking.
#include "lib/symbol.hpp"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>
#include <locale.h>

#include <fmt/format.h>

#include "lib/session.hpp"
#include "varnel/utf8.hpp"

namespace varnel_gui {
namespace {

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
    std::size_t at, len;  // len 0: a byte that is not UTF-8, kept as it is
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < raw.size();) {
    char32_t cp = 0;
    const std::size_t len = varnel::utf8_sequence(raw, i, cp);
    pieces.push_back({cp, i, len});
    i += len == 0 ? 1 : len;
  }
  const auto blank = [](const Piece& p) { return p.len != 0 && is_white_space(p.cp); };
  std::size_t first = 0, last = pieces.size();
  while (first < last && blank(pieces[first])) ++first;
  while (last > first && blank(pieces[last - 1])) --last;
  std::string out;
  for (std::size_t k = first; k < last; ++k) {
    const auto& p = pieces[k];
    if (p.len == 0) {
      out += raw[p.at];
    } else {
      varnel::append_utf8(out, to_upper(p.cp));
    }
  }
  return out;
}

std::optional<std::string> symbol_refusal(std::string_view symbol) {
  for (std::size_t i = 0; i < symbol.size();) {
    char32_t cp = 0;
    const std::size_t len = varnel::utf8_sequence(symbol, i, cp);
    if (len == 0) {
      return fmt::format("Symbol is not valid UTF-8 (byte 0x{:02X})",
                         static_cast<unsigned char>(symbol[i]));
    }
    i += len;
    const char* what = nullptr;
    switch (g_unichar_type(static_cast<gunichar>(cp))) {
      case G_UNICODE_CONTROL: what = "the control character"; break;  // C0, DEL and C1
      case G_UNICODE_FORMAT: what = "the invisible character"; break;
      case G_UNICODE_LINE_SEPARATOR: what = "the line separator"; break;
      case G_UNICODE_PARAGRAPH_SEPARATOR: what = "the paragraph separator"; break;
      default: continue;
    }
    return fmt::format("Symbol cannot contain {} U+{:04X}", what, static_cast<std::uint32_t>(cp));
  }
  return std::nullopt;
}

}  // namespace varnel_gui
