// The gateway simulator, driven through the wire layer over 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <set>

#include <fmt/chrono.h>
#include <nlohmann/json.hpp>

#include "support/gateway_sim.hpp"
#include "test_client.hpp"

namespace varnel::ibkr::wire {
namespace {

using varnel::testing::GatewaySim;
using testing::TestClient;

// Copies out the messages that hold a T, in arrival order, and drops the rest. The result is empty
// when none match, so callers that take back() or index into it rely on a match being there.
template <class T>
std::vector<T> all_of(const std::vector<ServerMessage>& messages) {
  std::vector<T> out;
  for (const auto& m : messages) {
    if (auto* x = std::get_if<T>(&m)) out.push_back(*x);
  }
  return out;
}

// Messages until `done` returns true for one of them (included), or until the end of stream.
template <class Done>
std::vector<ServerMessage> read_until(TestClient& client, Done done) {
  std::vector<ServerMessage> out;
  // Each message read here is gone from the client, so a later read_until can't find one that an
  // earlier call passed over. If the stream ends first, the list comes back without a match; the
  // tests notice that through their counts and contents.
  while (auto m = client.next_message()) {
    out.push_back(*m);
    if (done(*m)) break;
  }
  return out;
}

// Compares the request id as well as the type, so the end of another request's details does not
// stop a wait for this one.
bool is_details_end(const ServerMessage& m, int req_id) {
  auto* end = std::get_if<ContractDataEnd>(&m);
  return end && end->req_id == req_id;
}

// The classify check leaves out messages that share the ErrorMessage type but belong to another
// class, so a notice carrying the same id does not count as a refusal of the request.
bool is_error_for(const ServerMessage& m, int req_id) {
  auto* e = std::get_if<ErrorMessage>(&m);
  return e && e->req_id == req_id && classify(*e) == ErrorClass::RequestError;
}

TEST(GatewaySim, HandshakeAsTwsDoesIt) {
  GatewaySim sim({"--seed", "1"});
  TestClient client(sim.port());
  auto seen = client.connect(1100);
  EXPECT_EQ(client.server_version, 193);
  ASSERT_FALSE(seen.empty());
  // The order matters: the account list is the first message connect() collects, and NEXT_VALID_ID
  // is the last, after which the session is ready for requests.
  EXPECT_TRUE(std::holds_alternative<ManagedAccounts>(seen.front()));
  EXPECT_TRUE(std::holds_alternative<NextValidId>(seen.back()));
  // The farm notices follow NEXT_VALID_ID.
  auto notices = read_until(client, [](const ServerMessage& m) {
    // Reading stops at 2158, so 2104 and 2106 must come before it to be collected; the set below
    // leaves their order and any repeats open.
    auto* e = std::get_if<ErrorMessage>(&m);
    return e && e->code == 2158;
  });
  std::set<int> codes;
  for (const auto& e : all_of<ErrorMessage>(notices)) {
    EXPECT_EQ(e.req_id, -1);
    EXPECT_EQ(classify(e), ErrorClass::ConnectionNotice);
    codes.insert(e.code);
  }
  EXPECT_EQ(codes, (std::set<int>{2104, 2106, 2158}));
}

TEST(GatewaySim, NegotiatesTheLowerOfBothMaximumVersions) {
  GatewaySim sim({"--server-version", "176"});
  // Each temporary client opens its own connection, because a hello happens once per connection.
  // With the simulator capped at 176, the second client's maximum of 150 is the lower one and
  // wins.
  EXPECT_EQ(TestClient(sim.port()).hello(), 176);
  EXPECT_EQ(TestClient(sim.port()).hello(100, 150), 150);
}

TEST(GatewaySim, ContractDetails) {
  // Two symbols get special answers here: NOPE is refused as unknown, while EMPT is a valid
  // request with no records.
  GatewaySim sim({"--unknown-symbol", "NOPE", "--empty-details", "EMPT"});
  TestClient client(sim.port());
  client.connect(1);

  client.send(ReqContractData{1, stock_contract("AAPL")});
  auto aapl = all_of<ContractData>(read_until(client, [](auto& m) { return is_details_end(m, 1); }));
  ASSERT_EQ(aapl.size(), 1u);
  EXPECT_EQ(aapl[0].req_id, 1);
  EXPECT_EQ(aapl[0].long_name, "Apple Inc");
  EXPECT_EQ(aapl[0].industry, "Technology");
  EXPECT_EQ(aapl[0].category, "Computers");

  // Any symbol has believable texts; one symbol answers with several records.
  client.send(ReqContractData{2, stock_contract("ZZZQ")});
  auto generated = all_of<ContractData>(read_until(client, [](auto& m) { return is_details_end(m, 2); }));
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_FALSE(generated[0].long_name.empty());
  EXPECT_FALSE(generated[0].industry.empty());
  client.send(ReqContractData{3, stock_contract("DUAL")});
  // The end message is what bounds the list. Two records under one request id show that a reader
  // must wait for the end and not stop at the first ContractData.
  EXPECT_EQ(all_of<ContractData>(read_until(client, [](auto& m) { return is_details_end(m, 3); })).size(), 2u);

  // Empty list: only the end message.
  client.send(ReqContractData{4, stock_contract("EMPT")});
  auto empty = read_until(client, [](auto& m) { return is_details_end(m, 4); });
  EXPECT_TRUE(all_of<ContractData>(empty).empty());

  // Unknown: error 200 and no end message; the next request is still answered.
  client.send(ReqContractData{5, stock_contract("NOPE")});
  // Sent before anything is read, because request 5 gets no end message to wait for. The end of
  // request 6 bounds the read, and whatever came for request 5 is in the same list.
  client.send(ReqContractData{6, stock_contract("MSFT")});
  auto answers = read_until(client, [](auto& m) { return is_details_end(m, 6); });
  auto errors = all_of<ErrorMessage>(answers);
  // Exactly one error over both requests: request 5 is refused once, and MSFT adds none.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].req_id, 5);
  EXPECT_EQ(errors[0].code, 200);
  EXPECT_EQ(errors[0].message, "No security definition has been found for the request");
  for (const auto& end : all_of<ContractDataEnd>(answers)) EXPECT_NE(end.req_id, 5);
}

// A book keyed by (side, position), checked after every row.
struct KeyedBook {
  // Indexed by the wire's side value, 0 or 1. The map sorts by position, so begin() is position 0,
  // the best row of that side.
  std::map<int, MarketDepthL2> side[2];
  int rows = 0;

