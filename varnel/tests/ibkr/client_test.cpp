// The TWS API client against a scripted peer: routing, answers and failures of requests,
// subscriptions, back-pressure, cancels, a lost connection and closing by reference counting.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "support/log_capture.hpp"
#include "scripted_gateway.hpp"
#include "run.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/runtime/runtime.hpp"
#include "varnel/runtime/task.hpp"

using namespace std::chrono_literals;
namespace wire = varnel::ibkr::wire;
using varnel::ibkr::Client;
using varnel::ibkr::ClientOptions;
using varnel::ibkr::DepthItem;
using varnel::ibkr::Notice;
using varnel::ibkr::RequestError;
using varnel::ibkr::TickItem;
using varnel::testing::frames;
using varnel::testing::ScriptedGateway;

namespace {

wire::MarketDepthL2 l2(std::int32_t id, std::int32_t position, double price = 100.0) {
  return {id, position, "ARCA", 0, 1, price, 100.0, true};
}

wire::ErrorMessage tws_error(std::int32_t id, std::int32_t code, std::string text) {
  wire::ErrorMessage e;
  e.req_id = id;
  e.code = code;
  e.message = std::move(text);
  return e;
}

// The last request of type T (optionally with request id `id`).
template <class T>
std::optional<T> find_request(const std::vector<wire::ClientMessage>& requests,
                              std::optional<std::int32_t> id = std::nullopt) {
  std::optional<T> found;
  for (auto& r : requests) {
    if (auto* m = std::get_if<T>(&r)) {
      if constexpr (requires { m->req_id; }) {
        if (id && m->req_id != *id) continue;
      }
      found = *m;
    }
  }
  return found;
}

// Waits until the gateway has seen a request of type T with request id `id`.
template <class T>
std::optional<T> wait_for_request(const ScriptedGateway& gateway, std::int32_t id) {
  for (int i = 0; i < 2000; ++i) {
    if (auto r = find_request<T>(gateway.requests(), id)) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// A message this client never asked for (an open order, id 5).
std::string unknown_frame() {
  std::string out;
  (void)wire::FrameWriter(out).int64(5).text("whatever").int64(42).finish();
  return out;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Takes every item of a subscription until its end.
template <class Item>
asio::awaitable<std::vector<Item>> drain(varnel::ibkr::Subscription<Item>& subscription) {
  std::vector<Item> items;
  while (auto item = co_await subscription.next()) items.push_back(std::move(*item));
  co_return items;
}

// A details lookup, a depth and a trade subscription, one after the other.
asio::awaitable<void> use_everything(std::shared_ptr<Client> client, std::string symbol,
                                     std::atomic<int>& done) {
  auto details = co_await client->contract_details(wire::stock_contract(symbol));
  EXPECT_TRUE(details && details->size() == 1 && details.value()[0].long_name == symbol + " Inc");
  auto depth = co_await client->market_depth(wire::stock_contract(symbol), 5, true);
  EXPECT_TRUE(depth);
  if (!depth) co_return;
  auto first = co_await depth.value().next();
  auto second = co_await depth.value().next();
  EXPECT_TRUE(first && second);
  if (!first || !second) co_return;
  EXPECT_EQ(std::get<wire::MarketDepthL2>(*first).position, 0);
  EXPECT_EQ(std::get<wire::MarketDepthL2>(*second).position, 1);
  auto ticks = co_await client->tick_by_tick(wire::stock_contract(symbol), "AllLast", 0, false);
  EXPECT_TRUE(ticks);
  if (!ticks) co_return;
  auto t = co_await ticks.value().next();
  EXPECT_TRUE(t && std::get<wire::TickByTick>(*t).price == 10.5);
  ++done;
}

class ClientTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> aw) {
    return varnel::testing::run_result(rt_.executor(), std::move(aw));
  }

  std::shared_ptr<Client> connect(const ScriptedGateway& gateway, std::int32_t id = 1100) {
    auto client = run(Client::connect(rt_.executor(), "127.0.0.1", gateway.port(), id));
    if (!client) throw std::runtime_error(client.error());
    return client.value();
  }

  varnel::runtime::Runtime rt_{2};
  varnel::testing::LogCapture log_;
};

TEST_F(ClientTest, ConnectsAsItsClientIdAndIsUsableOnceNextValidIdArrives) {
  ScriptedGateway gateway([](const auto&) { return ScriptedGateway::Reply{}; });
  auto client = connect(gateway, 4321);
  EXPECT_TRUE(client->connected());
  EXPECT_EQ(client->server_version(), 193);
  EXPECT_EQ(client->client_id(), 4321);
  auto start = find_request<wire::StartApi>(gateway.requests());
  ASSERT_TRUE(start);
  EXPECT_EQ(start->client_id, 4321);
}

TEST_F(ClientTest, ContractDetailsCollectsRecordsInOrderUntilTheEndMessage) {
  ScriptedGateway gateway([](const wire::ClientMessage& m) {
    auto& r = std::get<wire::ReqContractData>(m);
    wire::ContractData a, b;
    a.req_id = b.req_id = r.req_id;
    a.long_name = "First Listing Corp";
    b.long_name = "Second Listing Corp";
    wire::ContractData stray = a;
    stray.req_id = r.req_id + 100;  // nobody asked for it
    return ScriptedGateway::Reply{frames(stray, a, b, wire::ContractDataEnd{r.req_id})};
  });
  auto client = connect(gateway);
  auto details = run(client->contract_details(wire::stock_contract("DUAL")));
  ASSERT_TRUE(details) << details.error();
  ASSERT_EQ(details->size(), 2u);
  EXPECT_EQ(details.value()[0].long_name, "First Listing Corp");
  EXPECT_EQ(details.value()[1].long_name, "Second Listing Corp");
  auto request = find_request<wire::ReqContractData>(gateway.requests());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->contract, wire::stock_contract("DUAL"));
}

TEST_F(ClientTest, AnErrorForTheRequestFailsTheLookupWithTheGatewaysText) {
  ScriptedGateway gateway([](const wire::ClientMessage& m) {
    auto id = std::get<wire::ReqContractData>(m).req_id;
    return ScriptedGateway::Reply{
        frames(tws_error(id, 2158, "Sec-def data farm connection is OK:secdefnj"),  // a notice
               tws_error(id, 200, "No security definition has been found for the request"))};
  });
  auto client = connect(gateway);
  auto details = run(client->contract_details(wire::stock_contract("ZZZZ")));
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error(), "TWS error 200: No security definition has been found for the request");
}

