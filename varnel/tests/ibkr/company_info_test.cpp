// fetch_company_info: what a lookup returns and logs for found, several, empty, unknown and
// unsendable symbols.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/gateway_sim.hpp"
#include "support/log_capture.hpp"
#include "run.hpp"
#include "scripted_gateway.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/runtime/runtime.hpp"

namespace wire = varnel::ibkr::wire;
using varnel::ibkr::CompanyInfo;

namespace {

struct LookupCase {
  std::string name;
  std::vector<std::string> switches;
  std::string symbol;
  std::optional<CompanyInfo> expected;
  std::string line;
  bool request_sent = true;
};

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, ReturnsTheFirstRecordsTextsOrLogsWhyNot) {
  const LookupCase& c = GetParam();
  varnel::runtime::Runtime rt(2);
  varnel::testing::GatewaySim sim(c.switches);
  varnel::testing::LogCapture log;
  auto client = varnel::testing::run_result(
      rt.executor(), varnel::ibkr::Client::connect(rt.executor(), "127.0.0.1", sim.port(), 7));
  ASSERT_TRUE(client) << client.error();
  auto info = varnel::testing::run_result(
      rt.executor(), varnel::ibkr::fetch_company_info(client.value(), c.symbol));
  ASSERT_EQ(info.has_value(), c.expected.has_value());
  if (info) {
    EXPECT_EQ(info->long_name, c.expected->long_name);
    EXPECT_EQ(info->industry, c.expected->industry);
    EXPECT_EQ(info->category, c.expected->category);
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  EXPECT_EQ(sim.requests_of("REQ_CONTRACT_DATA").size(), c.request_sent ? 1u : 0u);
  EXPECT_TRUE(client.value()->connected());  // a failed lookup leaves the session usable
}

const std::string kNulSymbol("AA\0PL", 5);

INSTANTIATE_TEST_SUITE_P(
    CompanyInfo, Lookup,
    ::testing::Values(
        LookupCase{"Found", {}, "AAPL", CompanyInfo{"Apple Inc", "Technology", "Computers"},
                   "INFO AAPL: Apple Inc | Technology / Computers"},
        LookupCase{"EmptyIndustryAndCategory", {}, "SPY", CompanyInfo{"SPDR S&P 500 ETF Trust", "", ""},
                   "INFO SPY: SPDR S&P 500 ETF Trust |  / "},
        LookupCase{"EscapedLongName", {}, "SOGN",
                   CompanyInfo{"Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale", "Financial", "Banks"},
                   "INFO SOGN: Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale | Financial / Banks"},
        LookupCase{"SeveralRecords", {}, "DUAL",
                   CompanyInfo{"Dual Listing Corp", "Industrial", "Machinery-Diversified"},
                   "INFO DUAL: Dual Listing Corp | Industrial / Machinery-Diversified"},
        LookupCase{"EmptyList", {"--empty-details", "EMPT"}, "EMPT", std::nullopt,
                   "WARN No contract details found for EMPT"},
        LookupCase{"UnknownSymbol", {"--unknown-symbol", "ZZZZ"}, "ZZZZ", std::nullopt,
                   "WARN Failed to fetch contract details for ZZZZ: TWS error 200: No security "
                   "definition has been found for the request"},
        LookupCase{"NulInSymbol", {}, kNulSymbol, std::nullopt,
                   // Log lines show control characters escaped.
                   R"(WARN Failed to fetch contract details for AA\x00PL: refused to send: the )"
                   "symbol text contains a NUL byte",
                   false}),
    [](const auto& info) { return info.param.name; });

TEST(LookupOrder, OnlyTheFirstOfSeveralRecordsIsUsed) {
  varnel::runtime::Runtime rt(2);
  varnel::testing::ScriptedGateway gateway([](const wire::ClientMessage& m) {
    auto id = std::get<wire::ReqContractData>(m).req_id;
    wire::ContractData nyse, nasdaq;
    nyse.req_id = nasdaq.req_id = id;
    nyse.long_name = "Listed Twice Corp";
    nyse.industry = "Industrial";
    nyse.primary_exchange = "NYSE";
    nasdaq.long_name = "Listed Twice Corp (NASDAQ)";
    nasdaq.category = "Other";
    return varnel::testing::ScriptedGateway::Reply{
        varnel::testing::frames(nyse, nasdaq, wire::ContractDataEnd{id})};
  });
  varnel::testing::LogCapture log;
  auto client = varnel::testing::run_result(
      rt.executor(), varnel::ibkr::Client::connect(rt.executor(), "127.0.0.1", gateway.port(), 7));
  ASSERT_TRUE(client) << client.error();
  auto info = varnel::testing::run_result(
      rt.executor(), varnel::ibkr::fetch_company_info(client.value(), "TWICE"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->long_name, "Listed Twice Corp");
  EXPECT_EQ(info->industry, "Industrial");
  EXPECT_EQ(info->category, "");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO TWICE: Listed Twice Corp | Industrial / "});
}

TEST(LookupOrder, ALostConnectionFailsTheLookup) {
  varnel::runtime::Runtime rt(2);
  varnel::testing::ScriptedGateway gateway(
      [](const wire::ClientMessage&) { return varnel::testing::ScriptedGateway::Reply{{}, true}; });
  varnel::testing::LogCapture log;
  auto client = varnel::testing::run_result(
      rt.executor(), varnel::ibkr::Client::connect(rt.executor(), "127.0.0.1", gateway.port(), 7));
  ASSERT_TRUE(client) << client.error();
  auto info = varnel::testing::run_result(
      rt.executor(), varnel::ibkr::fetch_company_info(client.value(), "AAPL"));
  EXPECT_FALSE(info);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "WARN Failed to fetch contract details for AAPL: connection to TWS "
                             "lost: connection closed by TWS"});
}

}  // namespace