  // Applies one row, or records a fatal failure and returns. An ASSERT leaves just this method,
  // not the calling test, so callers must check for failures after each call; a rejected row also
  // leaves `rows` unchanged.
  void apply(const MarketDepthL2& r) {
    ASSERT_TRUE(r.is_smart_depth);
    // Must come before the lookup in side[], which has two elements; another value would index
    // past them.
    ASSERT_TRUE(r.side == depth_side::kAsk || r.side == depth_side::kBid);
    ASSERT_GT(r.price, 0.0);
    // The presence check comes before the dereference below. Deletes pass through these checks
    // too, so even a delete row must carry a positive price and size and name a market maker.
    ASSERT_TRUE(r.size.has_value());
    ASSERT_GT(*r.size, 0.0);
    ASSERT_FALSE(r.market_maker.empty());
    auto& book = side[r.side];
    int size = static_cast<int>(book.size());
    switch (r.operation) {
      case depth_op::kInsert:  // only past the last row: keyed and shifting books agree
        // With rows 0 to 9 in the book, the one insert accepted is position 10. An insert at
        // position 4 would replace a row in a keyed book but push rows down in a shifting one, and
        // the two would differ from then on.
        ASSERT_EQ(r.position, size);
        book[r.position] = r;
        break;
      case depth_op::kUpdate:
        // An update replaces the whole row, so price, size and market maker may all change at
        // once; it does not change the number of rows.
        ASSERT_TRUE(book.count(r.position)) << "update of a missing row " << r.position;
        book[r.position] = r;
        break;
      case depth_op::kDelete:
        // Deleting the last row leaves no gap: with 10 rows, position 9 is the one that may go.
        // Together with the insert rule this keeps the positions contiguous from 0 to size - 1,
        // which check_ordered() relies on.
        ASSERT_EQ(r.position, size - 1);
        book.erase(r.position);
        break;
      default:
        FAIL() << "operation " << r.operation;
    }
    ++rows;
  }

