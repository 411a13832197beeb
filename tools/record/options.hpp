#pragma once
// Command line of varnel_record.
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "varnel/config.hpp"

namespace varnel_record {

struct Options {
  std::string symbol;
  std::string host = varnel::config::kDefaultHost;
  std::uint16_t port = varnel::config::Args{}.port;
  // Above the viewer's ids (1100 and the nine it falls back to), so both can run at once.
  std::int32_t client_id = 1200;
  std::int32_t rows = 10;
  std::string out;  // empty: default_file_name()
};

// The options, or the exit code when the command line asked for help or did not parse (CLI11 has
// printed why).
std::variant<Options, int> parse_options(int argc, char** argv);

// "SYMBOL-YYYYMMDD-HHMMSS.cvrec" in local time; a '/' in the symbol becomes '_'.
std::string default_file_name(const std::string& symbol, std::chrono::system_clock::time_point now);

}  // namespace varnel_record
