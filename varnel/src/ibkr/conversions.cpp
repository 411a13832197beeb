// Turning gateway values into the records the subscriptions send.
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "varnel/ibkr.hpp"
#include "varnel/ibkr/wire/messages.hpp"

namespace varnel::ibkr {

std::int64_t size_to_shares(double size) {
  if (std::isnan(size)) return 0;
  // 2^63 is the first double beyond the range; -2^63 itself still converts exactly.
  if (size >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (size < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(size);  // truncates toward zero
}

book::DepthOperation operation_from_code(std::int32_t code) {
  switch (code) {
    case 0: return book::DepthOperation::Insert;
    case 2: return book::DepthOperation::Delete;
    default: return book::DepthOperation::Update;
  }
}

book::BookSide side_from_code(std::int32_t code) {
  return code == 1 ? book::BookSide::Bid : book::BookSide::Ask;
}

std::string utc_time_of_day(std::int64_t epoch_seconds) {
  constexpr std::int64_t kDay = 24 * 60 * 60;
  const std::int64_t s = ((epoch_seconds % kDay) + kDay) % kDay;  // times before 1970 too
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

namespace {
double size_or_nan(const wire::Decimal& size) {
  return size ? *size : std::numeric_limits<double>::quiet_NaN();  // unset reads as no shares
}
}  // namespace

book::DepthUpdate depth_update(const wire::MarketDepth& row) {
  return {row.position, {}, operation_from_code(row.operation), side_from_code(row.side),
          row.price, size_to_shares(size_or_nan(row.size))};
}

book::DepthUpdate depth_update(const wire::MarketDepthL2& row) {
  return {row.position, row.market_maker, operation_from_code(row.operation),
          side_from_code(row.side), row.price, size_to_shares(size_or_nan(row.size))};
}

TradeUpdate trade_update(const wire::TickByTick& tick) {
  return {utc_time_of_day(tick.time), tick.price, size_to_shares(size_or_nan(tick.size)),
          tick.exchange};
}

}  // namespace varnel::ibkr