TEST_F(ClientTest, EachRequestGetsItsOwnIdAndConcurrentRequestsAreAnsweredSeparately) {
  ScriptedGateway gateway([](const wire::ClientMessage& m) {
    if (auto* r = std::get_if<wire::ReqContractData>(&m)) {
      wire::ContractData d;
      d.req_id = r->req_id;
      d.long_name = r->contract.symbol + " Inc";
      return ScriptedGateway::Reply{frames(d, wire::ContractDataEnd{r->req_id})};
    }
    if (auto* r = std::get_if<wire::ReqMktDepth>(&m)) {
      return ScriptedGateway::Reply{frames(l2(r->req_id, 0), l2(r->req_id, 1))};
    }
    if (auto* r = std::get_if<wire::ReqTickByTickData>(&m)) {
      wire::TickByTick t;
      t.req_id = r->req_id;
      t.tick_type = wire::tick_type::kAllLast;
      t.price = 10.5;
      return ScriptedGateway::Reply{frames(t)};
    }
    return ScriptedGateway::Reply{};
  });
  auto client = connect(gateway);
  // Three tasks use the client at once, as the session's lookup and subscriptions do.
  std::vector<varnel::runtime::TaskHandle> tasks;
  std::atomic<int> done{0};
  for (const char* symbol : {"AAPL", "MSFT", "IBM"}) {
    tasks.push_back(varnel::runtime::spawn(rt_.executor(), use_everything(client, symbol, done)));
  }
  for (auto& t : tasks) run(t.join());
  EXPECT_EQ(done.load(), 3);
  std::set<std::int32_t> ids;
  std::size_t count = 0;
  for (auto& r : gateway.requests()) {
    std::visit([&](const auto& m) {
      if constexpr (requires { m.req_id; }) {
        ids.insert(m.req_id);
        ++count;
      }
    }, r);
  }
  EXPECT_GE(count, 9u);  // 9 requests, plus the cancels of the released subscriptions
  EXPECT_EQ(ids.size(), 9u);
}

