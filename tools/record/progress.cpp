/*
 * Formats the recorder's figures as text: byte counts in decimal units, so 1'400'000 becomes "1.4
 * MB", and the status line built around them.
 */
#include "progress.hpp"

#include <fmt/format.h>

namespace varnel_record {

std::string byte_text(std::uint64_t bytes) {
  if (bytes >= 1'000'000) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
  if (bytes >= 1'000) return fmt::format("{:.0f} kB", static_cast<double>(bytes) / 1e3);
  return fmt::format("{} B", bytes);
}

std::string progress_text(const std::string& symbol, std::chrono::seconds elapsed, std::uint64_t rows,
                          std::uint64_t trades, double rows_per_second, std::uint64_t bytes) {
  const auto s = elapsed.count();
  // Hours are not wrapped into days: 90'061 s prints as 25:01:01.
  return fmt::format("{}  {:02}:{:02}:{:02}  rows {}  trades {}  {:.0f} rows/s  {}", symbol, s / 3600,
                     s / 60 % 60, s % 60, rows, trades, rows_per_second, byte_text(bytes));
}

}  // namespace varnel_record