  // Bids descending, asks ascending, neither locked nor crossed.
  void check_ordered() const {
    for (int s : {0, 1}) {
      double previous = 0;
      for (const auto& [position, row] : side[s]) {
        // Position 0 has no row before it. For the others `previous` is the price one position
        // higher up, because the map iterates in position order without gaps.
        if (position > 0) {
          if (s == depth_side::kBid) EXPECT_LE(row.price, previous);
          else EXPECT_GE(row.price, previous);
        }
        previous = row.price;
      }
    }
    // With one side empty there is no spread to check, and begin() would have nothing to point at.
    if (!side[0].empty() && !side[1].empty()) {
      EXPECT_LT(side[depth_side::kBid].begin()->second.price, side[depth_side::kAsk].begin()->second.price);
    }
  }
};

// The simulated market never locks or crosses, and its rows are ordered so that the book is
// sorted and uncrossed after every single row: a viewer's snapshot may fall between any two rows
// of one market event.
class GatewaySimSeeds : public ::testing::TestWithParam<const char*> {};

TEST_P(GatewaySimSeeds, SmartDepthBookThenAConsistentStream) {
  // Trades are turned off, so the rows come from the depth activity alone, at a rate high enough
  // to reach 8000 rows quickly.
  GatewaySim sim({"--seed", GetParam(), "--rate", "100000", "--trade-rate", "0"});
  TestClient client(sim.port());
  client.connect(1);
  client.send(ReqMktDepth{2, stock_contract("AAPL"), 10, true, ""});

  KeyedBook book;
  std::set<std::string> exchanges;
  std::map<int, int> ops;
  bool notice = false;
  bool shared_price = false;
  // The loop counts applied rows, not messages, so notices read on the way do not shorten the run.
  while (book.rows < 8000) {
    auto m = client.next_message();
    ASSERT_TRUE(m);
    if (auto* e = std::get_if<ErrorMessage>(&*m)) {
      // The notice carries the id of the depth request, unlike the farm notices, which carry -1.
      if (e->req_id == 2 && e->code == 2152) notice = true;
      continue;
    }
    auto* row = std::get_if<MarketDepthL2>(&*m);
    if (!row) continue;
    ASSERT_EQ(row->req_id, 2);
    book.apply(*row);
    // Needed to leave the loop: after a rejected row apply() has returned without counting it, and
    // the book no longer mirrors the simulator's.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    exchanges.insert(row->market_maker);
    ++ops[row->operation];
    // Row 20 is reached once. If all 20 rows so far were inserts and each side holds 10, the
    // initial book came whole before any change to it.
    if (book.rows == 20) {  // the initial book: 10 inserts per side
      EXPECT_EQ(book.side[0].size(), 10u);
      EXPECT_EQ(book.side[1].size(), 10u);
      EXPECT_EQ(ops[depth_op::kInsert], 20);
      for (int s : {0, 1}) {
        for (auto it = book.side[s].begin(); std::next(it) != book.side[s].end(); ++it) {
          // Compares each row with the next one down. One equal pair on either side is enough, and
          // it proves that the ordering check really meets equal prices.
          shared_price |= it->second.price == std::next(it)->second.price;
        }
      }
    }
    // The ordering is checked after every row once the initial book is complete, so a book that is
    // crossed for a single row and repaired by the next one still fails.
    if (book.rows >= 20) {
      book.check_ordered();
      ASSERT_FALSE(::testing::Test::HasFailure()) << "after row " << book.rows;
    }
  }
  EXPECT_TRUE(notice);
  EXPECT_TRUE(shared_price) << "several exchanges on one price";
  EXPECT_GE(exchanges.size(), 5u);
  EXPECT_GT(ops[depth_op::kUpdate], 0);
  // The initial book accounts for 20 inserts, so more than 20 means that the stream also added
  // rows later.
  EXPECT_GT(ops[depth_op::kInsert], 20);
  EXPECT_GT(ops[depth_op::kDelete], 0);
}

// Each value is a --seed, giving a separate run of the test on its own simulated market. A failure
// names the seed's index, and the same seed can be used to repeat that market.
INSTANTIATE_TEST_SUITE_P(Markets, GatewaySimSeeds, ::testing::Values("7", "8", "9", "10", "11"));

TEST(GatewaySim, TradesNearTheBookWithRealTimes) {
  GatewaySim sim({"--trade-rate", "200", "--rate", "50"});
  TestClient client(sim.port());
  client.connect(1);
  client.send(ReqMktDepth{2, stock_contract("AAPL"), 5, true, ""});
  client.send(ReqTickByTickData{3, stock_contract("AAPL"), "AllLast", 0, false});
  // Taken in whole seconds since the epoch, the unit expected of the trade times. The tolerance of
  // 3600 below allows for clock and start-up differences, yet a time in milliseconds would be
  // about a thousand times too large and fail.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::set<std::string> venues;
  int trades = 0;
  KeyedBook book;
  while (trades < 40) {
    auto m = client.next_message();
    ASSERT_TRUE(m);
    if (auto* row = std::get_if<MarketDepthL2>(&*m)) {
      book.apply(*row);
      // Five rows per side were requested, so the initial book is complete at 10 rows.
      if (book.rows >= 10) book.check_ordered();  // trades taking from the touch cross nothing
      ASSERT_FALSE(::testing::Test::HasFailure()) << "after row " << book.rows;
    }
    auto* t = std::get_if<TickByTick>(&*m);
    if (!t) continue;
    ++trades;
    EXPECT_EQ(t->req_id, 3);
    EXPECT_EQ(t->tick_type, tick_type::kAllLast);
    EXPECT_NEAR(static_cast<double>(t->time), static_cast<double>(now), 3600);
    ASSERT_TRUE(t->size.has_value());
    EXPECT_GT(*t->size, 0.0);
    EXPECT_FALSE(t->exchange.empty());
    venues.insert(t->exchange);
    // Trades and depth are separate subscriptions, so a trade can arrive before both sides have
    // rows; its price is then not compared.
    if (!book.side[0].empty() && !book.side[1].empty()) {  // at or between the best prices
      // The small margin absorbs floating-point rounding. The book holds every row read before
      // this trade, so these are the best prices at this point of the stream.
      EXPECT_GE(t->price, book.side[depth_side::kBid].begin()->second.price - 1e-9);
      EXPECT_LE(t->price, book.side[depth_side::kAsk].begin()->second.price + 1e-9);
    }
  }
  EXPECT_GE(venues.size(), 3u);
}

// Prints have believable aggressors: most at the touch (a buyer at the ask, a seller at the bid),
// some inside the spread, in runs of one side with bursts; and they take from the touch. With the
// random depth activity all but off (--rate 0.001), the book changes only after prints at the
// touch: the touch shrinks, its quotes are taken out one by one, and the market moves.
TEST(GatewaySim, TradesTakeFromTheTouchInRunsOfOneSide) {
  GatewaySim sim({"--trade-rate", "400", "--rate", "0.001"});
  TestClient client(sim.port());
  client.connect(1);
  client.send(ReqMktDepth{2, stock_contract("AAPL"), 10, true, ""});
  client.send(ReqTickByTickData{3, stock_contract("AAPL"), "AllLast", 0, false});

  KeyedBook book;
  bool touched = false;  // a print at the touch since the latest rows
  // A batch is the run of rows between two prints. This flag is false until the first row of a
  // batch arrives and is cleared by the next print.
  bool rows_since_trade = false;
  int unexplained_batches = 0;  // the stream's one random step, due at its first tick
  // False once the current batch has been counted as unexplained, so a batch of several rows adds
  // one to the count and not one per row.
  bool batch_explained = true;
  int trades = 0, at_ask = 0, at_bid = 0, inside = 0, touch_shrinks = 0, touch_taken = 0;
  int run = 0, longest_run = 0;
  int last_touch_side = -1;
  std::set<double> traded;
  while (trades < 600) {
    auto m = client.next_message();
    ASSERT_TRUE(m);
    if (auto* row = std::get_if<MarketDepthL2>(&*m)) {
      // book.rows still excludes the row at hand, so the first one judged is the 21st.
      if (book.rows >= 20) {  // past the initial book
        if (!rows_since_trade) batch_explained = true;
        // A batch is explained if some print since the previous batch was at the touch. Ask print,
        // inside print, rows: explained, as the inside print leaves `touched` set. Ask print,
        // rows, inside print, more rows: the second batch counts as unexplained.
        if (!touched && batch_explained) {
          batch_explained = false;
          ++unexplained_batches;
        }
        rows_since_trade = true;
        const auto& touch = book.side[row->side];
        if (row->position == 0 && row->operation == depth_op::kUpdate && !touch.empty()) {
          // Refers to the row still in the book, so the comparison has to be done before apply()
          // overwrites it.
          const MarketDepthL2& before = touch.begin()->second;
          // A new price or market maker at position 0 means that the former best quote is gone. If
          // both stay the same and the size falls, say from 300 to 100, the quote was only partly
          // taken.
          if (before.price != row->price || before.market_maker != row->market_maker) {
            ++touch_taken;  // the next quote (or the next level) is the touch now
          } else if (*row->size < *before.size) {
            ++touch_shrinks;
          }
        }
      }
      book.apply(*row);
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      if (book.rows >= 20) {
        book.check_ordered();  // taking never locks or crosses the book
        ASSERT_FALSE(::testing::Test::HasFailure()) << "after row " << book.rows;
      }
      continue;
    }
    auto* t = std::get_if<TickByTick>(&*m);
    // Prints seen before both sides have rows can't be placed against the touch, and they don't
    // count towards the 600.
    if (!t || book.side[0].empty() || book.side[1].empty()) continue;
    ++trades;
    traded.insert(t->price);
    // Resets the flags only if rows came since the last print. Prints that follow each other
    // without rows between them keep `touched`, because the rows to come may answer any of them.
    if (rows_since_trade) touched = rows_since_trade = false;
    const double bid = book.side[depth_side::kBid].begin()->second.price;
    const double ask = book.side[depth_side::kAsk].begin()->second.price;
    int side = -1;
    // Compared exactly: a print at the touch must carry the very same double as the row's price.
    // Any other price has to lie strictly between bid and ask, or the expectations below fail.
    if (t->price == ask) {
      side = depth_side::kAsk;
      ++at_ask;
    } else if (t->price == bid) {
      side = depth_side::kBid;
      ++at_bid;
    } else {
      EXPECT_GT(t->price, bid);
      EXPECT_LT(t->price, ask);
      ++inside;
      // An inside print leaves the run and `touched` alone. Ask, ask, inside, ask therefore counts
      // as a run of three at the ask.
      continue;
    }
    touched = true;
    // Switching sides starts a new run at 1, and so does the first touch print, because
    // last_touch_side starts at -1.
    run = side == last_touch_side ? run + 1 : 1;
    last_touch_side = side;
    longest_run = std::max(longest_run, run);
  }
  // Of 600 prints, 480 is 80 percent, and the 18 inside the spread below are 3 percent. The bounds
  // are minimums, leaving room for the randomness of the market.
  EXPECT_GE(at_ask + at_bid, 480) << "most at the touch";
  EXPECT_GE(inside, 18) << "some inside the spread";
  EXPECT_GE(at_ask, 150);
  EXPECT_GE(at_bid, 150);
  EXPECT_GE(longest_run, 6) << "bursts of one side";
  EXPECT_GE(touch_shrinks, 60) << "prints take from the touch";
  EXPECT_GE(touch_taken, 20) << "prints take the touch's quotes out";
  EXPECT_GE(traded.size(), 8u) << "the market moves with the aggressors";
  // Allows for the one random step; a second batch without a print at the touch would mean that
  // the book moves on its own.
  EXPECT_LE(unexplained_batches, 1);
}

// A tick-by-tick request that asks for past prints gets them first, in one answer, then the live
// ones: one tape, in order, whole seconds. A history request for the same interval tells the same.
TEST(GatewaySim, PastPrintsComeFirstAndContinueIntoTheLiveOnes) {
  GatewaySim sim({"--trade-rate", "50", "--history-minutes", "5"});
  TestClient client(sim.port());
  client.connect(1);
  client.send(ReqTickByTickData{3, stock_contract("AAPL"), "AllLast", 200, false});
  auto first = client.next_message();
  while (first && std::holds_alternative<ErrorMessage>(*first)) first = client.next_message();  // farm notices
  ASSERT_TRUE(first);
  // Points into `first`, so `first` must not be assigned again while `past` is in use, which is
  // until the end of the test.
  auto* past = std::get_if<HistoricalTicksLast>(&*first);
  ASSERT_TRUE(past) << "the past prints come before any live one";
  EXPECT_EQ(past->req_id, 3);
  EXPECT_TRUE(past->done);
  // Exactly the number asked for, so the simulator's past must hold at least 200 prints when the
  // request arrives.
  ASSERT_EQ(past->ticks.size(), 200u);
  std::vector<TickByTick> live;
  while (live.size() < 20) {
    auto m = client.next_message();
    ASSERT_TRUE(m);
    ASSERT_FALSE(std::holds_alternative<HistoricalTicksLast>(*m)) << "one answer only";
    if (auto* t = std::get_if<TickByTick>(&*m)) live.push_back(*t);
  }
  // Equal times are fine: at 50 prints a second many share the same whole second.
  for (std::size_t i = 1; i < past->ticks.size(); ++i) ASSERT_LE(past->ticks[i - 1].time, past->ticks[i].time);
  EXPECT_LE(past->ticks.back().time, live.front().time);
  // Near the live prices: the past ends where the live market is.
  EXPECT_NEAR(past->ticks.back().price, live.front().price, 0.5);

  // The same tape through REQ_HISTORICAL_TICKS: the 220 up to the 20th live print.
  ReqHistoricalTicks ask;
  ask.req_id = 4;
  ask.contract = stock_contract("AAPL");
  // Formats the epoch seconds as UTC: 1736951109 becomes 20250115-14:25:09. The end is the second
  // of the 20th live print, so that print is within the range.
  ask.end_date_time = fmt::format("{:%Y%m%d-%H:%M:%S}", std::chrono::sys_seconds(std::chrono::seconds(live.back().time)));
  // More than the 220 prints looked for, so that they fit together with older prints before them
  // and any further prints of the final second after them.
  ask.number_of_ticks = 1000;
  client.send(ask);
  std::optional<HistoricalTicksLast> answer;
  while (!answer) {
    auto m = client.next_message();
    ASSERT_TRUE(m);
    if (auto* h = std::get_if<HistoricalTicksLast>(&*m)) answer = *h;
  }
  EXPECT_EQ(answer->req_id, 4);
  ASSERT_EQ(answer->ticks.size(), 1000u);
  // Somewhere in it: the 200 past prints, right followed by the 20 live ones.
  std::vector<HistoricalTickLast> expected = past->ticks;
  // Rebuilds each live print in the field order of a historical tick, so that both kinds can be
  // compared as whole records.
  for (const auto& t : live) expected.push_back({t.time, t.attrib_mask, t.price, t.size, t.exchange, t.special_conditions});
  // Looks for the 220 prints as one unbroken sequence. Their place can't be fixed from the end,
  // because prints after the 20th may share its second and come back in the answer too.
  auto at = std::search(answer->ticks.begin(), answer->ticks.end(), expected.begin(), expected.end());
  EXPECT_NE(at, answer->ticks.end()) << "the history holds the past and the live prints as they came";
  EXPECT_LE(answer->ticks.back().time, live.back().time);
}

// IB's historical pacing: an identical request within 15 s and a sixth for one contract within
// 2 s get 162; a request TWS cannot validate gets 321; without the permission, 162 as well.
TEST(GatewaySim, HistoricalRequestsArePacedAndValidated) {
  // The requests below have to reach the simulator fast enough for the two-second rule to apply,
  // so a long pause added between them would change the expected answers.
  GatewaySim sim({"--trade-rate", "5"});
  TestClient client(sim.port());
  client.connect(1);
  auto request = [](std::int32_t id, std::string symbol, std::string start, std::string end) {
    ReqHistoricalTicks r;
    r.req_id = id;
    r.contract = stock_contract(std::move(symbol));
    r.start_date_time = std::move(start);
    r.end_date_time = std::move(end);
    r.number_of_ticks = 10;
    return r;
  };
  // The answer to request `id`: its ticks, or the error.
  auto answer_to = [&](std::int32_t id) -> std::variant<HistoricalTicksLast, ErrorMessage> {
    for (;;) {
      auto m = client.next_message();
      // A lambda that returns a value can't use ASSERT, which needs a void function. Throwing ends
      // the test instead of looping on a closed connection.
      if (!m) throw std::runtime_error("connection closed");
      // Farm notices and answers to other ids are skipped, so each wait ends on a message for the
      // request it names.
      if (auto* h = std::get_if<HistoricalTicksLast>(&*m); h && h->req_id == id) return *h;
      if (auto* e = std::get_if<ErrorMessage>(&*m); e && e->req_id == id) return *e;
    }
  };
  auto error_of = [&](std::int32_t id) {
    auto a = answer_to(id);
    // If ticks came where an error was expected, a default ErrorMessage is returned, and the
    // caller compares its code instead of std::get throwing.
    return std::holds_alternative<ErrorMessage>(a) ? std::get<ErrorMessage>(a) : ErrorMessage{};
  };
  client.send(request(10, "IBM", "", "20250115-14:25:09"));
  EXPECT_TRUE(std::holds_alternative<HistoricalTicksLast>(answer_to(10)));
  // Differs from request 10 in its id alone, so the id does not make a request distinct for the
  // pacing rule.
  client.send(request(11, "IBM", "", "20250115-14:25:09"));
  const auto identical = error_of(11);
  EXPECT_EQ(identical.code, 162);
  EXPECT_EQ(identical.message, "Historical Market Data Service error message:Historical data request pacing violation");
  // The ends 14:20:00, 14:21:00 and 14:22:00 differ from each other and from the first, so the
  // rule on identical requests does not apply. These are requests three to five for IBM, still
  // within the limit.
  for (int i = 0; i < 3; ++i) {
    client.send(request(12 + i, "IBM", "", fmt::format("20250115-14:2{}:00", i)));
    EXPECT_TRUE(std::holds_alternative<HistoricalTicksLast>(answer_to(12 + i))) << "request " << 3 + i;
  }
  // Uses a start instead of an end, so it is identical to none before it. Ids 10 to 14 make five,
  // this one is the sixth, and the limit per contract is what refuses it.
  client.send(request(15, "IBM", "20250115-14:00:00", ""));
  EXPECT_EQ(error_of(15).code, 162) << "the sixth for IBM within two seconds (the refused one counts too)";
  client.send(request(16, "JPM", "20250115-14:00:00", ""));
  EXPECT_TRUE(std::holds_alternative<HistoricalTicksLast>(answer_to(16))) << "another contract";

  // Start and end are both given, together with a number of ticks, and this is refused as invalid.
  client.send(request(17, "JPM", "20250115-14:00:00", "20250115-14:10:00"));
  const auto both = error_of(17);
  EXPECT_EQ(both.code, 321);
  EXPECT_NE(both.message.find("Error validating request"), std::string::npos) << both.message;
  // An end that does not parse as a date gets the validation error, not the pacing one.
  client.send(request(18, "JPM", "", "yesterday"));
  EXPECT_EQ(error_of(18).code, 321);

  GatewaySim without({"--no-history"});
  TestClient other(without.port());
  other.connect(1);
  other.send(request(5, "IBM", "", "20250115-14:25:09"));
  std::optional<ErrorMessage> refused;
  // Waits in its own loop because answer_to() is bound to the first client.
  while (!refused) {
    auto m = other.next_message();
    ASSERT_TRUE(m);
    if (auto* e = std::get_if<ErrorMessage>(&*m); e && e->req_id == 5) refused = *e;
  }
  EXPECT_EQ(refused->code, 162);
  EXPECT_EQ(refused->message, "Historical Market Data Service error message:No market data permissions for NYSE STK");
}

TEST(GatewaySim, CancelsStopTheirStreamOnly) {
  GatewaySim sim({"--rate", "100000", "--trade-rate", "1000"});
  TestClient client(sim.port());
  client.connect(1);
  client.send(ReqMktDepth{2, stock_contract("AAPL"), 10, true, ""});
  client.send(ReqMktDepth{4, stock_contract("MSFT"), 5, true, ""});
  // Waits for a row of request 2, so that the cancel meets a stream that is already running.
  read_until(client, [](auto& m) { auto* r = std::get_if<MarketDepthL2>(&m); return r && r->req_id == 2; });
  client.send(CancelMktDepth{2, true});
  // Works as a barrier: rows of request 2 sent before the cancel took effect arrive ahead of this
  // answer and are discarded with it, so a later row with that id is a real failure.
  client.send(ReqContractData{9, stock_contract("AAPL")});  // everything after its end follows the cancel
  read_until(client, [](auto& m) { return is_details_end(m, 9); });
  client.send(ReqTickByTickData{3, stock_contract("AAPL"), "AllLast", 0, false});
  int trades = 0, other_rows = 0;
  while (trades < 30) {
    auto m = client.next_message();
    ASSERT_TRUE(m);
    // Rows of request 4 are expected here and counted; they show that the cancel did not stop the
    // other depth stream.
    if (auto* r = std::get_if<MarketDepthL2>(&*m)) {
      ASSERT_NE(r->req_id, 2) << "row after the cancel";
      ++other_rows;
    }
    if (std::holds_alternative<TickByTick>(*m)) ++trades;
  }
  EXPECT_GT(other_rows, 0);  // the second subscription goes on
  client.send(CancelTickByTickData{3});
  client.send(CancelMktDepth{4, true});
  client.send(ReqContractData{10, stock_contract("AAPL")});
  read_until(client, [](auto& m) { return is_details_end(m, 10); });
  // At these rates a stream that survived its cancel would show up almost at once. The details
  // request above has already flushed the rows on their way.
  EXPECT_TRUE(client.quiet_for(300));
}

TEST(GatewaySim, ClientIdsInUseAreRefusedWith326ThenClosed) {
  GatewaySim sim({"--ids-in-use", "1100,1101"});
  for (int id : {1100, 1101}) {
    TestClient client(sim.port());
    auto seen = client.connect(id);
    // A refused client sees no account list and no NEXT_VALID_ID, so the error stands alone.
    ASSERT_EQ(seen.size(), 1u) << "only the error, then the end of stream";
    auto& e = std::get<ErrorMessage>(seen[0]);
    EXPECT_EQ(e.req_id, -1);
    EXPECT_EQ(e.code, 326);
    EXPECT_EQ(e.message, "Unable to connect as the client id is already in use. Retry with a unique client id.");
    EXPECT_EQ(classify(e), ErrorClass::ClientIdInUse);
    // No payload means the end of the stream: the simulator closes after the error and does not
    // wait for the client.
    EXPECT_FALSE(client.next_payload());
  }
  // A free id connects; while it is connected, a second connection with it is refused as well.
  TestClient first(sim.port());
  EXPECT_TRUE(std::holds_alternative<NextValidId>(first.connect(1102).back()));
  TestClient second(sim.port());
  auto seen = second.connect(1102);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<ErrorMessage>(seen[0]).code, 326);
}

TEST(GatewaySim, HandshakeFailureScenarios) {
  {
    GatewaySim sim({"--close-on-handshake"});
    TestClient client(sim.port());
    EXPECT_TRUE(client.connect(1).empty());  // server hello, then the end of stream
  }
  {
    GatewaySim sim({"--silent"});
    TestClient client(sim.port());
    // Sends the hello by hand, because connect() would go on to wait for a server hello that does
    // not come.
    client.send_bytes(encode_client_hello());
    EXPECT_TRUE(client.quiet_for(300));
  }
  {
    GatewaySim sim({"--handshake-delay-ms", "50"});
    TestClient client(sim.port());
    EXPECT_TRUE(std::holds_alternative<NextValidId>(client.connect(1).back()));
  }
}

// Only the first connections stay unanswered: a later one goes through beside them.
TEST(GatewaySim, SilentFirstLeavesOnlyTheFirstHandshakesUnanswered) {
  GatewaySim sim({"--silent-first", "1"});
  // Stays open while the second client connects, so the test shows that an unanswered handshake
  // does not block the others.
  TestClient held(sim.port());
  held.send_bytes(encode_client_hello());
  EXPECT_TRUE(held.quiet_for(300));
  TestClient next(sim.port());
  EXPECT_TRUE(std::holds_alternative<NextValidId>(next.connect(1).back()));
}

// A contract TWS describes but whose market data it refuses as unknown (200).
TEST(GatewaySim, UnknownToMarketDataHasDetailsButNoDepthOrTrades) {
  GatewaySim sim({"--unknown-to-market-data", "APPL"});
  TestClient client(sim.port());
  client.connect(1);
  client.send(ReqContractData{1, stock_contract("APPL")});
  EXPECT_EQ(all_of<ContractData>(read_until(client, [](auto& m) { return is_details_end(m, 1); })).size(), 1u);
  client.send(ReqMktDepth{2, stock_contract("APPL"), 10, true, ""});
  client.send(ReqTickByTickData{3, stock_contract("APPL"), "AllLast", 0, false});
  // The ids are taken in the order the requests were sent. read_until() discards what it passes,
  // so an error for request 3 that came before the one for 2 would be lost.
  for (int req_id : {2, 3}) {
    auto answers = read_until(client, [&](auto& m) { return is_error_for(m, req_id); });
    EXPECT_EQ(all_of<ErrorMessage>(answers).back().code, 200) << req_id;
    EXPECT_TRUE(all_of<MarketDepthL2>(answers).empty());
  }
}

TEST(GatewaySim, RefusalScenarios) {
  GatewaySim sim({"--refuse-depth", "309", "--refuse-trades", "10190", "--unknown-symbol", "NOPE"});
  TestClient client(sim.port());
  client.connect(1);
  struct Case {
    int req_id;
    int code;
    const char* text;
  };
  // All four are sent before reading. Requests 2 and 3 meet the configured refusals, while 4 and 5
  // name an unknown symbol and get 200 instead, so the unknown symbol takes precedence over those
  // refusals.
  client.send(ReqMktDepth{2, stock_contract("AAPL"), 10, true, ""});
  client.send(ReqTickByTickData{3, stock_contract("AAPL"), "AllLast", 0, false});
  client.send(ReqMktDepth{4, stock_contract("NOPE"), 10, true, ""});
  client.send(ReqTickByTickData{5, stock_contract("NOPE"), "AllLast", 0, false});
  const Case expected[] = {{2, 309, "Max number (3) of market depth requests has been reached."},
                           {3, 10190, "Max number of tick-by-tick requests has been reached."},
                           {4, 200, "No security definition has been found for the request"},
                           {5, 200, "No security definition has been found for the request"}};
  // Follows the order of sending, because each read consumes the stream up to the error it waits
  // for.
  for (const auto& c : expected) {
    auto answers = read_until(client, [&](auto& m) { return is_error_for(m, c.req_id); });
    // read_until() stops at the match, so the last error in the list is the one for this request.
    auto e = all_of<ErrorMessage>(answers).back();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.text);
    EXPECT_TRUE(all_of<MarketDepthL2>(answers).empty());
  }

