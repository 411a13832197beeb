#include "varnel/ibkr/history_pacer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "varnel/ibkr/wire/messages.hpp"

namespace varnel::ibkr {

namespace {

using time_point = HistoryPacer::clock::time_point;
using duration = HistoryPacer::clock::duration;

HistoryPacer::Limits sane(HistoryPacer::Limits limits) {
  limits.per_contract = std::max<std::size_t>(1, limits.per_contract);
  limits.total = std::max<std::size_t>(1, limits.total);
  return limits;
}

// No `limit` + 1 of `times` within less than `window`: every run of that many spans it.
bool spread_enough(std::vector<time_point>& times, std::size_t limit, duration window) {
  std::sort(times.begin(), times.end());
  for (std::size_t i = 0; i + limit < times.size(); ++i) {
    if (times[i + limit] - times[i] < window) return false;
  }
  return true;
}

}  // namespace

HistoryPacer::HistoryPacer(Limits limits) : limits_(sane(limits)) {}

HistoryPacer::HistoryPacer() : HistoryPacer(Limits{}) {}

std::shared_ptr<HistoryPacer> HistoryPacer::process_wide() {
  static const auto pacer = std::make_shared<HistoryPacer>();
  return pacer;
}

bool HistoryPacer::allowed(const Request& request, time_point at) const {
  const auto& l = limits_;
  const std::size_t weight = std::min({std::max<std::size_t>(1, request.weight), l.per_contract, l.total});
  std::vector<time_point> same_contract(weight, at);
  std::vector<time_point> all(weight, at);
  for (const auto& b : booked_) {
    if (b.identity == request.identity) {
      const auto apart = b.at > at ? b.at - at : at - b.at;
      if (apart < l.identical_window + l.margin) return false;
    }
    if (b.contract == request.contract) same_contract.push_back(b.at);
    all.push_back(b.at);
  }
  return spread_enough(same_contract, l.per_contract, l.contract_window + l.margin) &&
         spread_enough(all, l.total, l.total_window + l.margin);
}

time_point HistoryPacer::book(const Request& request, time_point now) {
  const auto& l = limits_;
  const duration longest =
      std::max({l.identical_window, l.contract_window, l.total_window}) + l.margin;
  std::lock_guard lk(m_);
  // A request booked a whole window before `now` cannot share a window with anything from now on.
  std::erase_if(booked_, [&](const Booked& b) { return b.at + longest <= now; });

  // A limit stops holding a time back once a booked request has left its window: the earliest
  // allowed time is now or one of those moments.
  std::vector<time_point> candidates{now};
  for (const auto& b : booked_) {
    for (duration window : {l.identical_window, l.contract_window, l.total_window}) {
      if (b.at + window + l.margin > now) candidates.push_back(b.at + window + l.margin);
    }
  }
  std::sort(candidates.begin(), candidates.end());
  time_point at = candidates.back();
  for (const auto candidate : candidates) {
    if (allowed(request, candidate)) {
      at = candidate;
      break;
    }
  }
  const std::size_t weight = std::min({std::max<std::size_t>(1, request.weight), l.per_contract, l.total});
  for (std::size_t i = 0; i < weight; ++i) booked_.push_back({at, request.identity, request.contract});
  return at;
}

HistoryPacer::Request pacing_of(const wire::ReqHistoricalTicks& request) {
  // Identical: everything but the request id, so the frame with id 0 says it.
  auto same = request;
  same.req_id = 0;
  std::string identity;
  (void)wire::encode_to(identity, same, wire::since::kHistoricalTicks);
  const auto& c = request.contract;
  std::string contract = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", c.con_id.value_or(0), c.symbol, c.sec_type,
                                     c.exchange, c.primary_exchange, c.currency, c.local_symbol,
                                     request.what_to_show);
  return {std::move(identity), std::move(contract), request.what_to_show == "BID_ASK" ? 2u : 1u};
}

}  // namespace varnel::ibkr
