#pragma once
// What a classified trade print is, the price levels prints are counted at, and volumes by side.
#include <cstdint>
#include <string_view>

#include "varnel/book.hpp"

namespace varnel::flow {

// Who took liquidity in a print: the buyer lifting an offer, the seller hitting a bid, or not known.
// An inference from the book and the prints, never reported by the exchange.
enum class Aggressor : std::uint8_t { Sell, Buy, Unknown };

// "sell", "buy", "unknown".
std::string_view name(Aggressor side);

// Prints are counted at the book's price levels: a level is a ten-thousandth of a dollar, the key
// book::price_key gives (price * 10000, rounded half away from zero). 189.25 parsed from two
// sources, or computed as 189.2499999999, lands on one level; a sub-penny print (a midpoint cross
// at 189.255) has a level of its own.
using PriceKey = std::int64_t;

inline PriceKey level_key(double price) { return book::price_key(price); }
// The level's price: the double nearest to the key's decimal, the value the gateway's text "189.25"
// parses to, so it matches the ladder's prices exactly.
inline double level_price(PriceKey key) { return static_cast<double>(key) / 10000.0; }

// One print with its inferred side. `time_ms` is the print's time in ms since the Unix epoch.
struct Print {
  std::int64_t time_ms = 0;
  double price = 0.0;
  std::int64_t size = 0;
  Aggressor side = Aggressor::Unknown;
  bool operator==(const Print&) const = default;
};

// Whether a print moves anything: a finite positive price and a positive size. Anything else is no
// trade for the order flow (the subscriptions drop impossible prices before; this is the backstop).
bool counts(double price, std::int64_t size);

// Shares traded, by aggressor side. Sums saturate at the 64-bit limits instead of overflowing: a
// gateway size can be as large as the type holds.
struct Volumes {
  std::int64_t sell = 0;
  std::int64_t buy = 0;
  std::int64_t unknown = 0;

  void add(Aggressor side, std::int64_t size);
  void add(const Volumes& other);
  std::int64_t total() const;
  std::int64_t delta() const;  // buy - sell
  bool operator==(const Volumes&) const = default;
};

}  // namespace varnel::flow