  GatewaySim other({"--refuse-depth", "10092"});
  TestClient second(other.port());
  second.connect(1);
  second.send(ReqMktDepth{2, stock_contract("AAPL"), 10, true, ""});
  auto e = all_of<ErrorMessage>(read_until(second, [](auto& m) { return is_error_for(m, 2); })).back();
  EXPECT_EQ(e.code, 10092);
  EXPECT_EQ(e.message, "Deep market data is not supported for this combination of security type/exchange");
}

TEST(GatewaySim, DropAfterRowsAndDepthOnceAndFlood) {
  {
    GatewaySim sim({"--drop-after-rows", "25", "--rate", "100000"});
    TestClient client(sim.port());
    client.connect(1);
    client.send(ReqMktDepth{2, stock_contract("AAPL"), 10, true, ""});
    // The predicate is false for every message, so this reads until the simulator drops the
    // connection. The 25 rows are the 20 of the initial book and 5 changes.
    auto all = read_until(client, [](auto&) { return false; });
    EXPECT_EQ(all_of<MarketDepthL2>(all).size(), 25u);
  }
  {
    GatewaySim sim({"--no-stream", "--trade-rate", "0"});
    TestClient client(sim.port());
    client.connect(1);
    client.send(ReqMktDepth{2, stock_contract("AAPL"), 7, true, ""});
    client.send(ReqContractData{3, stock_contract("AAPL")});
    auto answers = read_until(client, [](auto& m) { return is_details_end(m, 3); });
    // Seven rows on each of two sides. The details request sent after the depth request bounds the
    // read, as no further rows are due.
    EXPECT_EQ(all_of<MarketDepthL2>(answers).size(), 14u);
    EXPECT_TRUE(client.quiet_for(300));
  }
  {
    GatewaySim sim({"--flood", "5000", "--trade-rate", "0"});
    TestClient client(sim.port());
    client.connect(1);
    client.send(ReqMktDepth{2, stock_contract("AAPL"), 10, true, ""});
    int rows = 0;
    // The 20 rows of the initial book plus the 5000 of the flood. The quiet check after the loop
    // then shows that not one more follows.
    while (rows < 5020) {
      auto m = client.next_message();
      ASSERT_TRUE(m);
      rows += std::holds_alternative<MarketDepthL2>(*m);
    }
    EXPECT_TRUE(sim.wait_for_output("flood done: conn 1 req 2: 5000 rows"));
    EXPECT_TRUE(client.quiet_for(300));
  }
}

