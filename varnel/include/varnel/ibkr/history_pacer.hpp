#pragma once
// IB's pacing of historical data requests: no identical request within 15 s, fewer than six for
// one contract, exchange and tick type within 2 s, at most 60 in any ten minutes (a BID_ASK
// request counting twice). Breaking them gets error 162 and may get the connection closed. Every
// historical request of the process takes its turn here: one that would break a limit is given
// a later time to go, never refused.
//
// The clock is the caller's (a test passes its own times), so the rules are tested without waits.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnel::ibkr {

namespace wire {
struct ReqHistoricalTicks;
}

class HistoryPacer {
 public:
  using clock = std::chrono::steady_clock;

  struct Limits {
    clock::duration identical_window = std::chrono::seconds(15);
    std::size_t per_contract = 5;  // within contract_window
    clock::duration contract_window = std::chrono::seconds(2);
    std::size_t total = 60;  // within total_window
    clock::duration total_window = std::chrono::minutes(10);
    // Added to every window: a request may wait in the writer (the message pacer) or on the way,
    // so two that left a window apart may reach TWS closer together.
    clock::duration margin = std::chrono::seconds(1);
  };

  // What the rules compare.
  struct Request {
    std::string identity;  // every field of the request but its id: equal means identical
    std::string contract;  // contract, exchange and tick type (what to show)
    std::size_t weight = 1;  // how many requests it counts as
  };

  explicit HistoryPacer(Limits limits);
  HistoryPacer();  // IB's limits

  // The one every connection shares unless told otherwise.
  static std::shared_ptr<HistoryPacer> process_wide();

  // The earliest time at or after `now` at which `request` may be sent without breaking a limit
  // with the requests booked before it, wherever in time those lie; it is booked for that time.
  clock::time_point book(const Request& request, clock::time_point now);

 private:
  struct Booked {
    clock::time_point at;
    std::string identity;
    std::string contract;
  };

  bool allowed(const Request& request, clock::time_point at) const;

  const Limits limits_;
  std::mutex m_;
  std::vector<Booked> booked_;  // one entry per counted request (a weight of two books two)
};

// The rules' view of a historical-ticks request.
HistoryPacer::Request pacing_of(const wire::ReqHistoricalTicks& request);

}  // namespace varnel::ibkr
