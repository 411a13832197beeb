#pragma once
// UTF-8 checking and repair, for every text that comes from outside: the gateway's texts at the
// wire boundary and what the user types into the symbol box.
#include <cstddef>
#include <string>
#include <string_view>

namespace varnel {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// The well-formed UTF-8 sequence at text[i]: returns its length (1 to 4) and stores its code point
// in `cp`, or returns 0 when the bytes there are not one (a stray continuation byte, a truncated
// sequence, an overlong form, a surrogate, a value above U+10FFFF). Needs i < text.size().
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t& cp);

// Appends the UTF-8 form of a code point up to U+10FFFF.
void append_utf8(std::string& out, char32_t cp);

bool is_ascii(std::string_view text);

// Returns the text as valid UTF-8: bytes that are not part of a well-formed sequence are taken as
// Latin-1, so a text in a legacy encoding never breaks a JSON writer downstream.
std::string to_valid_utf8(std::string_view text);

}  // namespace varnel
