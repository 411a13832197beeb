#include "varnel/config.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

namespace varnel::config {

namespace {

constexpr std::array<std::string_view, 6> kValueOptions = {"--host", "--port", "--client-id",
                                                           "--ibkr-rows", "--depth", "--backfill"};
// A day and a half: more than any session holds, small enough that minutes in seconds never overflow.
constexpr std::uint32_t kMaxBackfillMinutes = 36 * 60;
// The options without a value.
constexpr std::string_view kNoReconnect = "--no-reconnect";
constexpr std::string_view kHeatmap = "--heatmap";
constexpr std::string_view kProfile = "--profile";
constexpr std::string_view kFootprint = "--footprint";
constexpr std::array<std::string_view, 4> kFlags = {kNoReconnect, kHeatmap, kProfile, kFootprint};

bool names_value_option(std::string_view arg) {
  for (std::string_view name : kValueOptions) {
    if (arg == name) return true;
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') return true;
  }
  return false;
}

// CLI11 2.1 takes "--client-id -5" as an option value and "-5" as a positional. Here a text that
// starts with a hyphen is only ever a value in the equals form; as a separate argument it stands
// for an option, and for one that does not exist unless it names ours or asks for help.
bool hyphens_in_place(std::span<const std::string> args) {
  bool value_next = false;
  for (const std::string& arg : args) {
    const bool hyphen = arg.starts_with('-');
    if (value_next) {
      if (hyphen) return false;
      value_next = false;
      continue;
    }
    if (arg == "--") return true;  // the rest is positional
    if (!hyphen || arg == "-") continue;
    if (std::ranges::find(kValueOptions, std::string_view(arg)) != kValueOptions.end()) {
      value_next = true;
    } else if (!names_value_option(arg) && std::ranges::find(kFlags, std::string_view(arg)) == kFlags.end() &&
               arg != "-h" && arg != "--help") {
      return false;
    }
  }
  return true;
}

// The whole text as a decimal integer of exactly T: no blanks, no trailing junk, in range, and no
// sign at all for an unsigned T (from_chars would not wrap "-1", but it is refused up front).
template <class T>
bool parse_number(std::string_view text, T& out) {
  if (text.empty()) return false;
  if constexpr (std::is_unsigned_v<T>) {
    if (text.front() == '-' || text.front() == '+') return false;
  } else if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return false;
  }
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  out = value;
  return true;
}

std::optional<Args> parse_or_fail(std::span<const std::string> args) {
  if (!hyphens_in_place(args)) return std::nullopt;

  CLI::App app{"Level II market depth viewer", "varnel"};
  std::string symbol, host, port, client_id, ibkr_rows, depth, backfill;
  auto* symbol_opt =
      app.add_option("SYMBOL", symbol, "Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted")
          ->type_name("SYMBOL");
  auto* host_opt = app.add_option("--host", host, "IBKR host")->type_name("HOST");
  auto* port_opt = app.add_option("--port", port, "IBKR port")->type_name("PORT");
  auto* client_id_opt =
      app.add_option("--client-id", client_id, "IBKR client ID")->type_name("CLIENT_ID");
  auto* ibkr_rows_opt =
      app.add_option("--ibkr-rows", ibkr_rows, "Number of depth rows to request from IBKR")
          ->type_name("IBKR_ROWS");
  auto* depth_opt =
      app.add_option("--depth", depth, "Initial display depth (runtime-adjustable with +/- keys)")
          ->type_name("DEPTH");
  auto* backfill_opt =
      app.add_option("--backfill", backfill,
                     "Minutes of past prints to fetch at start beyond the last 1000 (default 0)")
          ->type_name("MINUTES");
  int no_reconnect = 0;
  auto* no_reconnect_opt =
      app.add_flag(std::string(kNoReconnect), no_reconnect,
                   "Stay disconnected when the connection to TWS is lost, instead of connecting "
                   "again by itself")
          ->disable_flag_override();
  int heatmap = 0;
  auto* heatmap_opt =
      app.add_flag(std::string(kHeatmap), heatmap, "Start with the liquidity heatmap shown")
          ->disable_flag_override();
  int profile = 0;
  auto* profile_opt =
      app.add_flag(std::string(kProfile), profile, "Start with the volume profile shown")
          ->disable_flag_override();
  int footprint = 0;
  auto* footprint_opt =
      app.add_flag(std::string(kFootprint), footprint, "Start with the footprint shown")
          ->disable_flag_override();
  for (CLI::Option* opt :
       {symbol_opt, host_opt, port_opt, client_id_opt, ibkr_rows_opt, depth_opt, backfill_opt}) {
    opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }

  // CLI11 reads a vector of arguments back to front.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError&) {
    return std::nullopt;  // a help request included: nothing is ever printed
  }

  Args out;
  if (symbol_opt->count() > 0) out.symbol = symbol;
  if (host_opt->count() > 0) out.host = host;
  if (port_opt->count() > 0 && !parse_number(port, out.port)) return std::nullopt;
  if (client_id_opt->count() > 0 && !parse_number(client_id, out.client_id)) return std::nullopt;
  if (ibkr_rows_opt->count() > 0 && !parse_number(ibkr_rows, out.ibkr_rows)) return std::nullopt;
  if (depth_opt->count() > 0 && !parse_number(depth, out.depth)) return std::nullopt;
  if (backfill_opt->count() > 0 &&
      (!parse_number(backfill, out.backfill_minutes) || out.backfill_minutes > kMaxBackfillMinutes)) {
    return std::nullopt;
  }
  // every option at most once
  for (const CLI::Option* flag : {no_reconnect_opt, heatmap_opt, profile_opt, footprint_opt}) {
    if (flag->count() > 1) return std::nullopt;
  }
  out.reconnect = no_reconnect == 0;
  out.heatmap = heatmap != 0;
  out.profile = profile != 0;
  out.footprint = footprint != 0;
  return out;
}

}  // namespace

Args parse_args(std::span<const std::string> args_without_program_name) {
  try {
    return parse_or_fail(args_without_program_name).value_or(Args{});
  } catch (const std::exception&) {
    return Args{};  // CLI11 building its option set does not fail, but nothing may escape here
  }
}

Args parse_args(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return parse_args(args);
}

}  // namespace varnel::config
