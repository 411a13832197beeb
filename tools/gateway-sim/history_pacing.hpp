#pragma once
// IB's pacing of historical data requests as TWS enforces it, over every connection (IB counts a
// user's requests, not a connection's): an identical request within 15 s, a sixth for one
// contract, exchange and tick type within 2 s, or a 61st within ten minutes is a violation
// (BID_ASK counts twice). Every request counts, refused ones too.
#include <chrono>
#include <deque>
#include <string>

#include "varnel/ibkr/wire.hpp"

namespace gateway_sim {

class HistoryPacing {
 public:
  using Clock = std::chrono::steady_clock;
  // Counts the request; false when it breaks a rule.
  bool admit(const varnel::ibkr::wire::ReqHistoricalTicks& request, Clock::time_point now);

 private:
  struct Seen {
    Clock::time_point at;
    std::string identity;
    std::string contract;
    int weight;
  };
  std::deque<Seen> seen_;  // the last ten minutes, oldest first
};

}  // namespace gateway_sim
