#pragma once
// Command-line switches of the simulator.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace gateway_sim {

struct Options {
  std::uint16_t port = 30401;
  int server_version = 193;
  int handshake_delay_ms = 0;
  bool silent = false;
  int silent_first = 0;  // the first N connections are silent, later ones answered
  bool close_on_handshake = false;
  std::vector<int> ids_in_use;
  std::vector<std::string> unknown_symbols;
  std::vector<std::string> unknown_to_market_data;  // details answered, depth and trades get 200
  std::vector<std::string> empty_details;
  std::vector<std::string> multi_details{"DUAL"};
  int refuse_depth = 0;   // 0, or the error every depth request gets (309, 354, 10092, 10197)
  int refuse_trades = 0;  // 0, or the error every tick-by-tick request gets (10189, 10190, 354, 10197)
  bool depth_without_permission = false;  // depth answered only by a 2152 naming no depth exchange
  std::uint64_t drop_after_rows = 0;
  std::uint64_t reset_after_rows = 0;   // 317 and a fresh, smaller book, once per subscription
  std::uint64_t halt_after_rows = 0;    // 316 and the subscription ended, once per run
  int connectivity_lost_after_ms = 0;   // 1100 to every connection, once per run
  int connectivity_gap_ms = 1000;
  int connectivity_restored = 1102;     // 1101: subscriptions forgotten; 1102: streams resume; 0: never
  int restart_after_ms = 0;             // the daily restart: every connection closed, once per run
  int restart_down_ms = 3000;           // connects refused this long, then listening again
  int farm_broken_after_ms = 0;         // 2103 to every connection, the streams paused, once per run
  int farm_broken_ms = 1000;            // then 2104 and the streams resume; 0: never
  int competing_session_after_ms = 0;   // 10197 ends every running stream, once per run
  int freeze_after_ms = 0;              // every connection stops answering (the socket stays open)
  int max_message_rate = 50;            // messages a second a client may send; more: error 100, closed
  bool report_message_rate = false;     // print each new peak of messages a second, all clients together
  std::vector<std::string> unanswered_details;
  int details_delay_ms = 0;
  int max_depth_subscriptions = 0;      // across every connection; 0: no limit
  int max_tick_by_tick_subscriptions = 0;
  std::optional<std::uint64_t> seed;
  double rate = 300.0;        // depth rows per second per subscription
  double trade_rate = 3.0;    // trades per second per subscription
  bool no_stream = false;     // depth: the initial book only
  std::uint64_t flood = 0;    // depth rows sent as fast as possible after the initial book
  bool odd_values = false;    // odd prices and texts mixed into the streams (odd_values.hpp)
  bool no_history = false;    // no historical data permission: 162 for past prints, no batch first
  int history_minutes = 60;   // how far back the past prints of a symbol reach
  std::string request_log;
  std::string send_log;
  std::string account = "DU1234567";
  std::string replay;          // a recording served in place of the simulated market
  double replay_speed = 1.0;   // recorded gaps divided by this; 0: as fast as the client reads
  bool replay_loop = false;

  bool is_unknown(const std::string& symbol) const;
  bool is_unknown_to_market_data(const std::string& symbol) const;
  bool has_empty_details(const std::string& symbol) const;
  bool has_multi_details(const std::string& symbol) const;
  bool leaves_details_unanswered(const std::string& symbol) const;
  bool id_in_use(int client_id) const;
};

// Declares every switch on the app, with its help text.
void add_options(CLI::App& app, Options& options);

}  // namespace gateway_sim
