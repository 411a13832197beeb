#pragma once
// How many depth rows to ask TWS for: the set_depth command and every session start (connect,
// auto-connect, restart, reconnect) decide it here.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace varnel_gui {

// The rows a session start subscribes and stores in `ibkr_rows`: the configured rows, or the
// display depth when that is larger, so every level shown has rows behind it. The depth counts as
// the signed 32-bit number the gateway's field holds.
std::int32_t rows_to_subscribe(std::int32_t configured_rows, std::size_t display_depth);

// set_depth's question: do the `rows` asked for cover a new display depth? Nothing when they do;
// otherwise the count it notes in `ibkr_rows` before restarting, the depth plus 5, so the presses
// of a held "+" that arrive while that restart runs find themselves covered and ask no restart of
// their own. The restart then stores rows_to_subscribe's count instead; the noted one stays only
// when no session start follows (no symbol yet) or the start fails before subscribing.
std::optional<std::int32_t> rows_to_note_before_restart(std::int32_t rows, std::size_t display_depth);

}  // namespace varnel_gui
