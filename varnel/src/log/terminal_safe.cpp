#include "log/terminal_safe.hpp"

#include <cstdint>
#include <iterator>

#include "varnel/utf8.hpp"

namespace varnel::log {
namespace {

bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

void append_terminal_safe(fmt::memory_buffer& out, std::string_view text) {
  auto to = std::back_inserter(out);
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' || byte == '\r') {
      out.push_back(' ');
      ++i;
    } else if (byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
      out.push_back(static_cast<char>(byte));
      ++i;
    } else if (byte < 0x80) {
      fmt::format_to(to, "\\x{:02x}", byte);
      ++i;
    } else {
      char32_t cp = 0;
      const std::size_t len = utf8_sequence(text, i, cp);
      if (len == 0) {
        fmt::format_to(to, "\\x{:02x}", byte);
        ++i;
      } else if (cp <= 0x9F || is_bidi_control(cp)) {
        fmt::format_to(to, "\\u{:04x}", static_cast<std::uint32_t>(cp));
        i += len;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
    }
  }
}

}  // namespace varnel::log
