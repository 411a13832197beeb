// IB's historical pacing, on a made-up clock: each rule holds a request back exactly as long as it
// must, a request that would break a rule gets a later time instead of a refusal, and however the
// requests come no window ever holds more than a rule allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "varnel/ibkr/history_pacer.hpp"
#include "varnel/ibkr/wire/messages.hpp"

namespace {

using namespace std::chrono_literals;
using varnel::ibkr::HistoryPacer;
using Clock = HistoryPacer::clock;

const Clock::time_point t0 = Clock::time_point{} + 1000h;

HistoryPacer::Request request(std::string identity, std::string contract = "AAPL|TRADES", std::size_t weight = 1) {
  return {std::move(identity), std::move(contract), weight};
}

HistoryPacer::Limits exact() {
  HistoryPacer::Limits limits;
  limits.margin = 0s;
  return limits;
}

TEST(HistoryPacer, EachRuleHoldsARequestBackUntilItsWindowHasPassed) {
  struct Case {
    const char* name;
    std::vector<HistoryPacer::Request> before;  // booked at t0, in this order
    HistoryPacer::Request next;
    Clock::duration waits;  // after t0
  };
  std::vector<HistoryPacer::Request> five_pages;
  for (int i = 0; i < 5; ++i) five_pages.push_back(request("page " + std::to_string(i)));
  const Case cases[] = {
      {"the first request goes at once", {}, request("a"), 0s},
      {"an identical one waits 15 s", {request("a")}, request("a"), 15s},
      {"another one for the contract goes at once", {request("a")}, request("b"), 0s},
      {"the sixth for one contract waits 2 s", five_pages, request("sixth"), 2s},
      {"the sixth's wait holds for that contract only", five_pages, request("other", "MSFT|TRADES"), 0s},
      {"the same contract with other ticks is another", five_pages, request("quotes", "AAPL|MIDPOINT"), 0s},
      {"a BID_ASK request counts twice",
       {request("q1", "AAPL|BID_ASK", 2), request("q2", "AAPL|BID_ASK", 2)},
       request("q3", "AAPL|BID_ASK", 2),
       2s},
  };
  for (const auto& c : cases) {
    HistoryPacer pacer(exact());
    for (const auto& r : c.before) ASSERT_EQ(pacer.book(r, t0), t0) << c.name;
    EXPECT_EQ(pacer.book(c.next, t0) - t0, c.waits) << c.name;
  }
}

TEST(HistoryPacer, TheSixtyFirstInTenMinutesWaitsForTheFirstToLeaveTheWindow) {
  HistoryPacer pacer(exact());
  // Sixty distinct requests for sixty contracts, one every five seconds.
  for (int i = 0; i < 60; ++i) {
    const auto at = t0 + i * 5s;
    ASSERT_EQ(pacer.book(request("r" + std::to_string(i), "C" + std::to_string(i)), at), at) << i;
  }
  EXPECT_EQ(pacer.book(request("late", "another"), t0 + 300s), t0 + 10min);
  EXPECT_EQ(pacer.book(request("later", "yet another"), t0 + 300s), t0 + 10min + 5s);
}

TEST(HistoryPacer, ARequestBookedForLaterHoldsBackAnIdenticalOneBeforeIt) {
  HistoryPacer pacer(exact());
  ASSERT_EQ(pacer.book(request("a"), t0), t0);
  ASSERT_EQ(pacer.book(request("a"), t0), t0 + 15s);  // booked ahead
  // 5 s later the first is 5 s away and the second 10 s ahead: 15 s from both is 30 s.
  EXPECT_EQ(pacer.book(request("a"), t0 + 5s), t0 + 30s);
}

TEST(HistoryPacer, TheMarginStretchesEveryWindow) {
  HistoryPacer pacer;  // IB's limits with the default margin of a second
  ASSERT_EQ(pacer.book(request("a"), t0), t0);
  EXPECT_EQ(pacer.book(request("a"), t0), t0 + 16s);
}

TEST(HistoryPacer, TheKeyOfARequestIgnoresItsIdAndNamesContractAndTicks) {
  varnel::ibkr::wire::ReqHistoricalTicks a;
  a.req_id = 4;
  a.contract = varnel::ibkr::wire::stock_contract("AAPL");
  a.end_date_time = "20250115-14:25:09";
  a.number_of_ticks = 1000;
  auto b = a;
  b.req_id = 9;
  auto page = a;
  page.end_date_time = "20250115-14:20:00";
  auto quotes = a;
  quotes.what_to_show = "BID_ASK";
  const auto ka = varnel::ibkr::pacing_of(a);
  EXPECT_EQ(ka.identity, varnel::ibkr::pacing_of(b).identity);
  EXPECT_NE(ka.identity, varnel::ibkr::pacing_of(page).identity);
  EXPECT_EQ(ka.contract, varnel::ibkr::pacing_of(page).contract);
  EXPECT_NE(ka.contract, varnel::ibkr::pacing_of(quotes).contract);
  EXPECT_EQ(ka.weight, 1u);
  EXPECT_EQ(varnel::ibkr::pacing_of(quotes).weight, 2u);
}

// The rules checked the plain way: every window that starts at a request.
struct Sent {
  Clock::time_point at;
  HistoryPacer::Request request;
};

bool breaks_a_rule(const std::vector<Sent>& sent, const HistoryPacer::Limits& l) {
  for (const auto& start : sent) {
    std::size_t contract = 0, total = 0;
    for (const auto& s : sent) {
      if (&s != &start && s.request.identity == start.request.identity && s.at >= start.at &&
          s.at - start.at < l.identical_window) {
        return true;
      }
      if (s.at < start.at || s.at - start.at >= l.contract_window) {
      } else if (s.request.contract == start.request.contract) {
        contract += s.request.weight;
      }
      if (s.at >= start.at && s.at - start.at < l.total_window) total += s.request.weight;
    }
    if (contract > l.per_contract || total > l.total) return true;
  }
  return false;
}

TEST(HistoryPacer, RandomBurstsNeverBreakARuleAndWaitNoLongerThanNeeded) {
  HistoryPacer::Limits limits = exact();
  limits.identical_window = 1500ms;
  limits.per_contract = 3;
  limits.contract_window = 1s;
  limits.total = 8;
  limits.total_window = 5s;
  std::mt19937 rng(20250115);
  for (int run = 0; run < 40; ++run) {
    HistoryPacer pacer(limits);
    std::vector<Sent> sent;
    auto now = t0;
    for (int i = 0; i < 30; ++i) {
      now += std::chrono::milliseconds(rng() % 400);
      const auto contract = "C" + std::to_string(rng() % 3);
      const auto identity = contract + "/page" + std::to_string(rng() % 4);
      HistoryPacer::Request r{identity, contract, rng() % 5 == 0 ? 2u : 1u};
      const auto at = pacer.book(r, now);
      ASSERT_GE(at, now);
      // Any earlier time (on a 10 ms grid) would have broken a rule.
      for (auto earlier = now; earlier + 10ms <= at; earlier += 10ms) {
        auto tried = sent;
        tried.push_back({earlier, r});
        ASSERT_TRUE(breaks_a_rule(tried, limits))
            << "run " << run << " request " << i << " could have gone "
            << std::chrono::duration<double>(at - earlier).count() << " s earlier";
      }
      sent.push_back({at, r});
      ASSERT_FALSE(breaks_a_rule(sent, limits)) << "run " << run << " request " << i;
    }
  }
}

}  // namespace
