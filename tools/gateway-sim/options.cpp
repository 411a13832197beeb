#include "options.hpp"

#include <algorithm>

#include <CLI/CLI.hpp>

namespace gateway_sim {
namespace {
bool listed(const std::vector<std::string>& list, const std::string& symbol) {
  return std::find(list.begin(), list.end(), symbol) != list.end();
}
}  // namespace

bool Options::is_unknown(const std::string& symbol) const {
  return symbol.empty() || listed(unknown_symbols, symbol);
}
bool Options::is_unknown_to_market_data(const std::string& symbol) const {
  return listed(unknown_to_market_data, symbol);
}
bool Options::has_empty_details(const std::string& symbol) const { return listed(empty_details, symbol); }
bool Options::has_multi_details(const std::string& symbol) const { return listed(multi_details, symbol); }
bool Options::leaves_details_unanswered(const std::string& symbol) const {
  return listed(unanswered_details, symbol);
}
bool Options::id_in_use(int client_id) const {
  return std::find(ids_in_use.begin(), ids_in_use.end(), client_id) != ids_in_use.end();
}

void add_options(CLI::App& app, Options& o) {
  app.description(
      "TWS API gateway simulator on 127.0.0.1: handshake, contract details, SMART depth and\n"
      "tick-by-tick trades for any stock symbol, with switches for failure scenarios.\n"
      "Logs go to stderr; stdout carries the 'listening on 127.0.0.1:<port>' line and flood reports.");
  app.add_option("--port", o.port, "Port on 127.0.0.1; 0 picks a free one (printed on stdout)")
      ->capture_default_str();
  app.add_option("--server-version", o.server_version,
                 "Highest server version to negotiate (100..193); the client's maximum wins if lower")
      ->check(CLI::Range(100, 193))
      ->capture_default_str();
  app.add_option("--handshake-delay-ms", o.handshake_delay_ms, "Wait this long before the server hello")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--silent", o.silent, "Accept connections but never answer the client hello");
  app.add_option("--silent-first", o.silent_first,
                 "Leave the hello of the first N connections unanswered (as --silent) and answer "
                 "later ones, for a handshake held open while another connection goes through")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--close-on-handshake", o.close_on_handshake,
               "Close the socket when START_API arrives, without an error message (early eof)");
  app.add_option("--ids-in-use", o.ids_in_use,
                 "Client ids answered with error 326 and a closed socket (comma-separated)")
      ->delimiter(',');
  app.add_option("--unknown-symbol", o.unknown_symbols,
                 "Symbol without a security definition: error 200 for details, depth and trades "
                 "(repeatable)")
      ->delimiter(',');
  app.add_option("--unknown-to-market-data", o.unknown_to_market_data,
                 "Symbol whose contract details are answered but whose depth and tick-by-tick "
                 "requests get error 200 (repeatable)")
      ->delimiter(',');
  app.add_option("--empty-details", o.empty_details,
                 "Symbol whose contract details are an empty list (repeatable)")
      ->delimiter(',');
  app.add_option("--multi-details", o.multi_details,
                 "Symbol answered with several contract-details records (repeatable)")
      ->delimiter(',')
      ->capture_default_str();
  app.add_option("--refuse-depth", o.refuse_depth,
                 "Refuse every depth request with this error: 309 (too many depth subscriptions), "
                 "354 (not subscribed), 10092 (depth not supported) or 10197 (competing live session)")
      ->check(CLI::IsMember({309, 354, 10092, 10197}));
  app.add_option("--refuse-trades", o.refuse_trades,
                 "Refuse every tick-by-tick request with this error: 10189 (failed), 10190 (too many "
                 "tick-by-tick subscriptions), 354 (not subscribed) or 10197 (competing live session)")
      ->check(CLI::IsMember({354, 10189, 10190, 10197}));
  app.add_flag("--depth-without-permission", o.depth_without_permission,
               "Answer depth requests only with a 2152 notice that names no exchange with depth and "
               "the exchanges whose permissions are missing, as TWS does for an account without "
               "market-depth subscriptions; no row follows");
  app.add_option("--drop-after-rows", o.drop_after_rows,
                 "Close a connection after it has been sent this many depth rows");
  app.add_option("--reset-after-rows", o.reset_after_rows,
                 "After a depth subscription has been sent this many rows, send error 317 (depth "
                 "reset) and a fresh book of half the rows a dollar or more away, from position 0, "
                 "then stream from it (once per subscription)");
  app.add_option("--halt-after-rows", o.halt_after_rows,
                 "After a depth subscription has been sent this many rows, send error 316 (depth "
                 "halted) and end that subscription; a new request streams again (once per run)");
  app.add_option("--connectivity-lost-after-ms", o.connectivity_lost_after_ms,
                 "This long after the first market-data request, send 1100 (connectivity between IB and "
                 "TWS lost) to every connection and pause the streams (once per run)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--connectivity-gap-ms", o.connectivity_gap_ms,
                 "How long connectivity stays lost before it is restored")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--connectivity-restored", o.connectivity_restored,
                 "How connectivity comes back: 1101 (data lost: every subscription of every "
                 "connection is forgotten), 1102 (data maintained: the streams resume) or 0 (never)")
      ->check(CLI::IsMember({0, 1101, 1102}))
      ->capture_default_str();
  app.add_option("--restart-after-ms", o.restart_after_ms,
                 "The daily restart: this long after the first market-data request, close every "
                 "connection and refuse connects for --restart-down-ms, then listen again on the "
                 "same port (once per run)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--restart-down-ms", o.restart_down_ms, "How long a restart refuses connects")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--farm-broken-after-ms", o.farm_broken_after_ms,
                 "This long after the first market-data request, send 2103 (market data farm broken) to "
                 "every connection and pause the streams (once per run)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--farm-broken-ms", o.farm_broken_ms,
                 "How long the farm stays broken before 2104 (OK) and the streams resume; 0: never")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--competing-session-after-ms", o.competing_session_after_ms,
                 "This long after the first market-data request, end every running depth and "
                 "tick-by-tick stream with error 10197 (no market data during competing live "
                 "session), once per run; later depth and tick-by-tick requests get 10197 too")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--freeze-after-ms", o.freeze_after_ms,
                 "This long after the first market-data request, stop answering anything on every "
                 "connection, now and later, while keeping the sockets open and reading (a frozen TWS)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--max-message-rate", o.max_message_rate,
                 "Messages a second a client may send, as TWS allows; one more is answered with "
                 "error 100 and the connection is closed. 0: no limit")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_flag("--report-message-rate", o.report_message_rate,
               "Print \"message rate peak: N\" on stdout each time the most messages received "
               "within one second, over every connection together, grows");
  app.add_option("--unanswered-details", o.unanswered_details,
                 "Symbol whose contract-details requests are never answered, as when the "
                 "security-definition farm is down (repeatable)")
      ->delimiter(',');
  app.add_option("--details-delay-ms", o.details_delay_ms, "Answer contract-details requests after this long")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--max-depth-subscriptions", o.max_depth_subscriptions,
                 "Depth subscriptions open at once across every connection; more are refused with "
                 "error 309. The live counts are reported on stdout. 0: no limit")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--max-tick-by-tick-subscriptions", o.max_tick_by_tick_subscriptions,
                 "Tick-by-tick subscriptions open at once across every connection; more are refused "
                 "with error 10190. The live counts are reported on stdout. 0: no limit")
      ->check(CLI::NonNegativeNumber);
  app.add_option_function<std::uint64_t>(
      "--seed", [&o](const std::uint64_t& seed) { o.seed = seed; },
      "Seed of the market streams, for reproducible runs (default: random)");
  app.add_option("--rate", o.rate, "Depth rows per second per subscription after the initial book")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--trade-rate", o.trade_rate, "Trades per second per subscription; 0 sends none")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_flag("--no-stream,--depth-rows-once", o.no_stream,
               "Depth subscriptions send the initial book only");
  app.add_option("--flood", o.flood,
                 "After the initial book send this many depth rows as fast as the client reads, "
                 "then report the rate on stdout and stay quiet (the rows are encoded before "
                 "the initial book goes out, so the rate is the client's)");
  app.add_flag("--odd-values", o.odd_values,
               "Mix odd values into the streams, once a second: depth updates of the top rows "
               "priced at TWS's unset value (1.7976931348623157E308), 0, -1, Infinity, -Infinity "
               "and NaN; two extra rows at position 1000, three ticks behind the best prices, whose "
               "market makers are an escape sequence and a 300-character text, deleted a second "
               "later with odd prices on the deletes; and every tenth trade print (the first one "
               "too) at price 0");
  app.add_flag("--no-history", o.no_history,
               "A symbol without the historical data permission: REQ_HISTORICAL_TICKS is answered "
               "with error 162 (No market data permissions), and a tick-by-tick request that asks "
               "for past prints first gets only its live ones");
  app.add_option("--history-minutes", o.history_minutes,
                 "How far back the past prints of a symbol reach: they are made by the live "
                 "generator at --trade-rate, ending where the live prints begin")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--request-log", o.request_log,
                 "Append one JSON line per decoded client request to this file");
  app.add_option("--send-log", o.send_log,
                 "Append \"<conn> <depth rows written> <unix ns>\" to this file after each socket write "
                 "that carried depth rows");
  app.add_option("--account", o.account, "Account code in MANAGED_ACCTS")->capture_default_str();
  auto* replay = app.add_option("--replay", o.replay,
                                "Serve this recording (varnel_record) in place of the simulated market: its "
                                "symbol's contract details, depth rows and trades at the recorded server "
                                "version; other symbols get error 200");
  app.add_option("--speed", o.replay_speed,
                 "With --replay: recorded gaps are divided by this; 0 sends as fast as the client reads")
      ->check(CLI::NonNegativeNumber)
      ->needs(replay)
      ->capture_default_str();
  app.add_flag("--loop", o.replay_loop,
               "With --replay: after the last row start over from the first, after a depth reset (317)")
      ->needs(replay);
}

}  // namespace gateway_sim
