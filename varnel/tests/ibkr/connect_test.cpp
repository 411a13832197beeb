// connect: the client-id fallback against the simulator, with its exact log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/gateway_sim.hpp"
#include "support/log_capture.hpp"
#include "run.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/runtime/runtime.hpp"

using namespace std::chrono_literals;
using varnel::testing::GatewaySim;
using varnel::testing::LogCapture;

namespace {

struct ConnectCase {
  std::string name;
  std::vector<std::string> switches;
  std::int32_t client_id = 1100;
  std::vector<std::string> lines;             // "{addr}" stands for the simulator's address
  std::optional<std::int32_t> connected_as;   // nothing: the call fails
  std::string error_contains;
  std::vector<std::int32_t> start_api_ids;    // the ids the simulator saw, in order
};

std::string connecting(std::int32_t id, int attempt) {
  return attempt == 1 ? fmt::format("INFO Connecting to IBKR at {{addr}} (client_id={})", id)
                      : fmt::format("INFO Connecting to IBKR at {{addr}} (client_id={}, retry {}/10)",
                                    id, attempt);
}

// Ten attempts from `first`, every one refused; the tenth error is returned.
ConnectCase all_ten_refused(std::string name, std::vector<std::string> switches,
                            std::string error_contains) {
  ConnectCase c;
  c.name = std::move(name);
  c.switches = std::move(switches);
  for (int k = 0; k < 10; ++k) {
    c.lines.push_back(connecting(1100 + k, k + 1));
    if (k < 9) c.lines.push_back(fmt::format("WARN Client ID {} in use, trying {}", 1100 + k, 1101 + k));
    c.start_api_ids.push_back(1100 + k);
  }
  c.error_contains = std::move(error_contains);
  return c;
}

std::vector<ConnectCase> cases() {
  return {
      {"FreeId", {}, 1100,
       {"INFO Connecting to IBKR at {addr} (client_id=1100)", "INFO Connected to IBKR at {addr}"},
       1100, "", {1100}},
      {"TwoIdsInUse", {"--ids-in-use", "1100,1101"}, 1100,
       {"INFO Connecting to IBKR at {addr} (client_id=1100)",
        "WARN Client ID 1100 in use, trying 1101",
        "INFO Connecting to IBKR at {addr} (client_id=1101, retry 2/10)",
        "WARN Client ID 1101 in use, trying 1102",
        "INFO Connecting to IBKR at {addr} (client_id=1102, retry 3/10)",
        "WARN Connected with alternate client_id=1102 (original 1100 was in use)"},
       1102, "", {1100, 1101, 1102}},
      all_ten_refused("AllTenIdsInUse",
                      {"--ids-in-use", "1100,1101,1102,1103,1104,1105,1106,1107,1108,1109"},
                      "TWS error 326: Unable to connect as the client id is already in use. "
                      "Retry with a unique client id."),
      all_ten_refused("EarlyEofCountsAsInUse", {"--close-on-handshake"}, "early eof"),
      {"IdWrapsAroundAtTheTopOfTheRange", {"--ids-in-use", "2147483647"}, 2147483647,
       {"INFO Connecting to IBKR at {addr} (client_id=2147483647)",
        "WARN Client ID 2147483647 in use, trying -2147483648",
        "INFO Connecting to IBKR at {addr} (client_id=-2147483648, retry 2/10)",
        "WARN Connected with alternate client_id=-2147483648 (original 2147483647 was in use)"},
       -2147483648, "", {2147483647, -2147483648}},
      {"ServerTooOldIsNotRetried", {"--server-version", "140"}, 1100,
       {"INFO Connecting to IBKR at {addr} (client_id=1100)"},
       std::nullopt, "server version 140 is too old", {}},
  };
}

class ConnectTable : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectTable, LogsEachAttemptAndEndsAsExpected) {
  const ConnectCase& c = GetParam();
  varnel::runtime::Runtime rt(2);
  GatewaySim sim(c.switches);
  LogCapture log;
  varnel::config::Args args;
  args.port = sim.port();
  args.client_id = c.client_id;
  auto client = varnel::testing::run_result(rt.executor(), varnel::ibkr::connect(args));