TEST_F(ClientTest, DepthRequestAcceptedByItsFirstRowNoticesStayInOrderLaterErrorsAreItems) {
  ScriptedGateway gateway([](const wire::ClientMessage& m) {
    auto id = std::get<wire::ReqMktDepth>(m).req_id;
    wire::MarketDepth plain{id, 3, 1, 0, 99.5, 50.0};
    return ScriptedGateway::Reply{
        frames(tws_error(id, 2152, "Exchanges - Depth: IEX; Top: BYX;"), l2(id + 7, 9),  // not ours
               l2(id, 0)) + unknown_frame() + frames(plain,
               tws_error(id, 354, "Requested market data is not subscribed."),
               l2(id, 1)),
        true};
  });
  auto client = connect(gateway);
  auto items = run([&]() -> asio::awaitable<std::vector<DepthItem>> {
    auto depth = co_await client->market_depth(wire::stock_contract("AAPL"), 10, true);
    if (!depth) co_return std::vector<DepthItem>{};
    co_return co_await drain(depth.value());
  }());
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(std::get<Notice>(items[0]).code, 2152);
  EXPECT_EQ(std::get<Notice>(items[0]).message, "Exchanges - Depth: IEX; Top: BYX;");
  EXPECT_EQ(std::get<wire::MarketDepthL2>(items[1]).position, 0);
  EXPECT_EQ(std::get<wire::MarketDepth>(items[2]).position, 3);
  EXPECT_EQ(std::get<RequestError>(items[3]).message,
            "TWS error 354: Requested market data is not subscribed.");
  EXPECT_EQ(std::get<wire::MarketDepthL2>(items[4]).position, 1);
  auto request = find_request<wire::ReqMktDepth>(gateway.requests());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->num_rows, 10);
  EXPECT_TRUE(request->is_smart_depth);
}

