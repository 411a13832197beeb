// The seam between past and live prints (whole seconds on both sides): no print twice, none
// missing; and the batch a trade subscription holds back until the live prints of its last
// second are in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ibkr/past_batch.hpp"
#include "varnel/ibkr/past_prints.hpp"
#include "varnel/ibkr/wire/messages.hpp"

namespace varnel::ibkr {
// GoogleTest finds this through argument-dependent lookup, so it has to stand in the namespace of
// PastPrint; in the anonymous namespace below, failures would print raw bytes instead.
// subscription_test.cpp defines the same inline function, and if both are linked into one program
// the two bodies must stay identical.
inline void PrintTo(const PastPrint& p, std::ostream* os) {
  *os << "{" << p.time << " " << p.price << " x " << p.size << " '" << p.exchange << "'}";
}
}  // namespace varnel::ibkr

namespace {

using namespace std::chrono_literals;
using varnel::ibkr::PastPrint;
using varnel::ibkr::PastPrints;
namespace wire = varnel::ibkr::wire;

constexpr std::int64_t s = 1736951109;  // the seam second, 2025-01-15 14:25:09 UTC

// A print of second `at`; the letter names it: same letter, same print.
PastPrint p(std::int64_t at, char name) {
  // The letter's index n gives price 189 + n/100 and size 100 + n, so 'b' is 101 shares at 189.01
  // on NASDAQ and 'x' is 123 shares at 189.23 on ARCA.
  return {at, 189.0 + (name - 'a') * 0.01, 100.0 + (name - 'a'), name < 'n' ? "NASDAQ" : "ARCA", 0, ""};
}

std::string names(const std::vector<PastPrint>& prints) {
  std::string out;
  // Reads the letter back from the size alone: 102 gives 2.5, cut to 2, so 'c'. The 0.5 guards
  // against a size a hair below a whole number. Exchange and time are not shown, so prints
  // differing only there share a letter.
  for (const auto& x : prints) out += static_cast<char>('a' + static_cast<int>((x.size - 100.0) + 0.5));
  return out;
}

TEST(PastPrintSeam, TheOverlapSecondGivesNoPrintTwiceAndNoneMissing) {
  struct Case {
    const char* name;
    std::vector<PastPrint> past;
    std::vector<PastPrint> live;
    std::string tape;  // the kept past prints, then the live ones
  };
  // In these cases the part cut from the history is the longest run at its end that also opens the
  // live stream. Past y x with live x x share one x, so y is kept and the tape is yxx; past w x
  // with live y x share nothing, as the live stream opens with y, and all four stay.
  const Case cases[] = {
      {"overlap second with equal prints", {p(s - 1, 'a'), p(s, 'b'), p(s, 'c')}, {p(s, 'b'), p(s, 'c'), p(s + 1, 'd')},
       "abcd"},
      {"the live stream starts inside the second", {p(s, 'w'), p(s, 'x')}, {p(s, 'x'), p(s, 'y')}, "wxy"},
      {"a print only in the live stream", {p(s - 1, 'v'), p(s, 'w')}, {p(s, 'x')}, "vwx"},
      {"prints only in the past ones", {p(s, 'w'), p(s, 'x')}, {p(s + 1, 'z')}, "wxz"},
      {"past ones of the second the live stream lacks", {p(s, 'w'), p(s, 'x')}, {p(s, 'y'), p(s, 'x')}, "wxyx"},
      {"empty history", {}, {p(s, 'a'), p(s, 'b')}, "ab"},
      {"no live print yet", {p(s, 'a'), p(s, 'b')}, {}, "ab"},
      {"history reaching past the live start", {p(s, 'a'), p(s, 'b'), p(s + 1, 'c')}, {p(s, 'b'), p(s + 1, 'c')}, "abc"},
      {"repeated identical prints: more live than past", {p(s, 'x'), p(s, 'x')}, {p(s, 'x'), p(s, 'x'), p(s, 'x')},
       "xxx"},
      {"repeated identical prints: more past than live", {p(s, 'x'), p(s, 'x'), p(s, 'x')}, {p(s, 'x')}, "xxx"},
      {"repeated prints after another", {p(s, 'y'), p(s, 'x')}, {p(s, 'x'), p(s, 'x')}, "yxx"},
      {"same price and size on another exchange is another print", {p(s, 'a')},
       {{s, p(s, 'a').price, p(s, 'a').size, "IEX", 0, ""}}, "aa"},
  };
  for (const auto& c : cases) {
    const auto keep = varnel::ibkr::past_prints_to_keep(c.past, c.live);
    // The result is a count from the front: the first `keep` past prints stay and the tail gives
    // way to the live copies.
    std::vector<PastPrint> tape(c.past.begin(), c.past.begin() + static_cast<std::ptrdiff_t>(keep));
    tape.insert(tape.end(), c.live.begin(), c.live.end());
    EXPECT_EQ(names(tape), c.tape) << c.name;
  }
}

TEST(PastPrintSeam, PastPrintsAfterLiveOnesLoseWhatTheLiveOnesHold) {
  struct Case {
    const char* name;
    std::vector<PastPrint> live;
    std::vector<PastPrint> past;
    std::string tape;  // the live prints, then the past ones not seen yet
  };
  // Here the cut is at the front of the history. With live a b and past z a b c, three are
  // dropped: z goes too, though it was never live, because it is older than what the live stream
  // holds and would land after it.
  const Case cases[] = {
      {"nothing live before", {}, {p(s, 'a'), p(s, 'b')}, "ab"},
      {"history repeats the live prints, then the gap", {p(s - 1, 'a'), p(s, 'b')},
       {p(s - 2, 'z'), p(s - 1, 'a'), p(s, 'b'), p(s + 5, 'c')}, "abc"},
      {"the live stream stopped inside a second", {p(s, 'a')}, {p(s, 'a'), p(s, 'b'), p(s + 1, 'c')}, "abc"},
      {"history all older", {p(s, 'a')}, {p(s - 3, 'x')}, "a"},
  };
  for (const auto& c : cases) {
    const auto seen = varnel::ibkr::past_prints_already_seen(c.live, c.past);
    std::vector<PastPrint> tape = c.live;
    tape.insert(tape.end(), c.past.begin() + static_cast<std::ptrdiff_t>(seen), c.past.end());
    EXPECT_EQ(names(tape), c.tape) << c.name;
  }
}

TEST(PastPrintSeam, QuoteOnlyTicksAreNoPrints) {
  wire::HistoricalTickLast tick{s, 0, 189.25, 0.0, "NASDAQ", ""};
  EXPECT_FALSE(varnel::ibkr::past_print(tick));
  tick.size = wire::Decimal{};
  EXPECT_FALSE(varnel::ibkr::past_print(tick));
  // A fraction of a share is still a print, and the mask has to survive the conversion.
  tick.size = 0.5;
  tick.mask = 2;
  const auto print = varnel::ibkr::past_print(tick);
  ASSERT_TRUE(print);
  EXPECT_EQ(*print, (PastPrint{s, 189.25, 0.5, "NASDAQ", 2, ""}));
  EXPECT_EQ(varnel::ibkr::tws_utc_time(s), "20250115-14:25:09");
}

// ---------------------------------------------------------------- the batch held for the seam

using varnel::ibkr::detail::PastBatch;
// The batch takes its time as an argument, so these tests move the clock by adding to t0 and never
// sleep.
const auto t0 = PastBatch::Clock::time_point{} + 100h;

// With `done` false the message is one part of a longer answer.
wire::HistoricalTicksLast answer(std::vector<PastPrint> prints, bool done = true) {
  wire::HistoricalTicksLast m;
  m.req_id = 3;
  m.done = done;
  // Both types are filled by position: the tick has the mask second, PastPrint has it fifth.
  for (const auto& x : prints) m.ticks.push_back({x.time, x.attrib_mask, x.price, x.size, x.exchange, x.special_conditions});
  return m;
}

TEST(PastPrintBatch, OldPrintsGoAtOnceAndRecentOnesWaitForTheLiveOnesOfTheirSecond) {
  PastBatch batch;
  // A quiet stock: the last print is minutes old by the wall clock.
  batch.add(answer({p(s - 300, 'a'), p(s - 200, 'b')}), 0, t0, s);
  auto quiet = batch.take(t0);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(names(quiet->prints), "ab");
  EXPECT_EQ(quiet->live_before, 0u);

  // A busy one: the last past second is now; the live prints of that second decide.
  batch.add(answer({p(s - 1, 'a'), p(s, 'b'), p(s, 'c')}), 0, t0, s);
  EXPECT_FALSE(batch.take(t0)) << "the live stream may still repeat second s";
  EXPECT_EQ(batch.due(), t0 + PastBatch::kSeamWait);
  // This c is the last past print come again, yet the batch stays, since second s is still open.
  batch.live(p(s, 'c'), t0 + 100ms);
  EXPECT_FALSE(batch.take(t0 + 100ms)) << "more of second s may come";
  // A print of s + 1 closes second s. The past a b c now meets the live c d, the shared c is cut,
  // and a b go out before the wait is over.
  batch.live(p(s + 1, 'd'), t0 + 200ms);
  auto busy = batch.take(t0 + 200ms);
  ASSERT_TRUE(busy);
  EXPECT_EQ(names(busy->prints), "ab") << "c came live";
}

TEST(PastPrintBatch, WithoutALivePrintTheBatchGoesWhenTheSeamWaitIsOver) {
  PastBatch batch;
  batch.add(answer({p(s, 'a')}, false), 4, t0, s);
  EXPECT_FALSE(batch.due()) << "more parts of the answer come";
  // The wait runs from this last part, 10 ms after the first one, and the print count of 4 given
  // with both parts comes back as live_before.
  batch.add(answer({p(s, 'b'), {s, 1.0, 0.0, "", 0, ""}}), 4, t0 + 10ms, s);
  EXPECT_FALSE(batch.take(t0 + 10ms + PastBatch::kSeamWait - 1ms));
  // The bound is inclusive: nothing one millisecond earlier, the batch at exactly kSeamWait.
  auto out = batch.take(t0 + 10ms + PastBatch::kSeamWait);
  ASSERT_TRUE(out);
  EXPECT_EQ(names(out->prints), "ab") << "both parts, the quote-only tick left out";
  EXPECT_EQ(out->live_before, 4u);
  EXPECT_FALSE(batch.take(t0 + 1h)) << "taken once";
}

TEST(PastPrintBatch, ABatchAfterLivePrintsLosesWhatTheyHold) {
  PastBatch batch;
  batch.live(p(s - 1, 'a'), t0);
  batch.live(p(s, 'b'), t0);
  // TWS starts the stream over and sends the last prints again, with the gap's print c.
  batch.add(answer({p(s - 1, 'a'), p(s, 'b'), p(s + 3, 'c')}), 2, t0 + 5s, s + 10);
  auto out = batch.take(t0 + 5s);
  ASSERT_TRUE(out);
  EXPECT_EQ(names(out->prints), "c");
  EXPECT_EQ(out->live_before, 2u);
}

TEST(PastPrintBatch, AnAnswerThatNeverSaysDoneEndsWithTheFirstLivePrint) {
  PastBatch batch;
  batch.add(answer({p(s - 100, 'a')}, false), 0, t0, s);
  EXPECT_TRUE(batch.collecting());
  // The live print ends the collecting in place of the missing `done`; the past print is 101
  // seconds older than s + 1, so no seam wait follows.
  batch.live(p(s, 'b'), t0 + 50ms);
  auto out = batch.take(t0 + 50ms);
  ASSERT_TRUE(out);
  EXPECT_EQ(names(out->prints), "a");
}

}  // namespace