  std::vector<std::string> expected;
  for (std::string line : c.lines) {
    if (auto at = line.find("{addr}"); at != std::string::npos) line.replace(at, 6, sim.address());
    expected.push_back(line);
  }
  EXPECT_EQ(log.lines(), expected);
  if (c.connected_as) {
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client.value()->client_id(), *c.connected_as);
  } else {
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().find(c.error_contains), std::string::npos) << client.error();
  }
  std::vector<std::int32_t> ids;
  for (auto& r : sim.requests_of("START_API")) ids.push_back(r["client_id"].get<std::int32_t>());
  EXPECT_EQ(ids, c.start_api_ids);
}

INSTANTIATE_TEST_SUITE_P(Connect, ConnectTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// connect(args) gives each connection the process-wide pacer, and the connection holds one
// reference to it while it lives: a connect that kept one too few would free the pacer under
// the connections that still send through it.
TEST(Connect, EachConnectionHoldsOneReferenceToTheProcessWidePacer) {
  varnel::runtime::Runtime rt(2);
  GatewaySim sim;
  varnel::config::Args args;
  args.port = sim.port();
  const auto pacer = varnel::ibkr::MessagePacer::process_wide();
  const long before = pacer.use_count();
  auto first = varnel::testing::run_result(rt.executor(), varnel::ibkr::connect(args));
  ASSERT_TRUE(first) << first.error();
  args.client_id += 1;
  auto second = varnel::testing::run_result(rt.executor(), varnel::ibkr::connect(args));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(pacer.use_count(), before + 2);
}

TEST(Connect, NothingListeningFailsAtOnceWithTheSystemsTextAndNoRetry) {
  varnel::runtime::Runtime rt(2);
  LogCapture log;
  varnel::config::Args args;
  args.port = varnel::testing::unused_port();
  const std::string address = fmt::format("127.0.0.1:{}", args.port);
  auto client = varnel::testing::run_result(rt.executor(), varnel::ibkr::connect(args));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "could not connect to TWS: Connection refused");
  for (const char* marker : {"326", "already in use", "early eof"}) {
    EXPECT_EQ(client.error().find(marker), std::string::npos) << marker;
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(
                             "INFO Connecting to IBKR at {} (client_id=1100)", address)});
}

TEST(Connect, APeerThatNeverAnswersFailsAfterTheClientsTimeOut) {
  varnel::runtime::Runtime rt(2);
  GatewaySim sim({"--silent"});
  LogCapture log;
  varnel::config::Args args;
  args.port = sim.port();
  varnel::ibkr::ClientOptions options;
  options.handshake_timeout = 500ms;
  auto client = varnel::testing::run_result(rt.executor(), varnel::ibkr::connect(args, options));
  ASSERT_FALSE(client);
  EXPECT_NE(client.error().find("time-out"), std::string::npos) << client.error();
  for (const char* marker : {"326", "already in use", "early eof"}) {
    EXPECT_EQ(client.error().find(marker), std::string::npos) << marker;
  }
  EXPECT_EQ(log.lines().size(), 1u);  // one attempt
}

TEST(Connect, TheNextCallStartsAgainAtTheConfiguredId) {
  varnel::runtime::Runtime rt(2);
  GatewaySim sim({"--ids-in-use", "1100"});
  LogCapture log;
  varnel::config::Args args;
  args.port = sim.port();
  for (int session = 0; session < 2; ++session) {
    auto client = varnel::testing::run_result(rt.executor(), varnel::ibkr::connect(args));
    ASSERT_TRUE(client) << client.error();
  }
  std::vector<std::int32_t> ids;
  for (auto& r : sim.requests_of("START_API")) ids.push_back(r["client_id"].get<std::int32_t>());
  // (The second session may find 1101 still held by the first, whose close is asynchronous.)
  ASSERT_GE(ids.size(), 4u);
  EXPECT_EQ(ids[0], 1100);
  EXPECT_EQ(ids[1], 1101);
  EXPECT_EQ(ids[2], 1100);
}

}  // namespace