// TWS drops a request and asks for it again: after a halt (316) that one depth request, after
// connectivity came back with data lost (1101, request id -1) every subscription. The client
// sends each request again under its own id, and the subscriber finds a notice in its place.
TEST_F(ClientTest, RequestsThatTwsDropsAreSentAgainUnderTheirIdsWithANoticeInOrder) {
  struct Case {
    const char* name;
    std::int32_t code;
    bool connection_wide;
  };
  const Case cases[] = {{"halted", 316, false}, {"data lost", 1101, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> depth_requests{0};
    ScriptedGateway gateway([&](const wire::ClientMessage& m) {
      if (auto* r = std::get_if<wire::ReqTickByTickData>(&m)) {
        wire::TickByTick tick;
        tick.req_id = r->req_id;
        tick.tick_type = wire::tick_type::kAllLast;
        tick.time = 1736899200;
        tick.price = 100.5;
        tick.size = 100.0;
        tick.exchange = "ARCA";
        return ScriptedGateway::Reply{frames(tick)};
      }
      auto* r = std::get_if<wire::ReqMktDepth>(&m);
      if (!r) return ScriptedGateway::Reply{};
      if (++depth_requests == 1) {
        // The trade request goes out before this reply: it is running when connectivity breaks.
        return ScriptedGateway::Reply{frames(l2(r->req_id, 0, 100.0),
                                             tws_error(c.connection_wide ? -1 : r->req_id, c.code, "dropped"))};
      }
      return ScriptedGateway::Reply{frames(l2(r->req_id, 0, 101.0))};
    });
    auto client = connect(gateway);
    // Depth: the first row, the notice, the row answering the request made again. Trades, when
    // the whole connection lost its data: the first trade, the notice, and the trade answering
    // the tick-by-tick request made again, so both requests have reached the gateway.
    const std::size_t trades_expected = c.connection_wide ? 3 : 1;
    auto [depth_items, trade_items] = run([&]() -> asio::awaitable<std::pair<std::vector<DepthItem>, std::vector<TickItem>>> {
      auto trades = co_await client->tick_by_tick(wire::stock_contract("AAPL"), "AllLast", 0, false);
      auto depth = co_await client->market_depth(wire::stock_contract("AAPL"), 10, true);
      std::vector<DepthItem> items;
      while (depth && items.size() < 3) {
        auto item = co_await depth.value().next();
        if (!item) break;
        items.push_back(std::move(*item));
      }
      std::vector<TickItem> ticks;
      while (trades && ticks.size() < trades_expected) {
        auto item = co_await trades.value().next();
        if (!item) break;
        ticks.push_back(std::move(*item));
      }
      co_return std::pair{std::move(items), std::move(ticks)};
    }());
    ASSERT_EQ(depth_items.size(), 3u);
    EXPECT_EQ(std::get<wire::MarketDepthL2>(depth_items[0]).price, 100.0);
    EXPECT_EQ(std::get<Notice>(depth_items[1]).code, c.code);
    EXPECT_EQ(std::get<wire::MarketDepthL2>(depth_items[2]).price, 101.0);
    ASSERT_EQ(trade_items.size(), trades_expected);
    EXPECT_TRUE(std::holds_alternative<wire::TickByTick>(trade_items.front()));
    if (c.connection_wide) {
      EXPECT_EQ(std::get<Notice>(trade_items[1]).code, c.code);
      EXPECT_TRUE(std::holds_alternative<wire::TickByTick>(trade_items[2]));
    }

    std::vector<std::int32_t> depth_ids;
    std::vector<std::int32_t> tick_ids;
    for (const auto& r : gateway.requests()) {
      if (auto* d = std::get_if<wire::ReqMktDepth>(&r)) depth_ids.push_back(d->req_id);
      if (auto* t = std::get_if<wire::ReqTickByTickData>(&r)) tick_ids.push_back(t->req_id);
    }
    ASSERT_EQ(depth_ids.size(), 2u);
    EXPECT_EQ(depth_ids[0], depth_ids[1]);
    // Only the connection-wide loss drops the trade subscription too.
    EXPECT_EQ(tick_ids.size(), c.connection_wide ? 2u : 1u);
    if (tick_ids.size() == 2) {
      EXPECT_EQ(tick_ids[0], tick_ids[1]);
    }
  }
}

TEST_F(ClientTest, AnErrorBeforeAnyDataRefusesTheSubscription) {
  ScriptedGateway gateway([](const wire::ClientMessage& m) {
    std::int32_t id = 0;
    std::visit([&](const auto& r) { if constexpr (requires { r.req_id; }) id = r.req_id; }, m);
    if (std::holds_alternative<wire::ReqMktDepth>(m)) {
      return ScriptedGateway::Reply{frames(tws_error(id, 2152, "Exchanges - Depth: IEX;"),
                                           tws_error(id, 309, "Max number (3) of market depth requests has been reached."),
                                           l2(id, 0))};  // late rows are dropped
    }
    if (std::holds_alternative<wire::ReqTickByTickData>(m)) {
      return ScriptedGateway::Reply{frames(tws_error(id, 10190, "Max number of tick-by-tick requests has been reached."))};
    }
    return ScriptedGateway::Reply{};
  });
  auto client = connect(gateway);
  auto depth = run(client->market_depth(wire::stock_contract("AAPL"), 10, true));
  ASSERT_FALSE(depth);
  EXPECT_EQ(depth.error(), "TWS error 309: Max number (3) of market depth requests has been reached.");
  auto ticks = run(client->tick_by_tick(wire::stock_contract("AAPL"), "AllLast", 0, false));
  ASSERT_FALSE(ticks);
  EXPECT_EQ(ticks.error(), "TWS error 10190: Max number of tick-by-tick requests has been reached.");
  // TWS ended both requests itself: no cancel is sent.
  auto requests = gateway.requests();
  EXPECT_FALSE(find_request<wire::CancelMktDepth>(requests));
  EXPECT_FALSE(find_request<wire::CancelTickByTickData>(requests));
  EXPECT_TRUE(client->connected());
}

TEST_F(ClientTest, ReleasingASubscriptionSendsItsCancelWithTheSameSmartDepthFlag) {
  ScriptedGateway gateway([](const wire::ClientMessage& m) {
    if (auto* r = std::get_if<wire::ReqMktDepth>(&m)) return ScriptedGateway::Reply{frames(l2(r->req_id, 0))};
    if (auto* r = std::get_if<wire::ReqTickByTickData>(&m)) {
      wire::TickByTick t;
      t.req_id = r->req_id;
      t.tick_type = wire::tick_type::kAllLast;
      return ScriptedGateway::Reply{frames(t)};
    }
    return ScriptedGateway::Reply{};
  });
  auto client = connect(gateway);
  for (bool smart : {true, false}) {
    auto depth = run(client->market_depth(wire::stock_contract("AAPL"), 5, smart));
    ASSERT_TRUE(depth) << depth.error();
    const auto id = depth->request_id();
    { auto released = std::move(depth.value()); }
    auto cancel = wait_for_request<wire::CancelMktDepth>(gateway, id);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->is_smart_depth, smart);
  }
  auto ticks = run(client->tick_by_tick(wire::stock_contract("AAPL"), "AllLast", 0, false));
  ASSERT_TRUE(ticks) << ticks.error();
  const auto id = ticks->request_id();
  { auto released = std::move(ticks.value()); }
  EXPECT_TRUE(wait_for_request<wire::CancelTickByTickData>(gateway, id));
}

