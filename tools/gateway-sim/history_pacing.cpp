#include "history_pacing.hpp"

#include <fmt/format.h>

namespace gateway_sim {

namespace wire = varnel::ibkr::wire;
using namespace std::chrono_literals;

bool HistoryPacing::admit(const wire::ReqHistoricalTicks& request, Clock::time_point now) {
  while (!seen_.empty() && now - seen_.front().at >= 10min) seen_.pop_front();
  auto same = request;
  same.req_id = 0;
  std::string identity;
  (void)wire::encode_to(identity, same, wire::since::kHistoricalTicks);
  const auto& c = request.contract;
  std::string contract = fmt::format("{}|{}|{}|{}|{}", c.symbol, c.sec_type, c.exchange, c.currency, request.what_to_show);
  const int weight = request.what_to_show == "BID_ASK" ? 2 : 1;
  bool identical = false;
  int for_contract = weight;
  int total = weight;
  for (const auto& s : seen_) {
    if (s.identity == identity && now - s.at < 15s) identical = true;
    if (s.contract == contract && now - s.at < 2s) for_contract += s.weight;
    total += s.weight;
  }
  seen_.push_back({now, std::move(identity), std::move(contract), weight});
  return !identical && for_contract <= 5 && total <= 60;
}

}  // namespace gateway_sim
