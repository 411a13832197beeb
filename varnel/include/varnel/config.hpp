#pragma once
// Command-line options.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace varnel::config {

inline constexpr const char* kDefaultHost = "127.0.0.1";

struct Args {
  std::optional<std::string> symbol;
  std::string host = kDefaultHost;
  std::uint16_t port = 30401;
  std::int32_t client_id = 1100;
  std::int32_t ibkr_rows = 10;
  std::size_t depth = 7;
  bool reconnect = true;  // connect again by itself after a lost connection (--no-reconnect: no)
  bool heatmap = false;   // start with the liquidity heatmap shown (--heatmap)
  bool profile = false;   // start with the volume profile shown (--profile)
  bool footprint = false; // start with the history pane in footprint mode (--footprint)
  // Minutes of past prints fetched at session start beyond the last 1000 (--backfill); 0: none.
  std::uint32_t backfill_minutes = 0;

  bool operator==(const Args&) const = default;
};

// Parses process arguments (argv[0] is the program name). Any failure, a help request included,
// gives the default record and prints nothing.
Args parse_args(int argc, const char* const* argv);
Args parse_args(std::span<const std::string> args_without_program_name);

}  // namespace varnel::config