TEST(GatewaySim, OlderServerVersionsGetTheirLayouts) {
  GatewaySim sim({"--server-version", "146", "--rate", "100000", "--trade-rate", "500"});
  TestClient client(sim.port());
  auto seen = client.connect(1);
  EXPECT_EQ(client.server_version, 146);
  client.send(ReqContractData{1, stock_contract("AAPL")});
  client.send(ReqMktDepth{2, stock_contract("AAPL"), 10, true, ""});
  client.send(ReqTickByTickData{3, stock_contract("AAPL"), "AllLast", 0, false});
  int rows = 0, trades = 0;
  bool details = false;
  // The three streams are interleaved, so the loop runs until each has delivered its share, in
  // whatever order they come.
  while (rows < 2000 || trades < 20 || !details) {
    auto m = client.next_message();  // decoded with the 146 layouts, or the test throws
    ASSERT_TRUE(m);
    if (auto* cd = std::get_if<ContractData>(&*m)) details = cd->long_name == "Apple Inc";
    if (auto* r = std::get_if<MarketDepthL2>(&*m)) {
      ++rows;
      // A value equal to its own truncation has no fractional part: 100 passes, 100.5 does not.
      EXPECT_EQ(*r->size, std::trunc(*r->size)) << "no fractional sizes before 163";
    }
    if (auto* t = std::get_if<TickByTick>(&*m)) {
      ++trades;
      EXPECT_EQ(*t->size, std::trunc(*t->size));
    }
  }
}