TEST_F(ClientTest, ALostConnectionEndsSubscriptionsAfterTheirItemsAndFailsPendingRequests) {
  std::atomic<int> depth_requests{0};
  ScriptedGateway gateway([&](const wire::ClientMessage& m) {
    if (auto* r = std::get_if<wire::ReqMktDepth>(&m)) {
      ++depth_requests;
      return ScriptedGateway::Reply{frames(l2(r->req_id, 0), l2(r->req_id, 1), l2(r->req_id, 2))};
    }
    // The details request is the last straw: the gateway goes away without answering it.
    return ScriptedGateway::Reply{{}, true};
  });
  auto client = connect(gateway);
  auto depth = run(client->market_depth(wire::stock_contract("AAPL"), 5, true));
  ASSERT_TRUE(depth) << depth.error();
  auto details = run(client->contract_details(wire::stock_contract("AAPL")));
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error(), "connection to TWS lost: connection closed by TWS");
  auto items = run(drain(depth.value()));
  ASSERT_EQ(items.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::get<wire::MarketDepthL2>(items[i]).position, i);
  EXPECT_FALSE(client->connected());
  // New requests fail at once.
  auto again = run(client->market_depth(wire::stock_contract("AAPL"), 5, true));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("not connected"), std::string::npos);
  EXPECT_EQ(log_.matching("Connection to TWS at", "varnel::ibkr::client").size(), 1u);
}

TEST_F(ClientTest, ASlowSubscriberStopsTheReaderWithoutLosingOrReorderingItems) {
  constexpr int kRows = 20000;
  ScriptedGateway gateway([](const wire::ClientMessage& m) {
    auto* r = std::get_if<wire::ReqMktDepth>(&m);
    if (!r) return ScriptedGateway::Reply{};
    std::string out;
    for (int i = 0; i < kRows; ++i) (void)wire::encode_to(out, l2(r->req_id, i), 193);
    return ScriptedGateway::Reply{std::move(out)};
  });
  auto client = run(Client::connect(rt_.executor(), "127.0.0.1", gateway.port(), 1, ClientOptions{10s, 64}));
  ASSERT_TRUE(client) << client.error();
  auto depth = run(client.value()->market_depth(wire::stock_contract("AAPL"), 5, true));
  ASSERT_TRUE(depth) << depth.error();
  // Nobody takes anything for a while: the client holds its bounded buffer, the rest waits in
  // the socket.
  std::this_thread::sleep_for(300ms);
  auto positions = run([&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    while (out.size() < static_cast<std::size_t>(kRows)) {
      auto item = co_await depth.value().next();
      if (!item) break;
      out.push_back(std::get<wire::MarketDepthL2>(*item).position);
      if (out.size() % 5000 == 0) co_await sleep_for(20ms);  // a consumer with pauses
    }
    co_return out;
  }());
  ASSERT_EQ(positions.size(), static_cast<std::size_t>(kRows));
  for (int i = 0; i < kRows; ++i) ASSERT_EQ(positions[i], i);
}

TEST_F(ClientTest, ATextWithANulByteIsRefusedAndNothingIsSent) {
  ScriptedGateway gateway([](const auto&) { return ScriptedGateway::Reply{}; });
  auto client = connect(gateway);
  const std::string symbol("AA\0PL", 5);
  auto details = run(client->contract_details(wire::stock_contract(symbol)));
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error(), "refused to send: the symbol text contains a NUL byte");
  auto depth = run(client->market_depth(wire::stock_contract(symbol), 5, true));
  ASSERT_FALSE(depth);
  EXPECT_EQ(depth.error(), "refused to send: the symbol text contains a NUL byte");
  auto ticks = run(client->tick_by_tick(wire::stock_contract(symbol), "AllLast", 0, false));
  ASSERT_FALSE(ticks);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gateway.requests().size(), 1u);  // START_API only
  EXPECT_TRUE(client->connected());
}

TEST_F(ClientTest, TheConnectionClosesWhenTheLastHolderLetsGo) {
  ScriptedGateway gateway([](const wire::ClientMessage& m) {
    if (auto* r = std::get_if<wire::ReqMktDepth>(&m)) return ScriptedGateway::Reply{frames(l2(r->req_id, 0))};
    return ScriptedGateway::Reply{};
  });
  auto client = connect(gateway);
  std::weak_ptr<Client> weak = client;
  auto depth = run(client->market_depth(wire::stock_contract("AAPL"), 5, true));
  ASSERT_TRUE(depth);
  client.reset();
  // The subscription still holds the client, so the connection stays open.
  EXPECT_FALSE(weak.expired());
  EXPECT_FALSE(gateway.wait_for_client_close(0));
  { auto released = std::move(depth.value()); }
  // The reader alone does not keep it: the client is gone and its socket closes, after the cancel.
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(gateway.wait_for_client_close());
  EXPECT_TRUE(find_request<wire::CancelMktDepth>(gateway.requests()));
}

}  // namespace
