// parse_args: accepted forms, ranges, and every failure falling back to the default record.
#include "varnel/config.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include <vector>

namespace varnel::config {
namespace {

struct ArgsCase {
  const char* name;
  friend void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> args;
  Args expected;
};

Args with(void (*change)(Args&)) {
  Args a;
  change(a);
  return a;
}

const Args kDefault{};

class ParseArgsTest : public testing::TestWithParam<ArgsCase> {};

TEST_P(ParseArgsTest, GivesTheExpectedRecord) {
  const ArgsCase& c = GetParam();
  EXPECT_EQ(parse_args(c.args), c.expected);

  std::vector<const char*> argv{"varnel"};
  for (const std::string& a : c.args) argv.push_back(a.c_str());
  EXPECT_EQ(parse_args(static_cast<int>(argv.size()), argv.data()), c.expected) << "argv form";
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseArgsTest,
    testing::Values(
        ArgsCase{"NoArguments", {}, kDefault},
        ArgsCase{"SymbolThenPort", {"AAPL", "--port", "4002"},
                 with([](Args& a) { a.symbol = "AAPL"; a.port = 4002; })},
        ArgsCase{"EqualsPortThenSymbol", {"--port=4002", "AAPL"},
                 with([](Args& a) { a.symbol = "AAPL"; a.port = 4002; })},
        ArgsCase{"EveryOption",
                 {"--host", "localhost", "--port", "7497", "--client-id", "7", "--ibkr-rows", "20",
                  "--depth", "12", "msft"},
                 with([](Args& a) {
                   a.symbol = "msft";
                   a.host = "localhost";
                   a.port = 7497;
                   a.client_id = 7;
                   a.ibkr_rows = 20;
                   a.depth = 12;
                 })},
        ArgsCase{"SymbolKeptAsTyped", {" brk b "}, with([](Args& a) { a.symbol = " brk b "; })},
        ArgsCase{"HostWithSpacesAndEquals", {"--host=gw host=1"},
                 with([](Args& a) { a.host = "gw host=1"; })},
        ArgsCase{"DepthZero", {"--depth", "0"}, with([](Args& a) { a.depth = 0; })},
        ArgsCase{"NegativeClientIdInEqualsForm", {"--client-id=-5"},
                 with([](Args& a) { a.client_id = -5; })},
        ArgsCase{"NegativeRowsInEqualsForm", {"--ibkr-rows=-3"},
                 with([](Args& a) { a.ibkr_rows = -3; })},
        ArgsCase{"ZeroClientIdAndRows", {"--client-id", "0", "--ibkr-rows", "0"},
                 with([](Args& a) { a.client_id = 0; a.ibkr_rows = 0; })},
        ArgsCase{"PortLimits", {"--port", "65535"}, with([](Args& a) { a.port = 65535; })},
        ArgsCase{"PortZero", {"--port=0"}, with([](Args& a) { a.port = 0; })},
        ArgsCase{"ClientIdLimits", {"--client-id=-2147483648", "--ibkr-rows", "2147483647"},
                 with([](Args& a) { a.client_id = INT32_MIN; a.ibkr_rows = INT32_MAX; })},
        ArgsCase{"PlusSignOnSigned", {"--client-id", "+12"}, with([](Args& a) { a.client_id = 12; })},
        ArgsCase{"LargeDepth", {"--depth", "4000000000"}, with([](Args& a) { a.depth = 4000000000u; })},
        ArgsCase{"PositionalAfterDoubleDash", {"--", "-X"}, with([](Args& a) { a.symbol = "-X"; })},
        ArgsCase{"NoReconnect", {"--no-reconnect", "AAPL"},
                 with([](Args& a) { a.symbol = "AAPL"; a.reconnect = false; })},
        ArgsCase{"HeatmapWithTheOtherFlag", {"AAPL", "--heatmap", "--no-reconnect"},
                 with([](Args& a) {
                   a.symbol = "AAPL";
                   a.heatmap = true;
                   a.reconnect = false;
                 })},
        ArgsCase{"ProfileAndFootprint", {"--footprint", "AAPL", "--profile"},
                 with([](Args& a) {
                   a.symbol = "AAPL";
                   a.profile = true;
                   a.footprint = true;
                 })},
        ArgsCase{"ProfileAlone", {"--profile"}, with([](Args& a) { a.profile = true; })},
        ArgsCase{"FootprintAfterDoubleDashIsASymbol", {"--", "--footprint"},
                 with([](Args& a) { a.symbol = "--footprint"; })},
        ArgsCase{"BackfillMinutes", {"AAPL", "--backfill", "30"},
                 with([](Args& a) { a.symbol = "AAPL"; a.backfill_minutes = 30; })},
        ArgsCase{"BackfillZeroInEqualsForm", {"--backfill=0"}, kDefault},
        ArgsCase{"BackfillAtMostADayAndAHalf", {"--backfill", "2160"},
                 with([](Args& a) { a.backfill_minutes = 2160; })}),
    [](const testing::TestParamInfo<ArgsCase>& info) { return std::string(info.param.name); });

// Every failure gives the whole default record: each row carries a symbol, so a parser that
// skipped the bad value and kept the rest would fail it.
INSTANTIATE_TEST_SUITE_P(
    Refused, ParseArgsTest,
    testing::Values(
        ArgsCase{"PortOutOfRange", {"AAPL", "--port", "70000"}, kDefault},
        ArgsCase{"PortNegative", {"AAPL", "--port=-1"}, kDefault},
        ArgsCase{"PortWithPlus", {"AAPL", "--port", "+4002"}, kDefault},
        ArgsCase{"HelpLong", {"AAPL", "--help"}, kDefault},
        ArgsCase{"HelpShort", {"AAPL", "-h"}, kDefault},
        ArgsCase{"NegativeAsSeparateArgument", {"AAPL", "--client-id", "-5"}, kDefault},
        ArgsCase{"NegativeDepthSeparate", {"AAPL", "--depth", "-1"}, kDefault},
        ArgsCase{"NegativeDepthEquals", {"AAPL", "--depth=-1"}, kDefault},
        ArgsCase{"OptionGivenTwice", {"AAPL", "--port", "4002", "--port", "4003"}, kDefault},
        ArgsCase{"OptionGivenTwiceMixedForms", {"AAPL", "--host=a", "--host", "b"}, kDefault},
        ArgsCase{"SecondPositional", {"AAPL", "MSFT"}, kDefault},
        ArgsCase{"UnknownOption", {"AAPL", "--bogus"}, kDefault},
        ArgsCase{"UnknownShortOption", {"AAPL", "-p", "4002"}, kDefault},
        ArgsCase{"NoPrefixMatching", {"AAPL", "--por", "4002"}, kDefault},
        ArgsCase{"HyphenPositional", {"AAPL", "-5"}, kDefault},
        ArgsCase{"MissingValue", {"AAPL", "--port"}, kDefault},
        ArgsCase{"MissingValueBeforeAnotherOption", {"AAPL", "--host", "--port", "1"}, kDefault},
        ArgsCase{"EmptyEqualsValue", {"AAPL", "--port="}, kDefault},
        ArgsCase{"EmptyNumber", {"AAPL", "--depth", ""}, kDefault},
        ArgsCase{"NotANumber", {"AAPL", "--port", "abc"}, kDefault},
        ArgsCase{"TrailingJunk", {"AAPL", "--port", "4002x"}, kDefault},
        ArgsCase{"Blank", {"AAPL", "--port", " 4002"}, kDefault},
        ArgsCase{"Decimal", {"AAPL", "--depth", "7.5"}, kDefault},
        ArgsCase{"Hex", {"AAPL", "--client-id", "0x10"}, kDefault},
        ArgsCase{"ClientIdTooLarge", {"AAPL", "--client-id=2147483648"}, kDefault},
        ArgsCase{"ClientIdTooSmall", {"AAPL", "--client-id=-2147483649"}, kDefault},
        ArgsCase{"RowsTooLarge", {"AAPL", "--ibkr-rows", "99999999999"}, kDefault},
        ArgsCase{"DepthTooLarge", {"AAPL", "--depth", "18446744073709551616"}, kDefault},
        ArgsCase{"FlagGivenTwice", {"AAPL", "--no-reconnect", "--no-reconnect"}, kDefault},
        ArgsCase{"FlagWithAValue", {"AAPL", "--no-reconnect=yes"}, kDefault},
        ArgsCase{"HeatmapGivenTwice", {"--heatmap", "AAPL", "--heatmap"}, kDefault},
        ArgsCase{"HeatmapWithAValue", {"--heatmap=1", "AAPL"}, kDefault},
        ArgsCase{"ProfileGivenTwice", {"--profile", "AAPL", "--profile"}, kDefault},
        ArgsCase{"FootprintWithAValue", {"AAPL", "--footprint=true"}, kDefault},
        ArgsCase{"BackfillWithoutMinutes", {"AAPL", "--backfill"}, kDefault},
        ArgsCase{"BackfillNegative", {"AAPL", "--backfill=-5"}, kDefault},
        ArgsCase{"BackfillNotWhole", {"AAPL", "--backfill", "1.5"}, kDefault},
        ArgsCase{"BackfillBeyondADayAndAHalf", {"AAPL", "--backfill", "2161"}, kDefault},
        ArgsCase{"BackfillGivenTwice", {"--backfill", "5", "AAPL", "--backfill=6"}, kDefault}),
    [](const testing::TestParamInfo<ArgsCase>& info) { return std::string(info.param.name); });

TEST(ParseArgsDefaults, AreTheDocumentedValues) {
  EXPECT_EQ(kDefault.symbol, std::nullopt);
  EXPECT_EQ(kDefault.host, "127.0.0.1");
  EXPECT_EQ(kDefault.port, 30401);
  EXPECT_EQ(kDefault.client_id, 1100);
  EXPECT_EQ(kDefault.ibkr_rows, 10);
  EXPECT_EQ(kDefault.depth, 7u);
}

// Help and errors must stay silent: run the failures with stdout and stderr redirected to a file.
TEST(ParseArgsOutput, FailuresPrintNothing) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  const int saved_out = dup(1), saved_err = dup(2);
  dup2(fileno(sink), 1);
  dup2(fileno(sink), 2);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--bogus"}, {"--port"}, {"--port", "abc"}, {"A", "B"}}) {
    EXPECT_EQ(parse_args(args), kDefault);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  EXPECT_EQ(std::ftell(sink), 0L) << "something was printed";
  std::fclose(sink);
}

}  // namespace
}  // namespace varnel::config
