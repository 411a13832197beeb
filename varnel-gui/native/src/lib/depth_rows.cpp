#include "lib/depth_rows.hpp"

#include <algorithm>

namespace varnel_gui {

std::int32_t rows_to_subscribe(std::int32_t configured_rows, std::size_t display_depth) {
  return std::max(configured_rows, static_cast<std::int32_t>(display_depth));
}

std::optional<std::int32_t> rows_to_note_before_restart(std::int32_t rows, std::size_t display_depth) {
  const auto wanted = static_cast<std::int32_t>(display_depth);
  if (rows >= wanted) return std::nullopt;
  // Wrapping like the gateway's 32-bit field; a display depth that large never comes from the page.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(wanted) + 5u);
}

}  // namespace varnel_gui
