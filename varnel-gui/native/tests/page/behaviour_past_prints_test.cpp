// Past prints on the page: below the live ones, dimmer and with their inferred side, one
// "live from" line where the live prints begin, and a reconnect's gap replaced by its prints or
// kept with the reason TWS gave none.
#include "behaviour_support.hpp"

namespace varnel_gui::page_test {
namespace {

// 2025-01-15 14:30:04 UTC, in ms.
constexpr long long kLiveFromMs = 1736951404000;

// The time text and time_ms are passed separately and nothing checks them against each other, so a
// caller must keep them in step: 14:30:01 goes with 1736951401000, three seconds before
// kLiveFromMs.
Json past_print(const std::string& time, long long time_ms, double price, long long size,
                const std::string& exchange, const std::string& side) {
  return {{"time", time}, {"time_ms", time_ms}, {"price", price}, {"size", size},
          {"exchange", exchange}, {"side", side}};
}

// The nullable keys start as null, and each test overwrites the ones its case needs before
// emitting the batch.
Json batch(const std::string& kind, Json prints) {
  return {{"kind", kind}, {"prints", std::move(prints)}, {"live_from", nullptr},
          {"gap", nullptr}, {"problem", nullptr}, {"inferred", true}};
}

// The gap is either null or an object with "from" and "to" texts; the rest describes a live AAPL
// session.
Json health_with_gap(Json gap) {
  return {{"state", "live"},     {"symbol", "AAPL"},   {"text", "AAPL"},        {"code", nullptr},
          {"kind", ""},          {"message", ""},      {"attempt", nullptr},    {"retry_in_s", nullptr},
          {"stale", false},      {"data_age_s", nullptr}, {"depth", nullptr},   {"trades", nullptr},
          {"gap", std::move(gap)}};
}

// A live row has no class, so its text starts with "|"; a cell without a class ends in a bare ":".
class PastPrintsTest : public BehaviourTest {
 protected:
  // Each row as "class|cell text:cell class|...", newest first.
  Json tape() {
    return eval_json(R"JS(Array.from(document.getElementById('tas-body').rows,
        (r) => [r.className, ...Array.from(r.cells, (c) => c.textContent + ':' + c.className)].join('|')))JS");
  }
};

TEST_F(PastPrintsTest, TheLastPrintsGoBelowTheLiveOnesDimmedUnderTheLiveFromLine) {
  // A live print came before the past ones: they still go below it.
  emit("trade-update", trade("14:30:05", 187.52, 50, "ARCA"));
  // The batch lists its prints oldest first, while the tape shows them newest first. The colour
  // expected follows the side: "buy" gives tas-up, "unknown" gives tas-flat.
  Json start = batch("start", Json::array({past_print("14:29:58", 1736951398000, 187.50, 100, "NSDQ", "unknown"),
                                           past_print("14:30:01", 1736951401000, 187.51, 300, "IEX", "buy")}));
  start["live_from"] = kLiveFromMs;
  emit("past-prints", start);
  // This print must land above everything already there, and is coloured down because 187.50 is
  // below the live 187.52.
  emit("trade-update", trade("14:30:06", 187.50, 20, "NSDQ"));
  // With no depth update, live prints are drawn by a timer, so the tape can't be read straight
  // away.
  wait_for_tape();
  EXPECT_EQ(tape(), Json::parse(R"([
      "|14:30:06:|187.5000:tas-down|20:tas-down|NSDQ:",
      "|14:30:05:|187.5200:tas-flat|50:tas-flat|ARCA:",
      "tas-live-from|live from 14:30:04:",
      "tas-past|14:30:01:|187.5100:tas-up|300:tas-up|IEX:",
      "tas-past|14:29:58:|187.5000:tas-flat|100:tas-flat|NSDQ:"])"));
  // The side shown is the inferred one, and says so.
  EXPECT_EQ(eval("document.querySelector('#tas-body tr.tas-past').title"),
            "past print, side buy (inferred by the tick rule)");
  // Past prints are drawn dimmer than live ones.
  const Json opacity = eval_json(R"JS(['tr.tas-past td', 'tr:first-child td'].map(
      (s) => getComputedStyle(document.querySelector('#tas-body ' + s)).opacity))JS");
  // Computed opacities arrive as strings and are compared as numbers.
  EXPECT_LT(std::stod(opacity[0].get<std::string>()), std::stod(opacity[1].get<std::string>()));
}

