#include "lib/health.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "varnel/ibkr/wire/errors.hpp"

namespace varnel_gui {
namespace {

using Json = nlohmann::ordered_json;
using Phase = SessionFacts::Phase;
using FeedPhase = varnel::ibkr::FeedStatus::Phase;
namespace code = varnel::ibkr::wire::code;

int whole_seconds(std::chrono::steady_clock::duration d) {
  return static_cast<int>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count()));
}

int seconds_until(SteadyTime at, SteadyTime now) {
  const double left = std::chrono::duration<double>(at - now).count();
  return left <= 0 ? 0 : static_cast<int>(std::ceil(left));
}

const char* kind_name(varnel::ErrorKind kind) {
  switch (kind) {
    case varnel::ErrorKind::Tws: return "tws";
    case varnel::ErrorKind::Refused: return "refused";
    case varnel::ErrorKind::ConnectionLost: return "connection-lost";
    case varnel::ErrorKind::TimedOut: return "timed-out";
    case varnel::ErrorKind::Protocol: return "protocol";
    case varnel::ErrorKind::Failed: return "failed";
  }
  return "failed";
}

// TWS's own text: the message of a TWS error starts "TWS error N: " for the log, and the page
// shows the code by itself.
std::string text_of(const varnel::Error& error) {
  if (error.kind != varnel::ErrorKind::Tws) return error.message;
  const std::string prefix = fmt::format("TWS error {}: ", error.code);
  return error.message.starts_with(prefix) ? error.message.substr(prefix.size()) : error.message;
}

void tell(SessionHealthPayload& h, const varnel::Error& error) {
  h.kind = kind_name(error.kind);
  h.message = text_of(error);
  if (error.kind == varnel::ErrorKind::Tws) h.code = error.code;
}

std::optional<std::int32_t> code_of(const varnel::Error& error) {
  if (error.kind == varnel::ErrorKind::Tws) return error.code;
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

// Why a failure stops the session, in a trader's words.
std::string stop_text(const std::string& symbol, const varnel::Error& error) {
  if (error.is_tws(code::kNoSecurityDefinition)) return fmt::format("{} is not a symbol TWS knows", symbol);
  if (error.is_tws(code::kClientIdInUse)) return "Every client id tried is in use by another API client";
  switch (error.kind) {
    case varnel::ErrorKind::Refused: return "No TWS or IB Gateway API at the address given";
    case varnel::ErrorKind::TimedOut: return "TWS accepted the connection but never answered";
    case varnel::ErrorKind::Protocol: return "The peer does not speak the TWS API";
    case varnel::ErrorKind::ConnectionLost: return "Connection to TWS lost";
    default: return "Stopped: " + error.message;
  }
}

// The ladder's problem, if its stream gives no live rows.
std::optional<PaneProblem> depth_problem(const varnel::ibkr::FeedStatus& depth) {
  if (depth.phase == FeedPhase::Refused && depth.problem.kind == varnel::ErrorKind::Tws) {
    return PaneProblem{"Market depth refused by TWS", code_of(depth.problem), text_of(depth.problem)};
  }
  if (depth.phase == FeedPhase::Ended && depth.problem.kind == varnel::ErrorKind::Tws) {
    return PaneProblem{"TWS stopped the market depth", code_of(depth.problem), text_of(depth.problem)};
  }
  if (depth.phase == FeedPhase::Requested && depth.exchanges && depth.exchanges->depth.empty()) {
    std::string message = "TWS names no exchange that sends depth for this account";
    if (!depth.exchanges->missing.empty()) {
      message += "; missing market-depth permissions: " + joined(depth.exchanges->missing);
    }
    return PaneProblem{"No market-depth permission", code::kSmartDepthExchanges, message};
  }
  return std::nullopt;
}

std::optional<PaneProblem> trade_problem(const varnel::ibkr::FeedStatus& trades) {
  if (trades.problem.kind != varnel::ErrorKind::Tws) return std::nullopt;
  if (trades.phase == FeedPhase::Refused) {
    return PaneProblem{"Trades refused by TWS", code_of(trades.problem), text_of(trades.problem)};
  }
  if (trades.phase == FeedPhase::Ended) {
    return PaneProblem{"TWS stopped the trades", code_of(trades.problem), text_of(trades.problem)};
  }
  return std::nullopt;
}

void add_data_age(SessionHealthPayload& h, const SessionFacts& f, SteadyTime now) {
  if (f.last_data != SteadyTime{}) h.data_age_s = whole_seconds(now - f.last_data);
}

void assess_running(SessionHealthPayload& h, const SessionFacts& f, SteadyTime now) {
  h.depth = depth_problem(f.depth);
  h.trades = trade_problem(f.trades);
  if (f.link.ib_lost) {
    h.state = HealthState::Degraded;
    h.stale = true;
    h.text = fmt::format("TWS lost IB {} s ago, data may be stale", whole_seconds(now - f.ib_lost_since));
    h.code = code::kConnectivityLost;
    h.message = f.link.ib_message;
  } else if (!f.link.broken_farms.empty()) {
    h.state = HealthState::Degraded;
    h.stale = true;
    h.text = fmt::format("Market-data farm {} broken {} s ago, data may be stale",
                         joined(f.link.broken_farms), whole_seconds(now - f.farm_broken_since));
    h.code = code::kMarketDataFarmBroken;
    h.message = f.link.farm_message;
  } else if (h.depth || h.trades) {
    const PaneProblem& first = h.depth ? *h.depth : *h.trades;
    h.state = HealthState::Degraded;
    h.text = fmt::format("{}: {}", f.symbol, first.text);
    h.code = first.code;
    h.kind = first.code ? "tws" : "";
    h.message = first.message;
  } else if (f.depth.phase == FeedPhase::Requested) {
    // Nothing flows yet: TWS sends the book at once, or a refusal, or says which exchanges.
    h.state = HealthState::Connecting;
    h.text = fmt::format("{}: waiting for the book from TWS\u2026", f.symbol);
    return;
  } else {
    h.state = HealthState::Live;
    h.text = f.symbol;
    return;
  }
  add_data_age(h, f, now);
}

}  // namespace