TEST(GatewaySim, RequestLogRecordsWhatTheClientSent) {
  GatewaySim sim({"--trade-rate", "0", "--no-stream"});  // the harness names a --request-log
  TestClient client(sim.port());
  client.connect(1100);
  client.send(ReqContractData{1, stock_contract("AAPL")});
  client.send(ReqMktDepth{2, stock_contract("AAPL"), 10, true, ""});
  client.send(ReqTickByTickData{3, stock_contract("AAPL"), "AllLast", 0, false});
  client.send(CancelMktDepth{2, true});
  client.send(CancelTickByTickData{3});
  // Its answer shows that the simulator has handled everything sent before it, so the log can be
  // read without waiting.
  client.send(ReqContractData{4, stock_contract("AAPL")});
  read_until(client, [](auto& m) { return is_details_end(m, 4); });
  const auto lines = sim.requests();  // each line is flushed before its request is answered
  // The hello, START_API and the six requests above, in the order they were sent.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0]["msg"], "HELLO");
  EXPECT_EQ(lines[0]["max_version"], 193);
  // Compares the whole object, so an extra or absent field fails too, not just a wrong value.
  EXPECT_EQ(lines[1], (nlohmann::json{{"conn", 1}, {"msg", "START_API"}, {"client_id", 1100}}));
  EXPECT_EQ(lines[2]["msg"], "REQ_CONTRACT_DATA");
  EXPECT_EQ(lines[2]["symbol"], "AAPL");
  EXPECT_EQ(lines[3]["msg"], "REQ_MKT_DEPTH");
  EXPECT_EQ(lines[3]["req_id"], 2);
  EXPECT_EQ(lines[3]["num_rows"], 10);
  EXPECT_EQ(lines[3]["smart"], true);
  EXPECT_EQ(lines[3]["exchange"], "SMART");
  EXPECT_EQ(lines[4]["msg"], "REQ_TICK_BY_TICK_DATA");
  EXPECT_EQ(lines[4]["tick_type"], "AllLast");
  EXPECT_EQ(lines[5], (nlohmann::json{{"conn", 1}, {"msg", "CANCEL_MKT_DEPTH"}, {"req_id", 2}, {"smart", true}}));
  EXPECT_EQ(lines[6], (nlohmann::json{{"conn", 1}, {"msg", "CANCEL_TICK_BY_TICK_DATA"}, {"req_id", 3}}));
}

