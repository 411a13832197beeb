#pragma once
// A session's health: what the session knows about its connection, the links behind it and its
// two streams (SessionFacts), and what the page shows of it (the "session-health" event). assess()
// turns the one into the other and decides nothing else, so every case is a line of a table.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/result.hpp"

namespace varnel_gui {

enum class HealthState { Connecting, Reconnecting, Live, Degraded, Disconnected };

using SteadyTime = std::chrono::steady_clock::time_point;

struct SessionFacts {
  enum class Phase {
    Connecting,      // the first connect of the session
    Running,         // connected: the streams were asked for
    WaitingToRetry,  // the connection was lost; the next attempt is at retry_at
    Reconnecting,    // attempt `attempt` is under way
    Stopped,         // by the user (stop_reason empty) or by a failure retrying cannot mend
  };
  std::string symbol;
  Phase phase = Phase::Connecting;
  int attempt = 0;
  SteadyTime retry_at{};
  std::optional<varnel::Error> stop_reason;  // why a Stopped session stopped, unless by the user
  std::optional<varnel::Error> lost;         // why the connection was lost, while retrying

  varnel::ibkr::LinkState link;
  SteadyTime ib_lost_since{};       // when TWS said it lost IB
  SteadyTime farm_broken_since{};   // when the first broken farm was reported
  varnel::ibkr::FeedStatus depth;
  varnel::ibkr::FeedStatus trades;
  SteadyTime last_data{};  // the latest row or trade; zero before the first
  SteadyTime since{};      // when the connection (or the first attempt) began
};

// Why one pane shows no live data: the ladder's or the tape's.
struct PaneProblem {
  std::string text;  // in words, for the pane itself
  std::optional<std::int32_t> code;
  std::string message;  // TWS's text, or the failure's
  bool operator==(const PaneProblem&) const = default;
};

// When data stopped and came back, for the tape's gap line (UTC time of day, as the prints).
struct DataGap {
  std::string from;
  std::string to;
  bool operator==(const DataGap&) const = default;
};

// The "session-health" event.
struct SessionHealthPayload {
  HealthState state = HealthState::Disconnected;
  std::optional<std::string> symbol;
  std::string text;  // the status line
  std::optional<std::int32_t> code;
  std::string kind;  // the failure's kind ("tws", "refused", "timed-out", ...), or empty
  std::string message;  // TWS's text or the failure's, or empty
  std::optional<int> attempt;
  std::optional<int> retry_in_s;
  bool stale = false;  // what is shown may be old: drawn dimmed
  std::optional<int> data_age_s;
  std::optional<PaneProblem> depth;
  std::optional<PaneProblem> trades;
  std::optional<DataGap> gap;
  bool operator==(const SessionHealthPayload&) const = default;
};

SessionHealthPayload assess(const SessionFacts& facts, SteadyTime now);

// The same state of a session that was never started or was stopped by the user.
SessionHealthPayload disconnected_health(std::optional<std::string> symbol);

// Whether the page's look changes between two assessments taken a second apart: true while a
// count is shown (seconds to the next attempt, the age of the data, how long TWS lost IB).
bool counts_time(const SessionHealthPayload& health);

std::string to_json(const SessionHealthPayload& health);

}  // namespace varnel_gui
