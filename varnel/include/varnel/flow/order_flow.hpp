#pragma once
// The order flow of one symbol's session: every print classified and counted into the volume
// profile, the footprint bars, traded delta, CVD and VWAP, and handed out per publication.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "varnel/flow/aggressor.hpp"
#include "varnel/flow/footprint.hpp"
#include "varnel/flow/prints.hpp"
#include "varnel/flow/volume_profile.hpp"

namespace varnel::flow {

// What one publication carries. A snapshot holds the whole session; otherwise `levels` and `bars`
// hold only what changed since the previous publication, each in full, so applying one replaces
// what the page had and applying it twice changes nothing.
struct OrderFlowPublication {
  bool snapshot = false;
  std::vector<Print> prints;        // counted since the previous publication, in arrival order
  std::uint64_t prints_dropped = 0; // more came than kMaxPendingPrints: the oldest were left out
  std::int64_t delta = 0;           // buy - sell of every print since the previous publication
  // The session so far.
  Volumes volumes;
  std::int64_t cvd = 0;             // buy - sell since the session started
  std::optional<double> vwap;       // nothing before the first print
  std::optional<ValueArea> value_area;
  std::vector<LevelVolume> levels;  // ascending by key, with their session volumes
  std::vector<FootprintBar> bars;   // oldest first
};

// One per session: a new symbol starts a new one; a reconnect keeps it. Not thread-safe: keep it
// behind a mutex of its own, or on one strand.
class OrderFlow {
 public:
  // Prints kept for one publication; beyond them a publication becomes a snapshot (the page can
  // no longer follow the changes) and lists the latest prints only. Holds memory bounded while
  // nothing publishes.
  static constexpr std::size_t kMaxPendingPrints = 4096;

  // Classifies a print against the book's best prices at its arrival (classify_aggressor) and
  // counts it; `time_ms` (ms since the Unix epoch) places it in its footprint bar. Returns its side; a print that does not count (flow::counts) changes nothing and
  // gives Unknown. O(log levels) for a print at a traded level and in the newest bar.
  Aggressor record(std::int64_t time_ms, double price, std::int64_t size,
                   std::optional<double> best_bid, std::optional<double> best_ask);
  // Counts a print whose side is decided already; false when it does not count. It also enters
  // the tick rule, as every counted print does.
  bool add(const Print& print);

  const VolumeProfile& profile() const { return profile_; }
  const Footprint& footprint() const { return footprint_; }
  std::int64_t cvd() const { return profile_.totals().delta(); }
  std::optional<double> vwap() const;

  // Everything since the previous publication; starts the next one. With `snapshot`, or when
  // prints were dropped, the whole profile and every bar: O(levels + bars' levels); otherwise
  // O(changes log changes) plus the value area, O(levels).
  OrderFlowPublication publish(bool snapshot = false);

 private:
  TickRule ticks_;
  VolumeProfile profile_;
  Footprint footprint_;
  double notional_ = 0.0;  // sum of price * size

  // Since the previous publication.
  std::vector<Print> pending_;
  std::uint64_t dropped_ = 0;
  Volumes pending_volumes_;
  std::vector<PriceKey> changed_levels_;  // may repeat; sorted and made unique at publication
  std::vector<std::int64_t> changed_bars_;
};

}  // namespace varnel::flow
