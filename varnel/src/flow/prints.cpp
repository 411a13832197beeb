#include "varnel/flow/prints.hpp"

#include <cmath>
#include <limits>

namespace varnel::flow {
namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

std::string_view name(Aggressor side) {
  switch (side) {
    case Aggressor::Sell: return "sell";
    case Aggressor::Buy: return "buy";
    case Aggressor::Unknown: break;
  }
  return "unknown";
}

bool counts(double price, std::int64_t size) { return std::isfinite(price) && price > 0 && size > 0; }

void Volumes::add(Aggressor side, std::int64_t size) {
  std::int64_t& volume = side == Aggressor::Sell ? sell : side == Aggressor::Buy ? buy : unknown;
  volume = saturating_add(volume, size);
}

void Volumes::add(const Volumes& other) {
  sell = saturating_add(sell, other.sell);
  buy = saturating_add(buy, other.buy);
  unknown = saturating_add(unknown, other.unknown);
}

std::int64_t Volumes::total() const { return saturating_add(saturating_add(sell, buy), unknown); }

std::int64_t Volumes::delta() const { return saturating_sub(buy, sell); }

}  // namespace varnel::flow
