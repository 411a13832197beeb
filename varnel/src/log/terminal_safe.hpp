#pragma once
// Message texts made safe for a terminal: whatever came from TWS or from the user must not move
// the cursor, recolour or rewrite what the terminal shows.
#include <string_view>

#include <fmt/format.h>

namespace varnel::log {

// Appends `text` with its control characters escaped: C0 controls and DEL as \xNN, C1 controls
// and the bidirectional controls (which reorder what a terminal shows) as \uNNNN, bytes that are
// not UTF-8 as \xNN. Line breaks become blanks, so an event stays one line; tabs are kept (they
// only move the cursor forward on its line). Everything else is copied as it is.
void append_terminal_safe(fmt::memory_buffer& out, std::string_view text);

}  // namespace varnel::log