TEST_F(PastPrintsTest, EarlierPagesGoBelowAndStopWhereTheTapeIsFull) {
  Json start = batch("start", Json::array({past_print("14:30:01", 1736951401000, 187.51, 300, "IEX", "unknown")}));
  start["live_from"] = kLiveFromMs;
  emit("past-prints", start);
  Json older = Json::array();
  // More prints than fit: the live-from line and the 14:30:01 print take two of the 200 rows,
  // leaving room for 198 of these 300.
  for (int i = 0; i < 300; ++i) older.push_back(past_print("14:00:00", 1736949600000, 187.40, 1, "IEX", "unknown"));
  emit("past-prints", batch("earlier", older));
  const Json rows = tape();
  // An assertion that stops the test, since the lines below index into the rows.
  ASSERT_EQ(rows.size(), 200u) << "the tape keeps its 200 rows";
  EXPECT_EQ(rows[0], "tas-live-from|live from 14:30:04:");
  EXPECT_EQ(rows[1], "tas-past|14:30:01:|187.5100:tas-flat|300:tas-flat|IEX:");
  EXPECT_EQ(rows[2], "tas-past|14:00:00:|187.4000:tas-flat|1:tas-flat|IEX:");

  // A failure is told once, as the last line.
  Json failed = batch("earlier", Json::array());
  failed["problem"] = "TWS error 162: Historical Market Data Service error message:HMDS query returned no data";
  emit("past-prints", failed);
  EXPECT_EQ(tape().back(),
            "tas-gap|no earlier prints: TWS error 162: Historical Market Data Service error message:HMDS query "
            "returned no data:");
}

// One answer to the same gap, with the whole tape expected afterwards, newest first.
struct GapCase {
  const char* name;
  Json batch;
  std::vector<std::string> rows;
};

TEST_F(PastPrintsTest, AGapIsReplacedByItsPrintsOrKeepsItsLineWithTheReason) {
  const Json gap{{"from", "00:47:12"}, {"to", "00:50:24"}};
  Json filled = batch("gap", Json::array({past_print("00:47:30", 1736902050000, 190.10, 7, "IEX", "unknown"),
                                          past_print("00:49:02", 1736902142000, 190.05, 9, "ARCA", "sell")}));
  filled["gap"] = gap;
  Json refused = batch("gap", Json::array());
  refused["gap"] = gap;
  refused["problem"] = "TWS error 162: No market data permissions for ISLAND";
  // The prints stay but the gap differs from the one on the tape, so none of them may appear and
  // the gap line must stay without a reason.
  Json other = filled;
  other["gap"] = {{"from", "00:10:00"}, {"to", "00:11:00"}};
  // Both live prints cost 190.20, so they stay flat in each case, even if the page still remembers
  // the previous case's last price.
  const std::string before = "|00:47:11:|190.2000:tas-flat|10:tas-flat|IEX:";
  const std::string after = "|00:50:25:|190.2000:tas-flat|5:tas-flat|NSDQ:";
  emit("session-health", health_with_gap(nullptr));  // the session's symbol, before its data
  for (const GapCase& c : std::vector<GapCase>{
           {"Filled", filled,
            {after, "tas-past|00:49:02:|190.0500:tas-down|9:tas-down|ARCA:",
             "tas-past|00:47:30:|190.1000:tas-flat|7:tas-flat|IEX:", "tas-lost|connection lost 00:47:12:", before}},
           {"TwsRefused", refused, {after, "tas-gap|no data 00:47:12 to 00:50:24: TWS error 162: No market data "
                                           "permissions for ISLAND:", before}},
           {"AnotherGap", other, {after, "tas-gap|no data 00:47:12 to 00:50:24:", before}}}) {
    SCOPED_TRACE(c.name);
    // Clears the rows left by the previous case; the comma expression gives eval a string result.
    eval("document.getElementById('tas-body').replaceChildren(), 'cleared'");
    emit("trade-update", trade("00:47:11", 190.2, 10, "IEX"));
    // Sent between the two live prints, so that the gap's line belongs between their rows.
    emit("session-health", health_with_gap(gap));
    emit("trade-update", trade("00:50:25", 190.2, 5, "NSDQ"));
    emit("past-prints", c.batch);
    // Read without wait_for_tape, so the 00:50:25 print is expected to be drawn by the time the
    // batch has been handled.
    EXPECT_EQ(tape(), Json(c.rows));
  }
}

}  // namespace
}  // namespace varnel_gui::page_test