SessionHealthPayload assess(const SessionFacts& f, SteadyTime now) {
  SessionHealthPayload h;
  h.symbol = f.symbol;
  switch (f.phase) {
    case Phase::Connecting:
      h.state = HealthState::Connecting;
      h.text = fmt::format("Connecting to TWS for {}\u2026", f.symbol);
      break;
    case Phase::WaitingToRetry:
      h.state = HealthState::Reconnecting;
      h.attempt = f.attempt;
      h.retry_in_s = seconds_until(f.retry_at, now);
      h.text = fmt::format("Connection to TWS lost; reconnecting in {} s (attempt {})", *h.retry_in_s,
                           f.attempt);
      h.stale = true;
      if (f.lost) tell(h, *f.lost);
      add_data_age(h, f, now);
      break;
    case Phase::Reconnecting:
      h.state = HealthState::Reconnecting;
      h.attempt = f.attempt;
      h.text = fmt::format("Reconnecting to TWS (attempt {})\u2026", f.attempt);
      h.stale = true;
      if (f.lost) tell(h, *f.lost);
      add_data_age(h, f, now);
      break;
    case Phase::Stopped:
      h = disconnected_health(f.symbol);
      if (f.stop_reason) {
        h.text = stop_text(f.symbol, *f.stop_reason);
        tell(h, *f.stop_reason);
      }
      add_data_age(h, f, now);
      break;
    case Phase::Running:
      assess_running(h, f, now);
      break;
  }
  return h;
}

SessionHealthPayload disconnected_health(std::optional<std::string> symbol) {
  SessionHealthPayload h;
  h.state = HealthState::Disconnected;
  h.symbol = std::move(symbol);
  h.text = "Disconnected";
  h.stale = true;  // whatever is still on the page is no longer live
  return h;
}

bool counts_time(const SessionHealthPayload& h) {
  if (h.state == HealthState::Reconnecting) return true;
  if (h.state == HealthState::Degraded && h.stale) return true;
  return false;
}

std::string to_json(const SessionHealthPayload& h) {
  const auto state = [&] {
    switch (h.state) {
      case HealthState::Connecting: return "connecting";
      case HealthState::Reconnecting: return "reconnecting";
      case HealthState::Live: return "live";
      case HealthState::Degraded: return "degraded";
      case HealthState::Disconnected: return "disconnected";
    }
    return "disconnected";
  }();
  const auto optional_int = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  const auto pane = [&](const std::optional<PaneProblem>& p) {
    if (!p) return Json(nullptr);
    return Json{{"text", p->text}, {"code", optional_int(p->code)}, {"message", p->message}};
  };
  Json j{{"state", state},
         {"symbol", h.symbol ? Json(*h.symbol) : Json(nullptr)},
         {"text", h.text},
         {"code", optional_int(h.code)},
         {"kind", h.kind},
         {"message", h.message},
         {"attempt", optional_int(h.attempt)},
         {"retry_in_s", optional_int(h.retry_in_s)},
         {"stale", h.stale},
         {"data_age_s", optional_int(h.data_age_s)},
         {"depth", pane(h.depth)},
         {"trades", pane(h.trades)},
         {"gap", h.gap ? Json{{"from", h.gap->from}, {"to", h.gap->to}} : Json(nullptr)}};
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace varnel_gui
