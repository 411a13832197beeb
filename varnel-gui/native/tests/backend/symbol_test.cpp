// Symbols are checked before anything is sent for them: a control character, an invisible format
// character, a line or paragraph separator or bytes that are not UTF-8 are refused with a reason
// that names the character by its code; everything else goes to TWS, which answers for itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/session.hpp"
#include "lib/symbol.hpp"
#include "session_fixture.hpp"
#include "support/gateway_sim.hpp"
#include "support/log_capture.hpp"

using nlohmann::json;
using varnel::testing::GatewaySim;

namespace {

using varnel_gui::testing::Session;

struct RefusalCase {
  const char* typed;
  const char* reason;  // empty: sent as cleaned
};

const RefusalCase kCases[] = {
    // Sent: TWS answers an unknown symbol with error 200.
    {"aapl", ""},
    {"brk b", ""},
    {"brk.b", ""},
    {"../../etc/passwd", ""},
    {"\xF0\x9F\x98\x80", ""},                  // an emoji
    {"soci\xC3\xA9t\xC3\xA9", ""},             // accented letters
    {"\xE8\x85\xBE\xE8\xAE\xAF", ""},          // CJK
    {"e\xCC\x81", ""},                         // a combining accent
    {"a\xC2\xA0" "b", ""},                     // a no-break space inside
    {"\xEE\x80\x80", ""},                      // private use
    {" \t aapl\r\n", ""},                      // white space at the ends is trimmed first
    // Refused.
    {"AA\x01PL", "Symbol cannot contain the control character U+0001"},
    {"aapl\x1b[2J", "Symbol cannot contain the control character U+001B"},
    {"a\tb", "Symbol cannot contain the control character U+0009"},
    {"a\nb", "Symbol cannot contain the control character U+000A"},
    {"a\x7f", "Symbol cannot contain the control character U+007F"},
    {"a\xC2\x9B" "b", "Symbol cannot contain the control character U+009B"},  // C1 CSI
    {"aa\xE2\x80\x8Bpl", "Symbol cannot contain the invisible character U+200B"},
    {"\xEF\xBB\xBF" "aapl", "Symbol cannot contain the invisible character U+FEFF"},
    {"aa\xC2\xAD" "pl", "Symbol cannot contain the invisible character U+00AD"},   // soft hyphen
    {"ibm\xE2\x80\xAE", "Symbol cannot contain the invisible character U+202E"},  // right-to-left override
    {"a\xE2\x81\xA0" "b", "Symbol cannot contain the invisible character U+2060"},   // word joiner
    {"a\xF3\xA0\x81\x81", "Symbol cannot contain the invisible character U+E0041"},  // a tag character
    {"a\xE2\x80\xA8" "b", "Symbol cannot contain the line separator U+2028"},
    {"a\xE2\x80\xA9" "b", "Symbol cannot contain the paragraph separator U+2029"},
    {"a\xFF", "Symbol is not valid UTF-8 (byte 0xFF)"},
    {"a\xC0\x80", "Symbol is not valid UTF-8 (byte 0xC0)"},      // overlong NUL
    {"a\xE2\x80", "Symbol is not valid UTF-8 (byte 0xE2)"},      // cut short
    {"a\xED\xA0\x80", "Symbol is not valid UTF-8 (byte 0xED)"},  // a surrogate
};

bool has_control_byte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\n') || b == 0x7F;
  });
}

TEST(SymbolRefusal, NamesTheFirstCharacterThatCannotBeSent) {
  for (const auto& c : kCases) {
    const auto refusal = varnel_gui::symbol_refusal(varnel_gui::clean_symbol(c.typed));
    if (*c.reason == '\0') {
      EXPECT_FALSE(refusal) << c.typed << ": " << *refusal;
    } else {
      ASSERT_TRUE(refusal) << c.typed;
      EXPECT_EQ(*refusal, c.reason);
      EXPECT_FALSE(has_control_byte(*refusal));
    }
  }
}

// From the box: the command fails with the reason (the page shows it), one WARN line says so,
// and nothing reaches the gateway or the running session.
TEST_F(Session, ARefusedSymbolFromTheBoxSendsNothingAndLeavesTheSessionRunning) {
  varnel::testing::LogCapture log;
  GatewaySim sim;
  start_app(sim.port());
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(sim.wait_for_request("REQ_MKT_DEPTH"));
  ASSERT_TRUE(sim.wait_for_request("REQ_TICK_BY_TICK_DATA"));
  const auto requests_before = sim.requests().size();
  app->clear();
  for (const auto& c : kCases) {
    if (*c.reason == '\0') continue;
    SCOPED_TRACE(c.typed);
    const auto r = command("connect", {{"symbol", std::string(c.typed)}, {"depth", 30}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.reason);
    EXPECT_EQ(log.matching(c.reason, "varnel_gui"),
              std::vector<std::string>{std::string("WARN Connect refused: ") + c.reason});
  }
  EXPECT_EQ(sim.requests().size(), requests_before);
  EXPECT_TRUE(app->titles().empty());
  EXPECT_TRUE(app->events("connection-status").empty());
  EXPECT_TRUE(app->events("company-info").empty());
  const auto s = state_json();
  EXPECT_EQ(s["symbol"], "AAPL");
  EXPECT_EQ(s["connected"], true);
  EXPECT_EQ(s["depth"], 7);
  ASSERT_TRUE(app->wait_for("depth-update"));  // the AAPL session still publishes
}

// From the command line: the auto-connect fails at once with its ERROR line and starts nothing;
// a later connect from the page is the first thing the gateway hears.
TEST_F(Session, ARefusedCommandLineSymbolIsNeverSent) {
  varnel::testing::LogCapture log;
  GatewaySim sim;
  start_app(sim.port());
  varnel_gui::auto_connect(rt.executor(), app, state, std::string("AA\x01PL"));
  EXPECT_EQ(log.matching("Auto-connect", "varnel_gui"),
            std::vector<std::string>{
                "ERROR Auto-connect failed: Symbol cannot contain the control character U+0001"});
  ASSERT_TRUE(command("connect", {{"symbol", "MSFT"}, {"depth", 7}}).ok);
  EXPECT_EQ(sim.requests_of("HELLO").size(), 1u);
  for (const char* kind : {"REQ_CONTRACT_DATA", "REQ_MKT_DEPTH", "REQ_TICK_BY_TICK_DATA"}) {
    for (const auto& request : sim.requests_of(kind)) EXPECT_EQ(request["symbol"], "MSFT") << kind;
  }
  EXPECT_EQ(app->events("connection-status").front().payload["symbol"], "MSFT");
}

}  // namespace