TEST(GatewaySim, MalformedInputClosesOnlyThatConnection) {
  GatewaySim sim({"--trade-rate", "0", "--no-stream"});
  // The strings with zero bytes are built with an explicit length, since a plain literal would end
  // at the first zero. In the last one the length prefix is 3 and matches the three bytes of bad
  // version text, so the framing is good and the text is not.
  const std::string garbage[] = {
      "GET / HTTP/1.1\r\n\r\n",                                  // not the API prefix
      std::string("API\0", 4) + "\xff\xff\xff\xff",              // huge hello length
      std::string("API\0", 4) + std::string("\0\0\0\3x..", 7),  // bad version text
  };
  for (const auto& bytes : garbage) {
    TestClient client(sim.port());
    client.send_bytes(bytes);
    // An empty result means that the simulator closed the connection without sending a frame.
    EXPECT_FALSE(client.next_payload());
  }
  {  // a request that does not parse after a good handshake
    TestClient client(sim.port());
    client.connect(1);
    std::string bad;
    append_length(bad, 9);
    // The pieces spell 8 bytes, and the literal's own terminating zero is the ninth, matching the
    // length of 9. The literal is split so that \0 followed by 5 is not read as one octal escape.
    client.send_bytes(bad + std::string("10\0" "5\0" "x\0" "\0", 9));
    // Drains what the good handshake still had on the way, such as the farm notices, until the
    // connection is closed.
    while (client.next_payload()) {
    }
  }
  // A new connection that completes its handshake shows that the simulator outlived all the bad
  // input above.
  TestClient healthy(sim.port());
  EXPECT_TRUE(std::holds_alternative<NextValidId>(healthy.connect(1).back()));
  // A wait status, not an exit code, so it goes through the macros: the first tells a normal exit
  // from death by a signal, and the exit code has meaning only after that.
  const int status = sim.stop();
  EXPECT_TRUE(WIFEXITED(status));  // SIGTERM ends it cleanly
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace varnel::ibkr::wire
