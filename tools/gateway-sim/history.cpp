// Past prints: REQ_HISTORICAL_TICKS (TRADES) and the batch ahead of a tick-by-tick stream, from
// the session's tape of each symbol (or, with --replay, from the prints the replay has played).
#include <algorithm>
#include <chrono>

#include "log.hpp"
#include "replay.hpp"
#include "server.hpp"
#include "session.hpp"
#include "symbols.hpp"
#include "tws_texts.hpp"

namespace gateway_sim {

namespace wire = varnel::ibkr::wire;

namespace {

// IB names NASDAQ's book ISLAND in its permission texts.
std::string permission_exchange(const std::string& primary) { return primary == "NASDAQ" ? "ISLAND" : primary; }

std::int64_t wall_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Tape& Session::tape_for(const std::string& symbol) {
  auto& tape = tapes_[symbol];
  if (!tape) {
    const bool fractional = server_version_ >= wire::since::kFractionalSize;
    tape = std::make_unique<Tape>(options().trade_rate, options().history_minutes, fractional,
                                  server_.market_seed(id_, symbol) ^ 0x7061737470726e74ull);
  }
  return *tape;
}

std::optional<std::string> Session::history_refusal(const std::string& symbol) const {
  if (!options().no_history) return std::nullopt;
  return fmt::format(texts::kNoHistoryPermission, permission_exchange(company_for(symbol).primary_exchange));
}

std::vector<wire::HistoricalTickLast> Session::last_prints(const std::string& symbol, std::size_t count) {
  if (!server_.replay()) return tape_for(symbol).last(count, *market_for(symbol), wall_seconds());
  auto played = replayed_prints();
  const auto n = std::min(count, played.size());
  return {played.end() - static_cast<std::ptrdiff_t>(n), played.end()};
}

std::vector<wire::HistoricalTickLast> Session::prints_of(const std::string& symbol, const HistoryAsk& ask) {
  if (!server_.replay()) {
    auto& tape = tape_for(symbol);
    const auto& market = *market_for(symbol);
    return ask.start ? tape.from(*ask.start, ask.count, market, wall_seconds())
                     : tape.up_to(*ask.end, ask.count, market, wall_seconds());
  }
  const auto played = replayed_prints();
  std::vector<wire::HistoricalTickLast> out;
  if (ask.start) {
    for (const auto& p : played) {
      if (p.time >= *ask.start && out.size() < ask.count) out.push_back(p);
    }
  } else {
    for (auto p = played.rbegin(); p != played.rend() && out.size() < ask.count; ++p) {
      if (p->time <= *ask.end) out.insert(out.begin(), *p);
    }
  }
  return out;
}

void Session::on_historical_ticks(const wire::ReqHistoricalTicks& r) {
  const std::string& symbol = r.contract.symbol;
  // Every request counts against the pacing, whatever its answer.
  if (!server_.history_pacing().admit(r, std::chrono::steady_clock::now())) {
    log("{}: past prints of {} refused: pacing violation", tag(), symbol);
    return send_error(r.req_id, wire::code::kHistoricalData, texts::kHistoryPacingViolation);
  }
  if (!known(symbol)) return send_error(r.req_id, wire::code::kNoSecurityDefinition, texts::kNoSecurityDefinition);
  if (auto refusal = history_refusal(symbol)) return send_error(r.req_id, wire::code::kHistoricalData, *refusal);
  const auto invalid = [&](std::string_view cause) {
    send_error(r.req_id, wire::code::kInvalidRequest, fmt::format(texts::kInvalidRequest, cause));
  };
  if (r.what_to_show != "TRADES") return invalid(fmt::format("only TRADES is simulated, not '{}'", r.what_to_show));
  if (r.start_date_time.empty() == r.end_date_time.empty()) {
    return invalid("exactly one of start date time and end date time must be given");
  }
  if (r.number_of_ticks < 1) return invalid("number of ticks must be at least 1");
  HistoryAsk ask;
  const std::string& when = r.start_date_time.empty() ? r.end_date_time : r.start_date_time;
  const auto at = parse_tws_time(when);
  if (!at) return invalid(fmt::format("'{}' is not a date and time in UTC the simulator reads", when));
  (r.start_date_time.empty() ? ask.end : ask.start) = *at;
  ask.count = static_cast<std::size_t>(std::min(r.number_of_ticks, kMaxHistoryTicks));
  auto prints = prints_of(symbol, ask);
  log("{}: {} past prints of {} for request {}", tag(), prints.size(), symbol, r.req_id);
  send(wire::HistoricalTicksLast{r.req_id, std::move(prints), true});
}

std::vector<wire::HistoricalTickLast> Session::replayed_prints() const {
  std::vector<wire::HistoricalTickLast> out;
  if (!replay_started_) return out;  // nothing played yet
  const auto& source = *server_.replay();
  const double speed = options().replay_speed;
  const double played_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - *replay_started_).count();
  const int version = source.header().server_version;
  for (const auto& record : source.trades()) {
    // A replay at speed 0 has sent everything; looping starts over, where the first round counts.
    if (speed > 0 && static_cast<double>(record.time_ns - source.first_ns()) > played_ns * speed) break;
    auto message = wire::decode_server_message(record.payload, version);
    if (!message) continue;
    if (auto* t = std::get_if<wire::TickByTick>(&message.value())) {
      out.push_back({t->time, t->attrib_mask, t->price, t->size, t->exchange, t->special_conditions});
    }
  }
  return out;
}

}  // namespace gateway_sim
